/*
 * Runs cascade_position through a table of window layouts. Each row gives a wanted position, the
 * window's size, the step, the other windows and the monitors, and then the position expected. The
 * rows cover the collision tolerance, wrapping at monitor edges, the limit on attempts and
 * coordinates near the ends of the 32-bit range.
 */
#include "platform/cascade.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillmere {
namespace {

constexpr MonitorRect FULL_HD{0, 0, 1920, 1080};
// Its x range is -1920 to -1, so coordinates there are negative and its right edge is at 0.
constexpr MonitorRect LEFT_OF_PRIMARY{-1920, 0, 1920, 1080};
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

struct Case {
  const char* name;
  Position wanted;
  std::int32_t w, h, step;
  std::vector<Position> others;
  std::vector<MonitorRect> monitors;
  Position want;
};

// Places windows exactly where successive steps would land, so that each of the first `count`
// candidates is occupied.
std::vector<Position> diagonal(Position from, int count, int step) {
  std::vector<Position> out;
  for (int k = 0; k < count; ++k) out.push_back({from.x + k * step, from.y + k * step});
  return out;
}

TEST(CascadePosition, Cases) {
  // At step 32 a window within 16 on both axes collides, and at step 1 just an equal position
  // does. The title-bar point lies 40 to the right of x: 1880 + 40 = 1920 is already off a monitor
  // covering 0 to 1919. Wrapping happens when the stepped window would stick out: 1100 + 32 + 800
  // = 1932 exceeds 1920, and 470 + 32 + 600 = 1102 exceeds 1080. On the left monitor, -800 + 32 +
  // 800 = 32 exceeds its right edge at 0.
  const std::vector<Case> cases = {
      {"no other windows", {100, 100}, 800, 600, 32, {}, {FULL_HD}, {100, 100}},
      {"exact collision steps diagonally", {100, 100}, 800, 600, 32, {{100, 100}}, {FULL_HD}, {132, 132}},
      {"16 away is within tolerance", {100, 100}, 800, 600, 32, {{116, 84}}, {FULL_HD}, {132, 132}},
      {"17 away is free", {100, 100}, 800, 600, 32, {{117, 117}}, {FULL_HD}, {100, 100}},
      {"close on one axis only is free", {100, 100}, 800, 600, 32, {{100, 117}}, {FULL_HD}, {100, 100}},
      {"title-bar point on no monitor", {-100, 100}, 800, 600, 32, {{-100, 100}}, {FULL_HD}, {-100, 100}},
      {"title-bar point just past the right edge", {1880, 100}, 800, 600, 32, {{1880, 100}}, {FULL_HD},
       {1880, 100}},
      {"step 0 acts as 1", {100, 100}, 800, 600, 0, {{100, 100}}, {FULL_HD}, {101, 101}},
      {"step -5 acts as 1", {100, 100}, 800, 600, -5, {{100, 100}}, {FULL_HD}, {101, 101}},
      {"step 1 has no tolerance", {100, 100}, 800, 600, 1, {{101, 101}}, {FULL_HD}, {100, 100}},
      {"right edge wraps to the origin without the y step", {1100, 300}, 800, 600, 32, {{1100, 300}},
       {FULL_HD}, {0, 0}},
      {"bottom edge wraps to the origin", {100, 470}, 800, 600, 32, {{100, 470}}, {FULL_HD}, {0, 0}},
      {"wrap on a monitor left of the primary", {-800, 300}, 800, 600, 32, {{-800, 300}},
       {FULL_HD, LEFT_OF_PRIMARY}, {-1920, 0}},
      {"wrapped origin occupied steps on", {1100, 300}, 800, 600, 32, {{1100, 300}, {0, 0}}, {FULL_HD},
       {32, 32}},
      {"63 occupied candidates give the 64th", {0, 0}, 100, 100, 32, diagonal({0, 0}, 63, 32),
       {{0, 0, 4000, 4000}}, {63 * 32, 63 * 32}},
      {"64 occupied candidates give the wanted position", {0, 0}, 100, 100, 32, diagonal({0, 0}, 64, 32),
       {{0, 0, 4000, 4000}}, {0, 0}},
      // In 32 bits x + 40 would wrap onto the monitor at the far left.
      {"title-bar point does not wrap around", {I32_MAX - 10, 0}, 800, 600, 32, {{I32_MAX - 10, 0}},
       {{I32_MIN, 0, 1000, 1000}}, {I32_MAX - 10, 0}},
      {"monitor edge beyond 32 bits", {I32_MAX - 2000, 0}, 100, 100, 32, {{I32_MAX - 2000, 0}},
       {{I32_MAX - 3000, 0, 2500, 2000}}, {I32_MAX - 1968, 32}},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure message, as the expectations below are shared by the
    // whole table.
    SCOPED_TRACE(c.name);
    const Position got = cascade_position(c.wanted.x, c.wanted.y, c.w, c.h, c.step, c.others, c.monitors);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
  }
}

}  // namespace
}  // namespace quillmere
