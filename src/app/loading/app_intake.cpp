// Decoded pages arriving on the UI thread, and sharper re-reads of the page on screen.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "base/log.hpp"

namespace quillmere {

void App::on_page_declined(std::uint64_t index) {
  page_loads.declined(index);
  log::get("Quillmere::app").debug("캐시보다 큰 페이지라 미리 읽지 않습니다", {{"index", index}});
  const std::vector<std::uint64_t> visible = pages_in_view();
  if (std::find(visible.begin(), visible.end(), index) != visible.end()) request_decode(index, fit_target(), false, clock.now());
}

void App::on_page_decoded(std::uint64_t index, const std::string& name, DecodeResult result) {
  page_loads.answered(index);
  const log::Logger app = log::get("Quillmere::app");
  const std::vector<std::uint64_t> visible = pages_in_view();
  const bool is_visible = std::find(visible.begin(), visible.end(), index) != visible.end();
  if (result) {
    bool refit_answer = false;
    if (page_loads.take_refit(index)) {
      const bool full = result->width == result->full_width && result->height == result->full_height;
      refit_answer = index == current && (full || (result->info && result->info->vector));
    }
    SharedImage shared = std::make_shared<const DecodedImage>(std::move(*result));
    page_sizes[index] = {shared->width, shared->height};
    // Every page in view is protected, or a spread larger than the budget
    // would evict its own partner and ask for it again without end.
    std::vector<std::uint64_t> keep = visible;
    if (keep.empty()) keep.push_back(current);
    // Pages read ahead go last: evicting them would have them read again.
    const std::vector<std::uint64_t> ahead =
        book && !webtoon ? prefetch_pages(current, book->page_count()) : std::vector<std::uint64_t>{};
    page_loads.store(index, shared, keep, ahead);
    app.debug("이미지 캐시", {{"items", page_loads.cache().len()}, {"mb", page_loads.cache().bytes() / 1048576}});
    if (webtoon) {
      request_redraw();
      return;
    }
    // The page on screen in another form (a reduced read, its preview, its
    // rows so far) is replaced in place, whatever road brought its decode.
    const bool provisional = provisional_page == index && index == current && page_on_screen != index &&
                             dual_mode == DualMode::Single;
    if (refit_answer || provisional) {
      auto hit = page_loads.use(index);
      if (!hit) return;
      replace_page_on_screen(index, *hit, !refit_answer);
      return;
    }
    if (is_visible) {
      if (page_on_screen == current) {
        // Read again for the page on screen, whose tiles are up already.
        if (index == current && image && *image && pixels_released(**image)) release_page_copy(index);
        precompose_next_spread();
        preload_neighbours();
      } else {
        show_current(true);
      }
    } else {
      precompose_next_spread();
      preload_neighbours();
    }
    return;
  }
  // A page of a book rewritten on disk: the book is read again, once,
  // rather than each of its pages failing in turn.
  if (reread_changed_book(clock.now())) return;
  const std::string& text = result.error();
  if (webtoon) {
    app.warn("이어보기: 장을 열 수 없습니다", {{"title", name}, {"error", text}});
    webtoon_failures.insert(index);
    return;
  }
  if (index == current) {
    show_page_error(index, text);
  } else if (is_visible) {
    app.warn("두장 보기 짝을 열 수 없어 한 장으로 봅니다", {{"title", name}, {"error", text}});
    single_page_fallback = index;
    show_current(true);
  } else {
    app.debug("프리페치 실패", {{"title", name}, {"error", text}});
  }
}

void App::replace_page_on_screen(std::uint64_t index, const SharedImage& page, bool may_ask_sharper) {
  const ViewGeometry::Kept kept = view.keep();
  const float before = decoded_scale;
  present(index, page, std::nullopt, std::nullopt, clock.now());
  const float grew = before <= 0 ? 1.0f : decoded_scale / before;
  view.restore(kept, grew);
  clamp_pan();
  // Not after the answer to such an ask: a page that cannot be read closer
  // (a vector page at its renderer's limit) would be read again without end.
  if (may_ask_sharper) refit_current();
  request_redraw();
  // The log line names the answer to a sharper read; a preview's decode is not one.
  if (!may_ask_sharper) log::get("Quillmere::app").debug("원본으로 바꿔 끼웠습니다", {{"index", index}, {"grew", grew}});
}

void App::refit_current() {
  if (webtoon || dual_mode != DualMode::Single || preview_shown || page_loads.refit_pending(current)) return;
  const float s = display_scale();
  DecodeTarget target = DecodeTarget::full();
  const bool vector = image && *image && (*image)->info && (*image)->info->vector;
  if (vector) {
    if (!image_size) return;
    if (std::fabs(s - 1.0f) <= 0.1f) return;
    if (s > 1 && decoded_scale >= 1) return;
    auto side = [](double v) {
      return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, 4294967295.0));
    };
    target = DecodeTarget::fit(side(double(image_size->first) * s), side(double(image_size->second) * s));
  } else {
    if (s <= 1) return;
    if (decoded_scale >= 1) return;
  }
  log::get("Quillmere::app")
      .debug("화면에 맞춰 다시 읽습니다", {{"index", current}, {"zoom", s}, {"detail", target.debug_text()}});
  page_loads.ask_refit(current);
  request_decode(current, target, true, clock.now());
}

}  // namespace quillmere
