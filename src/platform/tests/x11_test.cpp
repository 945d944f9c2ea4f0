/*
 * Checks that asking for a dark title bar ends up as a property on the X server, by reading it
 * back over Qt's own connection, where the earlier write is handled before the read.
 */
#include "platform/appearance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace quillmere {
namespace {

// The 1 looks the atom up without creating it, and any failed reply gives an empty string. The
// length 64 counts 4-byte units, so up to 256 bytes are read.
std::string read_property(xcb_connection_t* c, xcb_window_t w, const char* name) {
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
  if (!atom) return {};
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom->atom, XCB_ATOM_ANY, 0, 64), nullptr);
  std::free(atom);
  if (!reply) return {};
  std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return value;
}

TEST(DarkTitleBar, SetsTheThemeVariantOnX11) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "platform_gui_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  QWindow window;
  window.resize(100, 80);
  enable_dark_title_bar(window);
  enable_dark_title_bar(window);  // twice is harmless
  // winId() creates the native window if there is none yet.
  EXPECT_EQ(read_property(x11->connection(), static_cast<xcb_window_t>(window.winId()), "_GTK_THEME_VARIANT"),
            "dark");
}

}  // namespace
}  // namespace quillmere
