#pragma once

// Window appearance helpers for the shell's top-level windows. UI thread only.

#include <cstdint>
#include <optional>

#include <QRect>

#include "platform/rgba_bitmap.hpp"

class QImage;
class QWindow;

namespace quillmere {

// Asks the window manager for the dark variant of the frame (X11 only).
void enable_dark_title_bar(QWindow& window);

// Dialog frame with title and close button only, and no icon.
void set_dialog_frame(QWindow& window);

// Moves the window to the centre of the available area of the screen
// nearest to `reference` (the window itself when null).
void center_on_monitor(QWindow& window, const QWindow* reference);

// Top-left corner that centres a w × h frame on the area; truncating, so a
// frame larger than the area starts left of or above its origin.
QPoint centered_origin(const QRect& area, int w, int h);

// The application icon at size × size (0 counts as 1), straight RGBA.
std::optional<RgbaBitmap> exe_icon_rgba(std::uint32_t size);

// exe_icon_rgba's conversion of a loaded icon image; an image whose alpha is
// zero everywhere has none and comes back opaque.
std::optional<RgbaBitmap> icon_rgba_from_image(const QImage& icon, std::uint32_t size);

}  // namespace quillmere
