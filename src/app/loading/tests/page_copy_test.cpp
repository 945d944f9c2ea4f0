// A large still page on a CPU device keeps one copy of its pixels, the
// renderer's: the decoded copy goes once the page is handed over, and each
// later need of the pixels reads the page again, equal to the first read.
// Real files (made by convert), real decode threads and a Qt event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/load_page.hpp"
#include "app/spread_composer.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

QCoreApplication& page_copy_qt() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

std::vector<std::uint8_t> bytes_of(const DecodedImage& image) {
  return std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end());
}

// Holds what it is given, as the renderer holds a page while its tiles go up.
class CopyRenderer final : public RendererHost {
 public:
  explicit CopyRenderer(bool cpu) : cpu_(cpu) {}
  std::vector<SharedImage> pages;  // every page image given, in order
  void set_image(const DecodedImage&) override {}
  void set_page_image(const SharedImage& image, bool) override { pages.push_back(image); }
  void set_single_image(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void retain_images(std::span<const std::uint64_t>) override {}
  bool software() const override { return cpu_; }
  bool device_lost() const override { return false; }

 private:
  bool cpu_;
};

class PageCopy : public ::testing::Test {
 public:
  void SetUp() override {
    if (!run("command -v convert")) GTEST_SKIP() << "convert missing";
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
    page_copy_qt();
    fs::create_directories(dir / "book");
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(run("convert -seed " + std::to_string(i + 3) + " -size 96x64 plasma:fractal " +
                      quoted(dir / "book" / ("p" + std::to_string(i) + ".png"))));
  }
  void TearDown() override {
    if (app) app->proxy.close();
    set_spread_composers({}, {});
  }
  // `cache_bytes`: the cache's budget, and the book shown as `fit` says.
  void start(bool cpu, std::uint64_t min_bytes, std::optional<std::uint64_t> cache_bytes = std::nullopt,
             StartFit fit = StartFit::Original) {
    Settings settings;
    if (cache_bytes) settings.start_fit = fit;
    AppInit init = test_init(settings);
    if (cache_bytes) init.limits = PageLoadLimits().with_cache(*cache_bytes, IMAGE_CACHE_PAGES);
    QObject* ctx = &context;
    init.proxy = EventLoopProxy([ctx, this](std::unique_ptr<AppEvent> e) {
      std::shared_ptr<AppEvent> shared(std::move(e));
      QMetaObject::invokeMethod(
          ctx, [this, shared] { app->on_app_event(loop, std::move(*shared), app->clock.now()); }, Qt::QueuedConnection);
    });
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    gpu = std::make_shared<CopyRenderer>(cpu);
    app->renderer = gpu;
    app->single_copy_min_bytes = min_bytes;
    app->open_paths({dir / "book"});
    app->settle_book_opening();
    ASSERT_TRUE(app->book);
    ASSERT_TRUE(pump_until([&] { return app->page_on_screen == 0u && !gpu->pages.empty(); }));
    first = bytes_of(*gpu->pages.back());
  }
  bool pump_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > 20000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  // Lets the last decodes answer before the App goes.
  void finish() {
    pump_until([&] { return !app->page_loads.loading_any(); });
    app->proxy.close();
    QCoreApplication::processEvents();
  }
  // The page on screen and its cache entry hold no pixels; the renderer's is the one copy.
  bool one_copy(std::uint64_t index) const {
    const DecodedImage* kept = app->page_loads.peek(index);
    return app->image && pixels_released(**app->image) && kept && pixels_released(*kept) &&
           !app->page_loads.share(index) && kept->width == 96 && kept->height == 64 &&
           gpu->pages.back().use_count() == 1;
  }
  TempDir dir;
  QObject context;
  FakeLoop loop;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<CopyRenderer> gpu;
  std::unique_ptr<App> app;
  std::vector<std::uint8_t> first;  // page 0 as first read
};

// Only a large still page on a CPU device lets its decoded copy go.
TEST_F(PageCopy, TheDecodedCopyGoesOnlyBesideHostTextures) {
  struct Case {
    const char* what;
    bool cpu;
    std::uint64_t min_bytes;
    bool released;
  };
  const Case cases[] = {
      {"CPU device, large page", true, 0, true},
      {"GPU device", false, 0, false},
      {"CPU device, small page", true, 96 * 64 * 4 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.cpu, c.min_bytes);
    EXPECT_EQ(one_copy(0), c.released);
    EXPECT_EQ(app->page_loads.share(0).has_value(), !c.released);
    ASSERT_TRUE(app->image);
    EXPECT_EQ((*app->image)->full_width, 96u);  // what the viewer says of the page stays
    finish();
  }
}

// Each later need of the pixels reads the page again: a new renderer, the
// page shown again after another, and a spread of it with its neighbour;
// each gets the pixels first read, and the page goes back to one copy.
TEST_F(PageCopy, EachLaterNeedReadsThePageAgain) {
  struct Road {
    const char* what;
    std::function<void(PageCopy&)> ask;
    std::function<bool(PageCopy&)> done;
    std::function<std::vector<std::uint8_t>(PageCopy&)> want;
  };
  auto page_0_again = [](PageCopy& t) {
    return t.app->page_on_screen == 0u && t.gpu->pages.size() >= 2 && !t.app->page_loads.loading_any();
  };
  const Road roads[] = {
      {"a new renderer",
       [](PageCopy& t) {
         t.gpu = std::make_shared<CopyRenderer>(true);
         t.app->on_app_event(t.loop, AppEvent::RendererReady{std::shared_ptr<RendererHost>(t.gpu)}, t.app->clock.now());
       },
       [](PageCopy& t) { return t.app->page_on_screen == 0u && !t.gpu->pages.empty(); },
       [](PageCopy& t) { return t.first; }},
      {"paging back",
       [](PageCopy& t) {
         t.app->go_to(1);
         ASSERT_TRUE(t.pump_until([&] { return t.app->page_on_screen == 1u; }));
         t.app->go_to(0);
       },
       page_0_again, [](PageCopy& t) { return t.first; }},
      {"two pages",
       [](PageCopy& t) { t.app->set_dual_mode(DualMode::DualLtr); },
       [](PageCopy& t) {
         return t.app->page_on_screen == 0u && t.gpu->pages.size() >= 2 && t.gpu->pages.back()->width > 96;
       },
       [](PageCopy& t) {
         // The spread made from the first read and a fresh read of its neighbour.
         DecodedImage left;
         left.pixels = pixels_of(t.first);
         left.width = left.full_width = 96;
         left.height = left.full_height = 64;
         const auto right = load_page(FileSource{t.dir / "book" / "p1.png"}, "p1.png", true, DecodeTarget::full());
         if (!right) return std::vector<std::uint8_t>{};
         auto spread = compose_pages(left, *right, t.app->spread_half_aspect, t.app->spread_gutter_ratio);
         return spread ? bytes_of(*spread) : std::vector<std::uint8_t>{};
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    start(true, 0);
    ASSERT_TRUE(one_copy(0));
    road.ask(*this);
    ASSERT_TRUE(pump_until([&] { return road.done(*this); }));
    const std::vector<std::uint8_t> want = road.want(*this);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(bytes_of(*gpu->pages.back()) == want);
    if (app->dual_mode == DualMode::Single) {
      EXPECT_TRUE(one_copy(0));
    }
    finish();
  }
}

// A page larger than the cache keeps beside the page in view is not read
// ahead (it would sit as a second copy beside the page on screen, then be
// evicted as it came and read again at the next turn): neither a neighbour of the page on screen
// nor that page once turned away from. Turned to, each shows its own
// pixels, and the renderer's is again the one copy.
TEST_F(PageCopy, APageLargerThanTheCacheIsNotReadAhead) {
  const std::uint64_t page_bytes = 96 * 64 * 4;
  struct Case {
    const char* what;
    std::uint64_t cache_bytes;
    bool cpu;  // the page on screen gives its copy to the renderer, and holds no room
    bool read_ahead;
    StartFit fit = StartFit::Original;  // in a window a PNG is decoded whole all the same
  };
  const Case cases[] = {
      {"pages larger than the cache", page_bytes - 1, true, false},
      {"pages larger than the room the page in view leaves", page_bytes + page_bytes / 2, false, false},
      {"pages the cache keeps", 16 * page_bytes, true, true},
      {"pages larger than the cache, in a window", page_bytes - 1, true, false, StartFit::Window},
      {"pages the cache keeps, in a window", 16 * page_bytes, true, true, StartFit::Window},
  };
  auto fresh = [&](int i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    auto page = load_page(FileSource{dir / "book" / name}, name, true, DecodeTarget::full());
    return page ? bytes_of(*page) : std::vector<std::uint8_t>{};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.cpu, 0, c.cache_bytes, c.fit);
    ASSERT_EQ(app->fit_target().is_fit(), c.fit == StartFit::Window);
    app->note_page_painted();  // the frame's word: neighbours are read ahead now
    // The neighbour's answer (a decode, or declined by its header).
    ASSERT_TRUE(pump_until([&] {
      return !app->page_loads.loading_any() && (app->page_loads.was_declined(1) || app->page_loads.share(1));
    }));
    EXPECT_EQ(app->page_loads.share(1).has_value(), c.read_ahead);
    EXPECT_EQ(app->page_loads.was_declined(1), !c.read_ahead);
    if (!c.read_ahead) {
      EXPECT_EQ(app->page_loads.peek(1), nullptr);
    }
    // Away from page 0 and back: each page its own pixels, one copy on a CPU device.
    for (const int to : {1, 0}) {
      const std::size_t shown = gpu->pages.size();
      app->go_to(std::uint64_t(to));
      ASSERT_TRUE(pump_until([&] {
        return app->page_on_screen == std::uint64_t(to) && gpu->pages.size() > shown &&
               !app->page_loads.loading_any();
      }));
      EXPECT_TRUE(bytes_of(*gpu->pages.back()) == fresh(to));
      const int away = 1 - to;
      if (!c.read_ahead) {
        if (c.cpu) {
          EXPECT_TRUE(one_copy(std::uint64_t(to)));
        }
        EXPECT_FALSE(app->page_loads.share(std::uint64_t(away)).has_value())
            << "the page turned away from was read ahead again";
      }
    }
    finish();
  }
}

// Every page the strip places in the window is in view: none is declined
// as too large to keep or evicted for another page in view, so each shows
// and none is decoded again while the strip stands still; the page below
// the window that the cache cannot keep beside them is declined, not
// decoded and evicted at every frame.
TEST_F(PageCopy, EveryPageInTheStripIsInView) {
  const std::uint64_t page_bytes = 96 * 64 * 4;
  struct Case {
    const char* what;
    std::uint64_t cache_bytes;
  };
  const Case cases[] = {
      {"each page larger than the cache", page_bytes - 1},
      {"two pages larger than the cache", page_bytes + page_bytes / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(true, 0, c.cache_bytes);
    app->note_page_painted();
    app->set_webtoon(true);
    // At the window's width a page is 667 pixels high: two fill the window.
    std::vector<std::uint64_t> shown;
    auto strip_settled = [&] {
      shown.clear();
      for (const StripSlot& slot : app->strip_layout()) shown.push_back(slot.page);
      return shown == std::vector<std::uint64_t>{0, 1} && app->page_loads.cached(0) && app->page_loads.cached(1) &&
             !app->page_loads.loading_any();
    };
    ASSERT_TRUE(pump_until(strip_settled)) << "pages in the window: " << shown.size();
    EXPECT_TRUE(app->page_loads.was_declined(2));
    // Frames of a strip standing still ask for nothing more.
    for (int frame = 0; frame < 5; ++frame) {
      ASSERT_TRUE(strip_settled());
      QCoreApplication::processEvents();
    }
    finish();
  }
}

}  // namespace
}  // namespace quillmere
