/*
 * Adjusts how a QWindow looks and where it sits, and turns the application icon into raw RGBA
 * pixels. The dark title bar is requested by writing an X11 window property over Qt's own xcb
 * connection; on other platforms that call returns without effect. Centring is split into choosing
 * a screen and the pure arithmetic of centered_origin. The icon is loaded from a Qt resource and
 * handed to icon_rgba_from_image, which fills in missing alpha, scales and copies.
 */
#include "platform/appearance.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <fmt/format.h>

#include "base/log.hpp"

namespace quillmere {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("quillmere_platform");
  return l;
}

xcb_intern_atom_cookie_t intern_request(xcb_connection_t* c, std::string_view name) {
  return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
}

// 0 when the atom could not be interned; `error` then holds the xcb code.
xcb_atom_t intern_atom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie, std::uint8_t& error) {
  xcb_generic_error_t* err = nullptr;
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, &err);
  xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  // Written only on failure, so one variable can serve several calls without a later success
  // erasing an earlier code.
  if (err) error = err->error_code;
  std::free(reply);
  std::free(err);
  return atom;
}

// The xcb error code of a failed request, 0 on success.
std::uint8_t set_theme_variant(xcb_connection_t* c, xcb_window_t window) {
  std::uint8_t code = 0;
  // Both asked before either answer is awaited: one round trip.
  const xcb_intern_atom_cookie_t variant_cookie = intern_request(c, "_GTK_THEME_VARIANT");
  const xcb_intern_atom_cookie_t utf8_cookie = intern_request(c, "UTF8_STRING");
  const xcb_atom_t variant = intern_atom(c, variant_cookie, code);
  const xcb_atom_t utf8 = intern_atom(c, utf8_cookie, code);
  // Zero means success to the caller, so a missing atom without an xcb error still yields 1.
  if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return code ? code : 1;
  static constexpr std::string_view DARK = "dark";
  // The checked request with xcb_request_check waits for the server's verdict, so a failure is
  // returned here instead of arriving later as an event. The 8 is bits per element, which makes
  // the length a byte count.
  xcb_generic_error_t* err = xcb_request_check(
      c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, variant, utf8, 8,
                                     static_cast<std::uint32_t>(DARK.size()), DARK.data()));
  if (!err) return 0;
  code = err->error_code;
  std::free(err);
  return code;
}

}  // namespace

void enable_dark_title_bar(QWindow& window) {
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Null when there is no QGuiApplication or its platform is not X11. The test comes before
  // winId(), which would create the native window.
  if (!x11 || !x11->connection()) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  if (const std::uint8_t code = set_theme_variant(x11->connection(), id)) {
    logger().warn(fmt::format("캡션 다크 설정 실패 hr=0x{:x}", code));
  }
}

void set_dialog_frame(QWindow& window) {
  window.setFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  window.setIcon(QIcon());
}

QPoint centered_origin(const QRect& area, int w, int h) {
  // 64 bits: the difference of two extreme sizes does not fit an int.
  const std::int64_t aw = std::max(area.width(), 0);
  const std::int64_t ah = std::max(area.height(), 0);
  // An 800-wide frame on an area 1920 wide starting at 0 gets (1920 - 800) / 2 = 560; a 2001-wide
  // one gets -81 / 2 = -40, truncated towards zero.
  const std::int64_t x = area.left() + (aw - w) / 2;
  const std::int64_t y = area.top() + (ah - h) / 2;
  return {static_cast<int>(x), static_cast<int>(y)};
}

void center_on_monitor(QWindow& window, const QWindow* reference) {
  const QWindow& ref = reference ? *reference : window;
  QScreen* screen = QGuiApplication::screenAt(ref.frameGeometry().center());
  // screenAt finds nothing when the centre lies off the screens, for example in a gap between two.
  if (!screen) screen = ref.screen();
  if (!screen) return;
  const QRect frame = window.frameGeometry();
  // Frame size goes with frame position: the client size would put the window off centre by half
  // its decorations.
  window.setFramePosition(centered_origin(screen->availableGeometry(), frame.width(), frame.height()));
}

std::optional<RgbaBitmap> icon_rgba_from_image(const QImage& icon, std::uint32_t size) {
  if (icon.isNull()) return std::nullopt;
  // Clamped while still unsigned, so the cast cannot go negative: 0 becomes 1, and anything above
  // 32768 becomes 32768.
  const int side = static_cast<int>(std::clamp<std::uint32_t>(size, 1, 1u << 15));
  QImage source = icon.convertToFormat(QImage::Format_ARGB32);
  bool any_alpha = false;
  for (int y = 0; y < source.height() && !any_alpha; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    any_alpha = std::any_of(row, row + source.width(), [](QRgb p) { return qAlpha(p) != 0; });
  }
  // Without alpha the colour is all there is: read it as opaque before
  // scaling, which would otherwise weigh every pixel by its zero alpha.
  if (!any_alpha) {
    for (int y = 0; y < source.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(source.scanLine(y));
      for (int x = 0; x < source.width(); ++x) row[x] |= 0xff000000u;
    }
  }
  // Ignoring the aspect ratio makes the result exactly side × side. RGBA8888 fixes the byte order
  // on either endianness and keeps alpha unmultiplied.
  const QImage scaled = source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGBA8888);
  if (scaled.isNull()) return std::nullopt;
  RgbaBitmap out;
  out.width = static_cast<std::uint32_t>(scaled.width());
  out.height = static_cast<std::uint32_t>(scaled.height());
  const std::size_t row_bytes = std::size_t{out.width} * 4;
  out.pixels.resize(row_bytes * out.height);
  // Copied row by row because a QImage has its own stride, while the output is tightly packed: at
  // side 32, row y starts at byte 128 * y.
  for (int y = 0; y < scaled.height(); ++y) {
    std::memcpy(out.pixels.data() + row_bytes * static_cast<std::size_t>(y), scaled.constScanLine(y), row_bytes);
  }
  return out;
}

std::optional<RgbaBitmap> exe_icon_rgba(std::uint32_t size) {
  const QImage icon(QStringLiteral(":/quillmere/app-icon.png"));
  if (icon.isNull()) {
    logger().warn("exe 아이콘 리소스를 비트맵으로 읽지 못했습니다");
    return std::nullopt;
  }
  return icon_rgba_from_image(icon, size);
}

}  // namespace quillmere
