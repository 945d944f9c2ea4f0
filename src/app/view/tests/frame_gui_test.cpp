// Frames drawn by the real renderer (lavapipe) into an offscreen target and
// read back.

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "base/log.hpp"
#include "fake_window.hpp"
#include "overlay-ui/ui_font.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// Draws real frames into a 400 x 400 offscreen target and checks the pixels read back: page
// placement, a long caption, the error panel, and page turns with and without preloads. The window
// is a stub with a fixed size and a scale factor of 1, so pixel positions can be worked out by
// hand. Pages are put straight into page_loads, so the tests need no image files. Tests that need
// a Vulkan device, a UI font or X11 skip themselves when it is absent.
class OffscreenWindow final : public WindowHost {
 public:
  std::pair<std::uint32_t, std::uint32_t> size{400, 400};
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return size; }
  double scale_factor() const override { return 1; }
  bool is_fullscreen() const override { return false; }
  bool is_maximized() const override { return false; }
  void set_title(const std::string&) override {}
  void request_redraw() override {}
  void set_cursor(std::uint8_t) override {}
  void start_system_move() override {}
  void start_system_resize(ResizeEdge) override {}
  std::pair<std::int32_t, std::int32_t> screen_origin() const override { return {0, 0}; }
  std::optional<std::uint64_t> native_id() const override { return std::nullopt; }
};

// Pure opaque red in RGBA, easy to tell from the grey background.
SharedImage red(std::uint32_t w, std::uint32_t h) {
  DecodedImage img;
  img.width = img.full_width = w;
  img.height = img.full_height = h;
  img.pixels.assign(std::size_t(w) * h * 4, 0);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = 255;
    img.pixels[i + 3] = 255;
  }
  return std::make_shared<const DecodedImage>(std::move(img));
}

// A book of one page, 800 x 200, already decoded and shown at the end of SetUp. When SetUp skips,
// app stays null and the test body does not run.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    auto made = make_gpu_renderer(RendererTarget::offscreen(400, 400), true);
    if (!made) GTEST_SKIP() << "no software Vulkan device: " << made.error();
    app = std::make_unique<App>(test_init());
    app->window = window;
    app->renderer = *made;
    app->renderer->resize(400, 400);
    Book b;
    b.location = "/b";
    b.entries = {"wide.png"};
    app->book = b;
    const std::uint64_t keep[] = {0};
    app->page_loads.store(0, red(800, 200), keep);
    app->show_current(false);
  }
  // The page alone: the chrome faded out.
  void hide_chrome() {
    // Chrome drawn over the page would break the check that each sampled pixel is red or
    // background grey.
    app->chrome.settle({});
  }
  // The red extent along a row or a column through the window centre.
  std::pair<int, int> red_run(bool row) {
    app->redraw();
    auto pixels = app->renderer->gpu()->read_pixels();
    EXPECT_TRUE(pixels);
    if (!pixels) return {-1, -1};
    int first = -1, last = -1;
    for (int i = 0; i < 400; ++i) {
      const int x = row ? i : 200, y = row ? 200 : i;
      const std::uint8_t* p = &pixels->pixels[(std::size_t(y) * pixels->width + x) * 4];
      const bool is_red = p[0] > 200 && p[1] < 40 && p[2] < 40;
      const bool is_grey = p[0] == 20 && p[1] == 20 && p[2] == 20;
      // A blended edge pixel fails here as well, so this also checks that the page box lies on
      // whole pixels.
      EXPECT_TRUE(is_red || is_grey) << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
      if (is_red) {
        if (first < 0) first = i;
        last = i;
      }
    }
    // Both ends are inclusive, and -1 for both means that no red was found.
    return {first, last};
  }
  std::shared_ptr<OffscreenWindow> window = std::make_shared<OffscreenWindow>();
  std::unique_ptr<App> app;
};

TEST_F(Frames, PageBoxEdgesFollowFitZoomAndRotation) {
  hide_chrome();
  // Fit-window: 800 x 200 at 0.5 is 400 x 100 in the middle.
  EXPECT_EQ(red_run(false), (std::pair{150, 249}));
  EXPECT_EQ(red_run(true), (std::pair{0, 399}));
  // Original size: 200 rows high.
  app->view.set_fit_mode(FitMode::Original);
  // 200 rows centred in 400 start at (400 - 200) / 2 = 100 and end at 299. The width of 800
  // overflows the window.
  EXPECT_EQ(red_run(false), (std::pair{100, 299}));
  // A quarter turn in fit-window: 200 x 800 at 0.5 is 100 wide.
  app->view.set_fit_mode(FitMode::Window);
  app->view.rotate();
  EXPECT_EQ(red_run(true), (std::pair{150, 249}));
  EXPECT_EQ(red_run(false), (std::pair{0, 399}));
}

TEST_F(Frames, AVeryLongCaptionIsCutToATexture) {
  app->ui_font = UiFont::load("en");
  if (!app->ui_font) GTEST_SKIP() << "no UI font";
  // Far wider than one texture may be, so the caption bitmap has to be cut to max_tile.
  app->set_caption(std::string(70000, 'W'));
  EXPECT_GT(app->caption_size.first, 0u);
  EXPECT_LE(app->caption_size.first, app->renderer->max_tile());
  const LayerPlacement p = app->caption_placement();
  EXPECT_TRUE(p.visible);
  EXPECT_LT(p.u_max, 1.0f) << "cut at the right of its room";
  app->redraw();
  EXPECT_TRUE(app->renderer->gpu()->read_pixels());
}

TEST_F(Frames, ErrorPanelIsDrawnOverTheGrey) {
  hide_chrome();
  app->ui_font = UiFont::load("en");
  if (!app->ui_font) GTEST_SKIP() << "no UI font";
  // Puts the app by hand into the state of a failed page 0: no image, nothing on screen, and
  // failed_page set.
  app->image.reset();
  app->image_size.reset();
  app->page_on_screen.reset();
  app->failed_page = 0;
  app->redraw();
  auto px = app->renderer->gpu()->read_pixels();
  ASSERT_TRUE(px);
  ASSERT_EQ(app->text_layer_sizes.size(), 1u);
  // The panel's black at 0.88 over grey 20 darkens the middle; a corner stays grey.
  const std::uint8_t* corner = &px->pixels[0];
  EXPECT_EQ(corner[0], 20);
  const auto [w, h] = app->text_layer_sizes[0];
  // The panel is centred, so 200 - w / 2 is its left edge, and three pixels further in is still
  // its margin.
  const std::uint32_t x = 200 - w / 2 + 3, y = 200;  // inside the panel, left of the text
  const std::uint8_t* inside = &px->pixels[(std::size_t(y) * px->width + x) * 4];
  // Black at 0.88 leaves about 0.12 of the grey, roughly 2 of 20, well under the limit.
  EXPECT_LT(inside[0], 12);
}

TEST(DisplayMode, AnUnchangedModeIsLeftAlone) {
  // QGuiApplication keeps referring to argc and argv for as long as it lives, so they are static;
  // the application itself is never deleted here.
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "not on X11";
  QWindow w;
  w.resize(200, 100);
  w.create();
  auto mode = display_mode_of_window(static_cast<std::uint32_t>(w.winId()));
  if (!mode) GTEST_SKIP() << "the X server has no RandR outputs";
  EXPECT_GT(mode->second.width, 0u);
  EXPECT_EQ(read_display_mode(mode->first)->width, mode->second.width);
  log::CaptureSink capture;
  App app(test_init());
  // The saved mode is the one already in force, so restoring has nothing to change.
  app.saved_display_mode = mode;
  app.restore_display_mode();
  EXPECT_FALSE(app.saved_display_mode) << "cleared by the first restore";
  // This message would mean that restoring took the mode for one changed from outside.
  EXPECT_FALSE(capture.contains("quillmere_platform", {"화면 모드가 우리 뒤에서 바뀌어 되돌립니다"}));
}

// Pages of one colour each, with a lighter band so placement shows too.
SharedImage coloured(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  DecodedImage img;
  img.width = img.full_width = 200;
  img.height = img.full_height = 300;
  img.pixels.resize(200 * 300 * 4);
  for (std::size_t y = 0; y < 300; ++y) {
    for (std::size_t x = 0; x < 200; ++x) {
      std::uint8_t* p = &img.pixels[(y * 200 + x) * 4];
      // Rows 30 to 59 form the band. It avoids both the first pixel and the page's centre, which
      // the colour checks at the end compare.
      const bool band = y / 30 == 1;
      p[0] = band ? 255 : r;
      p[1] = band ? 255 : g;
      p[2] = b;
      p[3] = 255;
    }
  }
  return std::make_shared<const DecodedImage>(std::move(img));
}

// Paging 0 -> 1 -> 2 -> 1: with preloads every frame is the one drawn
// without them, and the turns take their pages from the preloads.
TEST(PreloadedTurns, ShowWhatUploadsOnTheSpotShow) {
  set_current_language(0);
  const SharedImage pages[] = {coloured(200, 0, 0), coloured(0, 200, 0), coloured(0, 0, 200), coloured(200, 200, 0)};
  const std::uint64_t steps[] = {1, 2, 1};
  std::vector<RgbaBitmap> frames[2];
  // The first pass has a preload budget of 0 and gives the reference frames; the second uses the
  // full budget.
  for (int preloading = 0; preloading < 2; ++preloading) {
    SCOPED_TRACE(preloading);
    auto made = make_gpu_renderer(RendererTarget::offscreen(400, 400), true);
    if (!made) GTEST_SKIP() << "no software Vulkan device: " << made.error();
    auto window = std::make_shared<OffscreenWindow>();
    App app(test_init());
    app.window = window;
    app.renderer = *made;
    app.renderer->resize(400, 400);
    Renderer& gpu = *app.renderer->gpu();
    gpu.set_preload_budget(preloading ? PRELOAD_BUDGET : 0);
    Book b;
    b.location = "/b";
    b.entries = {"1.png", "2.png", "3.png", "4.png"};
    app.book = b;
    const std::uint64_t keep[] = {0};
    // All four pages are decoded from the start, so the passes differ only in when pages are
    // uploaded.
    for (std::uint64_t i = 0; i < 4; ++i) app.page_loads.store(i, pages[i], keep);
    auto frame = [&] {
      app.chrome.settle({});
      app.redraw();
      auto px = gpu.read_pixels();
      // A failed ASSERT leaves only this lambda, not the test; the size comparison below notices
      // if one pass lost a frame.
      ASSERT_TRUE(px);
      frames[preloading].push_back(std::move(*px));
    };
    app.show_current(false);
    frame();
    for (std::uint64_t to : steps) {
      if (preloading) {
        EXPECT_TRUE(gpu.is_preloaded(*pages[to])) << "page " << to << " before the turn";
      }
      app.go_to(to);
      EXPECT_EQ(app.page_on_screen, to);
      if (preloading) {
        // Turning to a page takes it out of the preloads, which shows that the preloaded copy was
        // used.
        EXPECT_FALSE(gpu.is_preloaded(*pages[to])) << "page " << to << " taken for the turn";
      }
      frame();
    }
    EXPECT_EQ(gpu.preloaded_count(), preloading ? 3u : 0u);  // 2, 3 and 0 around page 1
  }
  ASSERT_EQ(frames[0].size(), frames[1].size());
  for (std::size_t i = 0; i < frames[0].size(); ++i) {
    // The passes must match byte for byte, not just closely.
    EXPECT_TRUE(frames[0][i].pixels == frames[1][i].pixels) << "frame " << i;
    // The centre shows the page of the step.
    const std::uint64_t shown = i == 0 ? 0 : steps[i - 1];
    // The middle of the window falls on the middle of the page at any fitted scale. The tolerance
    // of 2 allows for rounding in sampling and colour conversion.
    const std::uint8_t* c = &frames[1][i].pixels[(200 * 400 + 200) * 4];
    EXPECT_NEAR(c[0], pages[shown]->pixels[0], 2) << "frame " << i;
    EXPECT_NEAR(c[1], pages[shown]->pixels[1], 2) << "frame " << i;
    EXPECT_NEAR(c[2], pages[shown]->pixels[2], 2) << "frame " << i;
  }
}

}  // namespace
}  // namespace quillmere
