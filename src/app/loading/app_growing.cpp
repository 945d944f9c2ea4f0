// The first page on screen while it decodes: its finished rows go up tile
// by tile, the part in view first, and the decoded page takes that upload over.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "base/log.hpp"

namespace quillmere {

namespace {

// A smaller page decodes before the renderer is up: it goes the ordinary way,
// painted whole without the renderer when it fits.
constexpr std::uint64_t GROWING_MIN_BYTES = 64ull << 20;

}  // namespace

void App::step_growing_page() {
  if (!growing_page) return;
  if (!growing_shown) {
    if (!growing_page->started()) return;
    const std::uint32_t w = growing_page->width(), h = growing_page->height();
    // Never over a preview or a page already shown, and only in the single view.
    if (std::uint64_t(w) * h * 4 < GROWING_MIN_BYTES || image || preview_shown || page_on_screen || webtoon ||
        dual_mode != DualMode::Single) {
      growing_page.reset();
      return;
    }
    growing_shown = true;
    provisional_page = current;
    image_size = std::make_pair(float(w), float(h));
    image_full_size = std::make_pair(w, h);
    decoded_scale = 1.0f;
    apply_start_fit(float(w), float(h), false);
    if (renderer) renderer->set_growing_image(growing_page);
    log::get("Quillmere::app").debug("디코딩 중인 이미지를 먼저 놓음", {{"index", current}, {"w", w}, {"h", h}});
    (void)advance_first_frame(clock.now());
  }
  request_redraw();
}

void App::end_growing_page(bool decoded) {
  if (!growing_page) return;
  const bool shown = growing_shown;
  growing_page.reset();
  growing_shown = false;
  // Decoded, a paint of it stays until the renderer has the view (its upload
  // goes on as the decoded page's).
  if (!shown || decoded) return;
  if (provisional_page == growing_index) provisional_page.reset();
  fallback_page_shown = false;
  fallback_paint_key = {};
  // A failed decode ends as any failed page: no part of it stays as if good.
  if (!page_on_screen) {
    image_size.reset();
    image_full_size.reset();
  }
  if (renderer) renderer->set_growing_image(nullptr);
}

bool App::growing_paintable() const {
  // At original size the paint reads only the rows in view, one to one.
  return growing_shown && growing_page && !webtoon && view.rotation() == 0 && image_size &&
         std::fabs(display_scale() - 1.0f) <= 1e-6f;
}

std::optional<FallbackCopy> App::growing_fallback_copy(std::optional<GrowingImage::Reader>& rows, float width,
                                                       float height) {
  if (!growing_paintable()) return std::nullopt;
  const std::uint32_t w = growing_page->width(), h = growing_page->height();
  const auto [px, py] = view.pan();
  const double left = std::round(width / 2 + px - w / 2.0), top = std::round(height / 2 + py - h / 2.0);
  // The row below the last in view too: the paint's filter reads it (at no weight).
  const auto need = std::uint32_t(std::clamp(double(height) - top + 1, 0.0, double(h)));
  rows.emplace(*growing_page);
  if (!*rows || rows->rows() < need) {
    if (*rows) growing_page->notify_at(need);
    rows.reset();
    return std::nullopt;
  }
  auto side = [](double v) { return std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0)); };
  return FallbackCopy{rows->pixels(), w, h, side(left), side(top), w, h};
}

bool App::hold_fallback(std::span<const PageQuad> quads) {
  // Only the first page's road: once the renderer has drawn a page, a turn
  // keeps its earlier frame on screen itself.
  const bool page = growing_shown || (image && *image);
  if (!renderer_drew_page && page && !renderer->page_in_view_up(quads)) {
    // A renderer that came before the rows in view were painted gives way
    // to the paint as soon as it can show them.
    fallback_paint();
    if (fallback_page_shown) {
      if (renderer->continue_upload()) request_redraw();
      return true;
    }
  }
  // The renderer's frame replaces the paint from here on.
  if (fallback_page_shown || !renderer_drew_page) {
    fallback_page_shown = false;
    fallback_paint_key = {};
    window->end_fallback();
  }
  return false;
}

}  // namespace quillmere
