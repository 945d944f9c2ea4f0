#pragma once

// Window appearance helpers for the shell's top-level windows. UI thread only.

#include <cstdint>
#include <optional>

#include <QRect>

#include "platform/rgba_bitmap.hpp"

class QImage;
class QWindow;

namespace quillmere {

// Once per process; the platform theme already decides menu colours.
void init_dark_mode();

// Asks the window manager for the dark variant of the frame (X11 only).
void enable_dark_title_bar(QWindow& window);

// Linux window managers give clients no cloak, transition or corner
// control; these keep the shell's calls in one shape and answer 0.
std::int32_t set_window_cloaked(QWindow& window, bool cloaked);
std::int32_t set_window_transitions(QWindow& window, bool enabled);
std::int32_t set_square_corners(QWindow& window, bool square);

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
