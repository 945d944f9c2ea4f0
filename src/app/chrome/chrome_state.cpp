// The chrome's fades, toast and scrollbar hold over time.

#include "app/chrome_state.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

// Moves the fades of the chrome's parts towards their targets, times the toast and the scrollbar
// hold, and works out when to wake next. step_fades measures from last_tick_, which finish_tick
// sets to now, so within a tick the fades must be stepped before finish_tick is called.
constexpr double FADE_TIME = 0.16;
constexpr double LONGEST_STEP = 0.1;
constexpr float FADE_EPSILON = 0.001f;

void earliest(std::optional<Chrome::Instant>& d, Chrome::Instant candidate) {
  if (!d || candidate < *d) d = candidate;
}

}  // namespace

void Chrome::set_targets(const HoverAlphas& targets, Instant now) {
  // A part starting to appear restarts the clock; otherwise the idle time before it would count as
  // fade time and make the first step jump.
  for (std::size_t i = 0; i < HOVER_PARTS; ++i)
    if (target_[i] < 0.5f && targets[i] > 0.5f) last_tick_ = now;
  target_ = targets;
}

void Chrome::set_target(std::size_t part, float target, Instant now) {
  if (target == target_[part]) return;
  if (target_[part] < 0.5f && target > 0.5f) last_tick_ = now;
  target_[part] = target;
}

bool Chrome::step_fades(Instant now) {
  const double dt = now > last_tick_ ? std::chrono::duration<double>(now - last_tick_).count() : 0.0;
  // A full fade takes 0.16 s, so 0.04 s moves alpha by 0.25. The cap holds one step to 0.1 / 0.16
  // = 0.625 after a long pause.
  const float step = static_cast<float>(std::min(dt, LONGEST_STEP) / FADE_TIME);
  bool animating = false;
  // Tested before stepping, so the call that reaches the target still returns true and that last
  // change can be drawn.
  for (std::size_t i = 0; i < HOVER_PARTS; ++i)
    if (std::fabs(alpha_[i] - target_[i]) > FADE_EPSILON) animating = true;
  if (animating) {
    for (std::size_t i = 0; i < HOVER_PARTS; ++i) {
      const float t = target_[i];
      float& a = alpha_[i];
      a = a < t ? std::min(a + step, t) : std::max(a - step, t);
    }
  }
  return animating;
}

float Chrome::toast_fade(Instant now) const {
  if (!toast_ || toast_->deadline <= now) return 0;
  const double r = std::chrono::duration<double>(toast_->deadline - now).count();
  return float(std::min(r / 0.3, 1.0));  // TOAST_FADE
}

bool Chrome::end_scrollbar_hold(Instant now) {
  // Returns true once per hold, since the start time is cleared as it ends.
  if (!scroll_shown_at_ || now < *scroll_shown_at_ + SCROLLBAR_HOLD) return false;
  scroll_shown_at_.reset();
  return true;
}

Chrome::Due Chrome::finish_tick(Instant now, bool animating) {
  Due due;
  if (animating) earliest(due.wake, now + CADENCE);
  if (scroll_shown_at_ && *scroll_shown_at_ + SCROLLBAR_HOLD > now) earliest(due.wake, *scroll_shown_at_ + SCROLLBAR_HOLD);
  if (toast_) {
    if (toast_->deadline <= now) {
      toast_.reset();
      due.redraw = true;
    } else if (toast_->deadline - now <= TOAST_FADE) {
      earliest(due.wake, now + CADENCE);
      due.redraw = true;
    } else {
      // Nothing changes until the fade begins, so one wake at that moment is enough.
      earliest(due.wake, toast_->deadline - TOAST_FADE);
    }
  }
  last_tick_ = now;
  return due;
}

}  // namespace quillmere
