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

void App::clamp_pan() {}

float App::display_scale() const {
  if (fit_mode == FitMode::Custom) return zoom;
  if (fit_mode == FitMode::Original || !window || !image_size) return 1.0f;
  auto [w, h] = window->inner_size();
  const float sx = float(w) / std::max(image_size->first, 1.0f);
  const float sy = float(h) / std::max(image_size->second, 1.0f);
  float s = fit_mode == FitMode::Width ? sx : fit_mode == FitMode::Height ? sy : std::min(sx, sy);
  if (!settings.fit_upscale) s = std::min(s, 1.0f);
  return s;
}

void App::apply_start_fit(float, float, bool) {
  fit_mode = fit_mode_for(settings.start_fit);
  zoom = 1.0f;
  rotation = 0;
  pan = {0, 0};
}
void App::update_hover_targets(Instant now) { last_tick = now; }
void App::on_keyboard_input(EventLoop&, const WindowEvent::Keyboard&, Instant) {}
void App::on_mouse_event(EventLoop&, const WindowEvent&, Instant) {}
void App::redraw() {}

void App::request_redraw() {
  if (window) window->request_redraw();
}

void App::remember_placement() {
  if (!window || window->is_fullscreen() || window->is_maximized()) return;
  auto [x, y] = window->screen_origin();
  auto [w, h] = window->inner_size();
  normal_placement = Placement{x, y, w, h};
}

void App::restore_display_mode() {}
// Filled by the settings window.
void App::sync_settings_window() {}
// Filled by the renderer.
void App::spawn_renderer_creation() {}
// The update check comes later; nothing is asked meanwhile.
void App::spawn_update_check() {}

}  // namespace quillmere
