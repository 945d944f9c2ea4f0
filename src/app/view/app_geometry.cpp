// The window's side of the view (view_geometry.cpp holds its rules): what
// the view reads of the window and picture, the scrollbars, and the pure
// layout of the page box, the control bar and the navigator.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "renderer/spreads.hpp"

namespace quillmere {

namespace {

// Turns the window size, scale factor, picture size and pan into rectangles in window pixels, and
// turns pointer and wheel input back into pan, zoom or page changes. The App methods build a fresh
// ViewFrame for each call to the view, so a resize or a new picture counts at once. A scroll that
// moves something ends in mark_scrolled, whether it came from the wheel, the navigator or the
// webtoon strip. A window side of zero is read here as one pixel, which keeps later divisions by
// it finite.
std::pair<float, float> window_size(const WindowHost& w) {
  auto [W, H] = w.inner_size();
  return {float(std::max<std::uint32_t>(W, 1)), float(std::max<std::uint32_t>(H, 1))};
}

}  // namespace

float round_half_away(float v) { return std::round(v); }

// Maps a unit quad to clip space: k scales the picture to pixels, r counts quarter turns, and 2 /
// W and 2 / H turn pixels into clip units, with y negated because pixel rows run downwards. The
// sine and cosine tables keep quarter turns exact.
PageQuad page_quad(float iw, float ih, float W, float H, std::uint32_t r, float k, float px, float py) {
  static constexpr float COS[] = {1, 0, -1, 0};
  static constexpr float SIN[] = {0, 1, 0, -1};
  const float c = COS[r % 4], s = SIN[r % 4];
  const bool odd = r % 2 == 1;
  const float bw = odd ? ih * k : iw * k;
  const float bh = odd ? iw * k : ih * k;
  const float left = W / 2 + px - bw / 2;
  const float top = H / 2 + py - bh / 2;
  PageQuad q;
  q.m = {2 * iw * k * c / W, -2 * ih * k * s / W, -2 * iw * k * s / H, -2 * ih * k * c / H};
  // The centre takes the pan plus whatever moves the left and top edges onto whole pixels. With W
  // = 401, a box 200 wide and no pan, left is 100.5 and rounds to 101, so the box shifts by half a
  // pixel.
  q.center = {2 * (round_half_away(left) - left + px) / W, -2 * (round_half_away(top) - top + py) / H, 0, 0};
  return q;
}

ControlBarLayout control_bar_layout(std::uint32_t Wp, std::uint32_t Hp, double sd) {
  const float s = static_cast<float>(sd > 0 ? sd : 1);
  // Layout is done in logical units, window pixels divided by s, and each result is multiplied by
  // s again at the end. A scale factor of zero or less counts as 1.
  const float w = float(std::max<std::uint32_t>(Wp, 1)) / s, h = float(std::max<std::uint32_t>(Hp, 1)) / s;
  // The bar takes 62% of the width, kept between 380 and 760, but leaves 12 units free on either
  // side; the floor of 160 wins over all of that. A width of 1000 gives 620, and a width of 300
  // gives 276.
  const float bw = std::max(std::min({std::max(0.62f * w, 380.0f), 760.0f, w - 24}), 160.0f);
  const float left = (w - bw) / 2;
  const float cy = h - 42;
  auto button = [&](float x) { return RectF{x * s, (cy - 13) * s, (x + 26) * s, (cy + 13) * s}; };
  const float open = left + 7, zoom_in = open + 35, zoom_out = zoom_in + 28.5f, rotate = zoom_out + 35,
              prev = rotate + 35, next = prev + 28.5f, view = left + bw - 7 - 26;
  ControlBarLayout L;
  L.bar = {left * s, (h - 62) * s, (left + bw) * s, (h - 22) * s};
  L.open = button(open);
  L.zoom_in = button(zoom_in);
  L.zoom_out = button(zoom_out);
  L.rotate = button(rotate);
  L.prev = button(prev);
  L.next = button(next);
  L.view = button(view);
  // The slider fills the space between the next and view buttons but keeps at least 72 units. At a
  // logical width of 1000, next is 359 and view is 777, so it runs from 394 to 768.
  const float sx0 = next + 35, sx1 = std::max(view - 9, next + 35 + 72);
  L.slider = {sx0 * s, (cy - 7.28f) * s, sx1 * s, (cy + 7.28f) * s};
  L.bar_radius = 14 * s;
  L.thumb_radius = 6 * s;
  L.track_half = 2 * s;
  L.arrow_glyph = 8 * s;
  L.button_glyph = 6 * s;
  L.line = s;
  return L;
}

ViewFrame App::view_frame() const {
  ViewFrame f;
  f.window = window != nullptr;
  // Without a window the size and scale keep the defaults of ViewFrame, and f.window tells the
  // view so.
  if (window) {
    std::tie(f.width, f.height) = window_size(*window);
    f.scale_factor = static_cast<float>(window->scale_factor());
  }
  f.picture = image_size;
  if (image_natural_size) f.natural_width = image_natural_size->first;
  f.decoded_scale = decoded_scale;
  f.two_pages = dual_mode != DualMode::Single;
  f.upscale = settings.fit_upscale;
  return f;
}

std::pair<float, float> App::displayed_size(float scale) const { return view.displayed_size(view_frame(), scale); }

float App::display_scale() const { return view.scale(view_frame()); }

std::pair<float, float> App::pan_room() const { return view.pan_room(view_frame()); }

void App::clamp_pan() { view.clamp(view_frame()); }

void App::zoom_to(float scale, float x, float y) {
  // A false result means there is nothing to refit or draw, so the rest is skipped.
  if (!view.zoom_to(view_frame(), scale, {x, y})) return;
  refit_current();
  request_redraw();
}

void App::rotate() {
  if (!image_size) return;
  view.rotate();
  request_redraw();
}

// Returns whether the wheel was used up by scrolling. False means the page has no room that way,
// or that the strip was given no vertical movement, and the caller may use the event otherwise.
bool App::pan_by_wheel(float dx, float dy) {
  if (webtoon) {
    if (dy == 0) return false;
    scroll_by(0, dy);
    return true;
  }
  auto [rx, ry] = pan_room();
  // Any horizontal movement makes the horizontal room decide, even when dy is set as well. Half a
  // pixel of room or less counts as none, as it does for the scrollbars and the navigator.
  const float room = dx != 0 ? rx : ry;
  if (room > 0.5f) {
    scroll_by(dx, dy);
    return true;
  }
  return false;
}

void App::scroll_by(float dx, float dy) {
  if (webtoon) {
    scroll_strip(dy);
    return;
  }
  if (view.pan_by(view_frame(), dx, dy)) mark_scrolled(clock.now());
}

void App::set_fit_mode(FitMode mode) {
  // The strip goes first: set_webtoon reads dual_mode and sets current from the strip's anchor,
  // which the steps below rely on.
  set_webtoon(false);
  if (dual_mode != DualMode::Single) {
    // Leaving two pages changes the frame policy like the view menu does.
    dual_mode = DualMode::Single;
    // This compares the new dual_mode with the state passed in, so dual_mode must already be
    // Single. It also comes before arrange_spreads, whose size probe belongs to the new
    // generation.
    frame_policy_changed(true);
    arrange_spreads();
    show_current(true);
  }
  view.set_fit_mode(mode);
  refit_current();
  persist_view_settings();
  request_redraw();
}

void App::apply_start_fit(float width, float height, bool spread) {
  view.start(view_frame(), fit_mode_for(settings.start_fit), width, height, spread);
}

void App::navigator_pan(float grab_dx, float grab_dy) {
  auto nav = navigator_rect();
  if (!nav || !image_size) return;
  const RectF& t = nav->thumb;
  // The cursor less the grab offset is a point on the thumbnail, taken as a fraction of its size
  // and held within 0 to 1, so dragging past the edge stops at the page's edge.
  const float fx = std::clamp((float(cursor_pos.first) - grab_dx - t.x0) / std::max(t.x1 - t.x0, 1.0f), 0.0f, 1.0f);
  const float fy = std::clamp((float(cursor_pos.second) - grab_dy - t.y0) / std::max(t.y1 - t.y0, 1.0f), 0.0f, 1.0f);
  view.centre_on(view_frame(), fx, fy);
  mark_scrolled(clock.now());
}

void App::seek_slider() {
  if (!book || book->page_count() < 2 || !window) return;
  auto [W, H] = window->inner_size();
  const float s = static_cast<float>(window->scale_factor());
  const ControlBarLayout L = control_bar_layout(W, H, s);
  // The ends are drawn in by the thumb's radius, so the range measures where the thumb's centre
  // can be.
  const float a = L.slider.x0 + 6 * s, b = L.slider.x1 - 6 * s;
  if (a >= b) return;
  const bool dual = dual_mode != DualMode::Single && !webtoon;
  const Spreads spreads{spread_starts, dual, cover_alone};
  const std::uint64_t count = spreads.spread_count(book->page_count());
  if (count <= 1) return;
  const float f = std::clamp((float(cursor_pos.first) - a) / (b - a), 0.0f, 1.0f);
  // The fraction picks the nearest of count positions, not a page number. With five spreads, 0.6
  // gives 2.4 and so position 2.
  const auto k = static_cast<std::uint64_t>(std::llround(double(f) * double(count - 1)));
  std::uint64_t index = k;
  if (dual && spread_starts) {
    index = spread_starts->empty() ? 0 : (*spread_starts)[std::min<std::size_t>(k, spread_starts->size() - 1)];
  } else if (dual) {
    // Without measured starts the first page follows by arithmetic: with the cover alone,
    // positions 0, 1 and 2 start at pages 0, 1 and 3; otherwise at 0, 2 and 4.
    index = cover_alone ? (k == 0 ? 0 : 2 * k - 1) : 2 * k;
  }
  // A drag that stays within one position stops here, so the page is not loaded again for each
  // pointer movement.
  if (index == current) return;
  current = index;
  failed_page.reset();
  single_page_fallback.reset();
  if (webtoon) {
    // The strip must move too, since strip_layout sets current again from the anchor.
    webtoon_anchor = index;
    webtoon_offset = 0;
  }
  show_current(false);
  request_redraw();
}

// Axis 2 is the vertical bar and axis 3 the horizontal one; the strip has only the vertical. The
// result stays invisible when there is nothing to scroll.
ScrollbarGeometry App::scrollbar_geometry(std::uint8_t axis) const {
  ScrollbarGeometry g;
  if (!settings.show_scrollbar || !window) return g;
  auto [W, H] = window_size(*window);
  const float s = static_cast<float>(window->scale_factor());
  const float M = 4 * s, T = 8 * s, Lmin = 28 * s;
  if (webtoon) {
    if (axis != 2 || !book || book->page_count() == 0) return g;
    const std::uint64_t n = book->page_count();
    const std::uint64_t anchor = std::min<std::uint64_t>(webtoon_anchor, n - 1);
    double total = 0, above = 0;
    float anchor_h = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      // A page whose size is not known yet counts as one window height, so the thumb can shift as
      // sizes arrive.
      const float h = std::max(strip_page_height(i, W, H), 0.0f);
      if (i < anchor) above += h;
      if (i == anchor) anchor_h = h;
      total += h;
    }
    if (total <= 0) return g;
    const float ratio = static_cast<float>(std::min(1.0, H / total));
    // This also keeps 1 - ratio away from zero in the division below.
    if (ratio >= 0.999f) return g;
    const float L = std::max(H - 2 * M, 1.0f);
    const float len = std::min(L, std::max(std::min(Lmin, L), ratio * L));
    const float position =
        static_cast<float>(std::clamp((above + std::clamp(webtoon_offset, 0.0f, anchor_h)) / total, 0.0, 1.0));
    // The top of the window can go no further than 1 - ratio of the strip, so that point maps to
    // the track's end. With H = 500, a total of 2000 and 750 above the window, position is 0.375,
    // ratio 0.25 and t 0.5.
    const float t = std::clamp(std::min(position, 1 - ratio) / (1 - ratio), 0.0f, 1.0f);
    g.visible = true;
    g.track = {W - M - T, M, W - M, H - M};
    const float y0 = M + (L - len) * t;
    g.thumb = {g.track.x0, y0, g.track.x1, y0 + len};
    return g;
  }
  if (!image_size) return g;
  auto [ox, oy] = pan_room();
  auto [dw, dh] = displayed_size(display_scale());
  const bool vertical = oy > 0.5f, horizontal = ox > 0.5f;
  if (axis == 2 && vertical) {
    // When both bars show, each stops short of the corner where they would cross.
    const float reserve = horizontal ? M + T : 0;
    const float L = std::max(H - M - reserve - M, 1.0f);
    const float len = std::min(L, std::max(std::min(Lmin, L), L * H / dh));
    // Pan is measured from the centred page and grows downwards: a pan of +oy shows the top and
    // gives 0, no pan gives 0.5, and -oy gives 1.
    const float t = std::clamp((oy - view.pan().second) / (2 * oy), 0.0f, 1.0f);
    g.visible = true;
    g.track = {W - M - T, M, W - M, H - M - reserve};
    const float y0 = M + (L - len) * t;
    g.thumb = {g.track.x0, y0, g.track.x1, y0 + len};
  } else if (axis == 3 && horizontal) {
    const float reserve = vertical ? M + T : 0;
    const float L = std::max(W - M - reserve - M, 1.0f);
    const float len = std::min(L, std::max(std::min(Lmin, L), L * W / dw));
    const float t = std::clamp((ox - view.pan().first) / (2 * ox), 0.0f, 1.0f);
    g.visible = true;
    g.track = {M, H - M - T, W - M - reserve, H - M};
    const float x0 = M + (L - len) * t;
    g.thumb = {x0, g.track.y0, x0 + len, g.track.y1};
  }
  return g;
}

std::optional<NavigatorRect> App::navigator_rect() const {
  if (!settings.show_minimap || webtoon || !image_size || !window) return std::nullopt;
  auto [rx, ry] = pan_room();
  if (rx <= 0.5f && ry <= 0.5f) return std::nullopt;
  auto [W, H] = window_size(*window);
  const float s = static_cast<float>(window->scale_factor());
  // After an odd number of quarter turns the sides swap, so iw and ih describe the page as it is
  // shown.
  const bool odd = view.rotation() % 2 != 0;
  const float iw = odd ? image_size->second : image_size->first;
  const float ih = odd ? image_size->first : image_size->second;
  if (iw <= 0 || ih <= 0) return std::nullopt;
  const float B = std::min({160 * s, 0.25f * W, 0.3f * H});
  const float k = std::min(B / iw, B / ih);
  const float tw = iw * k, th = ih * k;
  if (std::max(tw, th) < 48 * s) return std::nullopt;
  const float pad = std::max(round_half_away(2 * s), 2.0f);
  const float R = round_half_away(W - 16 * s);
  float bottom = H - 16 * s;
  auto [Wp, Hp] = window->inner_size();
  const ControlBarLayout L = control_bar_layout(Wp, Hp, s);
  // The thumbnail moves above the control bar only if it would reach over the bar's right end. In
  // an 800 x 600 window at scale 1 the bar ends at 648 and a thumbnail 160 wide starts at 622 with
  // its padding, so its bottom goes from 584 to 528.
  if (R - tw - pad < L.bar.x1) bottom = std::min(H - 16 * s, L.bar.y0 - 8 * s - pad);
  NavigatorRect nav;
  const float x0 = round_half_away(R - tw), y0 = round_half_away(bottom - th);
  nav.thumb = {x0, y0, x0 + tw, y0 + th};
  const float d = display_scale();
  const float dw = iw * d, dh = ih * d;
  float fx0 = 0, fy0 = 0, fx1 = 1, fy1 = 1;
  if (dw > 0 && dh > 0) {
    const auto [px, py] = view.pan();
    const float left = W / 2 + px - dw / 2, top = H / 2 + py - dh / 2;
    // The window's edges become fractions of the page. A page 800 wide, centred in a window of
    // 400, has left = -200 and shows 0.25 to 0.75.
    fx0 = std::clamp((0 - left) / dw, 0.0f, 1.0f);
    fy0 = std::clamp((0 - top) / dh, 0.0f, 1.0f);
    fx1 = std::clamp((W - left) / dw, 0.0f, 1.0f);
    fy1 = std::clamp((H - top) / dh, 0.0f, 1.0f);
  }
  RectF v{x0 + fx0 * tw, y0 + fy0 * th, x0 + fx1 * tw, y0 + fy1 * th};
  // Keeps the viewport frame at least 8 units across at high zoom, about the same centre but
  // pushed back inside the thumbnail. A thumbnail narrower than that limits the frame to its own
  // width.
  auto widen = [&](float& a, float& b, float start, float end) {
    if (b - a >= 8 * s) return;
    const float half = std::min(4 * s, (end - start) / 2);
    const float c = std::clamp((a + b) / 2, start + half, end - half);
    a = c - half;
    b = c + half;
  };
  widen(v.x0, v.x1, nav.thumb.x0, nav.thumb.x1);
  widen(v.y0, v.y1, nav.thumb.y0, nav.thumb.y1);
  nav.viewport = {round_half_away(v.x0), round_half_away(v.y0), round_half_away(v.x1), round_half_away(v.y1)};
  return nav;
}

// An unknown size gives the fallback, while a known size with a zero side gives 0, so that page
// takes no room. A page of 800 x 1200 at width 400 is 600 high.
float App::strip_page_height(std::uint64_t page, float width, float fallback) const {
  auto it = page_sizes.find(page);
  if (it == page_sizes.end()) return fallback;
  const auto [w, h] = it->second;
  if (w == 0 || h == 0) return 0;
  return width * float(h) / float(w);
}

void App::mark_scrolled(Instant now) {
  chrome.hold_scrollbars(now);
  update_hover_targets(now);
  request_redraw();
}

}  // namespace quillmere
