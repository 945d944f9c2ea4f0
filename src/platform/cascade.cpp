/*
 * Picks the first free spot on a diagonal. Starting from the wanted position, each candidate is
 * compared with the other windows' corners; an occupied one moves a step right and down, or back
 * to the monitor's origin at an edge. Without a monitor under the title bar, or after 64 occupied
 * candidates, the wanted position comes back.
 */
#include "platform/cascade.hpp"

#include <algorithm>
#include <limits>

namespace quillmere {
namespace {

// Extreme virtual-screen coordinates plus a size do not fit in 32 bits.
using i64 = std::int64_t;

// Offset of the point on the title bar that must lie on a monitor.
constexpr i64 TITLE_POINT_X = 40;
constexpr i64 TITLE_POINT_Y = 16;
constexpr int MAX_CANDIDATES = 64;

std::int32_t clamp32(i64 v) {
  return static_cast<std::int32_t>(std::clamp<i64>(v, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()));
}

i64 distance(i64 a, i64 b) { return a > b ? a - b : b - a; }

}  // namespace

Position cascade_position(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                          std::int32_t step, std::span<const Position> others,
                          std::span<const MonitorRect> monitors) {
  const Position wanted{x, y};
  const i64 t = step >= 2 ? step : 1;
  // Half a step, so one move clears the window just hit: with step 30 and another window at (100,
  // 100), the wanted (100, 100) is occupied, while (130, 130) is 30 > 15 away.
  const i64 tolerance = t / 2;

  const i64 px = i64{x} + TITLE_POINT_X;
  const i64 py = i64{y} + TITLE_POINT_Y;
  const auto on = std::find_if(monitors.begin(), monitors.end(), [&](const MonitorRect& m) {
    return px >= m.x && px < i64{m.x} + m.width && py >= m.y && py < i64{m.y} + m.height;
  });
  if (on == monitors.end()) return wanted;
  const MonitorRect& m = *on;
  const i64 right = i64{m.x} + m.width;
  const i64 bottom = i64{m.y} + m.height;

  i64 cx = x;
  i64 cy = y;
  for (int n = 0; n < MAX_CANDIDATES; ++n) {
    if (others.empty()) return wanted;
    const bool occupied = std::any_of(others.begin(), others.end(), [&](const Position& o) {
      return distance(o.x, cx) <= tolerance && distance(o.y, cy) <= tolerance;
    });
    if (!occupied) return {clamp32(cx), clamp32(cy)};
    cx += t;
    // Only stepped candidates meet this edge test; the wanted position itself may overhang the
    // monitor.
    bool wrap = cx + width > right;
    if (!wrap) {
      cy += t;
      wrap = cy + height > bottom;
    }
    if (wrap) {
      cx = m.x;
      cy = m.y;
    }
  }
  return wanted;
}

}  // namespace quillmere
