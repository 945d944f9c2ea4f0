// Where the viewer's own chrome stands: title bar, control bar and slider,
// navigator, side arrows and scrollbars, as one ordered control list.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "renderer/spreads.hpp"

namespace quillmere {

namespace {

// Builds the rectangles, actions and drawing parameters of the viewer's controls from the window
// size, the scale factor and the current book. control_list makes the list afresh on each call
// from App's state and stores nothing, so a change of page, view mode or cursor position shows in
// the next list. Backgrounds go in ahead of the controls that lie on them, and each record names
// the hover part it belongs to. cursor_near_control_bar works from the same control_bar_layout, so
// its zone moves with the listed bar.
std::uint8_t part(HoverPart p) { return static_cast<std::uint8_t>(p); }

}  // namespace

std::vector<ControlRecord> App::control_list() const {
  std::vector<ControlRecord> list;
  if (!window) return list;
  auto [wi, hi] = window->inner_size();
  const float W = float(std::max<std::uint32_t>(wi, 1)), H = float(std::max<std::uint32_t>(hi, 1));
  const float s = static_cast<float>(window->scale_factor());
  const ControlBarLayout L = control_bar_layout(wi, hi, s);
  auto add = [&](RectF r, UiAction a, UiKind kind, float radius, float line, float param, HoverPart p,
                 bool interactive) {
    list.push_back({r, a.id, a.argument, a.value, kind, radius, line, param, part(p), interactive});
  };
  auto act = [](std::uint8_t id, std::uint8_t argument = 0) { return UiAction{id, argument, 0}; };

  add({0, 0, W, 56 * s}, NO_ACTION, UiKind::TopBar, 0, 0, 4.0f / 7, HoverPart::TitleBar, false);
  // icon_size is {0, 0} when on_scale_factor_changed could get no icon; the fallback kind then
  // takes the same place and the same action.
  add({4 * s, 0, 32 * s, 32 * s}, act(14), icon_size.first != 0 ? UiKind::AppIconSlot : UiKind::ViewMenuFallback,
      5 * s, 0.3f * s, 0, HoverPart::TitleBar, true);
  // This left edge, 184 px before the window's right side, is tied to caption_placement, which
  // ends the caption at 190 px. Moving one means moving the other.
  add({W - 184 * s, 0, W - 138 * s, 32 * s}, act(7), UiKind::CaptionSettings, std::max(std::round(7 * s) / 10, 0.7f),
      std::max(std::round(s), 1.0f), 0, HoverPart::TitleBar, true);
  add({W - 138 * s, 0, W - 92 * s, 32 * s}, act(0, 0), UiKind::Minimize, 5 * s, 0.3f * s, 0, HoverPart::TitleBar, true);
  add({W - 92 * s, 0, W - 46 * s, 32 * s}, act(0, 1), window->is_fullscreen() ? UiKind::Restore : UiKind::Maximize,
      5 * s, 0.3f * s, 0, HoverPart::TitleBar, true);
  add({W - 46 * s, 0, W, 32 * s}, act(0, 2), UiKind::Close, 5 * s, 0.3f * s, 0, HoverPart::TitleBar, true);
  add(L.bar, NO_ACTION, UiKind::ChipBackground, 14 * s, 0, 0.88f, HoverPart::ControlBar, false);

  float position = 0;
  if (book) {
    const std::uint64_t n = book->page_count();
    const Spreads spreads{spread_starts, dual_mode != DualMode::Single, cover_alone};
    const std::uint64_t m = spreads.spread_count(n);
    // With one spread or none the slider stays at 0; the test also keeps the division by m - 1
    // away from zero.
    if (m > 1) {
      const std::uint64_t start = spreads.spread_start(current);
      std::uint64_t o = start;
      if (dual_mode != DualMode::Single) {
        if (spread_starts) {
          const auto& v = *spread_starts;
          // The ordinal is the index of the last start not after this one: with starts {0, 1, 3,
          // 4} and start 3, three entries are <= 3, so o is 2.
          const auto count = std::upper_bound(v.begin(), v.end(), start) - v.begin();
          o = count > 0 ? std::uint64_t(count - 1) : 0;
        } else if (cover_alone) {
          // The cover fills spread 0 by itself and pairs start at odd pages: starts 0, 1, 3, 5
          // give 0, 1, 2, 3.
          o = start == 0 ? 0 : (start - 1) / 2 + 1;
        } else {
          o = start / 2;
        }
      }
      // Dividing by m - 1 puts the last spread at exactly 1: the third of five spreads gives 2 / 4
      // = 0.5.
      position = std::min(float(o) / float(m - 1), 1.0f);
    }
  }
  add(L.slider, act(26), UiKind::Scrollbar, 6 * s, 2 * s, position, HoverPart::ControlBar, true);
  auto bar_button = [&](RectF r, std::uint8_t id, UiKind kind, bool strip_off) {
    // In webtoon mode the zoom and rotate buttons keep their places but lose their action and take
    // the disabled look, so the bar does not shift.
    const bool none = strip_off && webtoon;
    add(r, none ? NO_ACTION : act(id), kind, 6 * s, s, none ? P_BTN_GROUPED_DISABLED : P_BTN_GROUPED,
        HoverPart::ControlBar, !none);
  };
  bar_button(L.open, 1, UiKind::Open, false);
  bar_button(L.zoom_in, 4, UiKind::ZoomIn, true);
  bar_button(L.zoom_out, 5, UiKind::ZoomOut, true);
  bar_button(L.rotate, 6, UiKind::Rotate, true);
  bar_button(L.prev, 2, UiKind::Prev, false);
  bar_button(L.next, 3, UiKind::Next, false);
  bar_button(L.view, 15, UiKind::ViewModeButton, false);

  if (auto nav = navigator_rect()) {
    const float pad = std::max(std::round(2 * s), 2.0f);
    const RectF frame{nav->thumb.x0 - pad, nav->thumb.y0 - pad, nav->thumb.x1 + pad, nav->thumb.y1 + pad};
    add(frame, act(29), UiKind::OverviewBorder, 0, pad, 0, HoverPart::Navigator, true);
    add(nav->viewport, NO_ACTION, UiKind::OverviewViewport, std::max(std::round(s), 1.0f),
        std::max(std::round(1.5f * s), 1.0f), 0, HoverPart::Navigator, false);
    // The close button is listed just while the cursor is within the frame, padding included, so
    // the list depends on the cursor as well as on the layout.
    if (cursor_inside && inside(frame, cursor_pos.first, cursor_pos.second)) {
      const float c = std::round(18 * s), m = std::round(4 * s);
      add({nav->thumb.x1 - m - c, nav->thumb.y0 + m, nav->thumb.x1 - m, nav->thumb.y0 + m + c}, act(30),
          UiKind::OverviewClose, 0.2f * c, 0.6f * s, 0, HoverPart::Navigator, true);
    }
  }
  if (settings.show_side_arrows) {
    const float side = 44 * s, top = (H - side) / 2;
    add({16 * s, top, 16 * s + side, top + side}, act(2), UiKind::Prev, 8 * s, s + 0.4f, P_BTN_CHIP,
        HoverPart::LeftArrow, true);
    add({W - 16 * s - side, top, W - 16 * s, top + side}, act(3), UiKind::Next, 8 * s, s + 0.4f, P_BTN_CHIP,
        HoverPart::RightArrow, true);
  }
  for (std::uint8_t axis : {std::uint8_t(2), std::uint8_t(3)}) {
    const ScrollbarGeometry g = scrollbar_geometry(axis);
    if (!g.visible) continue;
    // Half the shorter side rounds the ends fully, whichever way the bar runs.
    const float r = std::min(g.track.x1 - g.track.x0, g.track.y1 - g.track.y0) / 2;
    const HoverPart p = axis == 2 ? HoverPart::VScrollbar : HoverPart::HScrollbar;
    add(g.track, NO_ACTION, UiKind::ChipBackground, r, 0, 0.22f, p, false);
    add(g.thumb, act(axis == 2 ? 27 : 28), UiKind::ChipBackground, r, 0, 0.55f, p, true);
  }
  return list;
}

// The zone reaches 22 scaled px beyond the bar to the left, right and top, but down to the
// window's bottom edge, so the strip below the bar counts as near too.
bool App::cursor_near_control_bar() const {
  if (!cursor_inside || !window) return false;
  auto [wi, hi] = window->inner_size();
  const double s = window->scale_factor();
  const ControlBarLayout L = control_bar_layout(wi, hi, s);
  const double x = cursor_pos.first, y = cursor_pos.second;
  return L.bar.x0 - 22 * s <= x && x <= L.bar.x1 + 22 * s && L.bar.y0 - 22 * s <= y &&
         y <= double(std::max<std::uint32_t>(hi, 1));
}

}  // namespace quillmere
