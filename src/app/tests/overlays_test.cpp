// The caption's wording, the toast's timing and the panels' pixels.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "fake_window.hpp"
#include "overlay-ui/ui_font.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

SharedImage page(std::uint32_t w = 10, std::uint32_t h = 10) {
  DecodedImage img;
  img.width = img.full_width = w;
  img.height = img.full_height = h;
  img.pixels.assign(std::size_t(w) * h * 4, 255);
  return std::make_shared<const DecodedImage>(std::move(img));
}

class Caption : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    AppInit init = test_init();
    init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
  }
  void book(std::size_t pages) {
    Book b;
    b.location = "/x/Comics";
    for (std::size_t i = 1; i <= pages; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%03zu.png", i);
      b.entries.push_back(name);
    }
    app->book = b;
  }
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(Caption, NamesTheBookPagePositionAndProduct) {
  EXPECT_EQ(app->caption_text(), "Quillmere");
  book(10);
  app->current = 2;
  app->image_size = std::make_pair(10.0f, 10.0f);
  EXPECT_EQ(app->caption_text(), "Comics > p003.png [3/10] - Quillmere");
  app->current = 3;
  app->failed_page = 3;
  EXPECT_EQ(app->caption_text(), "p004.png \u2014 Cannot open [4/10] - Quillmere");
  app->failed_page.reset();
  app->in_flight[3] = Clock::now() - 300ms;
  EXPECT_EQ(app->caption_text(), "p004.png \u2014 Loading [4/10] - Quillmere");
  app->in_flight.clear();

  book(20);
  app->dual_mode = DualMode::DualLtr;
  app->current = 4;
  EXPECT_EQ(app->caption_text(), "Comics > p005.png [5-6/20] - Quillmere");

  app->set_caption("one");
  window->title.clear();
  app->set_caption("one");
  EXPECT_EQ(window->title, "") << "the same caption is not set again";
}

TEST_F(Caption, ToastFadesOverItsLastThreeTenthsAndHidesBehindTheInfoPanel) {
  const Instant t0 = Clock::now();
  app->show_toast("hello", 1200ms, t0);
  EXPECT_FLOAT_EQ(app->toast_fade(t0 + 900ms), 1);
  EXPECT_NEAR(app->toast_fade(t0 + 1050ms), 0.5f, 1e-4);
  EXPECT_FLOAT_EQ(app->toast_fade(t0 + 1200ms), 0);
  ASSERT_EQ(app->overlay_items(t0 + 100ms).size(), 1u);
  EXPECT_EQ(app->overlay_items(t0 + 100ms)[0].lines[0].text, "hello");
  app->info_panel_shown = true;
  app->show_toast("dropped", 1200ms, t0);
  EXPECT_EQ(app->toast->text, "hello");
  book(3);
  auto items = app->overlay_items(t0 + 100ms);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].centred) << "the info panel stands in place of the toast";
  app->info_panel_shown = false;
  EXPECT_EQ(app->overlay_items(t0 + 100ms)[0].lines[0].text, "hello") << "back once the panel closes";
  FakeLoop loop;
  app->on_idle(loop, t0 + 1300ms);
  EXPECT_FALSE(app->toast);
}

TEST_F(Caption, ErrorOverlayForAPageThatCannotOpen) {
  book(3);
  app->current = 1;
  app->failed_page = 1;
  auto item = app->error_overlay();
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->error_symbol);
  ASSERT_EQ(item->lines.size(), 2u);
  EXPECT_EQ(item->lines[0].text, std::string(tr("fail.cantOpenImage")));
  EXPECT_EQ(item->lines[1].text, "p002.png");
  app->current = 7;
  app->failed_page = 7;
  ASSERT_EQ(app->error_overlay()->lines.size(), 1u) << "beyond the list: one line";
}

TEST(Panels, BackgroundCornersAndPadding) {
  auto font = UiFont::load("en");
  if (!font) GTEST_SKIP() << "no UI font";
  OverlayItem empty;
  const RgbaBitmap a = rasterise_panel(*font, empty, 1);
  EXPECT_EQ(a.width, 18u);  // 2 × pad of 9
  EXPECT_EQ(a.height, 18u);
  auto alpha = [](const RgbaBitmap& b, std::uint32_t x, std::uint32_t y) { return b.pixels[(y * b.width + x) * 4 + 3]; };
  EXPECT_EQ(alpha(a, 9, 9), 224);  // round(0.88 × 255) in the middle
  EXPECT_EQ(alpha(a, 0, 0), 0);    // outside the rounded corner
  EXPECT_EQ(a.pixels[(9 * a.width + 9) * 4], 0) << "black";
  const RgbaBitmap b = rasterise_panel(*font, empty, 1.25f);
  EXPECT_EQ(b.width, 23u);  // ceil(2 × 11.25)
  OverlayItem err;
  err.error_symbol = true;
  err.lines.push_back({"x", 12});
  const RgbaBitmap e = rasterise_panel(*font, err, 1);
  const std::uint32_t cx = e.width / 2, top = 9 + 3;  // on the symbol's outline, 17 above its centre
  EXPECT_GT(e.pixels[(top * e.width + cx) * 4], 200) << "white outline";
  EXPECT_GE(e.height, std::uint32_t(9 + 40 + 12 + 19 + 9));
}

TEST(Panels, CropKeepsTheLeftPart) {
  RgbaBitmap b;
  b.width = 5;
  b.height = 2;
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 4; ++k) b.pixels.push_back(std::uint8_t(i));
  const RgbaBitmap c = crop_width(b, 3);
  EXPECT_EQ(c.width, 3u);
  EXPECT_EQ(c.pixels[0], 0);
  EXPECT_EQ(c.pixels[3 * 4], 5) << "second row starts with its own first pixel";
  EXPECT_EQ(crop_width(b, 16).width, 5u);
}

TEST(Panels, IconIsPremultipliedInLinearLight) {
  RgbaBitmap icon{{255, 255, 255, 128, 255, 0, 0, 255}, 2, 1};
  premultiply_linear(icon);
  EXPECT_EQ(icon.pixels[0], 188);  // sRGB of 0.502 linear
  EXPECT_EQ(icon.pixels[3], 128);
  EXPECT_EQ(icon.pixels[4], 255) << "opaque pixels stay";
}

}  // namespace
}  // namespace quillmere
