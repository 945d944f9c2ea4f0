// The mouse: hit testing of the own chrome, hover fades, drags, the wheel,
// and the native move and resize of the frameless window.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/keys.hpp"
#include "base/log.hpp"
#include "renderer/spreads.hpp"

namespace quillmere {

namespace {

// Turns cursor, wheel and button events into scrolling, zooming, page turns, control actions and
// window moves. on_mouse_event stores the cursor position first, because the hit tests read it
// from there. A left press goes to the control under the cursor, or else to begin_native_drag,
// which chooses between panning the page, moving the window and resizing it. The drag state set by
// a press is fed by later cursor moves and cleared when the button is released. The hover fades
// and the cursor icon use the same hit tests as the presses.
constexpr double TITLE_BAND = 32;
// A control that has faded to this opacity or below cannot be clicked.
constexpr float HIT_ALPHA = 0.4f;
// This and the two lengths below are multiplied by the window's scale: at 1.5, the side zone of
// 128 covers 192 pixels.
constexpr double SCROLLBAR_NEAR = 26;
constexpr double SIDE_ZONE = 128;
constexpr double BAR_MARGIN = 22;
// Distance scrolled for one wheel line. Pixel deltas are first divided by PIXELS_PER_LINE, so 25
// pixels make half a line and scroll 55 at a scale of 1.
constexpr double WHEEL_LINE = 110;
constexpr double PIXELS_PER_LINE = 50;
constexpr double WHEEL_ZOOM = 1.1;

// Anything not listed becomes BottomLeft, so a caller must rule out Move and None first, as
// begin_native_drag does.
ResizeEdge edge_of(ResizeZone z) {
  switch (z) {
    case ResizeZone::Top: return ResizeEdge::Top;
    case ResizeZone::Bottom: return ResizeEdge::Bottom;
    case ResizeZone::Right: return ResizeEdge::Right;
    case ResizeZone::Left: return ResizeEdge::Left;
    case ResizeZone::TopRight: return ResizeEdge::TopRight;
    case ResizeZone::TopLeft: return ResizeEdge::TopLeft;
    case ResizeZone::BottomRight: return ResizeEdge::BottomRight;
    default: return ResizeEdge::BottomLeft;
  }
}

}  // namespace

// Searched from the end, so where controls overlap the later record wins. The part number is
// checked against HOVER_PARTS before it is used to ask for an opacity.
UiAction App::control_at(double x, double y) const {
  const std::vector<ControlRecord> list = control_list();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->action == 255 || it->part >= HOVER_PARTS || chrome.alpha(it->part) <= HIT_ALPHA) continue;
    if (inside(it->rect, x, y)) return UiAction{it->action, it->argument, it->value};
  }
  return NO_ACTION;
}

// Tells what a press at the cursor would do to the window. A maximized window without decorations
// can still be moved but not resized; a decorated or fullscreen one gives None.
ResizeZone App::resize_zone() const {
  if (!window) return ResizeZone::None;
  auto [wi, hi] = window->inner_size();
  const double s = window->scale_factor();
  if (wi == 0 || hi == 0 || s <= 0) return ResizeZone::None;
  const bool fullscreen = window->is_fullscreen();
  if (fullscreen || window->is_maximized() || decorated)
    return !decorated && !fullscreen ? ResizeZone::Move : ResizeZone::None;
  const double w = wi, h = hi, B = resize_border * s, C = resize_corner * s;
  const double x = cursor_pos.first, y = cursor_pos.second;
  // Corners are tested before edges, since an edge test would claim them too. With a border of 6
  // and a corner of 16, the point (10, 3) is TopLeft although it also lies in the top border,
  // while (10, 10) is Move.
  if ((x <= C && y <= B) || (x <= B && y <= C)) return ResizeZone::TopLeft;
  if ((x >= w - C && y <= B) || (x >= w - B && y <= C)) return ResizeZone::TopRight;
  if ((x <= C && y >= h - B) || (x <= B && y >= h - C)) return ResizeZone::BottomLeft;
  if ((x >= w - C && y >= h - B) || (x >= w - B && y >= h - C)) return ResizeZone::BottomRight;
  if (y <= B) return ResizeZone::Top;
  if (y >= h - B) return ResizeZone::Bottom;
  if (x <= B) return ResizeZone::Left;
  if (x >= w - B) return ResizeZone::Right;
  return ResizeZone::Move;
}

bool App::over_page() const {
  if (!window) return false;
  const double s = window->scale_factor();
  if (cursor_pos.second < TITLE_BAND * s) return false;
  // Relies on the eight edges and corners having the values 0 to 7, with Move and None above them.
  if (static_cast<std::uint8_t>(resize_zone()) <= 7) return false;
  if (webtoon) return true;
  if (!image_size) return false;
  auto [wi, hi] = window->inner_size();
  const double w = std::max<std::uint32_t>(wi, 1), h = std::max<std::uint32_t>(hi, 1);
  const double k = display_scale();
  // A quarter turn swaps the sides. An 800 by 600 picture at scale 0.5, turned once, reaches 150
  // pixels to each side of its centre and 200 above and below. The centre is the window's, shifted
  // by the pan.
  const bool odd = view.rotation() % 2 != 0;
  const double iw = image_size->first, ih = image_size->second;
  const auto [px, py] = view.pan();
  return std::fabs(cursor_pos.first - (w / 2 + px)) <= (odd ? ih : iw) * k / 2 &&
         std::fabs(cursor_pos.second - (h / 2 + py)) <= (odd ? iw : ih) * k / 2;
}

bool App::in_side_zone(bool left) const {
  if (!window || !cursor_inside) return false;
  auto [wi, hi] = window->inner_size();
  const double s = window->scale_factor();
  const double x = cursor_pos.first, y = cursor_pos.second;
  if (y <= TITLE_BAND * s) return false;
  // The zone ends a margin above the control bar, so reaching for the bar does not bring up the
  // arrows.
  if (y >= control_bar_layout(wi, hi, s).bar.y0 - BAR_MARGIN * s) return false;
  // In a window 1000 wide at scale 1 the left zone ends at 128 and the right one begins at 872.
  return left ? x <= SIDE_ZONE * s : x >= double(std::max<std::uint32_t>(wi, 1)) - SIDE_ZONE * s;
}

namespace {

// Room of half a pixel or less counts as none, so rounding does not make a fitted page draggable.
// The wheel uses the same limit.
bool page_draggable(const App& app) {
  if (app.webtoon) return true;
  const auto room = app.pan_room();
  return room.first > 0.5f || room.second > 0.5f;
}

}  // namespace

void App::begin_native_drag() {
  if (!window) return;
  const ResizeZone z = resize_zone();
  if (z == ResizeZone::None) return;
  if (z == ResizeZone::Move) {
    // A page that can be panned takes the press before the window does; the window moves only from
    // places where there is nothing to pan.
    if (page_draggable(*this) && over_page()) {
      pan_drag = std::make_pair(float(cursor_pos.first), float(cursor_pos.second));
      update_cursor_icon();
      return;
    }
    // The move waits until the cursor has travelled the drag distance, so a plain click leaves the
    // window alone. With no such distance it starts at once.
    if (window->drag_distance() > 0) move_press = cursor_pos;
    else start_native_move();
    return;
  }
  window->start_system_resize(edge_of(z));
}

void App::start_native_move() {
  // Forgotten before the attempt, so a refused move is not tried again at each cursor move.
  move_press.reset();
  if (!window->try_system_move())
    log::get("Quillmere::app").warn("네이티브 창 이동 시작 실패", {{"error", "the window system refused the move"}});
}

// Follows the order in which a press would be handled: control, page, then window edge. A running
// pan keeps the closed hand wherever the cursor goes.
void App::update_cursor_icon() {
  if (!window) return;
  CursorIcon icon = CursorIcon::Arrow;
  if (pan_drag) {
    icon = CursorIcon::ClosedHand;
  } else if (!control_at(cursor_pos.first, cursor_pos.second).none()) {
    icon = CursorIcon::Arrow;
  } else if (page_draggable(*this) && over_page()) {
    icon = CursorIcon::OpenHand;
  } else {
    // Indexed by the value of the zone, so the order must match ResizeZone. Move and None lie
    // beyond the table and keep the arrow.
    static constexpr CursorIcon by_zone[] = {CursorIcon::North,     CursorIcon::South,     CursorIcon::East,
                                             CursorIcon::West,      CursorIcon::NorthEast, CursorIcon::NorthWest,
                                             CursorIcon::SouthEast, CursorIcon::SouthWest};
    const auto z = static_cast<std::uint8_t>(resize_zone());
    if (z <= 7) icon = by_zone[z];
  }
  const auto value = static_cast<std::uint8_t>(icon);
  // Called at each cursor move, so the window is only asked when the shape really changes.
  if (value == cursor_icon) return;
  cursor_icon = value;
  window->set_cursor(value);
}

// Works out for each part whether it should be visible, 1 or 0, and leaves the gradual change to
// chrome. Parts not mentioned on the way keep the 0 they start with.
void App::update_hover_targets(Instant now) {
  std::array<float, HOVER_PARTS> t{};
  const bool shown = image || webtoon;
  if (!window) {
    chrome.restart_fades(now);
    return;
  }
  auto [wi, hi] = window->inner_size();
  const double s = window->scale_factor();
  const double W = std::max<std::uint32_t>(wi, 1), H = std::max<std::uint32_t>(hi, 1);
  const auto title = static_cast<std::size_t>(HoverPart::TitleBar);
  const auto bar = static_cast<std::size_t>(HoverPart::ControlBar);
  // With no picture the title bar and the control bar stay visible, wherever the cursor is.
  if (!shown) {
    t[title] = t[bar] = 1;
  } else if (cursor_inside && cursor_pos.second <= TITLE_BAND * s) {
    t[title] = t[bar] = 1;
  } else {
    t[title] = is_loading_slow(now) ? 1 : 0;
    t[bar] = cursor_near_control_bar() || slider_drag ? 1 : 0;
  }
  const bool hold = chrome.scrollbars_held(now);
  // Axis 2 is the vertical scrollbar and axis 3 the horizontal one, here as in drag_scrollbar.
  for (std::uint8_t axis : {std::uint8_t(2), std::uint8_t(3)}) {
    float& v = t[axis == 2 ? static_cast<std::size_t>(HoverPart::VScrollbar) : static_cast<std::size_t>(HoverPart::HScrollbar)];
    if (!scrollbar_geometry(axis).visible) v = 0;
    else if (scrollbar_drag || hold) v = 1;
    else if (!cursor_inside) v = 0;
    else if (axis == 2) v = cursor_pos.first >= W - SCROLLBAR_NEAR * s ? 1 : 0;
    else v = cursor_pos.second >= H - SCROLLBAR_NEAR * s ? 1 : 0;
  }
  if (book && book->page_count() >= 2) {
    const bool wrap = settings.end_of_list == EndOfList::Wrap;
    // The right arrow depends on a next spread and not on the next page, because two pages may be
    // shown together. At either end an arrow appears only if the list wraps.
    const Spreads spreads{spread_starts, dual_mode != DualMode::Single, cover_alone};
    const bool next = spreads.next_spread(spreads.spread_start(current), book->page_count()).has_value();
    t[static_cast<std::size_t>(HoverPart::LeftArrow)] = (current != 0 || wrap) && in_side_zone(true) ? 1 : 0;
    t[static_cast<std::size_t>(HoverPart::RightArrow)] = (next || wrap) && in_side_zone(false) ? 1 : 0;
  }
  t[static_cast<std::size_t>(HoverPart::Navigator)] = navigator_rect() ? 1 : 0;
  chrome.set_targets(t, now);
}

// grab is how far into the thumb it was taken, which keeps it from jumping to the cursor. With a
// track from 0 to 500 and a thumb of 100, travel is 400; grabbed at 20 with the cursor at 220, the
// fraction is (220 - 20) / 400 = 0.5.
void App::drag_scrollbar(float grab, std::uint8_t axis) {
  const ScrollbarGeometry g = scrollbar_geometry(axis);
  if (!g.visible || !window) return;
  const bool vertical = axis == 2;
  const float travel = vertical ? (g.track.y1 - g.track.y0) - (g.thumb.y1 - g.thumb.y0)
                                : (g.track.x1 - g.track.x0) - (g.thumb.x1 - g.thumb.x0);
  const float coordinate = float(vertical ? cursor_pos.second : cursor_pos.first);
  const float start = vertical ? g.track.y0 : g.track.x0;
  // A thumb as long as its track has nowhere to go, and travel is the divisor below.
  if (travel <= 0) return;
  const float f = std::clamp((coordinate - grab - start) / travel, 0.0f, 1.0f);
  if (webtoon) {
    if (!vertical || !book || book->page_count() == 0) return;
    auto [wi, hi] = window->inner_size();
    const float W = float(std::max<std::uint32_t>(wi, 1)), H = float(std::max<std::uint32_t>(hi, 1));
    std::vector<float> heights;
    float total = 0;
    for (std::uint64_t i = 0; i < book->page_count(); ++i) {
      heights.push_back(std::max(strip_page_height(i, W, H), 0.0f));
      total += heights.back();
    }
    const float share = total > 0 ? std::min(1.0f, H / total) : 1.0f;
    // The fraction covers only what does not fit the window. Four pages of 1000 in a window of
    // 1000 give a share of 0.25, so at 0.5 the position is 0.75 * 0.5 * 4000 = 1500. The loop
    // takes off page 0 and stops at page 1 with an offset of 500.
    float p = std::clamp((1 - share) * f, 0.0f, 1.0f) * total;
    for (std::uint64_t i = 0; i < heights.size(); ++i) {
      // The last page accepts whatever remains, so rounding cannot run past the end, and the
      // offset is capped at its height.
      if (heights[i] > p || i + 1 == heights.size()) {
        webtoon_anchor = i;
        webtoon_offset = std::min(p, heights[i]);
        break;
      }
      p -= heights[i];
    }
  } else {
    view.scroll_to(view_frame(), vertical, f);
  }
  mark_scrolled(clock.now());
}

void App::on_mouse_event(EventLoop& loop, const WindowEvent& event, Instant now) {
  if (!window) return;
  if (const auto* m = std::get_if<WindowEvent::CursorMoved>(&event.value)) {
    cursor_pos = {m->x, m->y};
    cursor_inside = true;
    update_hover_targets(now);
    if (slider_drag) seek_slider();
    if (scrollbar_drag) drag_scrollbar(scrollbar_drag->grab, scrollbar_drag->axis);
    if (navigator_drag) navigator_pan(navigator_drag->first, navigator_drag->second);
    if (pan_drag) {
      scroll_by(float(m->x) - pan_drag->first, float(m->y) - pan_drag->second);
      // The anchor follows the cursor, so each move scrolls only by the newest step: from 100 to
      // 110 to 125 gives 10, then 15.
      pan_drag = std::make_pair(float(m->x), float(m->y));
    }
    if (move_press && std::hypot(m->x - move_press->first, m->y - move_press->second) >= window->drag_distance())
      start_native_move();
    update_cursor_icon();
    request_redraw();
  } else if (std::holds_alternative<WindowEvent::CursorLeft>(event.value)) {
    cursor_inside = false;
    // Without a picture the bars are meant to stay, so their targets are left alone. The parts
    // after RightArrow keep theirs in either case.
    if (image || webtoon)
      for (std::size_t i = 0; i <= static_cast<std::size_t>(HoverPart::RightArrow); ++i) chrome.set_target(i, 0, now);
    request_redraw();
  } else if (const auto* w = std::get_if<WindowEvent::Wheel>(&event.value)) {
    const double lines = w->pixels ? w->dy / PIXELS_PER_LINE : w->dy;
    // A wheel event without vertical movement must stop here, or it would end up as a step to the
    // previous page below.
    if (lines == 0) return;
    const float step = float(lines * WHEEL_LINE * std::max(ui_scale, 1.0f));
    if (webtoon) {
      scroll_by(0, step);
      request_redraw();
      return;
    }
    if (!image) return;
    const bool shift = (modifiers.state & MOD_SHIFT) != 0;
    if (modifiers.state & MOD_CTRL) {
      // Zooms around the cursor by a power, so steps undo each other: two lines up multiply by
      // 1.21 and two lines down divide by it.
      zoom_to(display_scale() * float(std::pow(WHEEL_ZOOM, lines)), float(cursor_pos.first), float(cursor_pos.second));
      return;
    }
    const auto room = pan_room();
    std::pair<float, float> d{0, step};
    // Shift scrolls sideways. Otherwise vertical room comes first, and a page that only overflows
    // sideways is moved sideways by the plain wheel.
    if (shift && !settings.wheel_pages) d = {step, 0};
    else if (room.second > 0.5f) d = {0, step};
    else if (room.first > 0.5f) d = {step, 0};
    // Pages turn only if the pan reports that it did nothing, or if the setting gives the plain
    // wheel to page turning; Shift still pans then.
    if (!(settings.wheel_pages && !shift) && pan_by_wheel(d.first, d.second)) return;
    if (lines < 0) page_forward(now);
    else page_backward(now);
  } else if (const auto* b = std::get_if<WindowEvent::MouseButton>(&event.value)) {
    if (b->button == 0 && b->pressed) {
      const UiAction c = control_at(cursor_pos.first, cursor_pos.second);
      // The scrollbars, the slider and the navigator react to the press itself, while other
      // controls wait for the release.
      if (c.id == 27 || c.id == 28) {
        const std::uint8_t axis = c.id == 27 ? 2 : 3;
        const ScrollbarGeometry g = scrollbar_geometry(axis);
        if (g.visible) {
          const float grab = axis == 2 ? float(cursor_pos.second) - g.thumb.y0 : float(cursor_pos.first) - g.thumb.x0;
          scrollbar_drag = ScrollbarDrag{axis, grab};
          request_redraw();
        }
      } else if (c.id == 26) {
        slider_drag = true;
        seek_slider();
      } else if (c.id == 29) {
        if (auto nav = navigator_rect()) {
          const float cx = (nav->thumb.x0 + nav->thumb.x1) / 2, cy = (nav->thumb.y0 + nav->thumb.y1) / 2;
          std::pair<float, float> grab{0, 0};
          // Taken inside the thumb, the offset from its centre is kept. Outside it the offset
          // stays zero, as if the centre had been grabbed.
          if (inside(nav->thumb, cursor_pos.first, cursor_pos.second))
            grab = {float(cursor_pos.first) - cx, float(cursor_pos.second) - cy};
          navigator_drag = grab;
          navigator_pan(grab.first, grab.second);
        }
      } else if (c.none()) {
        begin_native_drag();
      } else {
        // Only remembered here, so the user can still slide off the control before letting go.
        pressed_control = PressedControl{c.id, c.argument, c.value};
        request_redraw();
      }
    } else if (b->button == 0) {
      move_press.reset();
      const bool dragged = scrollbar_drag || navigator_drag || pan_drag;
      scrollbar_drag.reset();
      navigator_drag.reset();
      pan_drag.reset();
      if (dragged) {
        update_hover_targets(now);
        update_cursor_icon();
        request_redraw();
      }
      if (slider_drag) {
        slider_drag = false;
        // The slider may have changed the current page while it was dragged; the page is requested
        // only if it is not already on screen.
        if (page_on_screen != current) go_to(current);
        update_hover_targets(now);
      }
      // Cleared before the action runs, so one press cannot act twice. The action runs only if the
      // same control, with the same argument and value, is still under the cursor.
      if (std::optional<PressedControl> pressed = std::exchange(pressed_control, std::nullopt)) {
        const UiAction was{pressed->action, pressed->argument, pressed->value};
        if (control_at(cursor_pos.first, cursor_pos.second) == was) {
          run_action(loop, was, now);
          if (close_requested) {
            close_requested = false;
            loop.exit();
          }
        }
        request_redraw();
      }
    } else if (b->button == 1 && !b->pressed) {
      show_context_menu(loop);
      if (close_requested) {
        close_requested = false;
        loop.exit();
      }
    } else if (b->button == 2 && b->pressed) {
      // The middle button moves an undecorated window from anywhere, even over a page that a left
      // press would pan, and without waiting for the drag distance.
      if (!decorated && !window->is_fullscreen()) (void)window->try_system_move();
    }
  }
}

}  // namespace quillmere
