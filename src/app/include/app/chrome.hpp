#pragma once

// What the viewer's own chrome and menus carry: the actions, the resize
// zones along the frameless window's edges and the cursor shapes.

#include <cstdint>

#include "app/geometry.hpp"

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

// Whether a window point lies in the rectangle, edges included.
inline bool inside(const RectF& r, double x, double y) { return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1; }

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
