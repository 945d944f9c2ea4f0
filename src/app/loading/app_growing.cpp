// A page on screen while it decodes (the start page, or one turned onto):
// its finished rows go up tile by tile, the part in view first, and the
// decoded page takes that upload over.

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

std::shared_ptr<GrowingImage> App::turn_growing(const DecodeRequest& request) {
  // Only the page in view of a single view, read at full size and first shown
  // at it: the toolkit paints such rows one to one.
  if (!window || webtoon || dual_mode != DualMode::Single || request.still_only || request.target.is_fit() ||
      request.index != current || page_on_screen == request.index || settings.start_fit != StartFit::Original)
    return nullptr;
  // The rows' wakes are the start page's: step_growing_page serves both.
  auto growing = std::make_shared<GrowingImage>([proxy = proxy] { (void)proxy.send(AppEvent::FirstImageReady{}); });
  growing_next = GrowingNext{growing, request.index, request.generation};
  return growing;
}

void App::step_growing_page() {
  if (growing_next) {
    GrowingNext& next = *growing_next;
    const std::uint32_t w = next.image->width(), h = next.image->height();
    if (next.generation != page_loads.generation() || next.index != current || next.image->ended() ||
        (next.image->started() && std::uint64_t(w) * h * 4 < GROWING_MIN_BYTES)) {
      // Turned away, ended before it could show, or small: the page comes the ordinary way.
      growing_next.reset();
    } else if (next.image->started()) {
      // Over the page before, only once the rows of the view it starts with
      // (the top at original size) are done: the screen is never emptied
      // for rows still to come.
      const std::uint32_t need = window ? std::min(window->inner_size().second + 1, h) : h;
      if (!image_size || next.image->rows() >= need) {
        if (growing_shown) drop_growing_page();
        growing_page = std::move(next.image);
        growing_index = next.index;
        growing_generation = next.generation;
        growing_turn = true;
        growing_shown = false;
        growing_next.reset();
      } else {
        next.image->notify_at(need);
      }
    }
  }
  if (!growing_page) return;
  if (!growing_shown) {
    if (!growing_page->started()) return;
    const std::uint32_t w = growing_page->width(), h = growing_page->height();
    // Never over this page's preview or its decode, never for a page left,
    // and only in the single view.
    if (std::uint64_t(w) * h * 4 < GROWING_MIN_BYTES || growing_index != current ||
        growing_generation != page_loads.generation() || page_on_screen == growing_index ||
        (preview_shown && provisional_page == growing_index) || webtoon || dual_mode != DualMode::Single) {
      growing_page.reset();
      growing_turn = false;
      return;
    }
    if (page_on_screen || image || image_size) {
      // A turn: the page before (or the rows of one) leaves the screen for these rows.
      clear_shown_picture();
      page_on_screen.reset();
      painted_page.reset();
      neighbours_wait.reset();
      preload_due = false;
      // The toolkit paints the rows until the renderer has their view up.
      renderer_drew_page = false;
    }
    const bool turn = growing_turn;
    growing_shown = true;
    provisional_page = current;
    image_size = std::make_pair(float(w), float(h));
    image_full_size = std::make_pair(w, h);
    decoded_scale = 1.0f;
    apply_start_fit(float(w), float(h), false);
    if (renderer) renderer->set_growing_image(growing_page);
    log::get("Quillmere::app").debug("디코딩 중인 이미지를 먼저 놓음", {{"index", current}, {"w", w}, {"h", h}});
    if (turn) {
      set_caption(caption_text());
      update_hover_targets(clock.now());
    }
    (void)advance_first_frame(clock.now());
  }
  request_redraw();
}

void App::drop_growing_page() {
  if (!growing_page) return;
  const bool shown = growing_shown;
  growing_page.reset();
  growing_shown = false;
  growing_turn = false;
  if (!shown) return;
  fallback_page_shown = false;
  fallback_paint_key = {};
  if (renderer) renderer->set_growing_image(nullptr);
}

void App::end_growing_page(std::uint64_t generation, std::uint64_t index, bool decoded) {
  if (!growing_page || growing_index != index || growing_generation != generation) return;
  const bool shown = growing_shown;
  growing_page.reset();
  growing_shown = false;
  growing_turn = false;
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
  // Only while a page the renderer has not drawn is shown by the toolkit
  // (the first page, or a turn's rows): otherwise a turn keeps its earlier
  // frame on screen itself.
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
