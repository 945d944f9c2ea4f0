// Small App operations of the window and of start-up: the spread's aspect
// and gutter, a redraw request, and the work that waits for the first frame
// (the recent-files entry, the update check, the caller's own).

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app.hpp"
#include "app/open_book.hpp"
#include "app/update.hpp"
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


void App::request_redraw() {
  if (window) window->request_redraw();
}

void App::request_redraw_at_once() {
  if (window) window->request_redraw_at_once();
}

// Once, after the first frame is on screen. The worker gets its own copies
// of the window pointer and the proxy and never looks at App again.
void App::spawn_update_check() {
  QPointer<QWindow> owner = dynamic_cast<QWindow*>(window.get());
  auto started = spawner([owner, events = proxy] { update_check_thread(owner, events, update_endpoint()); });
  if (!started) log::get("Quillmere::update").info("업데이트 확인: " + started.error().display());
}

void App::remember_start_book() {
  if (!recent_due) return;
  add_recent_file(*recent_due);
  recent_due.reset();
}

void App::start_after_first_frame() {
  remember_start_book();
  if (after_first_frame) std::exchange(after_first_frame, nullptr)();
}

}  // namespace quillmere
