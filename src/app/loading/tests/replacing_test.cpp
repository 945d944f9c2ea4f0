// A later decode of the page on screen takes its place without undoing what
// the user did to the view, whichever form it replaces.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/first_image.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace replacing_test {

using namespace testing_support;

// A renderer that takes every upload and draws every frame.
using TakingRenderer = QuietRenderer;

DecodedImage page_of(std::uint32_t w, std::uint32_t h, std::uint32_t fw, std::uint32_t fh) {
  DecodedImage img;
  img.pixels.assign(std::size_t(w) * h * 4, 90);
  img.width = w;
  img.height = h;
  img.full_width = fw;
  img.full_height = fh;
  return img;
}

// The forms a page is first shown in, each followed by its decode.
enum class Road { ReducedRead, Preview, CoveringPreview, GrowingRows };

struct Replacing {
  std::unique_ptr<App> app;
  std::optional<FirstImageSender> sender;
  std::shared_ptr<GrowingImage> growing;
  std::vector<std::uint8_t> rows;
  std::vector<std::function<void()>> jobs;
  std::uint32_t fw = 4000, fh = 3000;

  explicit Replacing(Road road) {
    set_current_language(0);
    AppInit init = test_init();
    init.spawner = [this](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
      jobs.push_back(std::move(job));  // held: the test answers for the workers
      return {};
    };
    app = std::make_unique<App>(std::move(init));
    app->window = std::make_shared<FakeWindow>();
    // Original size: the page overflows the window, so it can be scrolled.
    app->settings.start_fit = StartFit::Original;
    Book b;
    b.entries = {"a.jpg", "b.jpg"};
    app->book = b;
    auto [tx, rx] = first_image_channel();
    app->page_loads.begin_first_image(std::move(rx), 0, app->clock.now());
    sender.emplace(std::move(tx));
    switch (road) {
      case Road::ReducedRead:
        sender->send({FirstImageMessage::Decoded{"a.jpg", DecodeResult(page_of(1000, 750, fw, fh)), 0, 0}});
        break;
      case Road::Preview:  // an EXIF thumbnail
        sender->send({FirstImageMessage::Preview{page_of(160, 120, fw, fh), 0, 0}});
        break;
      case Road::CoveringPreview:  // a coarse decode covering the window
        sender->send({FirstImageMessage::Preview{page_of(1000, 750, fw, fh), 0, 0}});
        break;
      case Road::GrowingRows:
        fw = fh = 4096;
        growing = std::make_shared<GrowingImage>();
        sender->send({FirstImageMessage::Growing{growing, 0, 0}});
        app->on_first_image_ready();
        rows.assign(std::size_t(fw) * fh * 4, 90);
        growing->start(rows.data(), fw, fh);
        growing->rows_done(fh / 4);
        break;
    }
    app->on_first_image_ready();
  }
  ~Replacing() { app->proxy.close(); }

  // The page's decode, read at `read` of its full width.
  void decode(float read) {
    const auto w = std::uint32_t(float(fw) * read), h = std::uint32_t(float(fh) * read);
    if (growing) {
      growing->rows_done(fh);
      growing->end(true);
    }
    if (app->page_loads.first_image_open()) {
      sender->send({FirstImageMessage::Decoded{"a.jpg", DecodeResult(page_of(w, h, fw, fh)), 0, 0}});
      app->on_first_image_ready();
    } else {
      app->on_page_decoded(0, "a.jpg", DecodeResult(page_of(w, h, fw, fh)));
    }
  }
};

const char* road_name(Road r) {
  switch (r) {
    case Road::ReducedRead: return "a reduced read";
    case Road::Preview: return "a thumbnail preview";
    case Road::CoveringPreview: return "a covering preview";
    case Road::GrowingRows: return "the rows so far";
  }
  return "?";
}

// Whatever form of the page is on screen (a reduced read, a preview, the rows
// decoded so far) and whatever the user did to it (a quarter turn, a zoom, a
// fit, a scroll), with or without the renderer up, the decode that replaces
// it keeps the fit, the turn, the pan and the page's size on screen; a view
// closer than what the decode holds asks for a sharper read.
TEST(ReplacingThePageOnScreen, KeepsTheViewTheUserSet) {
  struct Act {
    const char* what;
    std::function<void(App&)> act;
  };
  const Act acts[] = {
      {"a turn", [](App& a) { a.rotate(); }},
      // Twice the full picture's size, whatever the form on screen.
      {"a zoom", [](App& a) { a.zoom_to(2.0f / a.decoded_scale, 300, 200); }},
      {"a fit", [](App& a) { a.set_fit_mode(FitMode::Window); }},
      {"a scroll", [](App& a) { a.scroll_by(0, -700); }},
  };
  for (const Road road : {Road::ReducedRead, Road::Preview, Road::CoveringPreview, Road::GrowingRows})
    for (const Act& act : acts)
      for (const bool renderer : {false, true})
        for (const float read : {1.0f, 0.5f}) {
          // A reduced read is replaced by the sharper read it asked for.
          if (road == Road::ReducedRead && read != 1.0f) continue;
          SCOPED_TRACE(std::string(road_name(road)) + ", " + act.what +
                       (renderer ? ", renderer up" : ", before the renderer") + ", read at " + std::to_string(read));
          Replacing r(road);
          App& app = *r.app;
          ASSERT_TRUE(app.image_size) << "nothing on screen";
          ASSERT_FALSE(app.page_on_screen && road != Road::ReducedRead);
          FakeLoop loop;
          if (renderer)
            app.on_app_event(loop, AppEvent::RendererReady{std::shared_ptr<RendererHost>(std::make_shared<TakingRenderer>())},
                             app.clock.now());
          const float before = app.display_scale() * app.decoded_scale;
          act.act(app);
          const ViewGeometry::Kept set = app.view.keep();
          const float on_screen = app.display_scale() * app.decoded_scale;  // per pixel of the full page
          const bool moved = set.rotation != 0 || on_screen != before || set.pan != std::pair<float, float>(0, 0) ||
                             set.fit_mode != FitMode::Original;
          ASSERT_TRUE(moved) << "the act changed nothing";

          r.decode(read);
          ASSERT_EQ(app.page_on_screen, 0u);
          EXPECT_FALSE(app.preview_shown);
          EXPECT_FLOAT_EQ(app.decoded_scale, read);
          EXPECT_EQ(app.view.fit_mode(), set.fit_mode);
          EXPECT_EQ(app.view.rotation(), set.rotation);
          EXPECT_NEAR(app.display_scale() * app.decoded_scale, on_screen, 1e-4f) << "the page's size on screen";
          EXPECT_NEAR(app.view.pan().first, set.pan.first, 0.5f);
          EXPECT_NEAR(app.view.pan().second, set.pan.second, 0.5f);
          // Past one screen pixel per decoded pixel the half read is read again.
          EXPECT_EQ(app.page_loads.refit_pending(0), read < 1 && on_screen > read);
        }
}

// A turn to another page before the decode comes is no replacement: that
// page opens at its own start, and so does one of a book opened meanwhile.
TEST(ReplacingThePageOnScreen, AnotherPageOpensAtItsStart) {
  Replacing r(Road::Preview);
  App& app = *r.app;
  app.rotate();
  app.zoom_to(2.0f / app.decoded_scale, 300, 200);
  ASSERT_EQ(app.view.rotation(), 1);
  app.go_to(1);
  ASSERT_EQ(app.current, 1u);
  app.on_page_decoded(1, "b.jpg", DecodeResult(page_of(2000, 1500, 2000, 1500)));
  ASSERT_EQ(app.page_on_screen, 1u);
  EXPECT_EQ(app.view.rotation(), 0);
  EXPECT_EQ(app.view.fit_mode(), FitMode::Original);
  EXPECT_FLOAT_EQ(app.display_scale(), 1.0f);
  EXPECT_FALSE(app.provisional_page);
}

}  // namespace replacing_test
}  // namespace quillmere
