// Two-page composition in the App: the view modes, page stepping by spread,
// and keeping caches and the probe consistent when the arrangement changes.

#include <algorithm>

#include "app/app.hpp"
#include "app/open_book.hpp"
#include "base/log.hpp"
#include "renderer/spreads.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

constexpr auto STEP_TOAST = std::chrono::milliseconds(1200);

Spreads spreads_of(const App& app) {
  return Spreads{app.spread_starts, app.dual_mode != DualMode::Single, app.cover_alone};
}

bool same_starts(const std::shared_ptr<const std::vector<std::uint64_t>>& a,
                 const std::shared_ptr<const std::vector<std::uint64_t>>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

std::optional<std::uint64_t> App::step_target(bool backward) const {
  if (!book || book->page_count() == 0) return std::nullopt;
  const std::uint64_t n = book->page_count();
  const Spreads spreads = spreads_of(*this);
  const std::uint64_t start = spreads.spread_start(current);
  if (backward) {
    if (auto prev = spreads.prev_spread(start)) return prev;
    if (n == 1 || settings.end_of_list != EndOfList::Wrap) return std::nullopt;
    return spread_start(n - 1);
  }
  if (auto next = spreads.next_spread(start, n)) return next;
  if (settings.end_of_list == EndOfList::Wrap && n > 1) return 0;
  return std::nullopt;
}

void App::page_forward(Instant now) {
  // A step asks for a page even at the end of the book: a book rewritten
  // on disk is read again first, and the step is not taken on the old one.
  if (reread_changed_book(now)) return;
  last_step_backward = false;
  if (auto target = step_target(false)) go_to(*target);
  else at_page_end(true, now);
}

void App::page_backward(Instant now) {
  if (reread_changed_book(now)) return;
  last_step_backward = true;
  if (auto target = step_target(true)) go_to(*target);
  else at_page_end(false, now);
}

void App::at_page_end(bool forward, Instant now) {
  // A held key never runs into the next book.
  // Found or not, the search's end says what became of it.
  if (settings.end_of_list == EndOfList::NextBook && !key_repeat &&
      switch_book(forward, !forward, std::string(tr(forward ? "toast.lastImage" : "toast.firstImage"))))
    return;
  if (!book) return;
  show_toast(std::string(tr(forward ? "toast.lastImage" : "toast.firstImage")), STEP_TOAST, now);
}

void App::step_book(bool forward, Instant now) {
  if (!book) return;
  if (switch_book(forward, false, std::string(tr(forward ? "toast.lastBook" : "toast.firstBook")))) return;
  std::string_view key = forward ? "toast.lastBook" : "toast.firstBook";
  if (opened_paths.size() != 1 || !book_location(opened_paths)) key = "toast.bookSelection";
  show_toast(std::string(tr(key)), STEP_TOAST, now);
}

std::shared_ptr<const std::vector<std::uint64_t>> App::smart_spread_starts() const {
  if (dual_mode == DualMode::Single || !smart_pairs || size_probe.state != ProbeState::Finished ||
      size_probe.generation != page_loads.generation())
    return nullptr;
  auto starts = std::make_shared<std::vector<std::uint64_t>>();
  if (!book || book->page_count() == 0) return starts;
  const std::uint64_t n = book->page_count();
  auto wide = [&](std::uint64_t i) {
    auto it = page_sizes.find(i);
    return it != page_sizes.end() && it->second.first > it->second.second;
  };
  std::uint64_t i = 0;
  while (i < n) {
    starts->push_back(i);
    const bool alone = (i == 0 && cover_alone) || wide(i) || i + 1 == n || wide(i + 1);
    i += alone ? 1 : 2;
  }
  return starts;
}

void App::rebuild_spreads() {
  auto fresh = smart_spread_starts();
  if (same_starts(fresh, spread_starts)) return;
  spread_starts = std::move(fresh);
  single_page_fallback.reset();
  current = spread_start(current);
  composed_spread.reset();
  page_on_screen.reset();
  show_current(true);
  request_redraw();
}

void App::arrange_spreads() {
  // The probe first: with every size known it finishes at once, and the
  // spreads below are built from those sizes rather than waiting for a
  // result that never comes.
  start_size_probe();
  single_page_fallback.reset();
  spread_starts = smart_spread_starts();
  current = spread_start(current);
  composed_spread.reset();
  page_on_screen.reset();
}

void App::set_dual_mode(DualMode mode) {
  const bool was_still = webtoon || dual_mode != DualMode::Single;
  set_webtoon(false);
  dual_mode = dual_mode == mode ? DualMode::Single : mode;
  // A new generation (when the frame policy changes) comes before the
  // arrangement: the probe and the smart starts belong to it.
  frame_policy_changed(was_still);
  arrange_spreads();
  show_current(true);
  persist_view_settings();
  request_redraw();
}

void App::set_cover_alone(bool value) {
  if (cover_alone == value) return;
  cover_alone = value;
  arrange_spreads();
  show_current(true);
  persist_view_settings();
  request_redraw();
}

void App::set_smart_pairs(bool value) {
  if (smart_pairs == value) return;
  smart_pairs = value;
  start_size_probe();
  rebuild_spreads();
  persist_view_settings();
}

void App::frame_policy_changed(bool before) {
  const bool now_still = dual_mode != DualMode::Single || webtoon;
  if (now_still == before) return;
  page_loads.new_generation();
  composed_spread.reset();
  page_on_screen.reset();
  // File-info answers of the old generation are dropped: ask again.
  info_pending.clear();
  if (renderer) renderer->retain_images({});
  log::get("Quillmere::app").debug("프레임 정책이 바뀌어 캐시를 비웁니다", {{"before", before}, {"now", now_still}});
}

bool App::repeat_held(bool repeat) const {
  if (!repeat) return false;
  if (failed_page == current) return false;
  // Presented is not yet seen: a repeat before the frame that shows the page
  // would step over it.
  if (page_on_screen == current) return window && !webtoon && painted_page != current;
  if (page_loads.composing() == current) return true;
  for (std::uint64_t i : visible_pages())
    if (page_loads.loading(i)) return true;
  return false;
}

}  // namespace quillmere
