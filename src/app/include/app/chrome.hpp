#pragma once

// The viewer's own chrome as records: the actions its controls and menus
// carry, the control list the frame draws and the mouse hit-tests, and the
// geometry of the control bar, the navigator and the scrollbars.

#include <array>
#include <cstdint>

namespace quillmere {

// One action of a control or a menu item; id 255 is "no action".
struct UiAction {
  std::uint8_t id = 255;
  std::uint8_t argument = 0;  // id 0: 0 minimise, 1 fullscreen, 2 close
  std::uint64_t value = 0;    // id 10: index into the recent list

  bool none() const { return id == 255; }
  bool operator==(const UiAction& o) const {
    if (id != o.id) return false;
    if (id == 0) return argument == o.argument;
    if (id == 10) return value == o.value;
    return true;
  }
};

inline constexpr UiAction NO_ACTION{};

// The control layer's kinds (numbers the renderer draws by).
namespace ui_kind {
inline constexpr std::uint32_t Minimize = 0, Maximize = 1, Restore = 2, Close = 3, TopBar = 4, ChipBackground = 5,
                               Scrollbar = 6, Open = 7, Prev = 8, Next = 9, ZoomIn = 10, ZoomOut = 11, Rotate = 13,
                               CaptionSettings = 15, ViewMenuFallback = 16, AppIconSlot = 19, ViewModeButton = 20,
                               OverviewBorder = 21, OverviewViewport = 22, OverviewClose = 23;
}  // namespace ui_kind

inline constexpr float P_BUTTON_CHIP = 0;
inline constexpr float P_BUTTON_GROUPED = 2;
inline constexpr float P_BUTTON_GROUPED_DISABLED = 3;

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool contains(double x, double y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
  bool operator==(const Rect&) const = default;
};

struct ControlRecord {
  Rect rect;
  UiAction action;
  std::uint32_t kind = 0;
  float radius = 0, line = 0, param = 0;
  std::uint8_t part = 0;  // a HoverPart
  bool interactive = false;
};

struct ControlBarLayout {
  Rect bar, open, slider, prev, next, zoom_in, zoom_out, rotate, view;
  float bar_radius = 0, thumb_radius = 0, track_half = 0, arrow_glyph = 0, button_glyph = 0, line = 0;
};

struct NavigatorRect {
  Rect thumb;
  Rect viewport;
};

struct ScrollbarGeometry {
  bool visible = false;
  Rect track;
  Rect thumb;
};

// Where a press lands on the window's edge; Move: no zone, the window may
// be moved; None: no native action at all.
enum class ResizeZone : std::uint8_t {
  Top = 0, Bottom = 1, Right = 2, Left = 3, TopRight = 4, TopLeft = 5, BottomRight = 6, BottomLeft = 7,
  None = 8, Move = 9,
};

// Cursor shapes App sets on its window.
enum class CursorIcon : std::uint8_t {
  Arrow = 0, OpenHand, ClosedHand, North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest,
};

}  // namespace quillmere
