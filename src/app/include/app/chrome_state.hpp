#pragma once

// What the viewer's own chrome and menus carry: the actions, the resize
// zones along the frameless window's edges and the cursor shapes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/geometry.hpp"

namespace quillmere {

// One action of a control or a menu item; id 255 is "no action".
struct UiAction {
  std::uint8_t id = 255;
  std::uint8_t argument = 0;  // id 0: 0 minimise, 1 fullscreen, 2 close
  std::uint64_t value = 0;    // id 10: index into the recent list

  bool none() const { return id == 255; }
  bool operator==(const UiAction& o) const {
    if (id != o.id) return false;
    if (id == 0) return argument == o.argument;
    if (id == 10) return value == o.value;
    return true;
  }
};

inline constexpr UiAction NO_ACTION{};

// Whether a window point lies in the rectangle, edges included.
inline bool inside(const RectF& r, double x, double y) { return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1; }

// Where a press lands on the window's edge; Move: no zone, the window may
// be moved; None: no native action at all.
enum class ResizeZone : std::uint8_t {
  Top = 0, Bottom = 1, Right = 2, Left = 3, TopRight = 4, TopLeft = 5, BottomRight = 6, BottomLeft = 7,
  None = 8, Move = 9,
};

// Cursor shapes App sets on its window.
enum class CursorIcon : std::uint8_t {
  Arrow = 0, OpenHand, ClosedHand, North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest,
};

enum class HoverPart : std::uint8_t {
  TitleBar = 0,
  ControlBar = 1,
  VScrollbar = 2,
  HScrollbar = 3,
  LeftArrow = 4,
  RightArrow = 5,
  Navigator = 6,
};
inline constexpr std::size_t HOVER_PARTS = 7;
using HoverAlphas = std::array<float, HOVER_PARTS>;

struct Toast {
  std::chrono::steady_clock::time_point deadline;
  std::string text;
};

// The chrome over time: the hover fade of each part towards its target, the
// toast, and the scrollbars held in view for a while after a scroll. The
// idle step asks it what is due and when next.
class Chrome {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit Chrome(Instant now) : last_tick_(now) {}

  float alpha(std::size_t part) const { return alpha_[part]; }
  float target(std::size_t part) const { return target_[part]; }
  const HoverAlphas& alphas() const { return alpha_; }
  // New targets; a part that begins to show fades in from now rather than
  // from the last tick.
  void set_targets(const HoverAlphas& targets, Instant now);
  void set_target(std::size_t part, float target, Instant now);
  // Nothing to fade towards (no window): the fades' clock starts again.
  void restart_fades(Instant now) { last_tick_ = now; }
  Instant last_tick() const { return last_tick_; }
  // The parts stand at these alphas at once, with nothing left to fade.
  void settle(const HoverAlphas& alphas) { alpha_ = target_ = alphas; }
  // One part stands at this alpha now; it fades on towards its target.
  void set_alpha(std::size_t part, float alpha) { alpha_[part] = alpha; }
  // Moves every fade towards its target by the time since the last tick
  // (a long pause counts as one short step); true while any still moves.
  bool step_fades(Instant now);

  void show_toast(std::string text, Instant deadline) { toast_ = Toast{deadline, std::move(text)}; }
  const std::optional<Toast>& toast() const { return toast_; }
  void drop_toast() { toast_.reset(); }
  // 1 until the toast's last TOAST_FADE, then down to 0 at its deadline.
  float toast_fade(Instant now) const;

  // A scroll: the scrollbars stay shown for SCROLLBAR_HOLD.
  void hold_scrollbars(Instant now) { scroll_shown_at_ = now; }
  bool scrollbars_held(Instant now) const { return scroll_shown_at_ && now - *scroll_shown_at_ < SCROLLBAR_HOLD; }
  bool scrollbar_hold_set() const { return scroll_shown_at_.has_value(); }
  // True once, when the hold has run out and the scrollbars may fade.
  bool end_scrollbar_hold(Instant now);

  struct Due {
    bool redraw = false;  // a toast fades or went
    std::optional<Instant> wake;
    bool operator==(const Due&) const = default;
  };
  // The idle step's last look: a toast whose time is over goes; the next
  // frame a fade, the hold or the toast needs. The tick ends here.
  Due finish_tick(Instant now, bool animating);

  static constexpr auto CADENCE = std::chrono::milliseconds(16);
  static constexpr auto SCROLLBAR_HOLD = std::chrono::milliseconds(900);
  static constexpr auto TOAST_FADE = std::chrono::milliseconds(300);

 private:
  HoverAlphas alpha_{1, 1, 0, 0, 0, 0, 0};
  HoverAlphas target_{1, 1, 0, 0, 0, 0, 0};
  Instant last_tick_;
  std::optional<Toast> toast_;
  std::optional<Instant> scroll_shown_at_;
};

}  // namespace quillmere
