// Operations whose full behaviour arrives with later work; each body here is
// the least its caller needs, with the final signature.

#include <cmath>

#include "app/app.hpp"
#include "app/open_book.hpp"
#include "base/log.hpp"

namespace quillmere {

void App::open_paths(const std::vector<std::filesystem::path>& paths) {
  auto opened = open_book_for_paths(paths);
  if (!opened) return;
  install_book(paths, std::move(opened->book), opened->start);
}

void App::install_book(const std::vector<std::filesystem::path>& paths, Book new_book, std::uint64_t start) {
  add_recent_file(paths);
  opened_paths = absolute_paths(paths);
  start = resume_index(new_book.entries, start);
  book = std::move(new_book);
  ++generation;
  image_cache.clear();
  in_flight.clear();
  composed_spread.reset();
  compose_in_flight.reset();
  page_on_screen.reset();
  failed_page.reset();
  page_sizes.clear();
  reset_size_probe();
  webtoon_failures.clear();
  info_text_cache.clear();
  info_cache.clear();
  info_pending.clear();
  webtoon_anchor = 0;
  webtoon_offset = 0;
  if (renderer) renderer->retain_images({});
  go_to(start);
}

void App::go_to(std::uint64_t index) {
  if (!book || index >= book->page_count()) return;
  current = webtoon ? index : spread_start(index);
  show_current(false);
  request_redraw();
}

void App::on_first_image_ready() {}

void App::reset_size_probe() {
  if (size_probe.cancel) size_probe.cancel->store(true);
  size_probe = {};
  spread_starts.reset();
}

void App::rebuild_spreads() {}
void App::delete_file(std::uint64_t, const std::filesystem::path&) {}

float App::half_window_aspect() const {
  if (!window) return 0;
  auto [w, h] = window->inner_size();
  const double s = window->scale_factor();
  return static_cast<float>(std::max(std::max<double>(w, 1) - 4 * s, 1.0) * 0.5 / std::max<double>(h, 1));
}

float App::gutter_ratio() const {
  if (!window) return 0;
  auto [w, h] = window->inner_size();
  const double s = window->scale_factor();
  return static_cast<float>(4 * s / std::max(std::max<double>(w, 1) - 4 * s, 1.0));
}

void App::precompose_next_spread() {}
void App::start_size_probe() {}

void App::update_hover_targets(Instant now) { last_tick = now; }



void App::on_keyboard_input(EventLoop&, const WindowEvent::Keyboard&, Instant) {}
void App::on_mouse_event(EventLoop&, const WindowEvent&, Instant) {}

void App::request_redraw() {
  if (window) window->request_redraw();
}

// Filled by the settings window.
void App::sync_settings_window() {}
// The file facts come later; until then the panel names the page.
std::vector<std::string> App::info_lines(std::uint64_t page) {
  if (!book || page >= book->page_count()) return {};
  return {book->entries[page]};
}

// The chrome comes later; until then the frame draws no controls.
std::vector<ControlRecord> App::control_list() const { return {}; }

void App::frame_policy_changed(bool before) {
  const bool now = dual_mode != DualMode::Single || webtoon;
  if (now == before) return;
  ++generation;
  image_cache.clear();
  in_flight.clear();
  composed_spread.reset();
  compose_in_flight.reset();
  page_on_screen.reset();
  info_pending.clear();
  if (renderer) renderer->retain_images({});
  log::get("Quillmere::app").debug("프레임 정책이 바뀌어 캐시를 비웁니다", {{"before", before}, {"now", now}});
}

// The update check comes later; nothing is asked meanwhile.
void App::spawn_update_check() {}

}  // namespace quillmere
