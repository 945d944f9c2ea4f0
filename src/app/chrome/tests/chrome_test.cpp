// The chrome's layout, the resize zones, hit testing and the wheel.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/keys.hpp"
#include "fake_window.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// Pins the bar's geometry in numbers. In a 1000 x 700 window the bar is 620 x 40, centred, with 22
// left below it; the first and last buttons sit 7 inside its ends.
TEST(ControlBarLayout, Table) {
  const ControlBarLayout l = control_bar_layout(1000, 700, 1);
  EXPECT_EQ(l.bar, (RectF{190, 638, 810, 678}));
  const std::pair<RectF, float> buttons[] = {{l.open, 197},    {l.zoom_in, 232},  {l.zoom_out, 260.5f},
                                            {l.rotate, 295.5f}, {l.prev, 330.5f}, {l.next, 359},
                                            {l.view, 777}};
  // Each button is 26 square. Neighbours stand 9 apart, but the zoom pair and the previous and
  // next pair only 2.5: zoom_in ends at 258 and zoom_out starts at 260.5.
  for (auto [r, x] : buttons) {
    EXPECT_FLOAT_EQ(r.x0, x);
    EXPECT_FLOAT_EQ(r.x1, x + 26);
    EXPECT_FLOAT_EQ(r.y0, 645);
    EXPECT_FLOAT_EQ(r.y1, 671);
  }
  // The slider fills the space between next and view with 9 clear on both sides: 385 + 9 and 777 -
  // 9. Its height is centred on 658, the middle of the bar.
  EXPECT_FLOAT_EQ(l.slider.x0, 394);
  EXPECT_FLOAT_EQ(l.slider.x1, 768);
  EXPECT_NEAR(l.slider.y0, 650.72, 1e-3);
  EXPECT_NEAR(l.slider.y1, 665.28, 1e-3);

  // Widths outside the middle range: 1600 gives a bar of 760, 500 one of 380, and 150 one of 160,
  // which is wider than the window itself.
  const std::pair<std::uint32_t, float> widths[] = {{1600, 760}, {500, 380}, {150, 160}};
  for (auto [w, bw] : widths) {
    const ControlBarLayout x = control_bar_layout(w, 700, 1);
    EXPECT_FLOAT_EQ(x.bar.x1 - x.bar.x0, bw) << w;
  }
  // Window and scale both grow by half, so the left edge must land at 1.5 times the 190 from
  // above.
  const ControlBarLayout big = control_bar_layout(1500, 1050, 1.5);
  EXPECT_FLOAT_EQ(big.bar.x0, 190 * 1.5f);
  EXPECT_FLOAT_EQ(big.bar_radius, 21);
}

// Holds an App on a fake window and loop with a five page book and no image yet. Tests set its
// fields directly and send events through mouse and click.
class Chrome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config directory is redirected before the App is built, so nothing the App does with it
    // touches the user's own.
    override_config_dir_for_tests(dir.path());
    set_current_language(0);
    make_app({});
  }
  void make_app(Settings s) {
    AppInit init = test_init(std::move(s));
    // The spawner reports success but drops the job, so nothing handed to it ever runs and the
    // tests stay on one thread.
    init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
    // Time stands still unless a test moves it: what App stamps on its own
    // never runs past the times a test passes.
    init.clock = AppClock::manual(real_now());
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    Book b;
    b.location = dir.path();
    // These are names alone; no image files are written to the directory.
    for (int i = 0; i < 5; ++i) b.entries.push_back("p" + std::to_string(i) + ".png");
    app->book = b;
  }
  // Puts a page on screen without decoding one: the image is an empty object and its size is given
  // separately. Marking the current page as the one on screen is the last step, so a test that
  // changes current has to do so before calling this.
  void show(float w, float h, FitMode fit) {
    app->image = std::make_shared<const DecodedImage>();
    app->image_size = std::make_pair(w, h);
    app->view.set_fit_mode(fit);
    app->page_on_screen = app->current;
  }
  void mouse(WindowEvent e) { app->on_mouse_event(loop, e, app->clock.now()); }
  // Presses at the first point and releases at the second, so two different points make a drag or
  // a release on another control.
  void click(double x0, double y0, double x1, double y1) {
    mouse(WindowEvent::CursorMoved{x0, y0});
    mouse(WindowEvent::MouseButton{0, true});
    mouse(WindowEvent::CursorMoved{x1, y1});
    mouse(WindowEvent::MouseButton{0, false});
  }
  // Members are destroyed in reverse order, so the App goes before the window pointer, the loop
  // and the directory it was built on.
  TempDir dir;
  FakeLoop loop;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(Chrome, ControlListAtScaleOneAndAHalf) {
  window->size = {1500, 1050};
  window->scale = 1.5;
  // The checks below go by position in the list, so the size is asserted first; a shorter list
  // ends the test rather than being read past its end.
  const auto list = app->control_list();
  ASSERT_GE(list.size(), 15u);
  EXPECT_FLOAT_EQ(list[0].rect.y1, 84);
  // Caption buttons are 46 x 32 at scale one, hence 69 x 48 here.
  for (int i = 2; i <= 5; ++i) {
    EXPECT_FLOAT_EQ(list[i].rect.x1 - list[i].rect.x0, 69);
    EXPECT_FLOAT_EQ(list[i].rect.y1 - list[i].rect.y0, 48);
  }
  EXPECT_EQ(list[2].kind, UiKind::CaptionSettings);
  EXPECT_FLOAT_EQ(list[2].radius, 1.1f);
  EXPECT_FLOAT_EQ(list[2].line, 2);
  EXPECT_EQ(list[1].kind, UiKind::ViewMenuFallback);  // no icon read
  EXPECT_EQ(list[4].kind, UiKind::Maximize);
  // Fullscreen alone is enough to turn the maximise button into restore; the window is not marked
  // maximised.
  window->fullscreen = true;
  EXPECT_EQ(app->control_list()[4].kind, UiKind::Restore);

  // The strip keeps zoom and rotate in place, without action.
  app->webtoon = true;
  const auto strip = app->control_list();
  for (int i : {9, 10, 11}) {
    EXPECT_EQ(strip[i].action, 255);
    EXPECT_FALSE(strip[i].interactive);
    EXPECT_EQ(strip[i].param, P_BTN_GROUPED_DISABLED);
  }
}

// The slider stands at the spread's index divided by the last index. Single pages: page 2 of 0 to
// 4 gives 2 / 4. In pairs, page 2 opens the second of three spreads and gives 1 / 2.
TEST_F(Chrome, SliderPositionFollowsTheSpread) {
  struct Case {
    DualMode mode;
    bool cover;
    std::vector<std::uint64_t> starts;  // empty: the fixed rule
    std::uint64_t current;
    float position;
  };
  const Case cases[] = {
      {DualMode::Single, false, {}, 2, 0.5f},       // 5 spreads
      {DualMode::DualLtr, false, {}, 2, 0.5f},      // (0,1) (2,3) (4)
      {DualMode::DualLtr, true, {}, 3, 1.0f},       // (0) (1,2) (3,4)
      {DualMode::DualLtr, false, {0, 1, 3}, 3, 1.0f},
      {DualMode::DualLtr, false, {0, 1, 3}, 1, 0.5f},
  };
  for (const Case& c : cases) {
    app->dual_mode = c.mode;
    app->cover_alone = c.cover;
    // A null list selects the fixed pairing. With starts 0, 1, 3 there are three spreads, so page
    // 3 is at the end and page 1 in the middle.
    app->spread_starts = c.starts.empty() ? nullptr : std::make_shared<const std::vector<std::uint64_t>>(c.starts);
    app->current = c.current;
    EXPECT_FLOAT_EQ(app->control_list()[7].param, c.position) << c.current;
  }
  // One page means one spread and a last index of 0, which must give position 0 and not a division
  // by zero.
  app->book->entries.resize(1);
  app->spread_starts = nullptr;
  app->current = 0;
  EXPECT_FLOAT_EQ(app->control_list()[7].param, 0);
}

TEST_F(Chrome, NavigatorOnlyForAnOverflowingPage) {
  window->size = {1000, 800};
  show(400, 300, FitMode::Window);
  EXPECT_FALSE(app->navigator_rect());
  // At original size the page is as wide as the window but 4000 high against 800, so overflow in
  // one direction is enough for a navigator.
  show(1000, 4000, FitMode::Original);
  auto nav = app->navigator_rect();
  ASSERT_TRUE(nav);
  // 160 box, 40 x 160 thumbnail, its left edge clear of the bar: 16 above the bottom.
  EXPECT_EQ(nav->thumb, (RectF{944, 624, 984, 784}));
  // By proportion the viewport would be 800 / 4000 of 160, or 32; the test asks only that it does
  // not fall below 8.
  EXPECT_GE(nav->viewport.y1 - nav->viewport.y0, 8);
  const auto list = app->control_list();
  EXPECT_EQ(list[15].kind, UiKind::OverviewBorder);
  app->settings.show_minimap = false;
  EXPECT_FALSE(app->navigator_rect());
}

// Corners reach further along an edge than the edge is thick: (10, 4) is still the top left
// corner, while (10, 10) is near neither edge and moves the window.
TEST_F(Chrome, ResizeZones) {
  window->size = {800, 600};
  struct Case {
    double x, y;
    ResizeZone zone;
  };
  const Case cases[] = {{10, 4, ResizeZone::TopLeft},  {4, 10, ResizeZone::TopLeft},     {10, 10, ResizeZone::Move},
                        {400, 3, ResizeZone::Top},     {797, 300, ResizeZone::Right},    {796, 10, ResizeZone::TopRight},
                        {4, 590, ResizeZone::BottomLeft}, {790, 596, ResizeZone::BottomRight}, {400, 597, ResizeZone::Bottom},
                        {2, 300, ResizeZone::Left}};
  for (const Case& c : cases) {
    app->cursor_pos = {c.x, c.y};
    EXPECT_EQ(app->resize_zone(), c.zone) << c.x << "," << c.y;
  }
  // This point would be a corner in a plain window, so the results below come from the window's
  // state and not from the position.
  app->cursor_pos = {4, 4};
  window->maximized = true;
  EXPECT_EQ(app->resize_zone(), ResizeZone::Move);
  window->maximized = false;
  app->decorated = true;
  EXPECT_EQ(app->resize_zone(), ResizeZone::None);
  app->decorated = false;
  // A width of zero leaves no area to divide into zones, so the answer is none.
  window->size = {0, 600};
  EXPECT_EQ(app->resize_zone(), ResizeZone::None);
}

TEST_F(Chrome, PressesHitOnlyVisibleControlsAndFireOnTheSameOne) {
  window->size = {1000, 700};
  // Close button (954..1000, 0..32); minimise (862..908).
  app->chrome.set_alpha(0, 0.4f);
  EXPECT_TRUE(app->control_at(980, 10).none());
  app->chrome.set_alpha(0, 0.41f);
  EXPECT_EQ(app->control_at(980, 10), (UiAction{0, 2, 0}));

  app->chrome.set_alpha(0, 1);
  click(880, 10, 980, 10);  // pressed on minimise, released on close
  EXPECT_EQ(window->minimized, 0);
  EXPECT_EQ(loop.exits, 0);
  // A small slip inside the same button still counts as a click.
  click(880, 10, 885, 12);
  EXPECT_EQ(window->minimized, 1);
  click(980, 10, 980, 10);
  EXPECT_EQ(loop.exits, 1);

  // The Next chip of the bar turns the page.
  app->chrome.set_alpha(1, 1);
  // The middle of the Next button, which spans 359 to 385 and 645 to 671.
  click(372, 658, 372, 658);
  EXPECT_EQ(app->current, 1u);
  // For kind 10 the last value is part of the identity; for kind 3 neither of the other two is, so
  // a press and a release that differ in them still match.
  EXPECT_EQ(UiAction({10, 0, 1}) == UiAction({10, 0, 2}), false);
  EXPECT_EQ(UiAction({3, 7, 1}) == UiAction({3, 0, 2}), true);
}

TEST_F(Chrome, EmptyBandMovesTheWindowAndEdgesResizeIt) {
  window->size = {1000, 700};
  // The fake window's drag distance is left at its default here, and the press alone starts the
  // move.
  click(500, 15, 500, 15);  // between the caption and the buttons
  EXPECT_EQ(window->moves, 1);
  // Two pixels from the top the resize edge wins over the title band.
  click(500, 2, 500, 2);
  ASSERT_EQ(window->resizes.size(), 1u);
  EXPECT_EQ(window->resizes[0], ResizeEdge::Top);
  // A page larger than the window is dragged instead.
  show(1000, 4000, FitMode::Original);
  mouse(WindowEvent::CursorMoved{500, 300});
  EXPECT_EQ(window->cursors.back(), static_cast<std::uint8_t>(CursorIcon::OpenHand));
  mouse(WindowEvent::MouseButton{0, true});
  EXPECT_EQ(window->cursors.back(), static_cast<std::uint8_t>(CursorIcon::ClosedHand));
  mouse(WindowEvent::CursorMoved{500, 250});
  // The page follows the pointer one to one: 50 up gives a pan of -50.
  EXPECT_FLOAT_EQ(app->view.pan().second, -50);
  mouse(WindowEvent::MouseButton{0, false});
  EXPECT_FALSE(app->pan_drag);
  // The count is unchanged from the first click, so dragging the page did not move the window too.
  EXPECT_EQ(window->moves, 1);
}

// With a drag distance the move waits for the pointer to travel that far with
// the button held: a click, or a press that hardly moves, starts none.
TEST_F(Chrome, TheMoveWaitsForTheDragDistance) {
  window->size = {1000, 700};
  window->drag = 10;
  click(500, 15, 500, 15);
  click(500, 15, 506, 19);  // within the distance
  EXPECT_EQ(window->moves, 0);
  mouse(WindowEvent::CursorMoved{500, 15});
  mouse(WindowEvent::MouseButton{0, true});
  // Six each way is about 8.5 in a straight line, still under 10.
  mouse(WindowEvent::CursorMoved{506, 21});
  EXPECT_EQ(window->moves, 0);
  // The offset from the press is (-8, 6), exactly 10 in a straight line, so reaching the distance
  // is enough. It is measured from the press, not from the last position, and neither axis alone
  // would reach it.
  mouse(WindowEvent::CursorMoved{492, 21});  // 10 from the press
  EXPECT_EQ(window->moves, 1);
  // Further travel in the same press must not start a second move.
  mouse(WindowEvent::CursorMoved{480, 30});
  mouse(WindowEvent::MouseButton{0, false});
  EXPECT_EQ(window->moves, 1);
  EXPECT_FALSE(app->move_press);
}

TEST_F(Chrome, HoverFadesAndTheirTiming) {
  window->size = {1000, 700};
  show(400, 300, FitMode::Window);
  const Instant t0 = app->clock.now();
  app->chrome.restart_fades(t0);
  // A point far from the title band and the bar, so both are due to fade out.
  mouse(WindowEvent::CursorMoved{500, 300});
  app->update_hover_targets(t0 + std::chrono::seconds(1));
  EXPECT_EQ(app->chrome.target(0), 0);
  EXPECT_EQ(app->chrome.target(1), 0);
  // Rising to the title band times the fade from that moment.
  const Instant t1 = t0 + std::chrono::seconds(2);
  app->cursor_pos = {500, 10};
  app->update_hover_targets(t1);
  EXPECT_EQ(app->chrome.target(0), 1);
  EXPECT_EQ(app->chrome.last_tick(), t1);
  // Near the bar: the bar alone.
  app->cursor_pos = {500, 690};
  app->update_hover_targets(t1);
  EXPECT_EQ(app->chrome.target(0), 0);
  EXPECT_EQ(app->chrome.target(1), 1);
  // Side arrows: none on the first page unless wrapping, the right one in its zone.
  app->cursor_pos = {20, 300};
  app->update_hover_targets(t1);
  EXPECT_EQ(app->chrome.target(4), 0);
  app->cursor_pos = {990, 300};
  app->update_hover_targets(t1);
  EXPECT_EQ(app->chrome.target(5), 1);
  // Leaving the window fades all but the navigator.
  show(1000, 4000, FitMode::Original);
  app->update_hover_targets(t1);
  EXPECT_EQ(app->chrome.target(6), 1);
  mouse(WindowEvent::CursorLeft{});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(app->chrome.target(i), 0) << i;
  EXPECT_EQ(app->chrome.target(6), 1);
}

// One line of wheel pans 110 pixels. With wheel_pages off, the wheel pans down the page, or across
// it with Shift, and turns the page when that direction has no overflow. With wheel_pages on it
// turns the page, and Shift makes it pan along whichever direction overflows, or turn if none
// does.
TEST_F(Chrome, WheelTable) {
  window->size = {1000, 800};
  struct Case {
    bool wheel_pages, shift;
    float w, h;
    FitMode fit;
    std::pair<float, float> pan;  // expected afterwards
    std::uint64_t page;
  };
  const float step = 110;
  const Case cases[] = {
      {false, false, 400, 300, FitMode::Window, {0, 0}, 1},       // fitted: turns
      {false, false, 1000, 4000, FitMode::Original, {0, -step}, 0},  // tall: pans
      {false, true, 4000, 400, FitMode::Original, {-step, 0}, 0},    // wide with Shift: pans across
      {false, true, 400, 300, FitMode::Window, {0, 0}, 1},
      {false, true, 1000, 4000, FitMode::Original, {0, 0}, 1},       // Shift on a tall page: across, no room
      {true, false, 1000, 4000, FitMode::Original, {0, 0}, 1},       // wheel_pages: turns
      {true, true, 1000, 4000, FitMode::Original, {0, -step}, 0},
      {true, true, 4000, 400, FitMode::Original, {-step, 0}, 0},
      {true, true, 400, 300, FitMode::Window, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    // Earlier rows may have turned the page, and show copies current into page_on_screen, so the
    // reset comes first.
    app->current = 0;
    app->settings.wheel_pages = c.wheel_pages;
    app->modifiers.state = c.shift ? MOD_SHIFT : 0;
    show(c.w, c.h, c.fit);
    mouse(WindowEvent::Wheel{0, -1, false});
    EXPECT_EQ(app->view.pan(), c.pan) << c.wheel_pages << c.shift << " " << c.w << "x" << c.h;
    EXPECT_EQ(app->current, c.page) << c.wheel_pages << c.shift << " " << c.w << "x" << c.h;
  }
  // At the pan limit nothing happens, and no page turns.
  app->settings.wheel_pages = false;
  app->modifiers.state = 0;
  app->current = 0;
  show(1000, 4000, FitMode::Original);
  // The pan is counted from the centred page, so its limit is (4000 - 800) / 2 = 1600. Unlike a
  // page with no overflow, one that has reached its end does not turn.
  app->view.restore({app->view.fit_mode(), app->view.zoom(), app->view.rotation(), {0, -1600}});
  mouse(WindowEvent::Wheel{0, -1, false});
  EXPECT_EQ(app->current, 0u);
  EXPECT_FLOAT_EQ(app->view.pan().second, -1600);
  // 25 pixels are half a line.
  app->view.centre();
  // The last field marks a delta in pixels; half of 110 gives 55, and a positive delta pans the
  // other way.
  mouse(WindowEvent::Wheel{0, 25, true});
  EXPECT_FLOAT_EQ(app->view.pan().second, 55);
  // Ctrl zooms by 1.1 per line.
  app->modifiers.state = MOD_CTRL;
  const float before = app->display_scale();
  mouse(WindowEvent::Wheel{0, 3, false});
  // Three lines multiply the scale by 1.1 three times, which is 1.331.
  EXPECT_NEAR(app->display_scale(), before * 1.331f, 1e-4);
}

}  // namespace
}  // namespace quillmere
