/*
 * Checks the startup notification from the outside: first the text of the remove message, then a
 * whole launch from the environment variable through the window property to the messages on the
 * root window. The second test plays the launcher on its own X connection and must select root
 * events before the window is shown. After sending, both connections are synchronised before the
 * event queue is drained, or messages could be missed.
 */
#include "platform/startup_notification.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace quillmere {
namespace startup_notification_test {

// The 0 asks the server to create a missing atom, so XCB_ATOM_NONE comes back only when the
// request fails. Replies are the caller's to free.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                      nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

// The server handles a connection's requests in order, so waiting for any reply proves the earlier
// ones were processed. The focus itself is of no interest.
void round_trip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

TEST(StartupNotification, RemoveMessageQuotesWhereTheProtocolNeedsIt) {
  const struct {
    const char* id;
    const char* message;
  } cases[] = {
      {"plain_TIME42", "remove: ID=plain_TIME42"},
      {"with space", "remove: ID=\"with space\""},
      {"a\"b\\c", "remove: ID=\"a\\\"b\\\\c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_remove_message(c.id), c.message) << c.id;
}

// The launcher's id leaves the environment when taken; the window names it
// and, once shown, ends the launch with one message in 20-byte pieces.
TEST(StartupNotification, TakenFromTheEnvironmentNamedOnTheWindowAndEnded) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  // The quotes and spaces force escaping: 44 characters become a 59-byte message, and with its
  // closing NUL that fills exactly three pieces of 20.
  const std::string id = "quillmere test \"launch\" from the menu_TIME42";
  ::setenv("DESKTOP_STARTUP_ID", id.c_str(), 1);
  take_startup_id();
  EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
  EXPECT_EQ(pending_startup_id(), id);

  // Qt picks its platform plugin while the application object is constructed, so this has to come
  // first.
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "platform_gui_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  xcb_connection_t* qt = app.nativeInterface<QNativeInterface::QX11Application>()->connection();
  // A listener of its own, as a launcher is.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // X delivers a sent event to clients that selected a bit of the sender's mask; for startup
  // messages that is PropertyChange on the root window.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  round_trip(c);

  QWindow window;
  window.resize(100, 80);
  window.create();
  const auto w = static_cast<xcb_window_t>(window.winId());
  name_startup_id(window);
  // The property is read over the other connection, so the server must have handled Qt's requests
  // first.
  round_trip(qt);
  auto* prop = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, intern(c, "_NET_STARTUP_ID"), intern(c, "UTF8_STRING"), 0, 1024), nullptr);
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(xcb_get_property_value(prop)),
                        static_cast<std::size_t>(xcb_get_property_value_length(prop))),
            id);
  std::free(prop);

  window.show();
  end_startup_notification(window);
  end_startup_notification(window);  // once only
  EXPECT_EQ(pending_startup_id(), std::nullopt);
  // The sender's requests are done, then the listener's events are all in.
  round_trip(qt);
  round_trip(c);
  const xcb_atom_t begin = intern(c, "_NET_STARTUP_INFO_BEGIN"), more = intern(c, "_NET_STARTUP_INFO");
  std::string message;
  int begins = 0;
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
    // The top bit marks events sent by another client and is masked off before comparing.
    if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* cm = reinterpret_cast<const xcb_client_message_event_t*>(ev);
      if (cm->window == w && (cm->type == begin || cm->type == more)) {
        if (cm->type == begin) ++begins;
        message.append(reinterpret_cast<const char*>(cm->data.data8), 20);
      }
    }
    std::free(ev);
  }
  xcb_disconnect(c);
  EXPECT_EQ(begins, 1);
  // Compares the text up to the first NUL. The next check is needed because substr would accept a
  // message without any NUL.
  EXPECT_EQ(message.substr(0, message.find('\0')), startup_remove_message(id));
  EXPECT_NE(message.find('\0'), std::string::npos);
}

}  // namespace startup_notification_test
}  // namespace quillmere
