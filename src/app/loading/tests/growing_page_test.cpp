// The first page on screen while it decodes: painted once the rows in view
// are done, handed to the renderer, and ended as decoded or as failed.

#include <functional>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/first_image.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// Records what the app asks of the growing upload; a frame is drawn only
// once the page in view is up.
class GrowingRenderer final : public QuietRenderer {
 public:
  std::vector<bool> growing;  // each set_growing_image: given an image (or null)
  int pages = 0, frames = 0;
  bool in_view_up = false;
  void set_page_image(const SharedImage&, bool) override { ++pages; }
  void set_growing_image(const std::shared_ptr<GrowingImage>& image) override { growing.push_back(image != nullptr); }
  bool page_in_view_up(std::span<const PageQuad>) override { return in_view_up; }
  std::expected<void, FrameError> draw_frame(std::span<const PageQuad>, std::span<const Btn>, const LayerPlacement&,
                                             const LayerPlacement&, std::span<const TextPlacement>) override {
    ++frames;
    return {};
  }
};

class GrowingPage : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    app = std::make_unique<App>(test_init());
    app->window = window;
    app->settings.start_fit = StartFit::Original;
    Book b;
    b.entries = {"a.jpg", "b.jpg"};
    app->book = b;
    auto [tx, rx] = first_image_channel();
    app->page_loads.begin_first_image(std::move(rx), 0, app->clock.now());
    sender.emplace(std::move(tx));
  }
  std::optional<FirstImageSender> sender;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

// A growing page is painted without the renderer once the rows in view are
// done, goes to the renderer when it comes, and ends: decoded, its paint
// stays until the renderer has the view up; failed, nothing of it stays and
// the page fails as any page does. Pages too small to be worth it, and those
// over a preview, go the ordinary way; any page the toolkit painted holds
// the renderer's frames until its view is up.
TEST_F(GrowingPage, ShownWhileItDecodesThenEndedAsTheDecodeEnds) {
  struct Case {
    const char* what;
    std::uint32_t w, h;
    bool preview;
    bool decoded;
    bool shown;
  };
  const Case cases[] = {
      {"decoded", 4096, 4096, false, true, true},
      {"failed", 4096, 4096, false, false, true},
      {"small", 2048, 2048, false, true, false},
      {"over a preview", 4096, 4096, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window = std::make_shared<FakeWindow>();
    SetUp();
    std::vector<std::uint8_t> pixels(std::size_t(c.w) * c.h * 4, 200);
    auto growing = std::make_shared<GrowingImage>();
    if (c.preview) {
      DecodedImage thumb;
      thumb.pixels.assign(std::size_t(160) * 160 * 4, 0);
      thumb.width = thumb.height = 160;
      thumb.full_width = c.w;
      thumb.full_height = c.h;
      sender->send({FirstImageMessage::Preview{std::move(thumb), 0, 0}});
    }
    sender->send({FirstImageMessage::Growing{growing, 0, 0}});
    app->on_first_image_ready();
    EXPECT_FALSE(app->growing_shown);  // not started yet
    growing->start(pixels.data(), c.w, c.h);
    app->on_first_image_ready();  // the decode's wake
    EXPECT_EQ(app->growing_shown, c.shown);
    if (c.shown) {
      EXPECT_EQ(app->image_size, (std::pair<float, float>(float(c.w), float(c.h))));
    }

    // Painted once the rows in view (the top 800, and the one below) are done.
    app->redraw();
    EXPECT_FALSE(window->painted_page);
    growing->rows_done(801);
    app->redraw();
    EXPECT_EQ(window->painted_page, c.shown);
    EXPECT_EQ(app->fallback_page_shown, c.shown);

    auto gpu = std::make_shared<GrowingRenderer>();
    FakeLoop loop;
    app->on_app_event(loop, AppEvent::RendererReady{std::shared_ptr<RendererHost>(gpu)}, app->clock.now());
    EXPECT_EQ(gpu->growing, std::vector<bool>(c.shown ? 1 : 0, true));
    const int frames = gpu->frames;
    if (c.shown) {  // held: the paint stays
      EXPECT_EQ(frames, 0);
    }

    growing->rows_done(c.decoded ? c.h : 900);
    growing->end(c.decoded);
    if (c.shown) {  // its rows can no longer be read, and stay until the result comes
      app->redraw();
      EXPECT_TRUE(window->painted_page);
      EXPECT_EQ(gpu->frames, frames);
    }
    DecodeResult result = std::unexpected(std::string("bad"));
    if (c.decoded) {
      DecodedImage page;
      page.pixels = pixels_of(pixels);
      page.width = page.full_width = c.w;
      page.height = page.full_height = c.h;
      result = std::move(page);
    }
    sender->send({FirstImageMessage::Decoded{"a.jpg", std::move(result), 0, 0}});
    app->on_first_image_ready();
    EXPECT_FALSE(app->growing_page);
    EXPECT_FALSE(app->growing_shown);
    if (!c.decoded) {
      EXPECT_EQ(gpu->growing, (std::vector<bool>{true, false}));
      EXPECT_FALSE(app->image_size);
      EXPECT_FALSE(app->page_on_screen);
      EXPECT_EQ(app->failed_page, 0u);
      EXPECT_FALSE(app->fallback_page_shown);
      continue;
    }
    EXPECT_EQ(app->page_on_screen, 0u);
    EXPECT_GE(gpu->pages, 1);
    app->redraw();
    // Held while the view is not up, whether the rows or the decoded page were painted.
    EXPECT_EQ(gpu->frames, frames);
    EXPECT_TRUE(window->painted_page);
    gpu->in_view_up = true;
    app->redraw();
    EXPECT_GT(gpu->frames, frames);
    EXPECT_FALSE(app->fallback_page_shown);
  }
}

// Beside a renderer still short of the page in view, the toolkit paints a
// page it can show (at original size, however large) and its frames wait;
// one it cannot (zoomed to many windows' worth) is left to the renderer,
// the screen untouched: grey would cover what the renderer shows.
TEST_F(GrowingPage, BesideTheRendererOnlyAPageIsPainted) {
  struct Case {
    const char* what;
    float zoom;  // 1: original size
    bool painted;
  };
  for (const Case& c : {Case{"original size", 1, true}, Case{"zoomed", 1.5f, false}}) {
    SCOPED_TRACE(c.what);
    window = std::make_shared<FakeWindow>();
    SetUp();
    auto gpu = std::make_shared<GrowingRenderer>();
    app->renderer = gpu;
    DecodedImage page;
    page.pixels.assign(std::size_t(6000) * 4000 * 4, 90);
    page.width = page.full_width = 6000;
    page.height = page.full_height = 4000;
    SharedImage shared = std::make_shared<const DecodedImage>(std::move(page));
    app->set_picture(shared, *shared);
    const FitMode fit = c.zoom == 1 ? FitMode::Original : FitMode::Custom;
    app->view.restore({fit, c.zoom, app->view.rotation(), app->view.pan()});
    app->redraw();
    EXPECT_EQ(window->fallback_paints, c.painted ? 1 : 0);
    EXPECT_EQ(window->painted_page, c.painted);
    EXPECT_EQ(gpu->frames, c.painted ? 0 : 1);
    gpu->in_view_up = true;
    app->redraw();
    EXPECT_EQ(gpu->frames, c.painted ? 1 : 2);
    EXPECT_FALSE(app->fallback_page_shown);
  }
}

// What the user does to the view while the page grows (a turn, a zoom, a
// fit, a scroll; with or without the renderer up) stays when the decode
// takes the rows' place, whether it was read at full size or at half.
TEST_F(GrowingPage, TheViewSetOnTheRowsStaysOnTheirDecode) {
  const std::uint32_t side = 4096;
  struct Case {
    const char* what;
    std::function<void(App&)> act;
  };
  const Case acts[] = {
      {"a turn", [](App& a) { a.rotate(); }},
      {"a zoom", [](App& a) { a.zoom_to(0.5f, 100, 100); }},
      {"a fit", [](App& a) { a.set_fit_mode(FitMode::Window); }},
      {"a scroll", [](App& a) { a.scroll_by(0, -700); }},
  };
  for (const Case& act : acts)
    for (const bool renderer : {false, true})
      for (const std::uint32_t read : {side, side / 2}) {
        SCOPED_TRACE(std::string(act.what) + (renderer ? ", renderer up" : ", before the renderer") + ", read at " +
                     std::to_string(read));
        window = std::make_shared<FakeWindow>();
        SetUp();
        std::vector<std::uint8_t> pixels(std::size_t(side) * side * 4, 120);
        auto growing = std::make_shared<GrowingImage>();
        sender->send({FirstImageMessage::Growing{growing, 0, 0}});
        app->on_first_image_ready();
        growing->start(pixels.data(), side, side);
        app->on_first_image_ready();
        ASSERT_TRUE(app->growing_shown);
        growing->rows_done(801);
        app->redraw();
        auto gpu = std::make_shared<GrowingRenderer>();
        FakeLoop loop;
        if (renderer)
          app->on_app_event(loop, AppEvent::RendererReady{std::shared_ptr<RendererHost>(gpu)}, app->clock.now());
        const float scale_before = app->display_scale();
        act.act(*app);
        const ViewGeometry::Kept set = app->view.keep();
        const float scale = app->display_scale();
        const bool moved = set.rotation != 0 || scale != scale_before || set.pan != std::pair<float, float>(0, 0) ||
                           set.fit_mode != FitMode::Original;
        ASSERT_TRUE(moved) << "the act changed nothing";
        growing->rows_done(side);
        growing->end(true);
        DecodedImage page;
        page.pixels.assign(std::size_t(read) * read * 4, 120);
        page.width = page.height = read;
        page.full_width = page.full_height = side;
        sender->send({FirstImageMessage::Decoded{"a.jpg", DecodeResult(std::move(page)), 0, 0}});
        app->on_first_image_ready();
        ASSERT_EQ(app->page_on_screen, 0u);
        EXPECT_EQ(app->view.fit_mode(), set.fit_mode);
        EXPECT_EQ(app->view.rotation(), set.rotation);
        EXPECT_NEAR(app->display_scale() * app->decoded_scale, scale, 1e-4f) << "the page's size on screen";
        EXPECT_NEAR(app->view.pan().first, set.pan.first, 0.5f);
        EXPECT_NEAR(app->view.pan().second, set.pan.second, 0.5f);
        app->proxy.close();
      }
}

// The worker hands the growing page over before its decode, for a page
// decoded at full size in a single view: it then holds the decoded page's rows.
TEST(GrowingPageWorker, HandsTheRowsOverBeforeTheDecodedPage) {
  TempDir dir;
  const auto file = dir.path() / "p.jpg";
  ASSERT_TRUE(run("convert -size 300x200 gradient:red-blue " + quoted(file)));
  for (const bool still_only : {false, true}) {
    SCOPED_TRACE(still_only);
    int wakes = 0;
    EventLoopProxy proxy([&](std::unique_ptr<AppEvent>) { ++wakes; });
    auto [tx, rx] = first_image_channel();
    first_image_worker(
        FirstImageJob{std::move(tx), proxy, "p.jpg", file, FileSource{file}, 1, 0, DecodeTarget::full(), still_only});
    std::vector<FirstImageMessage> messages;
    while (auto m = rx.try_recv()) messages.push_back(std::move(*m));
    ASSERT_EQ(messages.size(), still_only ? 1u : 2u);
    const auto& decoded = std::get<FirstImageMessage::Decoded>(messages.back().value);
    ASSERT_TRUE(decoded.result);
    if (still_only) {
      EXPECT_EQ(wakes, 1);
      continue;
    }
    const auto& growing = *std::get<FirstImageMessage::Growing>(messages.front().value).image;
    EXPECT_TRUE(growing.whole());
    EXPECT_EQ(growing.pixels(), decoded.result->pixels.data());
    EXPECT_EQ(wakes, 3);  // started, ended, decoded
  }
}

// A growing page the toolkit can paint (at original size) holds the
// renderer's start until its rows are painted or the bound runs out, so the
// driver's loading takes no cores from them; one only the renderer can draw
// starts it at once. The work after the first frame waits either way.
TEST(GrowingPageFirstFrame, TheRendererWaitsForAPaintableGrowingPage) {
  struct Case {
    const char* what;
    bool needs_renderer;
  };
  for (const Case c : {Case{"paintable", false}, Case{"scaled", true}}) {
    SCOPED_TRACE(c.what);
    FirstFrame ff;
    const auto now = real_now();
    ff.window_shown(now, true);
    FirstFrame::Seen seen;
    seen.now = now;
    seen.page_coming = true;
    seen.page_growing = true;
    seen.growing_needs_renderer = c.needs_renderer;
    seen.painted = true;  // the grey, before the rows in view are done
    FirstFrame::Steps steps = ff.decide(seen);
    EXPECT_EQ(steps.start_renderer, c.needs_renderer);
    EXPECT_FALSE(steps.start_later_work);
    if (!c.needs_renderer) {
      EXPECT_EQ(steps.wake, now + RENDERER_WAIT_LIMIT);
      seen.page_painted = true;  // the rows in view
      steps = ff.decide(seen);
      EXPECT_TRUE(steps.start_renderer);
      EXPECT_FALSE(steps.start_later_work);
    }
    seen.page_growing = false;
    seen.renderer = true;
    steps = ff.decide(seen);
    EXPECT_TRUE(steps.start_later_work);
  }
}

}  // namespace
}  // namespace quillmere
