// The control bar's and the navigator's places for the window's size, and
// the scrollbar hold a scroll starts.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"

namespace quillmere {

namespace {

// Computes pixel rectangles for the control bar and for the navigator, the small picture with a
// frame around the visible part. The bar is laid out in unscaled units and multiplied by the scale
// at the end, while the navigator works in window pixels throughout. The navigator asks for the
// bar's layout too, so that it can move up when the two would meet.
RectF scaled(float x0, float y0, float x1, float y1, float s) { return {x0 * s, y0 * s, x1 * s, y1 * s}; }

}  // namespace

ControlBarLayout control_bar_layout(std::uint32_t width, std::uint32_t height, double scale) {
  const float s = scale > 0 ? static_cast<float>(scale) : 1.0f;
  const float w = float(std::max<std::uint32_t>(width, 1)) / s;
  const float h = float(std::max<std::uint32_t>(height, 1)) / s;
  // The bar takes 62% of the width, held to 380 to 760, then leaves 24 units free; the floor of
  // 160 wins over that. A width of 1000 gives 620, and 400 gives 376.
  const float bw = std::max(std::min({std::max(0.62f * w, 380.0f), 760.0f, w - 24}), 160.0f);
  const float left = (w - bw) / 2;
  const float cy = h - 42;
  auto button = [&](float x) { return scaled(x, cy - 13, x + 26, cy + 13, s); };
  const float open = left + 7, zoom_in = open + 35, zoom_out = zoom_in + 28.5f, rotate = zoom_out + 35,
              prev = rotate + 35, next = prev + 28.5f, view = left + bw - 7 - 26;
  ControlBarLayout l;
  l.bar = scaled(left, h - 62, left + bw, h - 22, s);
  l.open = button(open);
  // The slider ends 9 units before the view button but stays at least 72 long, even if it then
  // runs under that button.
  l.slider = scaled(next + 35, cy - 7.28f, std::max(view - 9, next + 35 + 72), cy + 7.28f, s);
  l.prev = button(prev);
  l.next = button(next);
  l.zoom_in = button(zoom_in);
  l.zoom_out = button(zoom_out);
  l.rotate = button(rotate);
  l.view = button(view);
  l.bar_radius = 14 * s;
  l.thumb_radius = 6 * s;
  l.track_half = 2 * s;
  l.arrow_glyph = 8 * s;
  l.button_glyph = 6 * s;
  l.line = s;
  return l;
}

std::optional<NavigatorRect> App::navigator_rect() const {
  if (!window || !settings.show_minimap || webtoon || !image_size) return std::nullopt;
  const auto room = pan_room();
  if (room.first <= 0.5f && room.second <= 0.5f) return std::nullopt;
  auto [wi, hi] = window->inner_size();
  const float W = float(std::max<std::uint32_t>(wi, 1)), H = float(std::max<std::uint32_t>(hi, 1));
  const float s = static_cast<float>(window->scale_factor());
  const bool odd = rotation % 2 != 0;
  // An odd number of quarter turns swaps the image's sides.
  const float iw = odd ? image_size->second : image_size->first;
  const float ih = odd ? image_size->first : image_size->second;
  if (iw <= 0 || ih <= 0) return std::nullopt;
  const float box = std::min({160 * s, 0.25f * W, 0.3f * H});
  const float k = std::min(box / iw, box / ih);
  const float tw = iw * k, th = ih * k;
  if (std::max(tw, th) < 48 * s) return std::nullopt;
  const float pad = std::max(std::round(2 * s), 2.0f);
  const float right = std::round(W - 16 * s);
  float bottom = H - 16 * s;
  const ControlBarLayout bar = control_bar_layout(wi, hi, s);
  // The thumbnail rises above the bar just when its padded left edge would pass the bar's right
  // end.
  if (right - tw - pad < bar.bar.x1) bottom = std::min(H - 16 * s, bar.bar.y0 - 8 * s - pad);
  NavigatorRect n;
  n.thumb.x0 = std::round(right - tw);
  n.thumb.y0 = std::round(bottom - th);
  n.thumb.x1 = n.thumb.x0 + tw;
  n.thumb.y1 = n.thumb.y0 + th;
  const float d = display_scale();
  const float dw = iw * d, dh = ih * d;
  float fx0 = 0, fy0 = 0, fx1 = 1, fy1 = 1;
  if (dw > 0 && dh > 0) {
    // The image is centred in the window and shifted by the pan. With W 1000, dw 2000 and no pan,
    // left is -500, so the frame runs from 0.25 to 0.75 of the thumbnail.
    const float left = W / 2 + pan.first - dw / 2;
    const float top = H / 2 + pan.second - dh / 2;
    fx0 = std::clamp((0 - left) / dw, 0.0f, 1.0f);
    fy0 = std::clamp((0 - top) / dh, 0.0f, 1.0f);
    fx1 = std::clamp((W - left) / dw, 0.0f, 1.0f);
    fy1 = std::clamp((H - top) / dh, 0.0f, 1.0f);
  }
  RectF v{n.thumb.x0 + fx0 * tw, n.thumb.y0 + fy0 * th, n.thumb.x0 + fx1 * tw, n.thumb.y0 + fy1 * th};
  // Widens a frame side shorter than 8 units around its middle, then pushes it back inside the
  // thumbnail. Half is capped at half the thumbnail, which keeps the clamp's bounds in order.
  auto at_least = [&](float& a, float& b, float lo, float hi) {
    if (b - a >= 8 * s) return;
    const float half = std::min(4 * s, (hi - lo) / 2);
    const float c = std::clamp((a + b) / 2, lo + half, hi - half);
    a = c - half;
    b = c + half;
  };
  at_least(v.x0, v.x1, n.thumb.x0, n.thumb.x1);
  at_least(v.y0, v.y1, n.thumb.y0, n.thumb.y1);
  n.viewport = {std::round(v.x0), std::round(v.y0), std::round(v.x1), std::round(v.y1)};
  return n;
}

void App::mark_scrolled(Instant now) {
  scroll_shown_at = now;
  update_hover_targets(now);
  request_redraw();
}

}  // namespace quillmere
