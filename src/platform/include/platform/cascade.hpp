#pragma once

// Where a new main window goes when other instances already show theirs:
// stepped diagonally off any window it would cover, wrapping to the
// monitor's origin at the monitor's edge.

#include <cstdint>
#include <span>

namespace quillmere {

// Physical pixels in virtual-screen coordinates.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// `others` are the top-left corners of the program's other main windows;
// width and height are the new window's outer size.
Position cascade_position(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                          std::int32_t step, std::span<const Position> others,
                          std::span<const MonitorRect> monitors);

}  // namespace quillmere
