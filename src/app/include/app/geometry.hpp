#pragma once

// Pure view and chrome geometry: where a page box stands, where the control
// bar and the navigator go. Window pixels are physical, origin top-left.

#include <cstdint>

#include "renderer/renderer.hpp"

namespace quillmere {

struct RectF {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const RectF&) const = default;
};

// A page box on screen: iw × ih image pixels at scale k, turned r quarter
// turns clockwise, its centre (px, py) off the window centre. The box's
// top-left corner lands on a whole pixel.
PageQuad page_quad(float iw, float ih, float W, float H, std::uint32_t r, float k, float px, float py);

// Rounds to the nearest whole number, halves away from zero.
float round_half_away(float v);

struct ControlBarLayout {
  RectF bar, open, slider, prev, next, zoom_in, zoom_out, rotate, view;
  float bar_radius = 0, thumb_radius = 0, track_half = 0, arrow_glyph = 0, button_glyph = 0, line = 0;
};

// Depends only on the window's inner size and scale factor.
ControlBarLayout control_bar_layout(std::uint32_t W, std::uint32_t H, double s);

struct NavigatorRect {
  RectF thumb;
  RectF viewport;  // whole pixels
};

struct ScrollbarGeometry {
  bool visible = false;
  RectF track;
  RectF thumb;
};

// One entry of the on-screen chrome; action 255 is none (argument and value
// as in PressedControl).
struct ControlRecord {
  RectF rect;
  std::uint8_t action = 255;
  std::uint8_t argument = 0;
  std::uint64_t value = 0;
  UiKind kind = UiKind::TopBar;
  float radius = 0, line = 0, param = 0;
  std::uint8_t part = 0;  // a HoverPart
  bool interactive = false;
};

// One page of the webtoon strip in view; y is negative when the page
// starts above the window.
struct StripSlot {
  std::uint64_t page = 0;
  float x = 0, y = 0, width = 0, height = 0;
};

// At most this many strip slots per frame: the quads a frame can draw.
inline constexpr std::size_t MAX_STRIP_SLOTS = QUAD_SLOTS;

// Clip space of a window point.
inline float clip_x(float x, float W) { return x / W * 2 - 1; }
inline float clip_y(float y, float H) { return 1 - y / H * 2; }

}  // namespace quillmere
