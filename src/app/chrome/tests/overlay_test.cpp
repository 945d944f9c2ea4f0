// Caption, toasts, overlay panels and the info panel's rows, against a fake
// window, a recording renderer and the real UI font.

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/overlay.hpp"
#include "fake_window.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class RecordingRenderer final : public RendererHost {
 public:
  struct Caption {
    std::string label;
    std::uint32_t width = 0, height = 0;
    bool lcd = false;
  };
  std::vector<Caption> captions;
  std::vector<RgbaBitmap> icons;
  std::vector<std::vector<RgbaBitmap>> text_layers;  // one list per call
  bool lcd = false;
  std::uint32_t tile = 16384;

  void set_image(const DecodedImage&) override {}
  void set_single_image(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void retain_images(std::span<const std::uint64_t>) override {}
  bool software() const override { return false; }
  bool device_lost() const override { return false; }
  bool has_caption_lcd() override { return lcd; }
  void set_caption_layer(std::string_view label, RgbaView b, bool is_lcd) override {
    EXPECT_GE(b.pixels.size(), std::size_t(b.width) * b.height * 4);
    captions.push_back({std::string(label), b.width, b.height, is_lcd});
  }
  void set_icon_layer(RgbaView b) override { icons.push_back({{b.pixels.begin(), b.pixels.end()}, b.width, b.height}); }
  void set_text_layers(std::span<const RgbaView> views) override {
    auto& call = text_layers.emplace_back();
    for (const RgbaView& v : views) call.push_back({{v.pixels.begin(), v.pixels.end()}, v.width, v.height});
  }
  std::uint32_t max_tile() const override { return tile; }
};

Book book_of(const std::filesystem::path& location, int pages) {
  Book b;
  b.location = location;
  for (int i = 1; i <= pages; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.png", i);
    b.entries.push_back(name);
  }
  return b;
}

SharedImage image_of(std::uint32_t w, std::uint32_t h, std::optional<SourceInfo> info = std::nullopt) {
  auto img = std::make_shared<DecodedImage>();
  img->width = img->full_width = w;
  img->height = img->full_height = h;
  img->pixels.assign(std::size_t(w) * h * 4, 0);
  img->info = std::move(info);
  return img;
}

const std::uint8_t* px(const RgbaBitmap& b, std::uint32_t x, std::uint32_t y) {
  return &b.pixels[(std::size_t(y) * b.width + x) * 4];
}

std::array<int, 4> rgba(const RgbaBitmap& b, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = px(b, x, y);
  return {p[0], p[1], p[2], p[3]};
}

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
    AppInit init = test_init();
    init.proxy = EventLoopProxy([this](std::unique_ptr<AppEvent> e) { sent.push_back(std::move(*e)); });
    init.spawner = [this](std::function<void()> work) -> std::expected<void, vlib::VLibError> {
      jobs.push_back(std::move(work));
      return {};
    };
    // Time stands still unless a test moves it: what App stamps and compares
    // inside is the test's time, however slow the machine.
    init.clock = AppClock::manual(real_now());
    app = std::make_unique<App>(std::move(init));
    app->window = window;
  }
  // Runs the started workers here and hands their events to the app.
  void run_jobs() {
    for (auto& job : jobs) job();
    jobs.clear();
    FakeLoop loop;
    for (AppEvent& e : sent) app->on_app_event(loop, std::move(e), app->clock.now());
    sent.clear();
  }

  TempDir dir;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
  std::vector<std::function<void()>> jobs;
  std::vector<AppEvent> sent;
  std::unique_ptr<App> app;
};

TEST_F(Overlay, CaptionTable) {
  // No book: the product name alone.
  EXPECT_EQ(app->caption_text(), "Quillmere");

  app->book = book_of("/books/Comics", 10);
  app->current = 2;
  EXPECT_EQ(app->caption_text(), "Quillmere");  // nothing on screen yet
  app->image_size = std::pair{800.0f, 600.0f};
  EXPECT_EQ(app->caption_text(), "Comics > p003.png [3/10] - Quillmere");
  app->book->location = "/books/Comics/";
  EXPECT_EQ(app->caption_text(), "Comics > p003.png [3/10] - Quillmere");
  app->book->location = "/";
  EXPECT_EQ(app->caption_text(), "/ > p003.png [3/10] - Quillmere");

  app->book = book_of("/books/Comics", 20);
  app->dual_mode = DualMode::DualLtr;
  app->current = 4;
  EXPECT_EQ(app->caption_text(), "Comics > p005.png [5-6/20] - Quillmere");

  app->book = book_of("/books/Comics", 10);
  app->dual_mode = DualMode::Single;
  app->current = 3;
  app->request_decode(3, app->fit_target(), false, app->clock.now() - 300ms);
  EXPECT_EQ(app->caption_text(), "p004.png \u2014 Loading [4/10] - Quillmere");
  app->page_loads.answered(3);  // given up on, and asked for again
  app->request_decode(3, app->fit_target(), false, app->clock.now());
  EXPECT_EQ(app->caption_text(), "Comics > p004.png [4/10] - Quillmere");  // not slow yet
  app->failed_page = 3;
  EXPECT_EQ(app->caption_text(), "p004.png \u2014 Cannot open [4/10] - Quillmere");
  app->page_on_screen = 3;  // the failure is not what is shown
  EXPECT_EQ(app->caption_text(), "Comics > p004.png [4/10] - Quillmere");

  // Outside the entry list the name is empty.
  app->page_on_screen.reset();
  app->failed_page = 12;
  app->current = 12;
  app->page_loads.answered(3);
  EXPECT_EQ(app->caption_text(), " \u2014 Cannot open [13/10] - Quillmere");
  EXPECT_EQ(format_caption("a", "b", 1, 2), "a \u2014 b [1/2] - Quillmere");
}

TEST_F(Overlay, SetCaptionSetsTheTitleAndLaysOutOnlyOnChange) {
  app->set_caption("one");
  EXPECT_EQ(window->title, "one");
  EXPECT_EQ(app->caption_size, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));  // no font, no renderer

  app->ui_font = UiFont::load_families("en", {"DejaVu Sans"});
  ASSERT_TRUE(app->ui_font);
  app->renderer = renderer;
  app->set_caption("two");
  ASSERT_EQ(renderer->captions.size(), 1u);
  EXPECT_EQ(renderer->captions[0].label, "caption");
  EXPECT_FALSE(renderer->captions[0].lcd);
  EXPECT_EQ(app->caption_size, (std::pair{renderer->captions[0].width, renderer->captions[0].height}));
  EXPECT_GT(app->caption_size.first, 10u);

  window->title = "changed elsewhere";
  app->set_caption("two");  // the same text: neither title nor bitmap
  EXPECT_EQ(window->title, "changed elsewhere");
  EXPECT_EQ(renderer->captions.size(), 1u);

  // With dual-source blending: per-subpixel coverage.
  renderer->lcd = true;
  app->set_caption("three");
  ASSERT_EQ(renderer->captions.size(), 2u);
  EXPECT_EQ(renderer->captions[1].label, "caption-lcd");
  EXPECT_TRUE(renderer->captions[1].lcd);

  // Without a font the title still follows; the size keeps its value.
  const auto kept = app->caption_size;
  app->ui_font.reset();
  app->set_caption("four");
  EXPECT_EQ(window->title, "four");
  EXPECT_EQ(app->caption_size, kept);
  EXPECT_EQ(renderer->captions.size(), 2u);
}

TEST_F(Overlay, ALongEntryNameGivesACroppedCaptionAndPanel) {
  app->ui_font = UiFont::load_families("en", {"DejaVu Sans"});
  app->renderer = renderer;
  renderer->tile = 4096;
  app->book = book_of("/books/Long", 1);
  app->book->entries[0] = std::string(70000, 'W') + ".png";
  app->image_size = std::pair{10.0f, 10.0f};
  app->set_caption(app->caption_text());
  ASSERT_EQ(renderer->captions.size(), 1u);
  EXPECT_EQ(renderer->captions[0].width, 4096u);
  EXPECT_EQ(app->caption_size.first, 4096u);
  const LayerPlacement p = app->caption_placement();
  EXPECT_TRUE(p.visible);
  EXPECT_LT(p.u_max, 1.0f);

  app->info_panel_shown = true;
  app->update_overlay_layers(app->clock.now());
  ASSERT_EQ(renderer->text_layers.size(), 1u);
  ASSERT_EQ(renderer->text_layers[0].size(), 1u);
  EXPECT_EQ(renderer->text_layers[0][0].width, 4096u);
  EXPECT_EQ(app->text_layer_sizes[0].first, 4096u);
}

TEST_F(Overlay, ScaleFactorChangeLaysOutCaptionAndIcon) {
  app->on_scale_factor_changed(1.25);  // no font and no renderer: nothing at all
  EXPECT_EQ(app->ui_scale, 0.0f);

  app->ui_font = UiFont::load_families("en", {"DejaVu Sans"});
  app->renderer = renderer;
  app->set_caption("Quillmere caption");
  const std::uint32_t h1 = app->caption_size.second;
  window->scale = 1.25;
  app->on_scale_factor_changed(1.25);
  EXPECT_EQ(app->ui_scale, 1.25f);
  ASSERT_EQ(renderer->captions.size(), 2u);
  EXPECT_GT(app->caption_size.second, h1);  // 16.25 px against 13
  ASSERT_EQ(renderer->icons.size(), 1u);
  EXPECT_EQ(app->icon_size, (std::pair<std::uint32_t, std::uint32_t>{20, 20}));
  // Premultiplied: nothing left where the icon is transparent.
  for (std::size_t i = 0; i < renderer->icons[0].pixels.size(); i += 4)
    if (renderer->icons[0].pixels[i + 3] == 0) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(renderer->icons[0].pixels[i + c], 0);
    }

  // Centred in its 32-pixel slot: (5 + 40 - 20) / 2 = 12.5 rounds away to 13.
  const LayerPlacement icon = app->icon_placement();
  EXPECT_TRUE(icon.visible);
  const auto [W, H] = window->size;
  EXPECT_FLOAT_EQ(icon.rect[0], 13.0f / W * 2 - 1);
  EXPECT_FLOAT_EQ(icon.rect[1], 1 - 10.0f / H * 2);
  EXPECT_FLOAT_EQ(icon.rect[2], 33.0f / W * 2 - 1);
  app->chrome.set_alpha(std::size_t(HoverPart::TitleBar), 0);
  EXPECT_FALSE(app->icon_placement().visible);
}

TEST(OverlayText, PremultipliesInLinearLight) {
  RgbaBitmap b{{255, 255, 255, 128, 200, 10, 0, 64, 9, 8, 7, 255, 0, 0, 0, 0}, 4, 1};
  premultiply_linear(b);
  EXPECT_EQ(b.pixels, (std::vector<std::uint8_t>{188, 188, 188, 128, 106, 3, 0, 64, 9, 8, 7, 255, 0, 0, 0, 0}));
}

TEST_F(Overlay, CaptionPlacementCutsAtTheRoom) {
  app->caption_size = {2000, 20};
  LayerPlacement p = app->caption_placement();  // room 1000 - 190 - 34 = 776
  ASSERT_TRUE(p.visible);
  EXPECT_FLOAT_EQ(p.u_max, 776.0f / 2000.0f);
  EXPECT_FLOAT_EQ(p.rect[0], 34.0f / 1000 * 2 - 1);
  EXPECT_FLOAT_EQ(p.rect[2], 810.0f / 1000 * 2 - 1);
  EXPECT_FLOAT_EQ(p.rect[1], 1 - 6.0f / 800 * 2);

  app->caption_size = {300, 20};
  p = app->caption_placement();
  EXPECT_FLOAT_EQ(p.u_max, 1.0f);
  EXPECT_FLOAT_EQ(p.rect[2], 334.0f / 1000 * 2 - 1);

  window->size = {225, 800};  // room exactly 1 pixel
  EXPECT_FALSE(app->caption_placement().visible);
  window->size = {226, 800};
  EXPECT_TRUE(app->caption_placement().visible);
  app->caption_size = {0, 0};
  EXPECT_FALSE(app->caption_placement().visible);
}

TEST_F(Overlay, ToastTimingAndTheInfoPanel) {
  const Instant t0 = app->clock.now();
  app->show_toast("first", 1200ms, t0);
  app->show_toast("hello", 1200ms, t0);  // replaces at once
  EXPECT_EQ(app->chrome.toast()->text, "hello");
  EXPECT_FLOAT_EQ(app->chrome.toast_fade(t0 + 900ms), 1.0f);
  EXPECT_NEAR(app->chrome.toast_fade(t0 + 1050ms), 0.5f, 1e-6);
  EXPECT_EQ(app->chrome.toast_fade(t0 + 1200ms), 0.0f);
  EXPECT_EQ(app->chrome.toast_fade(t0 + 1300ms), 0.0f);

  auto items = app->overlay_items(t0 + 100ms);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].lines, (std::vector<OverlayLine>{{"hello", 16}}));
  EXPECT_EQ(items[0].placement, OverlayPlacement::Centred);
  EXPECT_FALSE(items[0].error_symbol);
  EXPECT_TRUE(app->overlay_items(t0 + 1200ms).empty());

  // The info panel hides the toast; a new one meanwhile is dropped.
  app->book = book_of("/books/Comics", 10);
  app->info_panel_shown = true;
  app->show_toast("dropped", 3000ms, t0 + 200ms);
  EXPECT_EQ(app->chrome.toast()->text, "hello");
  items = app->overlay_items(t0 + 300ms);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].placement, OverlayPlacement::At);
  EXPECT_EQ(items[0].lines.at(0).text, "File name : p001.png");
  app->info_panel_shown = false;
  items = app->overlay_items(t0 + 400ms);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].lines[0].text, "hello");

  // The error overlay stands before the toast.
  app->failed_page = 0;
  items = app->overlay_items(t0 + 400ms);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].error_symbol);
}

TEST_F(Overlay, ErrorOverlayLines) {
  EXPECT_FALSE(app->error_overlay());
  app->book = book_of("/books/Comics", 4);
  app->book->entries[2] = "";
  app->current = 2;
  app->failed_page = 2;
  auto item = app->error_overlay();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->lines, (std::vector<OverlayLine>{{"Cannot open the image", 18}, {"", 12}}));
  EXPECT_TRUE(item->error_symbol);
  EXPECT_EQ(item->placement, OverlayPlacement::Centred);
  app->current = 9;
  app->failed_page = 9;
  item = app->error_overlay();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->lines.size(), 1u);
  app->page_on_screen = 9;
  EXPECT_FALSE(app->error_overlay());
}

TEST_F(Overlay, InfoPanelsStandPerVisiblePage) {
  app->book = book_of("/books/Comics", 20);
  app->info_panel_shown = true;
  app->dual_mode = DualMode::DualRtl;
  app->current = 4;
  auto items = app->overlay_items(app->clock.now());
  ASSERT_EQ(items.size(), 2u);
  // Right to left: the later page's panel at the left.
  EXPECT_EQ(items[0].lines[0].text, "File name : p006.png");
  EXPECT_FLOAT_EQ(items[0].x, 12);
  EXPECT_FLOAT_EQ(items[0].y, 44);
  EXPECT_EQ(items[1].lines[0].text, "File name : p005.png");
  EXPECT_FLOAT_EQ(items[1].x, 512);
  EXPECT_EQ(items[1].lines[0].size, 12);

  app->dual_mode = DualMode::DualLtr;
  window->scale = 1.25;
  items = app->overlay_items(app->clock.now());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].lines[0].text, "File name : p005.png");
  EXPECT_FLOAT_EQ(items[0].x, 15);
  EXPECT_FLOAT_EQ(items[0].y, 55);
  EXPECT_FLOAT_EQ(items[1].x, 515);

  // Beyond the list: one panel for `current`, with an empty name.
  app->dual_mode = DualMode::Single;
  app->current = 25;
  items = app->overlay_items(app->clock.now());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].lines, (std::vector<OverlayLine>{{"File name : ", 12}}));
}

TEST_F(Overlay, PanelsAreRasterisedOnlyWhenTheirTextsChange) {
  const Instant t0 = app->clock.now();
  // No font: no panel is made and none is placed.
  app->renderer = renderer;
  app->show_toast("no font", 4000ms, t0);
  app->update_overlay_layers(t0);
  EXPECT_TRUE(app->text_layer_sizes.empty());
  EXPECT_TRUE(renderer->text_layers.empty());
  EXPECT_TRUE(app->overlay_placements(t0).empty());
  app->renderer.reset();
  app->overlay_cache.reset();

  app->ui_font = UiFont::load_families("en", {"DejaVu Sans"});
  // Without a renderer the panels are made but not kept, so the renderer's
  // first frame still gets them.
  app->show_toast("hello", 4000ms, t0);
  app->update_overlay_layers(t0);
  ASSERT_EQ(app->text_layer_sizes.size(), 1u);
  app->renderer = renderer;
  app->update_overlay_layers(t0);
  ASSERT_EQ(renderer->text_layers.size(), 1u);
  app->update_overlay_layers(t0 + 3800ms);  // fading: same texts, same bitmaps
  EXPECT_EQ(renderer->text_layers.size(), 1u);
  const auto [w, h] = app->text_layer_sizes[0];
  EXPECT_EQ(std::pair(renderer->text_layers[0][0].width, renderer->text_layers[0][0].height), std::pair(w, h));

  // Centred, fading with the toast.
  auto placed = app->overlay_placements(t0 + 3850ms);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_NEAR(placed[0].fade, 0.5f, 1e-4);
  const double x = std::round((1000.0 - w) / 2), y = std::round((800.0 - h) / 2);
  EXPECT_FLOAT_EQ(placed[0].rect[0], float(x / 1000 * 2 - 1));
  EXPECT_FLOAT_EQ(placed[0].rect[3], float(1 - (y + h) / 800 * 2));
  EXPECT_TRUE(app->overlay_placements(t0 + 4000ms).empty());

  // Gone: the renderer is told to drop every panel.
  app->update_overlay_layers(t0 + 4000ms);
  ASSERT_EQ(renderer->text_layers.size(), 2u);
  EXPECT_TRUE(renderer->text_layers[1].empty());
  EXPECT_TRUE(app->text_layer_sizes.empty());

  // A lost device empties the cache: the same panels go to the new renderer.
  app->show_toast("again", 4000ms, t0 + 4000ms);
  app->update_overlay_layers(t0 + 4000ms);
  app->overlay_cache.reset();
  app->update_overlay_layers(t0 + 4000ms);
  EXPECT_EQ(renderer->text_layers.size(), 4u);
}

TEST(OverlayText, PanelPixels) {
  // A 10 x 8 white line in a panel at a point: scale 1 and 1.25.
  const RgbaBitmap white{std::vector<std::uint8_t>(10 * 8 * 4, 255), 10, 8};
  OverlayItem at;
  at.lines = {{"x", 12}};
  at.placement = OverlayPlacement::At;
  RgbaBitmap p = compose_panel(at, std::span(&white, 1), 1.0f, 16384);
  ASSERT_EQ(std::pair(p.width, p.height), std::pair(28u, 37u));  // 10 + 2 x 9; round(18.6) + 18
  EXPECT_EQ(rgba(p, 14, 5), (std::array{0, 0, 0, 224}));           // 0.88 black inside
  EXPECT_EQ(rgba(p, 0, 0), (std::array{0, 0, 0, 0}));              // rounded corner
  EXPECT_EQ(rgba(p, 1, 1), (std::array{0, 0, 0, 31}));             // its edge
  EXPECT_EQ(rgba(p, 9, 15), (std::array{255, 255, 255, 255}));     // line at (9, round(14.5))
  EXPECT_EQ(rgba(p, 8, 15), (std::array{0, 0, 0, 224}));
  EXPECT_EQ(rgba(p, 9, 14), (std::array{0, 0, 0, 224}));
  EXPECT_EQ(rgba(p, 18, 22), (std::array{255, 255, 255, 255}));
  EXPECT_EQ(rgba(p, 19, 22), (std::array{0, 0, 0, 224}));

  p = compose_panel(at, std::span(&white, 1), 1.25f, 16384);
  ASSERT_EQ(std::pair(p.width, p.height), std::pair(33u, 46u));  // pad 11.25
  EXPECT_EQ(rgba(p, 2, 2), (std::array{0, 0, 0, 208}));           // corner radius 7.5
  EXPECT_EQ(rgba(p, 11, 19), (std::array{255, 255, 255, 255}));   // (round(11.25), round(18.75))
  EXPECT_EQ(rgba(p, 10, 19), (std::array{0, 0, 0, 224}));
  EXPECT_EQ(rgba(p, 11, 18), (std::array{0, 0, 0, 224}));

  // Half-covered text pixels go over the ground: 224 x 127 / 255 + 128.
  RgbaBitmap half{std::vector<std::uint8_t>(4 * 4 * 4, 128), 4, 4};
  OverlayItem centred;
  centred.lines = {{"x", 12}};
  p = compose_panel(centred, std::span(&half, 1), 1.0f, 16384);
  ASSERT_EQ(p.width, 22u);
  EXPECT_EQ(rgba(p, 9, 17), (std::array{128, 128, 128, 239}));  // x = (22 - 4) / 2, y = round(7.5 + 9)
  EXPECT_EQ(rgba(p, 9, 16), (std::array{0, 0, 0, 224}));

  // The error symbol: an outline and a slash through the centre.
  OverlayItem error;
  error.lines = {{"a", 18}, {"b", 12}};
  error.error_symbol = true;
  const RgbaBitmap lines[] = {white, white};
  p = compose_panel(error, lines, 1.0f, 16384);
  // 40 + 18 wide; 40 + 12 + 10 + round(27.9) + round(18.6) + 18 high.
  ASSERT_EQ(std::pair(p.width, p.height), std::pair(58u, 127u));
  EXPECT_EQ(rgba(p, 28, 28), (std::array{255, 255, 255, 255}));  // on the slash at the centre (29, 29)
  EXPECT_EQ(rgba(p, 28, 11), (std::array{255, 255, 255, 255}));  // top edge of the outline
  EXPECT_EQ(rgba(p, 28, 20), (std::array{0, 0, 0, 224}));        // inside, away from both
  EXPECT_EQ(rgba(p, 28, 7), (std::array{0, 0, 0, 224}));         // above the outline
  // First line: x = (58 - 10) / 2, y = round((28 - 8) / 2 + 9 + 40 + 12).
  EXPECT_EQ(rgba(p, 24, 71), (std::array{255, 255, 255, 255}));
  EXPECT_EQ(rgba(p, 24, 70), (std::array{0, 0, 0, 224}));
  EXPECT_EQ(rgba(p, 23, 71), (std::array{0, 0, 0, 224}));

  // Wider than a texture may be: cut, keeping the left part.
  const RgbaBitmap wide{std::vector<std::uint8_t>(5000 * 8 * 4, 255), 5000, 8};
  p = compose_panel(at, std::span(&wide, 1), 1.0f, 4096);
  EXPECT_EQ(std::pair(p.width, p.height), std::pair(4096u, 37u));
  EXPECT_EQ(rgba(p, 4095, 15), (std::array{255, 255, 255, 255}));
}

// A decimal-comma locale built at test time from the system's locale sources.
bool use_german_locale(const std::filesystem::path& dir) {
  const std::string cmd =
      "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) return false;
  ::setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(OverlayText, HumanSizesKeepTheDecimalPoint) {
  TempDir dir;
  const bool german = use_german_locale(dir.path());
  if (german) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1,5");  // the locale is in force
  }
  set_current_language(0);
  const std::pair<std::uint64_t, const char*> table[] = {
      {0, "0 B"},           {512, "512 B"},       {1023, "1023 B"},         {1024, "1.0 KB"},
      {1280, "1.2 KB"},     {1331, "1.3 KB"},     {1048575, "1024.0 KB"},   {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},  {3221225472, "3.0 GB"}, {1099511627776, "1.0 TB"}, {5 * 1099511627776ull, "5.0 TB"},
  };
  for (const auto& [bytes, text] : table) EXPECT_EQ(human_size(bytes), text) << bytes;
  EXPECT_EQ(exact_size(1023), "1,023 bytes");
  EXPECT_EQ(exact_size(999), "999 bytes");
  EXPECT_EQ(exact_size(1234567), "1,234,567 bytes");
  EXPECT_EQ(group_digits(18446744073709551615ull), "18,446,744,073,709,551,615");
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  if (!german) GTEST_SKIP() << "no de_DE locale sources (package locales)";
}

TEST_F(Overlay, InfoLinesOfFolderAndArchivePages) {
  EXPECT_TRUE(app->info_lines(0).empty());  // no book

  write_file(dir / "a.jpg", std::string(1572864, 'x'));
  write_file(dir / "scan.tif", "");
  Book b;
  b.location = dir.path();
  b.entries = {"a.jpg", "scan.tif", "gone.png"};
  app->book = b;
  app->settings.info_exif = false;
  const std::uint64_t none[] = {0};
  app->page_loads.store(0, image_of(4000, 3000, SourceInfo{"JPEG", "RGB24", {}, Compression::Lossy}), none);
  app->page_loads.store(1, image_of(3, 2), none);
  app->page_loads.store(2, image_of(5, 5, SourceInfo{"PNG", "RGBA32", {}, Compression::Unknown}), none);

  auto rows = app->info_lines(0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "File name : a.jpg");
  EXPECT_EQ(rows[1], "File size : 1.5 MB (1,572,864 bytes)");
  EXPECT_TRUE(std::regex_match(rows[2], std::regex("Modified : \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d"))) << rows[2];
  EXPECT_EQ(rows[3], "Image : 4000 x 3000 (JPEG, RGB24(Lossy))");
  // The lookup does not count as a use.
  EXPECT_EQ(app->page_loads.cache().lru().back(), 2u);

  // An empty file has no size row; no SourceInfo: the extension in capitals.
  rows = app->info_lines(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], "Image : 3 x 2 (TIF)");
  // A missing file: name and image only.
  EXPECT_EQ(app->info_lines(2), (std::vector<std::string>{"File name : gone.png", "Image : 5 x 5 (PNG, RGBA32)"}));
  // Beyond the book: the name row, empty.
  EXPECT_EQ(app->info_lines(7), (std::vector<std::string>{"File name : "}));
  EXPECT_TRUE(jobs.empty());  // EXIF off: no probe

  // The facts are kept until the caches are emptied.
  write_file(dir / "a.jpg", "small");
  EXPECT_EQ(app->info_lines(0)[1], "File size : 1.5 MB (1,572,864 bytes)");

  // Archive members: the listing's own time text.
  Book archive;
  archive.kind = BookKind::Archive;
  archive.location = dir / "c.zip";
  archive.entries = {"x/01.png", "x/02.png"};
  archive.infos = {PageInfo{"2024-03-05 14:07:09", 512}};
  app->install_book({archive.location}, archive, 0);
  EXPECT_EQ(app->info_lines(0), (std::vector<std::string>{"File name : x/01.png", "File size : 512 B (512 bytes)",
                                                         "Modified : 2024-03-05 14:07:09"}));
  EXPECT_EQ(app->info_lines(1), (std::vector<std::string>{"File name : x/02.png"}));

  // A PDF page has no file facts.
  Book pdf;
  pdf.kind = BookKind::Pdf;
  pdf.location = dir / "a.jpg";
  pdf.entries = {"Page 1"};
  app->install_book({pdf.location}, pdf, 0);
  EXPECT_EQ(app->info_lines(0), (std::vector<std::string>{"File name : Page 1"}));
}

TEST_F(Overlay, ChangingBookNeverShowsTheOldFacts) {
  write_file(dir / "old.png", std::string(2048, 'x'));
  std::filesystem::create_directory(dir / "new");
  write_file(dir / "new" / "new.png", std::string(100, 'x'));
  Book old_book;
  old_book.location = dir.path();
  old_book.entries = {"old.png"};
  app->settings.info_exif = false;
  app->install_book({dir.path()}, old_book, 0);
  app->info_panel_shown = true;
  EXPECT_EQ(app->overlay_items(app->clock.now())[0].lines[1].text, "File size : 2.0 KB (2,048 bytes)");

  Book new_book;
  new_book.location = dir / "new";
  new_book.entries = {"new.png"};
  app->install_book({dir / "new"}, new_book, 0);
  const auto items = app->overlay_items(app->clock.now());
  EXPECT_EQ(items[0].lines[0].text, "File name : new.png");
  EXPECT_EQ(items[0].lines[1].text, "File size : 100 B (100 bytes)");
}

TEST_F(Overlay, ExifRowsArriveFromTheProbe) {
  const auto jpg = dir / "photo.jpg";
  ASSERT_EQ(std::system(("convert -size 8x8 xc:gray " + jpg.string() +
                         " && exiftool -q -overwrite_original -Make=Canon -Model='EOS 5D' -EXIF:Flash#=16 "
                         "-DateTimeOriginal='2024:03:05 14:07:09' " + jpg.string() + " >/dev/null")
                            .c_str()),
            0);
  write_file(dir / "plain.png", "not an image");
  Book b;
  b.location = dir.path();
  b.entries = {"photo.jpg", "plain.png"};
  app->book = b;

  auto rows = app->info_lines(0);
  EXPECT_EQ(rows.size(), 3u);  // name, size, modified: EXIF still coming
  EXPECT_EQ(app->info_lines(0).size(), 3u);
  ASSERT_EQ(jobs.size(), 1u);  // two layouts, one probe
  EXPECT_TRUE(app->info_pending.contains(0));
  (void)app->info_lines(1);
  ASSERT_EQ(jobs.size(), 2u);
  run_jobs();
  EXPECT_TRUE(app->info_pending.empty());

  rows = app->info_lines(0);
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(std::vector(rows.begin() + 3, rows.end()),
            (std::vector<std::string>{"Taken : " + *app->info_cache.at(0)->taken, "Camera : " + *app->info_cache.at(0)->camera,
                                      "Flash : Did not fire"}));
  EXPECT_NE(rows[4].find("Canon"), std::string::npos);
  // No EXIF: no rows, and no second probe.
  EXPECT_EQ(app->info_lines(1).size(), 3u);
  EXPECT_TRUE(jobs.empty());

  // A stale result is dropped and the page stays pending.
  app->info_cache.clear();
  app->info_pending.clear();
  (void)app->info_lines(0);
  ASSERT_EQ(jobs.size(), 1u);
  app->page_loads.new_generation();
  run_jobs();
  EXPECT_FALSE(app->info_cache.contains(0));
  EXPECT_TRUE(app->info_pending.contains(0));
  (void)app->info_lines(0);
  EXPECT_TRUE(jobs.empty());
}

}  // namespace
}  // namespace quillmere
