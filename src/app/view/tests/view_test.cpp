// View geometry, the strip and the frame, against a fake window and renderer.

#include <cmath>

#include <gtest/gtest.h>

#include <QPainter>

#include "app/app.hpp"
#include "app/qt_shell.hpp"
#include "fake_window.hpp"
#include "renderer/spreads.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// A renderer that draws nothing and records what it is given, so the tests can check which pages
// were uploaded, kept and placed. The tests set fail and configured to play a broken surface.
class FrameRenderer final : public RendererHost {
 public:
  // One list of quads for each draw_frame call, in order, calls that fail included.
  std::vector<std::vector<PageQuad>> frames;
  std::vector<std::uint64_t> uploads;
  std::vector<std::uint64_t> retained;
  // While set, every draw fails with this error; nothing clears it by itself.
  std::optional<FrameError> fail;
  bool configured = true;
  int reconfigures = 0;
  void set_image(const DecodedImage&) override {}
  void set_single_image(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  // Copies the keys, since the span only borrows them from the caller. Uploads are not removed
  // here, so a released key still counts as uploaded.
  void retain_images(std::span<const std::uint64_t> keys) override { retained.assign(keys.begin(), keys.end()); }
  bool software() const override { return false; }
  bool device_lost() const override { return false; }
  void upload_image(std::uint64_t key, std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {
    uploads.push_back(key);
  }
  bool has_upload(std::uint64_t key) const override {
    return std::find(uploads.begin(), uploads.end(), key) != uploads.end();
  }
  std::expected<void, FrameError> draw_frame(std::span<const PageQuad> quads, std::span<const Btn>,
                                             const LayerPlacement&, const LayerPlacement&,
                                             std::span<const TextPlacement>) override {
    // Recorded before the failure is returned, so the number of frames counts attempts, not
    // successes.
    frames.emplace_back(quads.begin(), quads.end());
    if (fail) return std::unexpected(*fail);
    return {};
  }
  void reconfigure() override { ++reconfigures; }
  bool is_configured() const override { return configured; }
};

// A window that records fallback paints. It holds a FakeWindow only for its size, scale and redraw
// counter, and answers the rest with fixed values.
class PaintWindow final : public WindowHost {
 public:
  FakeWindow base;
  // One entry for each paint. An empty one means that the background was painted without a page.
  std::vector<std::optional<FallbackCopy>> paints;
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return base.size; }
  double scale_factor() const override { return base.scale; }
  bool is_fullscreen() const override { return false; }
  bool is_maximized() const override { return false; }
  void set_title(const std::string&) override {}
  void request_redraw() override { ++base.redraws; }
  void set_cursor(std::uint8_t) override {}
  void start_system_move() override {}
  void start_system_resize(ResizeEdge) override {}
  std::pair<std::int32_t, std::int32_t> screen_origin() const override { return {0, 0}; }
  std::optional<std::uint64_t> native_id() const override { return 1; }
  bool paint_fallback(const std::optional<FallbackCopy>& copy) override {
    paints.push_back(copy);
    return true;
  }
};

// An opaque white picture, all bytes 255, with its full size equal to its decoded size.
SharedImage solid(std::uint32_t w, std::uint32_t h) {
  DecodedImage img;
  img.width = img.full_width = w;
  img.height = img.full_height = h;
  img.pixels.assign(std::size_t(w) * h * 4, 255);
  return std::make_shared<const DecodedImage>(std::move(img));
}

// Gives each test an App on a fake window, with no book and no renderer; a test adds what it
// needs. The app is declared last, so it goes first and the counter its spawner writes to outlives
// it.
class View : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    AppInit init = test_init();
    // Counts the jobs and runs none of them, so requested pages stay loading and the counter shows
    // how many were started.
    init.spawner = [this](std::function<void()>) -> std::expected<void, vlib::VLibError> {
      ++started;
      return {};
    };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
  }
  // Without a third argument the scale goes back to 1, so a test that changed it has to pass it
  // again.
  void size(std::uint32_t w, std::uint32_t h, double s = 1) {
    window->size = {w, h};
    window->scale = s;
  }
  // The entries are names alone; no such files are needed, since the spawner runs no job that
  // would read them.
  void book(std::size_t pages) {
    Book b;
    b.location = "/b";
    for (std::size_t i = 0; i < pages; ++i) b.entries.push_back("p" + std::to_string(i) + ".png");
    app->book = b;
  }
  int started = 0;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(View, DisplayScaleByFitMode) {
  struct Case {
    const char* what;
    float iw, ih;
    std::uint32_t W, H;
    double s;
    FitMode mode;
    bool upscale;
    DualMode dual;
    float decoded;
    std::optional<float> natural_w;
    std::int32_t rotation;
    float want;
  };
  // Fit takes the smaller ratio: 1600 / 400 = 4, held at 1 unless enlarging is on. The quarter
  // JPEG would fit at 10 but stops at 1 / 0.25 = 4. The SVG is 500 x 1.5 = 750 pixels for 2000
  // decoded ones, so 0.375. Turned once, 1000 x 2000 lies as 2000 x 1000 and fits at 0.5. Fit
  // width gives 1000 / 500 = 2, past 100 % without the enlarging setting, and fit height 800 /
  // 2000 = 0.4.
  const Case cases[] = {
      {"small image not enlarged", 400, 300, 1600, 1200, 1, FitMode::Window, false, DualMode::Single, 1, {}, 0, 1.0f},
      {"fit_upscale enlarges", 400, 300, 1600, 1200, 1, FitMode::Window, true, DualMode::Single, 1, {}, 0, 4.0f},
      {"a spread is always fitted", 400, 300, 1600, 1200, 1, FitMode::Window, false, DualMode::DualLtr, 1, {}, 0, 4.0f},
      {"quarter JPEG shows its full size at most", 2000, 1500, 20000, 20000, 1, FitMode::Window, false,
       DualMode::Single, 0.25f, {}, 0, 4.0f},
      {"SVG natural size in CSS pixels", 2000, 1000, 800, 600, 1.5, FitMode::Original, false, DualMode::Single, 1,
       500.0f, 0, 0.375f},
      {"odd rotation fits the swapped size", 1000, 2000, 1000, 1000, 1, FitMode::Window, false, DualMode::Single, 1,
       {}, 1, 0.5f},
      {"fit width", 500, 2000, 1000, 800, 1, FitMode::Width, false, DualMode::Single, 1, {}, 0, 2.0f},
      {"fit height", 500, 2000, 1000, 800, 1, FitMode::Height, false, DualMode::Single, 1, {}, 0, 0.4f},
  };
  for (const Case& c : cases) {
    size(c.W, c.H, c.s);
    app->image_size = std::make_pair(c.iw, c.ih);
    // Sets mode and rotation directly and hands zoom and pan back unchanged; the modes in this
    // table take their scale from the sizes.
    app->view.restore({c.mode, app->view.zoom(), c.rotation, app->view.pan()});
    app->settings.fit_upscale = c.upscale;
    app->dual_mode = c.dual;
    app->decoded_scale = c.decoded;
    // Cleared for each row, or the natural size of the SVG row would carry over to the rows after
    // it.
    app->image_natural_size.reset();
    if (c.natural_w) app->image_natural_size = std::make_pair(*c.natural_w, *c.natural_w / 2);
    EXPECT_FLOAT_EQ(app->display_scale(), c.want) << c.what;
  }
  app->image_size.reset();
  EXPECT_FLOAT_EQ(app->display_scale(), 1.0f) << "no image";
}

TEST_F(View, TallImagesOpenInFitWidthAtTheirTop) {
  size(1000, 800);
  app->settings.start_fit = StartFit::Window;
  app->image_size = std::make_pair(1000.0f, 3000.0f);
  // 3000 is exactly three times the width and counts as tall; 2999 below does not. The last
  // argument says that the picture is a spread, for which the rule does not apply.
  app->apply_start_fit(1000, 3000, false);
  EXPECT_EQ(app->view.fit_mode(), FitMode::Width);
  EXPECT_FLOAT_EQ(app->view.pan().second, (3000 - 800) / 2.0f) << "scrolled to the top";
  app->image_size = std::make_pair(1000.0f, 2999.0f);
  app->apply_start_fit(1000, 2999, false);
  EXPECT_EQ(app->view.fit_mode(), FitMode::Window);
  app->image_size = std::make_pair(1000.0f, 3000.0f);
  app->apply_start_fit(1000, 3000, true);
  EXPECT_EQ(app->view.fit_mode(), FitMode::Window) << "a spread opens fitted";
}

TEST_F(View, ZoomIsLimitedAndKeepsThePointUnderTheCursor) {
  size(1000, 800);
  app->image_size = std::make_pair(4000.0f, 3000.0f);
  app->view.restore({FitMode::Custom, 1, 0, {0, 0}});
  // The limits are 64 and 0.02; requests beyond them are cut, not refused.
  app->zoom_to(100, 500, 400);
  EXPECT_FLOAT_EQ(app->view.zoom(), 64);
  app->zoom_to(0.001f, 500, 400);
  EXPECT_FLOAT_EQ(app->view.zoom(), 0.02f);

  app->view.restore({FitMode::Custom, 1, 0, {100, -50}});
  const float x = 700, y = 250;
  // Turns the cursor back into picture pixels, measured from the picture's centre: take off the
  // window's centre and the pan, then divide by the scale. At first that is (700 - 500 - 100) / 1
  // = 100 across and (250 - 400 + 50) / 1 = -100 down.
  auto image_point = [&] {
    const float k = app->display_scale();
    return std::make_pair((x - 500 - app->view.pan().first) / k, (y - 400 - app->view.pan().second) / k);
  };
  const auto before = image_point();
  // To keep that point at scale 1.5 the pan has to become (50, 0): (700 - 500 - 50) / 1.5 is 100
  // again. The room is far larger, so no clamping disturbs the check.
  app->zoom_to(1.5f, x, y);
  const auto after = image_point();
  EXPECT_NEAR(after.first, before.first, 1e-3);
  EXPECT_NEAR(after.second, before.second, 1e-3);
  EXPECT_EQ(app->view.fit_mode(), FitMode::Custom);
}

TEST_F(View, PanStaysInsideTheRoomAndTheWheelTurnsAFittingPage) {
  size(1000, 800);
  app->image_size = std::make_pair(400.0f, 300.0f);
  EXPECT_FALSE(app->pan_by_wheel(0, 40)) << "no room: the page turns instead";
  app->image_size = std::make_pair(1000.0f, 2000.0f);
  app->view.set_fit_mode(FitMode::Original);
  // Far more than the room of (2000 - 800) / 2 = 600, so the pan stops there. The wheel still
  // counts as used, because the page moved.
  EXPECT_TRUE(app->pan_by_wheel(0, -10000));
  EXPECT_FLOAT_EQ(app->view.pan().second, -600);
  EXPECT_TRUE(app->chrome.scrollbar_hold_set());
}

TEST_F(View, BothScrollbarsLeaveRoomForEachOther) {
  for (double s : {1.0, 1.5}) {
    size(1000, 800, s);
    app->settings.show_scrollbar = true;
    app->image_size = std::make_pair(3000.0f, 3000.0f);
    app->view.restore({FitMode::Custom, 1, 0, {0, 0}});
    // 2 names the vertical bar and 3 the horizontal one. A 3000 x 3000 picture exceeds the window
    // both ways, so both are shown.
    const ScrollbarGeometry v = app->scrollbar_geometry(2), h = app->scrollbar_geometry(3);
    ASSERT_TRUE(v.visible && h.visible);
    // Each track stops 16 units short of the window's far edge, where the other bar runs. The
    // units grow with the scale factor: at 1.5 that is 24 pixels, so the vertical track ends at
    // 776.
    EXPECT_FLOAT_EQ(v.track.y1, float(800 - 16 * s));
    EXPECT_FLOAT_EQ(h.track.x1, float(1000 - 16 * s));
    EXPECT_FLOAT_EQ(v.track.x0, float(1000 - 12 * s));
    // pan_room is the largest positive pan. There the thumb sits at the very start of its track, 4
    // units from the top.
    app->view.restore({FitMode::Custom, 1, 0, app->pan_room()});  // panned to the top-left edge
    EXPECT_FLOAT_EQ(app->scrollbar_geometry(2).thumb.y0, float(4 * s));
  }
  app->settings.show_scrollbar = false;
  EXPECT_FALSE(app->scrollbar_geometry(2).visible);
}

TEST_F(View, TheSliderMapsToPages) {
  size(1000, 700);
  // The layout for the same window size and scale as the app's, so its slider ends are the ones
  // seek_slider works with.
  const ControlBarLayout L = control_bar_layout(1000, 700, 1);
  book(10);
  app->cursor_pos = {L.slider.x1, 660};
  app->seek_slider();
  EXPECT_EQ(app->current, 9u);
  app->cursor_pos = {L.slider.x0, 660};
  app->seek_slider();
  EXPECT_EQ(app->current, 0u);
  app->dual_mode = DualMode::DualLtr;
  app->cover_alone = true;
  // The spreads are {0}, {1,2}, {3,4}, {5,6}, {7,8}, {9}. The right end of the slider is the sixth
  // of them, which starts at page 9.
  EXPECT_EQ((Spreads{nullptr, true, true}.spread_count(10)), 6u);
  app->cursor_pos = {L.slider.x1, 660};
  app->seek_slider();
  EXPECT_EQ(app->current, 9u);
}

TEST(Geometry, PageQuadSnapsAndRotates) {
  // 300 x 100 turned once in 400 x 400: the box is 100 x 300 at (150, 50).
  const PageQuad q = page_quad(300, 100, 400, 400, 1, 1, 0, 0);
  // The box is found by sending the four corners of the unit square through the quad and keeping
  // the extremes, so the check does not depend on which corner ends up where.
  float min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
  for (float lx : {-0.5f, 0.5f})
    for (float ly : {-0.5f, 0.5f}) {
      // The matrix, stored row by row, and the centre lead to clip space, which runs from -1 to 1.
      const float X = q.m[0] * lx + q.m[1] * ly + q.center[0], Y = q.m[2] * lx + q.m[3] * ly + q.center[1];
      // From clip space to pixels in a 400-pixel window; y is turned over because clip space
      // points up and window rows count down.
      const float x = (X + 1) / 2 * 400, y = (1 - Y) / 2 * 400;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  EXPECT_NEAR(min_x, 150, 1e-3);
  EXPECT_NEAR(min_y, 50, 1e-3);
  EXPECT_NEAR(max_x - min_x, 100, 1e-3);
  EXPECT_NEAR(max_y - min_y, 300, 1e-3);
  // Turned once, the image's top edge (ly = -0.5) lies on the right.
  const float top_x = q.m[1] * -0.5f + q.center[0];
  EXPECT_GT(top_x, 0);
  // An odd-sized box is snapped: its corner falls on a whole pixel.
  const PageQuad odd = page_quad(301, 101, 400, 400, 0, 1, 0.3f, 0);
  // Unsnapped, the left edge would be at (400 - 301) / 2 + 0.3 = 49.8.
  const float left = ((odd.m[0] * -0.5f + odd.center[0]) + 1) / 2 * 400;
  EXPECT_NEAR(left, std::round(left), 1e-3);
}

TEST(Geometry, ControlBarLayout) {
  const ControlBarLayout L = control_bar_layout(1000, 700, 1);
  // The bar is 620 wide and centred, (1000 - 620) / 2 = 190, and 40 high, ending 22 above the
  // window's bottom.
  EXPECT_EQ(L.bar, (RectF{190, 638, 810, 678}));
  EXPECT_FLOAT_EQ(L.open.x0, 197);
  EXPECT_FLOAT_EQ(L.zoom_in.x0, 232);
  EXPECT_FLOAT_EQ(L.zoom_out.x0, 260.5f);
  EXPECT_FLOAT_EQ(L.rotate.x0, 295.5f);
  EXPECT_FLOAT_EQ(L.prev.x0, 330.5f);
  EXPECT_FLOAT_EQ(L.next.x0, 359);
  EXPECT_FLOAT_EQ(L.view.x0, 777);
  EXPECT_FLOAT_EQ(L.slider.x0, 394);
  EXPECT_FLOAT_EQ(L.slider.x1, 768);
  // The slider is 14.56 high around y = 658, the middle of the bar.
  EXPECT_NEAR(L.slider.y0, 650.72f, 1e-3);
  EXPECT_NEAR(L.slider.y1, 665.28f, 1e-3);
  // The width follows the window only within bounds: it stops at 760 in a wide window and at 380
  // in a narrow one. A window of 150 still gets 160, which is wider than the window itself.
  for (auto [w, want] : {std::pair{1600u, 760.0f}, {500u, 380.0f}, {150u, 160.0f}}) {
    const ControlBarLayout b = control_bar_layout(w, 700, 1);
    EXPECT_FLOAT_EQ(b.bar.x1 - b.bar.x0, want) << w;
  }
  // Window and scale factor both grow by half, so the whole layout does too: the left edge goes
  // from 190 to 285.
  const ControlBarLayout big = control_bar_layout(1500, 1050, 1.5);
  EXPECT_FLOAT_EQ(big.bar.x0, 190 * 1.5f);
}

TEST_F(View, NavigatorOnlyForAnOverflowingImage) {
  size(1000, 800);
  app->settings.show_minimap = true;
  app->image_size = std::make_pair(400.0f, 300.0f);
  EXPECT_FALSE(app->navigator_rect());
  app->image_size = std::make_pair(4000.0f, 3000.0f);
  // At original size the picture exceeds the window, which is what brings the navigator up; the
  // 400 x 300 picture before did not.
  app->view.restore({FitMode::Original, app->view.zoom(), app->view.rotation(), app->view.pan()});
  auto nav = app->navigator_rect();
  ASSERT_TRUE(nav);
  EXPECT_FLOAT_EQ(nav->thumb.x1, std::round(1000 - 16.0f));
  // Only a quarter of the width is in view; the box keeps its minimum size.
  EXPECT_GE(nav->viewport.x1 - nav->viewport.x0, 8);
  // The viewport box has to stay inside the thumbnail, also where its minimum size makes it larger
  // than the part in view.
  EXPECT_GE(nav->viewport.x0, nav->thumb.x0);
  EXPECT_LE(nav->viewport.x1, nav->thumb.x1);
  app->settings.show_minimap = false;
  EXPECT_FALSE(app->navigator_rect());
}

TEST_F(View, DraggingTheNavigatorCentresTheViewThere) {
  size(1000, 800);
  app->settings.show_minimap = true;
  app->image_size = std::make_pair(4000.0f, 3000.0f);
  app->view.set_fit_mode(FitMode::Original);
  const auto nav = app->navigator_rect();
  ASSERT_TRUE(nav);
  const RectF t = nav->thumb;
  // The middle of the thumbnail stands for the middle of the picture, so the pan has to come out
  // as 0.
  app->cursor_pos = {(t.x0 + t.x1) / 2, (t.y0 + t.y1) / 2};
  app->navigator_pan(0, 0);
  EXPECT_NEAR(app->view.pan().first, 0, 1e-2);
  EXPECT_NEAR(app->view.pan().second, 0, 1e-2);
  app->cursor_pos = {t.x0 - 50, t.y0 - 50};  // beyond the corner: the image's top-left edge
  app->navigator_pan(0, 0);
  // The point is cut to what the room allows, (4000 - 1000) / 2 = 1500 and (3000 - 800) / 2 =
  // 1100, both positive for the top-left edge.
  const auto room = app->pan_room();
  EXPECT_FLOAT_EQ(app->view.pan().first, room.first);
  EXPECT_FLOAT_EQ(app->view.pan().second, room.second);
  EXPECT_TRUE(app->chrome.scrollbar_hold_set());
}

class Strip : public View {
 protected:
  // Makes a book with every page measured, so the strip works with real heights. It sets the mode
  // directly instead of through set_webtoon, so anchor and offset stay where the last scroll left
  // them.
  void measured(std::size_t pages, std::uint32_t w, std::uint32_t h) {
    book(pages);
    for (std::size_t i = 0; i < pages; ++i) app->page_sizes[i] = {w, h};
    app->webtoon = true;
  }
};

TEST_F(Strip, ScrollingStopsAtTheEnds) {
  size(1000, 800);
  measured(3, 1000, 500);
  // Three pages of 500 make a strip of 1500. With 800 in view it can move by 700 at most, which is
  // page 1 plus 200. A negative amount moves down the strip.
  app->scroll_by(0, -10000);
  EXPECT_EQ(app->webtoon_anchor, 1u);
  EXPECT_FLOAT_EQ(app->webtoon_offset, 200);
  app->scroll_by(0, 10000);
  EXPECT_EQ(app->webtoon_anchor, 0u);
  EXPECT_FLOAT_EQ(app->webtoon_offset, 0) << "the top clamps at page 0";

  // One page of 500 in a window of 800 leaves nothing to scroll.
  measured(1, 1000, 500);
  app->webtoon_anchor = 0;
  app->webtoon_offset = 0;
  app->scroll_by(0, -300);
  EXPECT_FLOAT_EQ(app->webtoon_offset, 0) << "a strip shorter than the window never scrolls";
}

TEST_F(Strip, LayoutRequestsWhatIsInViewAndOneMore) {
  size(1000, 800);
  measured(5, 1000, 500);
  app->page_sizes.erase(2);  // unmeasured: one window height
  app->webtoon_failures.insert(3);
  const std::vector<StripSlot> slots = app->strip_layout();
  // Page 0 covers 0 to 500 and page 1 500 to 1000, so the two fill the 800 in view. Page 2 gets no
  // slot but is loaded ahead.
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_FLOAT_EQ(slots[1].y, 500);
  EXPECT_FLOAT_EQ(app->strip_page_height(2, 1000, 800), 800);
  std::vector<std::uint64_t> asked;
  for (std::uint64_t i : app->page_loads.loading_pages()) asked.push_back(i);
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 1, 2})) << "the look-ahead page below";
  // Pages 0 and 1 take 1000, so an offset of 1100 from page 0 lies 100 into page 2. The layout
  // makes that the current page. Being 800 high, page 2 ends at 1800, inside the view, so page 3
  // is reached.
  app->webtoon_offset = 1100;  // page 2 at the top, failed page 3 below it
  app->strip_layout();
  EXPECT_EQ(app->current, 2u);
  EXPECT_FALSE(app->page_loads.loading(3)) << "a failed page is not asked for again";
}

TEST_F(Strip, ThinPagesMakeABoundedNumberOfSlots) {
  size(1000, 800);
  // At the window's width each page is 1000 / 20000 = 0.05 pixels high, and all 10000 together
  // only 500. Without a bound the whole book would be in view and loaded at once.
  measured(10000, 20000, 1);
  const std::vector<StripSlot> slots = app->strip_layout();
  EXPECT_LE(slots.size(), 32u);
  // One more than the slots, for the page loaded ahead; the number of jobs started has to keep to
  // the same bound.
  EXPECT_LE(app->page_loads.loading_pages().size(), 33u);
  EXPECT_LE(started, 33);
}

TEST_F(Strip, FrameUploadsCachedPagesOnceAndReleasesTheRest) {
  size(1000, 800);
  measured(3, 100, 50);
  auto r = std::make_shared<FrameRenderer>();
  app->renderer = r;
  const std::uint64_t keep[] = {0};
  // Only page 0 has pixels. At the window's width the pages are 500 high, so pages 0 and 1 are in
  // view and page 1 is the slot that draws nothing.
  app->page_loads.store(0, solid(100, 50), keep);
  app->redraw();
  app->redraw();
  EXPECT_EQ(r->uploads, (std::vector<std::uint64_t>{0})) << "uploaded once";
  ASSERT_EQ(r->frames.size(), 2u);
  ASSERT_EQ(r->frames[1].size(), 1u) << "uncached slots draw nothing";
  EXPECT_EQ(r->frames[1][0].key, 0u);
  // Page 1 is in view and so on the list to keep, although it has not been uploaded. Page 2 is out
  // of view and left off.
  EXPECT_EQ(r->retained, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(Strip, LeavingShowsTheTopPage) {
  size(1000, 800);
  book(10);
  app->current = 7;
  app->set_webtoon(true);
  // Going in, the strip starts at the page that was current. Coming out, the page at the top of
  // the strip becomes current, and its load is requested for the single view.
  EXPECT_EQ(app->webtoon_anchor, 7u);
  EXPECT_EQ(app->dual_mode, DualMode::Single);
  app->webtoon_anchor = 8;
  app->set_webtoon(false);
  EXPECT_EQ(app->current, 8u);
  EXPECT_TRUE(app->page_loads.loading(8));
}

TEST_F(View, FrameErrorsReconfigureOnceOrOnlyLog) {
  size(400, 400);
  auto r = std::make_shared<FrameRenderer>();
  app->renderer = r;
  app->image_size = std::make_pair(300.0f, 100.0f);
  // An outdated surface is set up again and one new redraw is asked for. A timeout does neither,
  // so both counters stand still in the second half.
  r->fail = FrameError::Outdated;
  const int before = window->redraws;
  app->redraw();
  EXPECT_EQ(r->reconfigures, 1);
  EXPECT_EQ(window->redraws, before + 1);
  r->fail = FrameError::Timeout;
  app->redraw();
  EXPECT_EQ(r->reconfigures, 1);
  EXPECT_EQ(window->redraws, before + 1);
  r->configured = false;
  // Failed draws are recorded as well, so an unchanged count proves that draw_frame was not called
  // at all.
  const std::size_t frames = r->frames.size();
  app->redraw();
  EXPECT_EQ(r->frames.size(), frames) << "an unconfigured surface draws nothing";
}

// Records the order of the upload's calls, and where each aim placed the page.
class AimRenderer final : public QuietRenderer {
 public:
  std::vector<std::string> calls;
  std::vector<PageQuad> aims;  // the page's quad of each page_in_view_up
  void set_page_image(const SharedImage&, bool) override { calls.push_back("page"); }
  bool page_in_view_up(std::span<const PageQuad> quads) override {
    // Only page 0's quad counts, and only the first one, so each call adds at most one aim.
    for (const PageQuad& q : quads)
      if (q.key == 0) {
        calls.push_back("aim");
        aims.push_back(q);
        break;
      }
    return true;
  }
  bool continue_upload() override {
    calls.push_back("step");
    return false;
  }
  bool software() const override { return true; }
};

// A turn, from a small page to a large one at fit and at original size: the
// first upload step after the new page is given comes after an aim at that
// page's own placement (its scale the view's), never at the last page's.
TEST_F(View, TheUploadIsAimedAtTheNewPageBeforeItsFirstStep) {
  for (const StartFit fit : {StartFit::Original, StartFit::Window}) {
    SCOPED_TRACE(int(fit));
    // Called by hand so that the second pass gets a new App; otherwise the first pass would leave
    // its page and view behind.
    SetUp();
    size(1000, 800);
    book(2);
    app->settings.start_fit = fit;
    auto r = std::make_shared<AimRenderer>();
    app->renderer = r;
    // The small page is shown and drawn first, so that there is an old placement the next aim
    // could wrongly use.
    app->present(0, solid(64, 64), std::nullopt, std::nullopt, app->clock.now());
    app->redraw();
    app->present(1, solid(2000, 1500), std::nullopt, std::nullopt, app->clock.now());
    // Marks where the records stand once the new page is given. What comes after belongs to the
    // next redraw, and r->aims[aimed] is its first aim.
    const std::size_t given = r->calls.size(), aimed = r->aims.size();
    ASSERT_EQ(r->calls.back(), "page");
    app->redraw();
    const std::vector<std::string> after(r->calls.begin() + std::ptrdiff_t(given), r->calls.end());
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], "aim");
    EXPECT_EQ(after[1], "step");
    ASSERT_GT(r->aims.size(), aimed);
    // Screen pixels per image pixel, as the renderer reads the quad.
    const PageQuad& q = r->aims[aimed];
    // The clip range of 2 covers 1000 pixels, so one unit is 500; the quad's width in pixels
    // divided by the 2000 image pixels is the scale. The height works alike with 400 and 1500,
    // without its sign because y is turned over.
    EXPECT_NEAR(q.m[0] * 500.0f / 2000.0f, app->display_scale(), 1e-3f);
    EXPECT_NEAR(std::fabs(q.m[3]) * 400.0f / 1500.0f, app->display_scale(), 1e-3f);
    // Fit to window takes the smaller of 1000 / 2000 = 0.5 and 800 / 1500 = 0.53.
    EXPECT_NEAR(app->display_scale(), fit == StartFit::Original ? 1.0f : 0.5f, 0.05f);
  }
}

TEST(Fallback, RepeatsNothingForAnUnchangedKey) {
  set_current_language(0);
  // No renderer is set, so redraw takes the path that paints through the window.
  App app(test_init());
  auto w = std::make_shared<PaintWindow>();
  w->base.size = {400, 400};
  app.window = w;
  app.image = solid(300, 100);
  app.image_size = std::make_pair(300.0f, 100.0f);
  app.redraw();
  app.redraw();
  ASSERT_EQ(w->paints.size(), 1u);
  ASSERT_TRUE(w->paints[0]);
  // Centred in the 400 x 400 window: (400 - 300) / 2 = 50 and (400 - 100) / 2 = 150.
  EXPECT_EQ(w->paints[0]->x, 50);
  EXPECT_EQ(w->paints[0]->y, 150);
  // Only the pan changes, by 10 to the right, and that is enough to paint again.
  app.view.restore({app.view.fit_mode(), app.view.zoom(), app.view.rotation(), {10, 0}});
  app.redraw();
  EXPECT_EQ(w->paints.size(), 2u);
  app.fallback_paint_key = {};  // what dropping the renderer does
  app.redraw();
  EXPECT_EQ(w->paints.size(), 3u);
  app.view.restore({app.view.fit_mode(), app.view.zoom(), 90, app.view.pan()});
  app.redraw();
  ASSERT_EQ(w->paints.size(), 4u) << "a turn repaints though nothing else moved";
  EXPECT_FALSE(w->paints.back()) << "a turned image gets only the grey";
  // Takes away the pan of 10, which is once more a change of the picture's place.
  app.view.centre();
  app.redraw();
  EXPECT_EQ(w->paints.size(), 5u);
}

// What the paint shows follows the scale on screen: a fit change at the
// centre moves no pan and no zoom setting, yet the page must be drawn anew.
TEST(Fallback, AFitChangeRepaintsAtTheNewScale) {
  set_current_language(0);
  App app(test_init());
  auto w = std::make_shared<PaintWindow>();
  w->base.size = {400, 400};
  app.window = w;
  app.image = solid(800, 200);
  app.image_size = std::make_pair(800.0f, 200.0f);
  app.view.set_fit_mode(FitMode::Window);
  app.redraw();
  ASSERT_EQ(w->paints.size(), 1u);
  ASSERT_TRUE(w->paints[0]);
  // Fit takes the smaller of 400 / 800 and 400 / 200, so 800 is drawn 400 wide. At original size
  // it is 800 wide again and starts at (400 - 800) / 2 = -200.
  EXPECT_EQ(w->paints[0]->width, 400u);
  app.view.set_fit_mode(FitMode::Original);
  app.redraw();
  ASSERT_EQ(w->paints.size(), 2u);
  ASSERT_TRUE(w->paints[1]);
  EXPECT_EQ(w->paints[1]->width, 800u);
  EXPECT_EQ(w->paints[1]->x, -200);
}

// The fallback's page is shrunk by block means before the painter's last step.
TEST(Fallback, ReducedPixelsAreTheMeansOfTheirBlocks) {
  // Makes an opaque grey picture from a function of the position. The three colours are equal, so
  // reading the red byte alone is enough to check a pixel.
  auto image = [](std::uint32_t w, std::uint32_t h, auto value) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
        p[0] = p[1] = p[2] = value(x, y);
        p[3] = 255;
      }
    return px;
  };
  auto red = [](const QImage& img, int x, int y) { return int(img.constScanLine(y)[x * 4]); };

  // 5x3 into 2x1 halves it; the last block takes the column and row left over.
  const auto small = image(5, 3, [](std::uint32_t x, std::uint32_t y) { return std::uint8_t(10 * x + 50 * y); });
  QImage out = box_reduced(FallbackCopy{small, 5, 3, 0, 0, 2, 1});
  ASSERT_EQ(out.size(), QSize(2, 1));
  EXPECT_EQ(red(out, 0, 0), 55);  // (0+10+50+60+100+110)/6
  // Columns 2 to 4 average 30 and rows 0 to 2 average 50, together 80.
  EXPECT_EQ(red(out, 1, 0), 80);  // the 3x3 block from x=2
  EXPECT_EQ(out.constScanLine(0)[3], 255);

  // A box not half as small keeps the pixels as they are.
  out = box_reduced(FallbackCopy{small, 5, 3, 0, 0, 3, 2});
  ASSERT_EQ(out.size(), QSize(5, 3));
  // The last pixel is 10 * 4 + 50 * 2 = 140, just as it went in.
  EXPECT_EQ(red(out, 4, 2), 140);

  // A page of 3x3 cells, rows shared out to threads: every cell lands whole.
  const auto cells = image(1800, 2700, [](std::uint32_t x, std::uint32_t y) {
    // A chequered pattern: every second cell is 255 and the others stay below 200, so a block that
    // takes in pixels of a neighbouring cell changes its mean.
    return std::uint8_t((x / 3 + y / 3) % 2 ? 255 : (x / 3 * 7 + y / 3) % 200);
  });
  out = box_reduced(FallbackCopy{cells, 1800, 2700, 0, 0, 533, 800});
  // 1800 / 533 and 2700 / 800 both come to a little over 3, so blocks of 3 x 3 give 600 x 900.
  // That is still larger than the box; the rest is left to the painter.
  ASSERT_EQ(out.size(), QSize(600, 900));
  // Mismatches are counted and checked once, so a broken run does not print up to 540000 failures.
  int wrong = 0;
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 600; ++x)
      wrong += red(out, x, y) != ((x + y) % 2 ? 255 : (x * 7 + y) % 200);
  EXPECT_EQ(wrong, 0);
}

// The fallback's frame written row by row matches the painter's smooth draw
// of the same page over the same background, in every place a page can sit.
TEST(Fallback, RowsMatchThePaintersSmoothDraw) {
  // Premultiplied RGBA8 with detail in every channel; translucent when asked.
  auto page = [](int w, int h, bool translucent) {
    QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = img.scanLine(y);
      for (int x = 0; x < w; ++x) {
        // Alpha runs from 64 to 255, so a translucent page has no fully clear pixel.
        const int a = translucent ? 64 + (x * 3 + y) % 192 : 255;
        const int v[3] = {(x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256};
        // Multiplied by alpha, as the premultiplied format demands; a colour above its alpha would
        // not be a valid pixel.
        for (int c = 0; c < 3; ++c) row[x * 4 + c] = std::uint8_t(v[c] * a / 255);
        row[x * 4 + 3] = std::uint8_t(a);
      }
    }
    return img;
  };
  struct Case {
    const char* what;
    QSize source;
    bool translucent;
    QRect at;  // where the page goes in a 320x240 store
    QImage::Format store;
  };
  const Case cases[] = {
      {"a little smaller, centred", {250, 190}, false, {40, 30, 240, 180}, QImage::Format_RGB32},
      {"as it is", {100, 80}, false, {7, 9, 100, 80}, QImage::Format_RGB32},
      {"as it is, past every edge", {400, 300}, true, {-50, -40, 400, 300}, QImage::Format_ARGB32_Premultiplied},
      {"enlarged", {60, 40}, false, {10, 20, 300, 200}, QImage::Format_RGB32},
      {"past every edge", {400, 300}, false, {-50, -40, 420, 320}, QImage::Format_RGB32},
      {"wholly outside", {50, 50}, false, {400, 10, 50, 50}, QImage::Format_RGB32},
      {"translucent", {250, 190}, true, {40, 30, 240, 180}, QImage::Format_ARGB32_Premultiplied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QImage source = page(c.source.width(), c.source.height(), c.translucent);
    // The pixel member stays empty, because the source image is passed separately; the copy only
    // says how large the page is and where it goes.
    const FallbackCopy copy{{},       std::uint32_t(source.width()), std::uint32_t(source.height()), c.at.x(),
                            c.at.y(), std::uint32_t(c.at.width()),   std::uint32_t(c.at.height())};
    QImage painted(320, 240, c.store);
    {
      // The braces end the painter before its image is read.
      QPainter p(&painted);
      p.fillRect(painted.rect(), QColor(20, 20, 20));
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(c.at), source);
    }
    QImage rows(320, 240, c.store);
    // White, unlike the dark background, so a row that is never written shows up as a large
    // difference.
    rows.fill(Qt::white);
    ASSERT_TRUE(draw_fallback_rows(rows, source, &copy));
    int worst = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const QRgb a = painted.pixel(x, y), b = rows.pixel(x, y);
        // The largest difference in one channel over the whole store, so one bad pixel is not
        // averaged away.
        worst = std::max(
            {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        // Even a translucent page has to leave the store opaque, since it is laid over the
        // background.
        ASSERT_EQ(qAlpha(b), 255);
      }
    // Three levels out of 255 leave room for the two ways of rounding, but not for a page shifted
    // where the pattern has detail.
    EXPECT_LE(worst, 3);
  }
  // Without a page, only the background; a store of another layout is left alone.
  QImage blank(64, 48, QImage::Format_RGB32);
  blank.fill(Qt::white);
  ASSERT_TRUE(draw_fallback_rows(blank, QImage(), nullptr));
  // Two opposite corners, to show that the fill reaches from the first row to the last.
  EXPECT_EQ(blank.pixel(0, 0), qRgb(20, 20, 20));
  EXPECT_EQ(blank.pixel(63, 47), qRgb(20, 20, 20));
  QImage other(64, 48, QImage::Format_RGB16);
  other.fill(Qt::white);
  // A 16-bit store is refused before anything is written: the pixel checked below is still white.
  EXPECT_FALSE(draw_fallback_rows(other, QImage(), nullptr));
  EXPECT_EQ(other.pixel(10, 10), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace quillmere
