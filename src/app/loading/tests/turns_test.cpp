// Page turns: what waits for the page on screen, how far ahead pages are
// read, and what a held key shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "app/app.hpp"
#include "app/keys.hpp"
#include "decoder-raster/pixel_buffer.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace turns_test {

using namespace testing_support;
using Pages = std::vector<std::uint64_t>;

// A page's picture says which page it is by its width.
constexpr std::uint32_t WIDTH_BASE = 100;

DecodedImage turns_picture(std::uint64_t index, std::size_t bytes) {
  DecodedImage img;
  img.width = img.full_width = WIDTH_BASE + std::uint32_t(index);
  img.height = img.full_height = std::uint32_t(std::max<std::size_t>(bytes / (4 * img.width), 1));
  img.pixels.assign(std::size_t(img.width) * img.height * 4, 0);
  return img;
}

// Records which page's pixels each drawn frame shows; `up` says whether
// every tile in view has been uploaded.
class TurnRenderer final : public QuietRenderer {
 public:
  bool up = true;
  std::optional<std::uint64_t> showing;
  Pages frames;
  void set_image(const DecodedImage& image) override { showing = image.width - WIDTH_BASE; }
  bool page_in_view_up(std::span<const PageQuad>) override { return up; }
  std::expected<void, FrameError> draw_frame(std::span<const PageQuad> quads, std::span<const Btn>,
                                             const LayerPlacement&, const LayerPlacement&,
                                             std::span<const TextPlacement>) override {
    if (!quads.empty() && showing && (frames.empty() || frames.back() != *showing)) frames.push_back(*showing);
    return {};
  }
};

// The renderer of a held key that keeps no page: a CPU device reads each
// page's rows in place, so its copy may go once it is shown.
class HeldPoolRenderer final : public QuietRenderer {
 public:
  bool cpu = false;
  bool software() const override { return cpu; }
};

class Turns : public ::testing::Test {
 protected:
  void SetUp() override {
    override_config_dir_for_tests(dir.path());
    set_current_language(0);
    make_app(12);
  }
  void make_app(std::uint64_t pages, BookKind kind = BookKind::Folder, PageLoadLimits limits = {}) {
    AppInit init = test_init();
    init.limits = limits;
    // Decodes start and end at once; their answers come when the test says.
    init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    Book b;
    b.kind = kind;
    b.location = kind == BookKind::Archive ? dir.path() / "book.cbz" : dir.path();
    for (std::uint64_t i = 0; i < pages; ++i) b.entries.push_back("p" + std::to_string(i) + ".jpg");
    app->book = b;
    app->opened_paths = {dir.path()};
  }
  void answer(std::uint64_t index, std::size_t bytes = 4096) {
    app->on_app_event(loop,
                      AppEvent::PageDecoded{"p" + std::to_string(index) + ".jpg",
                                            DecodeResult(turns_picture(index, bytes)), app->page_loads.generation(),
                                            index, false},
                      app->clock.now());
  }
  // Pages asked for and not answered, other than those in view.
  Pages asked_around() const {
    Pages out;
    const Pages visible = app->visible_pages();
    for (std::uint64_t p : app->page_loads.loading_pages())
      if (std::find(visible.begin(), visible.end(), p) == visible.end()) out.push_back(p);
    return out;
  }
  void press_held() {
    app->on_keyboard_input(loop, WindowEvent::Keyboard{KEY_PAGE_DOWN, "", true, true, false}, app->clock.now());
  }
  TempDir dir;
  FakeLoop loop;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

// The page's own decode and first paint come before its neighbours' decodes
// on every road a page reaches the screen by; until then a held key waits.
TEST_F(Turns, NeighboursWaitUntilThePageIsOnScreen) {
  enum class Road { Renderer, RendererUploading, NoRenderer, NoWindow };
  struct Case {
    const char* name;
    Road road;
  };
  const Case cases[] = {
      {"a frame of the renderer", Road::Renderer},
      {"a page still going up tile by tile", Road::RendererUploading},
      {"the paint without a renderer", Road::NoRenderer},
      {"no window: no frame to wait for", Road::NoWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_app(12, BookKind::Folder, PageLoadLimits().with_cache(3 * 4096, 64));  // room for the next two only
    auto renderer = std::make_shared<TurnRenderer>();
    if (c.road == Road::Renderer || c.road == Road::RendererUploading) app->renderer = renderer;
    if (c.road == Road::NoWindow) app->window = nullptr;
    renderer->up = c.road != Road::RendererUploading;
    app->current = 4;
    app->show_current(true);
    ASSERT_EQ(app->page_loads.loading_pages(), Pages{4});
    // Without a window the event loop drops answers: the start-up intake
    // takes the first page in directly.
    if (c.road == Road::NoWindow)
      app->on_page_decoded(4, "p4.jpg", DecodeResult(turns_picture(4, 4096)));
    else
      answer(4);
    ASSERT_EQ(app->page_on_screen, 4u);
    if (c.road == Road::NoWindow) {
      EXPECT_EQ(asked_around(), (Pages{3, 5, 6}));
      continue;
    }
    EXPECT_EQ(asked_around(), Pages{}) << "presented is not yet painted";
    EXPECT_TRUE(app->repeat_held(true));
    EXPECT_FALSE(app->repeat_held(false)) << "a press of its own always steps";
    app->redraw();
    if (c.road == Road::RendererUploading) {
      EXPECT_EQ(asked_around(), Pages{}) << "tiles in view still missing";
      EXPECT_TRUE(app->repeat_held(true));
      renderer->up = true;
      app->redraw();
    }
    EXPECT_EQ(asked_around(), (Pages{3, 5, 6}));
    EXPECT_FALSE(app->repeat_held(true));
  }
}

// Once the page is up, the pages ahead are read as far as the budget and the
// decode slots allow, nearest first, and all of them stay cached.
TEST_F(Turns, ReadsAheadAsFarAsTheBudgetAllows) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t page_bytes;
    std::uint32_t slots;
    BookKind kind;
    std::size_t ahead;  // pages after the current one
  };
  // Budgets scaled down 1024 times: 384 "MiB" of 1 KiB.
  const std::uint64_t budget = 384 * MiB / 1024;
  const Case cases[] = {
      {"small pages: the slots bound it", 4900 * 1024 / 1024, 16, BookKind::Folder, 30},
      {"1800 x 2700 pages", 19440 * 1024 / 1024, 16, BookKind::Folder, 9},
      {"12 MP pages", 48 * MiB / 1024, 16, BookKind::Folder, 3},
      {"few cores", 4900, 3, BookKind::Folder, 4},
      {"a huge page: the two next as ever", 200 * MiB / 1024, 16, BookKind::Folder, 2},
      {"inside an archive: forward only", 19440, 16, BookKind::Archive, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_app(60, c.kind, PageLoadLimits().with_cache(budget, 64).with_decode_slots(c.slots));
    app->current = 10;
    app->show_current(true);
    answer(10, c.page_bytes);
    app->redraw();
    Pages want;
    for (std::uint64_t p = 11; p <= 10 + c.ahead; ++p) want.push_back(p);
    if (c.kind == BookKind::Folder) want.push_back(9);
    Pages asked = asked_around();
    std::sort(want.begin(), want.end());
    EXPECT_EQ(asked, want);
    const std::uint64_t page = app->page_loads.cache().bytes();
    EXPECT_LE((c.ahead > 2 ? c.ahead : 0) * page, (budget - page) / 2) << "beyond the next two only within budget";
    // Every page read ahead past the next two is kept: none is evicted to
    // be read again.
    for (std::uint64_t p : asked) answer(p, c.page_bytes);
    if (c.ahead > 2) {
      for (std::uint64_t p : asked) EXPECT_TRUE(app->page_loads.cached(p)) << p;
    }
    EXPECT_LE(app->page_loads.cache().bytes(), budget);
  }
}

// Doubling the pages' size at least halves how far ahead they are read.
TEST_F(Turns, ReadingAheadShrinksWithThePages) {
  const std::uint64_t budget = 400000;
  std::size_t last = SIZE_MAX;
  for (std::size_t bytes = 2000; bytes <= 256000; bytes *= 2) {
    SCOPED_TRACE(bytes);
    make_app(400, BookKind::Folder, PageLoadLimits().with_cache(budget, 1000).with_decode_slots(64));
    app->current = 50;
    app->show_current(true);
    answer(50, bytes);
    app->redraw();
    const Pages asked = asked_around();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), 49u) << "the page behind";
    const std::size_t ahead = asked.size() - 1;
    EXPECT_EQ(asked.back(), 50 + ahead) << "the pages ahead follow one another";
    EXPECT_GE(ahead, 2u);
    const std::uint64_t page = app->page_loads.cache().bytes();
    if (ahead > 2) {
      EXPECT_LE(ahead * page, (budget - page) / 2);
    }
    if (last != SIZE_MAX && last > 4) {
      EXPECT_LE(ahead, (last + 1) / 2 + 1);
    }
    last = ahead;
  }
}

// A full cache gives up every other page before one read ahead, however
// recently used, and of those read ahead the farthest first.
TEST(TurnsCache, PagesReadAheadOutlastEveryOtherPage) {
  auto put = [](ImageCache& cache, std::uint64_t i, const Pages& ahead) {
    DecodedImage img;
    img.width = img.height = img.full_width = img.full_height = 32;
    img.pixels.assign(4096, 0);
    cache.insert(i, std::make_shared<const DecodedImage>(std::move(img)), Pages{1}, ahead);
  };
  ImageCache cache(4 * 4096, 64);
  const Pages ahead{10, 11, 12};
  for (std::uint64_t i : {12u, 11u, 10u, 1u, 2u}) put(cache, i, ahead);
  EXPECT_FALSE(cache.contains(2)) << "the page behind goes, though the pages ahead are older";
  for (std::uint64_t i : {1u, 10u, 11u, 12u}) EXPECT_TRUE(cache.contains(i)) << i;

  ImageCache only_ahead(3 * 4096, 64);
  for (std::uint64_t i : {10u, 11u, 1u, 12u}) put(only_ahead, i, ahead);
  EXPECT_TRUE(only_ahead.contains(10));
  EXPECT_TRUE(only_ahead.contains(11));
  EXPECT_FALSE(only_ahead.contains(12)) << "the farthest ahead is needed last";
}

// A held key, its repeats faster than anything, among answers and frames in
// any order: every page is drawn in turn, none skipped, and a frame never
// shows the pixels of a page other than the one the viewer has on screen.
TEST_F(Turns, AHeldKeyShowsEveryPageInTurnAndNothingStale) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    make_app(30, seed % 2 ? BookKind::Folder : BookKind::Archive, PageLoadLimits().with_decode_slots(seed % 4 + 3));
    auto renderer = std::make_shared<TurnRenderer>();
    app->renderer = renderer;
    std::mt19937 rng(seed);
    app->show_current(true);
    for (int step = 0; step < 600 && app->current + 1 < 30; ++step) {
      switch (rng() % 4) {
        case 0:
        case 1:
          press_held();
          break;
        case 2: {
          const Pages coming = app->page_loads.loading_pages();
          if (!coming.empty()) answer(coming[rng() % coming.size()]);
          break;
        }
        default:
          app->redraw();
          if (renderer->showing) {
            EXPECT_EQ(renderer->showing, app->page_on_screen);
          }
          break;
      }
    }
    ASSERT_FALSE(renderer->frames.empty());
    for (std::size_t i = 0; i < renderer->frames.size(); ++i) ASSERT_EQ(renderer->frames[i], i) << "frame " << i;
    EXPECT_LE(app->current, renderer->frames.back() + 1) << "never more than one page past what was seen";
  }
}

// A new page on screen is drawn without waiting out the toolkit's pacing, on
// every road a turn reaches it by; what only changes on the page on screen
// (the loading mark, a fade) keeps the pacing.
TEST_F(Turns, ANewPageOnScreenIsDrawnAtOnce) {
  enum class Road { CachedAhead, DecodedAfterTheTurn, HeldKey };
  struct Case {
    const char* name;
    Road road;
  };
  const Case cases[] = {
      {"a turn onto a page read ahead", Road::CachedAhead},
      {"a turn whose page is decoded after it", Road::DecodedAfterTheTurn},
      {"a held key onto a page read ahead", Road::HeldKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_app(12);
    auto renderer = std::make_shared<TurnRenderer>();
    app->renderer = renderer;
    app->show_current(true);
    answer(0);
    app->redraw();
    ASSERT_EQ(app->page_on_screen, 0u);
    if (c.road != Road::DecodedAfterTheTurn) {
      ASSERT_FALSE(app->page_loads.loading_pages().empty());
      answer(1);
    }
    const int at_once = window->redraws_at_once;
    if (c.road == Road::HeldKey) press_held();
    else app->on_keyboard_input(loop, WindowEvent::Keyboard{KEY_PAGE_DOWN, "", true, false, false}, app->clock.now());
    if (c.road == Road::DecodedAfterTheTurn) {
      ASSERT_NE(app->page_on_screen, 1u);
      const int before_answer = window->redraws_at_once;
      answer(1);
      EXPECT_EQ(window->redraws_at_once, before_answer + 1) << "the decode's answer puts it up";
    }
    ASSERT_EQ(app->page_on_screen, 1u);
    EXPECT_GE(window->redraws_at_once, at_once + 1);
    app->redraw();
    EXPECT_EQ(renderer->frames.back(), 1u);
    // The page stays: later steps of the same page wait for the pacing.
    const int settled = window->redraws_at_once;
    for (int step = 1; step <= 40; ++step)
      app->on_idle(loop, app->clock.now() + std::chrono::milliseconds(100 * step));
    EXPECT_EQ(window->redraws_at_once, settled);
  }
}


// A held key at steady state: the decodes it starts (the next pages read
// ahead, as many at once as the slots allow, answered in any order with
// the turns and frames) write blocks earlier pages gave back, so the kernel
// clears no fresh memory turn after turn: over 60 turns no more blocks are
// mapped than decodes ever ran at once beside the idle ones (a burst larger
// than any before maps its block once). The pages and the idle blocks stay
// within the budget throughout. Budgets and pages are the viewer's scaled
// down 16 times (the budget holds a whole number of pages and a fraction of
// one), on each road a page leaves by: evicted from the cache, or let go
// once on screen (a CPU device reads it in place).
TEST_F(Turns, AHeldKeyDecodesIntoBlocksEarlierPagesGaveBack) {
  constexpr std::uint64_t BUDGET = IMAGE_CACHE_BUDGET / 16;
  struct Case {
    const char* name;
    BookKind kind;
    std::uint32_t slots;
    std::size_t page_bytes;
    bool software;
  };
  const Case cases[] = {
      {"1800 x 2700 pages in a folder, 2 cores", BookKind::Folder, 3, 1800 * 2700 * 4 / 16, false},
      {"1800 x 2700 pages in an archive, 2 cores", BookKind::Archive, 3, 1800 * 2700 * 4 / 16, false},
      {"12 MP pages in an archive, 16 cores", BookKind::Archive, 16, 4000 * 3000 * 4 / 16, false},
      {"1800 x 2700 pages let go on a CPU device", BookKind::Folder, 3, 1800 * 2700 * 4 / 16, true},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      make_app(130, c.kind, PageLoadLimits().with_cache(BUDGET, 64).with_decode_slots(c.slots));
      pixel_memory::release_idle();
      auto renderer = std::make_shared<HeldPoolRenderer>();
      renderer->cpu = c.software;
      app->renderer = renderer;
      app->single_copy_min_bytes = pixel_memory::POOL_MIN_BYTES;
      // A decode takes its buffer when it starts (one a slot); one given up
      // on gives it back.
      std::map<std::uint64_t, DecodedImage> running;
      auto start_asked = [&] {
        const Pages asked = app->page_loads.loading_pages();
        std::erase_if(running,
                      [&](const auto& r) { return std::find(asked.begin(), asked.end(), r.first) == asked.end(); });
        for (std::uint64_t p : asked)
          if (!running.contains(p) && running.size() < c.slots) running.emplace(p, turns_picture(p, c.page_bytes));
      };
      std::mt19937 rng(seed);
      app->show_current(true);
      std::optional<std::size_t> mapped_at_steady;
      std::size_t ready = 0;
      for (int step = 0; step < 8000 && app->current < 120; ++step) {
        if (app->current >= 60 && !mapped_at_steady) {
          mapped_at_steady = pixel_memory::blocks_mapped();
          ready = app->page_loads.cache().ready_blocks(c.page_bytes,
                                                       app->prefetch_pages(app->current, app->book->page_count()).size());
        }
        switch (rng() % 3) {
          case 0:
            press_held();
            break;
          case 1:
            if (!running.empty()) {
              auto it = std::next(running.begin(), std::ptrdiff_t(rng() % running.size()));
              const std::uint64_t p = it->first;
              DecodedImage img = std::move(it->second);
              running.erase(it);
              app->on_app_event(loop,
                                AppEvent::PageDecoded{"p" + std::to_string(p) + ".jpg", DecodeResult(std::move(img)),
                                                      app->page_loads.generation(), p, false},
                                app->clock.now());
            }
            break;
          default:
            app->redraw();
            break;
        }
        start_asked();
        ASSERT_LE(app->page_loads.cache().bytes() + pixel_memory::idle_bytes(), BUDGET) << "step " << step;
      }
      ASSERT_EQ(app->current, 120u) << "the key went through the book";
      ASSERT_TRUE(mapped_at_steady);
      EXPECT_GT(ready, 1u);
      EXPECT_LE(pixel_memory::blocks_mapped() - *mapped_at_steady, ready) << "fresh blocks in turns 60 to 120";
      running.clear();
    }
  }
}

}  // namespace turns_test
}  // namespace quillmere
