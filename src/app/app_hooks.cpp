// Operations whose full behaviour arrives with later work; each body here is
// the least its caller needs, with the final signature.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/open_book.hpp"
#include "base/log.hpp"
#include "renderer/spreads.hpp"

namespace quillmere {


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

std::pair<float, float> App::pan_room() const {
  if (!window || !image_size) return {0, 0};
  auto [w, h] = window->inner_size();
  const float k = display_scale();
  const bool odd = rotation % 2 != 0;
  const float dw = (odd ? image_size->second : image_size->first) * k;
  const float dh = (odd ? image_size->first : image_size->second) * k;
  return {std::max((dw - float(std::max<std::uint32_t>(w, 1))) / 2, 0.0f),
          std::max((dh - float(std::max<std::uint32_t>(h, 1))) / 2, 0.0f)};
}

bool App::pan_by_wheel(float dx, float dy) {
  const auto [rx, ry] = pan_room();
  const bool room = dx != 0 ? rx > 0.5f : ry > 0.5f;
  pan.first = std::clamp(pan.first + dx, -rx, rx);
  pan.second = std::clamp(pan.second + dy, -ry, ry);
  request_redraw();
  return room;
}

void App::scroll_by(float dx, float dy) {
  const auto [rx, ry] = pan_room();
  pan.first = std::clamp(pan.first + dx, -rx, rx);
  pan.second = std::clamp(pan.second + dy, -ry, ry);
  request_redraw();
}

void App::zoom_to(float scale, float, float) {
  if (!image_size) return;
  fit_mode = FitMode::Custom;
  zoom = std::clamp(scale, 0.01f, 64.0f);
  request_redraw();
}

void App::set_fit_mode(FitMode mode) {
  fit_mode = mode;
  zoom = 1.0f;
  pan = {0, 0};
  request_redraw();
}

ScrollbarGeometry App::scrollbar_geometry(std::uint8_t) const { return {}; }
void App::navigator_pan(float, float) {}
void App::seek_slider() {}

void App::set_webtoon(bool on) {
  if (webtoon == on) return;
  const bool before = webtoon || dual_mode != DualMode::Single;
  webtoon = on;
  frame_policy_changed(before);
  request_redraw();
}

float App::strip_page_height(std::uint64_t page, float width, float fallback) const {
  auto it = page_sizes.find(page);
  if (it == page_sizes.end()) return fallback;
  if (it->second.first == 0 || it->second.second == 0) return 0;
  return width * float(it->second.second) / float(it->second.first);
}

}  // namespace quillmere
