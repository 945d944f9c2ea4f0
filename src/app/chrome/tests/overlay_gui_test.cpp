// The caption through the real window title, and the text layers drawn by
// the real renderer on lavapipe.

#include <cmath>
#include <cstdlib>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/qt_shell.hpp"
#include "fake_window.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Provides the one QGuiApplication a process may have, shared by the tests and never deleted.
class OverlayGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because QGuiApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }
};

TEST_F(OverlayGui, TheWindowTitleFollowsTheCaption) {
  TempDir dir;
  override_config_dir_for_tests(dir / "config");
  set_current_language(0);
  const auto comics = dir / "Comics";
  std::filesystem::create_directories(comics);
  ASSERT_EQ(std::system(("convert -size 4x3 xc:red " + (comics / "p001.png").string()).c_str()), 0);
  // Copies of the first page fill the folder up to ten, the total in the expected title.
  for (int i = 2; i <= 10; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.png", i);
    std::filesystem::copy_file(comics / "p001.png", comics / name);
  }
  QtEventLoop loop;
  AppInit init{loop.make_proxy(), Settings{}};
  // Only the third page is named; the book is its whole folder, hence [3/10].
  init.deferred_paths = {comics / "p003.png"};
  App app(std::move(init));
  std::string title;
  QTimer poll;
  bool asked = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Opening alone shows nothing until the first page is asked for.
    if (app.book && !asked) {
      asked = true;
      app.show_current(true);
    }
    // The caption names the page only once it is on screen, so the title is read no earlier than
    // that.
    if (app.page_on_screen) {
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() || !w->title().isEmpty()) title = w->title().toStdString();
      loop.exit();
    }
  });
  poll.start(10);
  // If the page never appears, the loop still ends and the empty title fails the last check.
  QTimer::singleShot(60000, [&] { loop.exit(); });  // a guard only
  EXPECT_EQ(loop.run(app), 0);
  EXPECT_EQ(title, "Comics > p003.png [3/10] - Quillmere");
}

// The adapter's part the text layers need: the renderer itself.
class OffscreenHost final : public RendererHost {
 public:
  // Takes ownership of the renderer; gpu() lends a pointer that is good only while this host
  // lives.
  explicit OffscreenHost(std::unique_ptr<Renderer> r) : r_(std::move(r)) {}
  void set_image(const DecodedImage&) override {}
  void set_single_image(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void retain_images(std::span<const std::uint64_t>) override {}
  bool software() const override { return true; }
  bool device_lost() const override { return false; }
  std::uint32_t max_tile() const override { return r_->max_tile(); }
  Renderer* gpu() override { return r_.get(); }

 private:
  std::unique_ptr<Renderer> r_;
};

// Linear light to an sRGB byte, with the straight segment near black and the power curve above it.
int srgb_byte(double linear) {
  const double e = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return int(std::lround(e * 255));
}

// Inverse of srgb_byte, needed because the panel is blended in linear light. Ground 20 is about
// 0.0070 linear; times 31/255 that is about 0.00085, which comes back as byte 3.
double linear_of(int byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

TEST_F(OverlayGui, CaptionIconAndToastReachTheScreen) {
  ::setenv("QUILLMERE_SOFTWARE_GPU", "1", 1);
  auto made = Renderer::create(RendererTarget::offscreen(320, 160), true);
  ASSERT_TRUE(made) << made.error().message;
  (*made)->resize(320, 160);
  auto host = std::make_shared<OffscreenHost>(std::move(*made));
  Renderer& gpu = *host->gpu();

  set_current_language(0);
  App app(test_init());
  auto window = std::make_shared<FakeWindow>();
  // Matches the offscreen target, since the placements are worked out from the window's size.
  window->size = {320, 160};
  app.window = window;
  app.ui_font = UiFont::load_families("en", {"DejaVu Sans"});
  ASSERT_TRUE(app.ui_font);
  app.renderer = host;
  app.on_scale_factor_changed(1.0);
  // Comes after the font and the renderer are set, because without them only the title would
  // change and no caption bitmap would be made.
  app.set_caption("Comics > p003.png [3/10] - Quillmere");
  const Instant now = real_now();
  app.show_toast("Hello", 1200ms, now);
  // Uploads the toast's panel, which must happen before the frame that places it. The same instant
  // is used throughout, so the toast has not begun to fade.
  app.update_overlay_layers(now);
  ASSERT_EQ(app.text_layer_sizes.size(), 1u);
  EXPECT_EQ(gpu.text_layer_count(), 1u);

  const std::vector<TextPlacement> texts = app.overlay_placements(now);
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_TRUE(gpu.draw_frame({}, {}, app.icon_placement(), app.caption_placement(), texts));
  const auto out = gpu.read_pixels();
  ASSERT_TRUE(out);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &out->pixels[(std::size_t(y) * out->width + x) * 4]; };
  // Largest green value in a rectangle whose right and bottom edges are excluded.
  auto brightest = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    int best = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) best = std::max<int>(best, at(x, y)[1]);
    return best;
  };
  constexpr int BG = 20;
  const auto [w, h] = app.text_layer_sizes[0];
  // Integer form of rounding half the free space upwards: a width of 101 gives 220 / 2 = 110 for
  // 109.5.
  const std::uint32_t left = (320 - w + 1) / 2, top = (160 - h + 1) / 2;
  // Inside the pad: the ground under 0.88 black; outside the panel: the ground.
  EXPECT_NEAR(at(left + 4, top + h / 2)[1], srgb_byte(linear_of(BG) * (1 - 224.0 / 255)), 1);
  EXPECT_NEAR(at(left - 3, top + h / 2)[1], BG, 1);
  EXPECT_GT(brightest(left + 9, top + 9, left + w - 9, top + h - 9), 200);  // the white text
  // The caption from x = 34 in the title band, and the icon in its slot.
  EXPECT_GT(brightest(34, 0, 34 + app.caption_size.first, 32), 150);
  // A patch below the title band and left of the panel must keep the exact ground colour.
  EXPECT_EQ(brightest(0, 40, 30, 60), BG);
  // The scan below covers exactly 16 x 16 pixels from (10, 8), so another icon size must stop the
  // test here. One red or blue byte off the ground is enough to show that the icon was drawn.
  ASSERT_EQ(app.icon_size, (std::pair<std::uint32_t, std::uint32_t>{16, 16}));
  bool changed = false;
  for (std::uint32_t y = 8; y < 24; ++y)
    for (std::uint32_t x = 10; x < 26; ++x) changed |= at(x, y)[0] != BG || at(x, y)[2] != BG;
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace quillmere
