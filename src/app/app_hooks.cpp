// Operations whose full behaviour arrives with later work; each body here is
// the least its caller needs, with the final signature.

#include <cmath>

#include "app/app.hpp"
#include "app/open_book.hpp"
#include "base/log.hpp"
#include "renderer/spreads.hpp"

namespace quillmere {

void App::rebuild_spreads() {}

std::optional<std::uint64_t> App::step_target(bool backward) const {
  if (!book || book->page_count() == 0) return std::nullopt;
  const std::uint64_t count = book->page_count();
  const Spreads spreads{spread_starts, dual_mode != DualMode::Single && !webtoon, cover_alone};
  const std::uint64_t start = spreads.spread_start(current);
  const bool wrap = settings.end_of_list == EndOfList::Wrap;
  if (backward) {
    if (auto prev = spreads.prev_spread(start)) return prev;
    if (count > 1 && wrap) return spread_start(count - 1);
    return std::nullopt;
  }
  if (auto next = spreads.next_spread(start, count)) return next;
  if (wrap && count > 1) return 0;
  return std::nullopt;
}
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

void App::update_hover_targets(Instant now) { last_tick = now; }
void App::on_keyboard_input(EventLoop&, const WindowEvent::Keyboard&, Instant) {}
void App::on_mouse_event(EventLoop&, const WindowEvent&, Instant) {}

void App::request_redraw() {
  if (window) window->request_redraw();
}

// Filled by the settings window.
void App::sync_settings_window() {}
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
