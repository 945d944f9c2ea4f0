// The webtoon strip: every page at the window width, stacked without gaps.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"

namespace quillmere {

// Keeps the strip's position as a page, webtoon_anchor, and the pixels of it above the window,
// webtoon_offset, so no running total of heights is needed. scroll_strip moves that pair and
// strip_layout places the pages for a frame; both pass it through renormalise_strip, which brings
// it back into range. Laying out also sets current, the caption and the decode requests. Entering
// the strip starts it at current, and leaving it hands the anchor back.
void App::set_webtoon(bool on) {
  if (webtoon == on) return;
  const bool was_dual = dual_mode != DualMode::Single;
  webtoon = on;
  webtoon_failures.clear();
  strip_in_view.clear();
  if (renderer) {
    renderer->retain_images({});
    renderer->preload_images({});
  }
  page_on_screen.reset();
  // Whether the still-frame policy held before the switch: leaving the strip it did, entering it
  // only from two pages. Going from two pages to the strip therefore starts no new generation.
  const bool before = !on || was_dual;
  if (on) {
    dual_mode = DualMode::Single;
    composed_spread.reset();
    view.upright();
    webtoon_anchor = current;
    webtoon_offset = 0;
    image_size.reset();
    image.reset();
    next_frame_at.reset();
    frame_policy_changed(before);
    start_size_probe();
  } else {
    // Must come before arrange_spreads, which moves current to the start of its spread.
    current = webtoon_anchor;
    view.centre();
    frame_policy_changed(before);
    arrange_spreads();
    show_current(true);
  }
  persist_view_settings();
  request_redraw();
}

// Carries the offset over page borders until it lies within the anchor page. With pages 600 high,
// page 1 at offset 700 becomes page 2 at 100, and page 1 at -100 becomes page 0 at 500.
std::pair<std::uint64_t, float> App::renormalise_strip(std::uint64_t anchor, float offset, float W, float H) const {
  const std::uint64_t n = book ? book->page_count() : 0;
  if (n == 0) return {0, 0};
  auto h = [&](std::uint64_t i) { return strip_page_height(i, W, H); };
  std::uint64_t a = std::min(anchor, n - 1);
  while (offset >= h(a) && a + 1 < n) {
    offset -= h(a);
    ++a;
  }
  while (offset < 0 && a > 0) {
    --a;
    offset += h(a);
  }
  if (offset < 0) offset = 0;
  // Not past the bottom of the last page; a short strip stays at its top.
  float y = -offset;
  std::uint64_t k = a;
  while (y < H && k + 1 < n) {
    y += h(k);
    ++k;
  }
  // Space left below the last page is taken back by scrolling up. Two pages of 600 in a window of
  // 800, at page 1 and offset 100, leave a gap of 300 and end at page 0, offset 400.
  const float gap = H - (y + h(k));
  if (gap > 0) {
    offset -= gap;
    while (offset < 0 && a > 0) {
      --a;
      offset += h(a);
    }
    if (offset < 0) offset = 0;
  }
  return {a, offset};
}

void App::scroll_strip(float dy) {
  // A positive dy moves the pages down, towards the start of the strip.
  float offset = webtoon_offset - dy;
  std::uint64_t anchor = 0;
  if (!book || book->page_count() == 0 || !window) {
    offset = 0;
  } else {
    auto [W, H] = window->inner_size();
    std::tie(anchor, offset) =
        renormalise_strip(webtoon_anchor, offset, float(std::max(W, 1u)), float(std::max(H, 1u)));
  }
  const bool moved = anchor != webtoon_anchor || std::fabs(offset - webtoon_offset) > 0.01f;
  webtoon_anchor = anchor;
  webtoon_offset = offset;
  if (moved) mark_scrolled(clock.now());
}

std::vector<StripSlot> App::strip_layout() {
  std::vector<StripSlot> slots;
  if (!window) return slots;
  auto [Wp, Hp] = window->inner_size();
  const float W = float(std::max(Wp, 1u)), H = float(std::max(Hp, 1u));
  const std::uint64_t n = book ? book->page_count() : 0;
  strip_in_view.clear();
  if (n == 0) {
    webtoon_anchor = 0;
    webtoon_offset = 0;
    return slots;
  }
  // Normalised again for each layout, since a resize or a newly known page size changes the
  // heights.
  std::tie(webtoon_anchor, webtoon_offset) = renormalise_strip(webtoon_anchor, webtoon_offset, W, H);
  float y = -webtoon_offset;
  std::uint64_t k = webtoon_anchor;
  // Capped: pages only a pixel high would otherwise give thousands of slots
  // and as many decode threads per frame.
  while (y < H && k < n && slots.size() < MAX_STRIP_SLOTS) {
    const float h = strip_page_height(k, W, H);
    if (h > 0) slots.push_back(StripSlot{k, 0, y, W, h});
    y += h;
    ++k;
  }
  if (!slots.empty()) {
    current = slots.front().page;
    set_caption(caption_text());
  }
  for (const StripSlot& s : slots) strip_in_view.push_back(s.page);
  std::vector<std::uint64_t> wanted = strip_in_view;
  // One page past the last slot is requested too, so that it can be ready before it scrolls in.
  const std::uint64_t after = slots.empty() ? k : slots.back().page + 1;
  if (after < n) wanted.push_back(after);
  for (std::uint64_t p : wanted)
    if (!webtoon_failures.contains(p)) request_decode(p, fit_target(), false, clock.now());
  return slots;
}

}  // namespace quillmere
