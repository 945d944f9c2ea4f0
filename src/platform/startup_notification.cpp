/*
 * Carries a launcher's startup ID from the environment to the X server, so that the desktop can
 * tell when the launch is complete. take_startup_id must run first; name_startup_id then marks a
 * window with the ID, and end_startup_notification broadcasts the closing message and clears it.
 * The ID lives in one shared optional, so naming a window after the end does nothing. Without an
 * X11 connection both window functions return early.
 */
#include "platform/startup_notification.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace quillmere {
namespace {

std::optional<std::string>& taken() {
  static std::optional<std::string> id;
  return id;
}

// Null when there is no GUI application or it runs on a platform other than X11. Qt owns the
// connection, so it must not be closed here.
xcb_connection_t* x11_connection() {
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Waits for the server's reply. The 0 asks it to create the atom if it is missing; a failed
// request gives XCB_ATOM_NONE. xcb allocates the reply with malloc, hence the free.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                      nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

}  // namespace

void take_startup_id() {
  const char* id = std::getenv("DESKTOP_STARTUP_ID");
  if (!id) return;
  // Copies the text before the variable is unset, as the pointer may not outlive that. The
  // variable is removed even when empty, so child processes do not inherit it.
  if (*id) taken() = id;
  ::unsetenv("DESKTOP_STARTUP_ID");
}

std::optional<std::string> pending_startup_id() { return taken(); }

// An ID with a space, quote or backslash is quoted, with the latter two escaped: a"b gives remove:
// ID="a\"b", while plain abc gives remove: ID=abc.
std::string startup_remove_message(std::string_view id) {
  std::string message = "remove: ID=";
  if (id.find_first_of(" \"\\") == std::string_view::npos) return message.append(id);
  message += '"';
  for (const char ch : id) {
    if (ch == '"' || ch == '\\') message += '\\';
    message += ch;
  }
  return message += '"';
}

void name_startup_id(QWindow& window) {
  xcb_connection_t* c = x11_connection();
  if (!c || !taken()) return;
  const std::string& id = *taken();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                      atom(c, "_NET_STARTUP_ID"), atom(c, "UTF8_STRING"), 8, static_cast<std::uint32_t>(id.size()),
                      id.data());
  xcb_flush(c);
}

void end_startup_notification(QWindow& window) {
  xcb_connection_t* c = x11_connection();
  if (!c || !taken()) return;
  // The exchange empties the stored ID, so a second call sends nothing.
  const std::string message = startup_remove_message(*std::exchange(taken(), std::nullopt));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The message with its closing NUL, 20 bytes an event: the first of type
  // _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, all from one window
  // so that the receiver can join them.
  const xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN"), more = atom(c, "_NET_STARTUP_INFO");
  // A 13-character ID makes a 24-character message, 25 bytes with the NUL: one event carries 20
  // bytes and the next 5. The event is zeroed on each pass, so its unused bytes are 0.
  const std::size_t length = message.size() + 1;
  for (std::size_t sent = 0; sent < length; sent += 20) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 8;
    ev.window = static_cast<xcb_window_t>(window.winId());
    ev.type = sent == 0 ? begin : more;
    std::memcpy(ev.data.data8, message.c_str() + sent, std::min<std::size_t>(20, length - sent));
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&ev));
  }
  xcb_flush(c);
}

}  // namespace quillmere
