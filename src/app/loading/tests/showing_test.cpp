#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/imgcache.hpp"
#include "app/spread_composer.hpp"
#include "base/log.hpp"
#include "fake_window.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

SharedImage showing_image_of(std::size_t bytes, std::uint32_t w = 0, std::uint32_t h = 0) {
  auto img = std::make_shared<DecodedImage>();
  img->pixels.assign(bytes, 0);
  img->width = w ? w : 1;
  img->height = h ? h : 1;
  img->full_width = img->width;
  img->full_height = img->height;
  return img;
}

TEST(ImageCacheTest, EvictsLeastRecentlyUsedOutsideTheProtectedPages) {
  ImageCache cache;
  const std::uint64_t none[] = {0};
  for (std::uint64_t i = 0; i < 64; ++i) cache.insert(i, showing_image_of(10), none);
  ASSERT_TRUE(cache.get(1));  // 1 is used again, 2 is now the oldest besides 0
  cache.insert(64, showing_image_of(10), none);
  EXPECT_EQ(cache.len(), 64u);
  EXPECT_TRUE(cache.contains(0));
  EXPECT_TRUE(cache.contains(1));
  EXPECT_FALSE(cache.contains(2));

  // The same index twice counts once, with the newer image's bytes.
  ImageCache small(1000, 64);
  small.insert(3, showing_image_of(100), none);
  small.insert(3, showing_image_of(300), none);
  EXPECT_EQ(small.len(), 1u);
  EXPECT_EQ(small.bytes(), 300u);
}

// The viewer's own cache counts the pixel pool's idle blocks in its budget
// and, once full, keeps one block of a page's size ready for the next decode.
TEST(ImageCacheTest, ACountedCacheKeepsABlockReadyWithinItsBudget) {
  pixel_memory::release_idle();
  const std::size_t page = std::size_t(1024) * 1024 * 4;
  const std::uint64_t none[] = {99};
  ImageCache plain(page * 5 + page / 2, 64);
  for (std::uint64_t i = 0; i < 5; ++i) plain.insert(i, showing_image_of(page, 1024, 1024), none);
  EXPECT_EQ(plain.len(), 5u);  // within its budget: nothing goes
  plain.clear();
  pixel_memory::release_idle();

  ImageCache counted(page * 5 + page / 2, 64, ImageCache::PixelPool::Counted);
  const std::uint8_t* oldest = nullptr;
  for (std::uint64_t i = 0; i < 5; ++i) {
    SharedImage img = showing_image_of(page, 1024, 1024);
    if (i == 0) oldest = img->pixels.data();
    counted.insert(i, std::move(img), none);
  }
  // A sixth page would not fit: the oldest gave its block back already.
  EXPECT_EQ(counted.len(), 4u);
  EXPECT_FALSE(counted.contains(0));
  EXPECT_EQ(pixel_memory::idle_blocks(), 1u);
  EXPECT_LE(counted.bytes() + pixel_memory::idle_bytes(), counted.budget_bytes());
  SharedImage next = showing_image_of(page, 1024, 1024);
  EXPECT_EQ(next->pixels.data(), oldest) << "the next decode reuses the block";
  EXPECT_EQ(pixel_memory::idle_blocks(), 0u);
  counted.insert(5, std::move(next), none);
  EXPECT_EQ(counted.len(), 4u);
  EXPECT_TRUE(counted.contains(5));
  EXPECT_EQ(pixel_memory::idle_blocks(), 1u);

  // Idle blocks the budget has no room for go before any page does, and the
  // page just stored is never the one that makes room.
  ImageCache tight(page + page / 2, 64, ImageCache::PixelPool::Counted);
  tight.insert(0, showing_image_of(page, 1024, 1024), none);
  EXPECT_TRUE(tight.contains(0));
  EXPECT_EQ(pixel_memory::idle_blocks(), 0u);
}

TEST(ImageCacheTest, APageLargerThanTheBudgetStaysAlone) {
  log::CaptureSink capture;
  ImageCache cache(384 * 1024, 64);  // scaled: 384 "MiB" of 1 KiB
  const std::uint64_t current[] = {7};
  for (std::uint64_t i = 0; i < 5; ++i) cache.insert(i, showing_image_of(1024), current);
  cache.insert(7, showing_image_of(500 * 1024), current);
  EXPECT_EQ(cache.len(), 1u);
  EXPECT_TRUE(cache.contains(7));
  EXPECT_TRUE(capture.contains("Quillmere::imgcache", {"보고 있는 이미지 한 장이 캐시 예산보다 큽니다", "budget=393216"}));

  // An animation counts every frame.
  DecodedImage anim = *showing_image_of(4096);
  anim.animation = Animation{};
  for (int i = 0; i < 9; ++i) anim.animation->frames.push_back({PixelBuffer(4096), {}});
  EXPECT_EQ(ImageCache::entry_bytes(anim), 40960u);
}

class ShowingRenderer final : public RendererHost {
 public:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> set_images;
  std::vector<std::vector<std::uint8_t>> frames;  // animation frames, as shown
  int releases = 0;
  void set_image(const DecodedImage& image) override { set_images.emplace_back(image.width, image.height); }
  void set_single_image(std::span<const std::uint8_t> pixels, std::uint32_t, std::uint32_t) override {
    frames.emplace_back(pixels.begin(), pixels.end());
  }
  void retain_images(std::span<const std::uint64_t> keys) override {
    if (keys.empty()) ++releases;
  }
  bool software() const override { return false; }
  bool device_lost() const override { return false; }
};

class Showing : public ::testing::Test {
 protected:
  void SetUp() override { make_app(); }
  // A test that needs other limits makes the App again with them.
  void make_app(PageLoadLimits limits = {}) {
    set_current_language(0);
    AppInit init = test_init();
    init.limits = limits;
    init.spawner = [this](std::function<void()>) -> std::expected<void, vlib::VLibError> {
      ++started;
      return {};
    };
    // Time stands still unless a test moves it: what App stamps and compares
    // inside is the test's time, however slow the machine.
    init.clock = AppClock::manual(real_now());
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    app->renderer = renderer;
    Book b;
    b.location = "/b";
    for (int i = 1; i <= 6; ++i) b.entries.push_back(std::to_string(i) + ".png");
    app->book = b;
  }
  void TearDown() override { set_spread_composers({}, {}); }
  void cache(std::uint64_t i, std::uint32_t w = 10, std::uint32_t h = 20) {
    const std::uint64_t keep[] = {i};
    app->page_loads.store(i, showing_image_of(std::size_t(w) * h * 4, w, h), keep);
  }
  // What the compose worker would send for the spread at `start`.
  void compose_now(std::uint64_t start) {
    ASSERT_EQ(app->page_loads.composing(), start);
    const bool rtl = app->dual_mode == DualMode::DualRtl;
    auto a = app->page_loads.share(start), b = app->page_loads.share(start + 1);
    ASSERT_TRUE(a && b);
    std::optional<SharedImage> image;
    if (auto c = compose_pages(rtl ? **b : **a, rtl ? **a : **b, app->spread_half_aspect, app->spread_gutter_ratio))
      image = std::make_shared<const DecodedImage>(std::move(*c));
    FakeLoop loop;
    app->on_app_event(loop,
                      AppEvent::SpreadComposed{app->page_loads.generation(), start, std::move(image), app->dual_mode},
                      app->clock.now());
  }
  std::vector<std::uint64_t> requested() const {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i : app->page_loads.loading_pages()) out.push_back(i);
    return out;
  }
  int started = 0;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<ShowingRenderer> renderer = std::make_shared<ShowingRenderer>();
  std::unique_ptr<App> app;
};

TEST_F(Showing, RequestsAreMadeOncePerPage) {
  app->request_decode(2, DecodeTarget::full(), false, app->clock.now());
  app->request_decode(2, DecodeTarget::full(), true, app->clock.now());
  EXPECT_EQ(started, 1);
  cache(3);
  app->request_decode(3, DecodeTarget::full(), false, app->clock.now());
  EXPECT_EQ(started, 1);
  app->request_decode(3, DecodeTarget::full(), true, app->clock.now());  // forced on a cached page
  EXPECT_EQ(started, 2);
  app->request_decode(6, DecodeTarget::full(), false, app->clock.now());
  EXPECT_EQ(started, 2);

  EXPECT_FALSE(app->decode_request(0, DecodeTarget::full())->still_only);
  app->dual_mode = DualMode::DualLtr;
  EXPECT_TRUE(app->decode_request(0, DecodeTarget::full())->still_only);
  app->dual_mode = DualMode::Single;
  app->webtoon = true;
  EXPECT_TRUE(app->decode_request(0, DecodeTarget::full())->still_only);
}

TEST_F(Showing, MissingPagesAreAskedForAndTheStripIsLeftAlone) {
  app->webtoon = true;
  app->show_current(true);
  EXPECT_EQ(started, 0);
  app->webtoon = false;

  app->dual_mode = DualMode::DualLtr;
  app->current = 2;
  cache(2);
  app->show_current(false);  // the slider: cached pages only
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(renderer->set_images.empty());
  app->show_current(true);
  EXPECT_EQ(requested(), std::vector<std::uint64_t>{3});
}

TEST_F(Showing, SpreadsReadInTheirDirection) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // (left width, right width)
  std::optional<bool> left_slot;
  set_spread_composers(
      [&](const DecodedImage& l, const DecodedImage& r, float, float) -> std::optional<DecodedImage> {
        order.emplace_back(l.width, r.width);
        return *showing_image_of(16, 2, 2);
      },
      [&](const DecodedImage&, bool left, float, float) -> std::optional<DecodedImage> {
        left_slot = left;
        return *showing_image_of(16, 2, 2);
      });
  cache(2, 10);
  cache(3, 30);
  app->current = 2;
  app->dual_mode = DualMode::DualRtl;
  app->show_current(true);
  // Never composed on the UI thread: the worker's answer shows it.
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(app->page_on_screen);
  compose_now(2);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order.front(), std::make_pair(30u, 10u));  // page 2 of the spread on the left
  ASSERT_TRUE(app->image);
  EXPECT_EQ((*app->image)->width, 30u);
  EXPECT_EQ(app->page_on_screen, 2u);
  EXPECT_EQ(renderer->set_images.back(), std::make_pair(2u, 2u));

  // A lone last page in DualLtr sits in the left slot.
  Book five = *app->book;
  five.entries.pop_back();
  app->book = five;
  app->dual_mode = DualMode::DualLtr;
  app->current = 4;
  cache(4);
  app->show_current(true);
  EXPECT_EQ(left_slot, true);

  // The cover alone is a plain page.
  left_slot.reset();
  app->cover_alone = true;
  app->current = 0;
  cache(0);
  app->show_current(true);
  EXPECT_FALSE(left_slot);
  EXPECT_EQ(app->page_on_screen, 0u);

  // Smart pairing knows a lone wide page and shows it plainly.
  app->cover_alone = false;
  app->spread_starts = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 1, 3, 4});
  app->page_sizes[1] = {40, 20};
  cache(1, 40, 20);
  app->current = 1;
  app->show_current(true);
  compose_now(1);
  EXPECT_FALSE(left_slot);
  EXPECT_EQ(app->page_on_screen, 1u);
}

TEST_F(Showing, PageErrorsAreReportedOnceAndKeepAShownPicture) {
  log::CaptureSink capture;
  app->show_page_error(1, "broken");
  app->show_page_error(1, "broken");
  int warnings = 0;
  for (const auto& r : capture.records())
    if (r.text.find("이미지 로드 실패") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(renderer->releases, 1);

  cache(2);
  app->current = 2;
  app->show_current(true);
  ASSERT_TRUE(app->image);
  app->show_page_error(2, "late");
  EXPECT_TRUE(app->image);
  EXPECT_EQ(app->failed_page, 2u);
  EXPECT_EQ(renderer->releases, 1);
}

TEST_F(Showing, PrefetchLooksAheadAndBehindWhereItCan) {
  app->prefetch(2, 6);
  EXPECT_EQ(requested(), (std::vector<std::uint64_t>{1, 3, 4}));  // two ahead, one behind
  app->page_loads.new_generation();
  app->prefetch(5, 6);
  EXPECT_EQ(requested(), std::vector<std::uint64_t>{4});
  app->page_loads.new_generation();
  app->prefetch(0, 6);
  EXPECT_EQ(requested(), (std::vector<std::uint64_t>{1, 2}));
  app->page_loads.new_generation();

  app->dual_mode = DualMode::DualLtr;
  app->prefetch(2, 6);
  EXPECT_EQ(requested(), (std::vector<std::uint64_t>{0, 1, 4, 5}));
  app->page_loads.new_generation();

  // Inside an archive only forward.
  Book archive;
  archive.kind = BookKind::Archive;
  archive.location = "/a.cbz";
  archive.entries = {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"};
  app->book = archive;
  app->prefetch(2, 6);
  EXPECT_EQ(requested(), (std::vector<std::uint64_t>{4, 5}));
}

TEST_F(Showing, PagesInViewStayCachedPastTheBudget) {
  make_app(PageLoadLimits().with_cache(384 * 1024, 64));  // scaled budget
  app->dual_mode = DualMode::DualLtr;
  app->current = 2;
  app->show_current(true);
  ASSERT_EQ(started, 2);
  // Two pages of 250 "MiB" each.
  app->on_page_decoded(2, "3.png", DecodeResult(*showing_image_of(250 * 1024, 256, 250)));
  app->on_page_decoded(3, "4.png", DecodeResult(*showing_image_of(250 * 1024, 256, 250)));
  compose_now(2);
  EXPECT_TRUE(app->page_loads.cached(2));
  EXPECT_TRUE(app->page_loads.cached(3));
  EXPECT_EQ(app->page_on_screen, 2u);
  // Only prefetches start; neither page of the spread is asked for again.
  EXPECT_FALSE(app->page_loads.loading(2));
  EXPECT_FALSE(app->page_loads.loading(3));
}

// An animation keeps each frame as the rectangle it changes: the player
// shows every frame whole, each laid over the one before, and starts again
// from the first frame after the last.
TEST_F(Showing, AnimationFramesAreShownWholeAndLoop) {
  auto img = std::make_shared<DecodedImage>(*showing_image_of(2 * 2 * 4, 2, 2));
  img->animation = Animation{};
  img->animation->first_delay = std::chrono::milliseconds(100);
  const std::uint8_t one[] = {1, 1, 1, 255}, two[] = {2, 2, 2, 255, 3, 3, 3, 255};
  img->animation->frames.push_back({PixelBuffer(std::begin(one), std::end(one)), 1, 0, 1, 1, std::chrono::milliseconds(100)});
  img->animation->frames.push_back({PixelBuffer(std::begin(two), std::end(two)), 0, 1, 2, 1, std::chrono::milliseconds(100)});
  const std::uint64_t keep[] = {0};
  app->page_loads.store(0, img, keep);
  app->current = 0;
  app->show_current(true);
  FakeLoop loop;
  for (int step = 1; step <= 5; ++step) app->on_idle(loop, app->clock.now() + std::chrono::seconds(step));
  using F = std::vector<std::uint8_t>;
  const F first(16, 0);
  const F second = {0, 0, 0, 0, 1, 1, 1, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  const F third = {0, 0, 0, 0, 1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255};
  EXPECT_EQ(renderer->frames, (std::vector<F>{second, third, first, second, third}));
}

TEST_F(Showing, SlowLoadingIsNoticedAfterTwoTenths) {
  const Instant t0 = app->clock.now();
  app->request_decode(0, DecodeTarget::full(), false, t0);
  EXPECT_FALSE(app->is_loading_slow(t0 + std::chrono::milliseconds(199)));
  EXPECT_TRUE(app->is_loading_slow(t0 + std::chrono::milliseconds(200)));
}

// A slow page is said once: once the title bar's fade has settled, the idle
// steps that follow while it is still coming draw nothing more (each redraw
// would bring another idle step: the loop would spin until the page came).
TEST_F(Showing, ASlowPageIsShownAsLoadingOnce) {
  using std::chrono::milliseconds;
  FakeLoop loop;
  const Instant t0 = app->clock.now();
  const auto quiet_steps = [&](Instant from) {
    const int before = window->redraws;
    for (int step = 0; step < 50; ++step) app->on_idle(loop, from + milliseconds(step));
    return window->redraws - before;
  };
  app->current = 0;
  app->request_decode(0, DecodeTarget::full(), false, t0);
  app->on_idle(loop, t0);
  int before = window->redraws;
  app->on_idle(loop, t0 + milliseconds(200));
  EXPECT_GT(window->redraws, before);
  app->on_idle(loop, t0 + milliseconds(3000));  // the fade ends
  EXPECT_EQ(quiet_steps(t0 + milliseconds(3001)), 0);
  // Another page that becomes slow is said again.
  app->current = 1;
  app->request_decode(1, DecodeTarget::full(), false, t0 + milliseconds(4000));
  before = window->redraws;
  app->on_idle(loop, t0 + milliseconds(4200));
  EXPECT_GT(window->redraws, before);
  app->on_idle(loop, t0 + milliseconds(7000));
  EXPECT_EQ(quiet_steps(t0 + milliseconds(7001)), 0);
}

TEST_F(Showing, LatePagesGiveWayAfterFifteenSeconds) {
  FakeLoop loop;
  const Instant t0 = app->clock.now();
  app->dual_mode = DualMode::DualLtr;
  app->current = 2;
  cache(2);
  app->request_decode(3, DecodeTarget::full(), false, t0);
  // The wake-ups are the slow mark and the time-out.
  EXPECT_EQ(app->on_idle(loop, t0), t0 + std::chrono::milliseconds(200));
  EXPECT_EQ(app->on_idle(loop, t0 + std::chrono::milliseconds(200)), t0 + std::chrono::seconds(15));
  log::CaptureSink capture;
  app->on_idle(loop, t0 + std::chrono::seconds(15));
  EXPECT_EQ(app->single_page_fallback, 3u);
  EXPECT_TRUE(capture.contains("Quillmere::app", {"두장 보기 짝이 늦어 한 장으로 봅니다", "index=3"}));
  EXPECT_EQ(app->visible_pages(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(app->page_on_screen, 2u);

  // The current page itself late: its error reads "Timed out".
  app->dual_mode = DualMode::Single;
  app->single_page_fallback.reset();
  app->current = 4;
  app->request_decode(4, DecodeTarget::full(), false, t0);
  app->on_idle(loop, t0 + std::chrono::seconds(16));
  EXPECT_EQ(app->failed_page, 4u);
  EXPECT_TRUE(capture.contains("Quillmere::app", {"이미지 로드 실패", "reason=Timed out"}));
}

// A sharper decode of the page on screen that fails, or runs past its
// time-out: the picture stays, and the caption tells which it is.
TEST_F(Showing, TheCaptionTellsOfAFailedPageOverItsPicture) {
  FakeLoop loop;
  // Requests made a while ago: the caption measures slowness on App's clock.
  const Instant t0 = app->clock.now() - std::chrono::seconds(30);
  const std::string cant_open(tr("caption.cantOpen")), loading(tr("caption.loading"));
  auto shows = [&](const std::string& state) { return app->caption.find(" \u2014 " + state + " [") != std::string::npos; };

  cache(2);
  app->current = 2;
  app->show_current(true);
  ASSERT_EQ(app->page_on_screen, 2u);
  ASSERT_FALSE(app->page_loads.loading(2));

  // Failed at once: the picture stays, the caption says the page cannot open.
  app->request_decode(2, DecodeTarget::full(), true, t0);
  app->on_page_decoded(2, "3.png", DecodeResult(std::unexpected("broken")));
  EXPECT_TRUE(app->image);
  EXPECT_EQ(app->page_on_screen, 2u);
  EXPECT_TRUE(shows(cant_open)) << app->caption;

  // Past the time-out and still decoding: loading, with the title bar out.
  app->current = 3;
  // Read ahead around the failed page: that answer comes first.
  ASSERT_TRUE(app->page_loads.loading(3));
  app->on_page_decoded(3, "4.png", DecodeResult(*showing_image_of(10 * 20 * 4, 10, 20)));
  cache(3);
  app->show_current(true);
  ASSERT_FALSE(app->page_loads.loading(3));
  app->request_decode(3, DecodeTarget::full(), true, t0);
  app->on_idle(loop, t0 + std::chrono::seconds(16));
  EXPECT_EQ(app->failed_page, 3u);
  EXPECT_TRUE(app->image);
  EXPECT_TRUE(shows(loading)) << app->caption;
  // ... then it fails after all: the caption follows.
  app->on_page_decoded(3, "4.png", DecodeResult(std::unexpected("broken")));
  EXPECT_TRUE(shows(cant_open)) << app->caption;

  // A late decode that arrives: shown, and the page is no longer failed.
  app->current = 4;
  ASSERT_TRUE(app->page_loads.loading(4));
  app->on_page_decoded(4, "5.png", DecodeResult(*showing_image_of(10 * 20 * 4, 10, 20)));
  cache(4);
  app->show_current(true);
  ASSERT_FALSE(app->page_loads.loading(4));
  app->request_decode(4, DecodeTarget::full(), true, t0);
  app->page_loads.ask_refit(4);
  app->on_idle(loop, t0 + std::chrono::seconds(16));
  ASSERT_EQ(app->failed_page, 4u);
  app->on_page_decoded(4, "5.png", DecodeResult(*showing_image_of(40 * 80 * 4, 40, 80)));
  EXPECT_FALSE(app->failed_page);
  EXPECT_FALSE(shows(cant_open)) << app->caption;
  EXPECT_FALSE(shows(loading)) << app->caption;
}

// Decodes that are started stay running until their work is dropped here.
TEST_F(Showing, DecodesQueueForBoundedSlotsWithThePagesInViewFirst) {
  make_app(PageLoadLimits().with_decode_slots(3));
  auto stopped = [&](std::uint64_t i) {
    const DecodeStop stop = app->page_loads.stop_flag(i);
    return stop ? std::optional<bool>(stop->load()) : std::optional<bool>();
  };
  std::vector<std::function<void()>> running;
  app->spawner = [&](std::function<void()> work) -> std::expected<void, vlib::VLibError> {
    running.push_back(std::move(work));
    return {};
  };
  auto finish = [&](std::size_t k) {
    running.erase(running.begin() + std::ptrdiff_t(k));  // the slot goes with the work
    FakeLoop loop;
    // A stale answer still frees its slot and starts what waits.
    app->on_app_event(loop, AppEvent::PageDecoded{"x", std::unexpected("old"), app->page_loads.generation() + 1, 99},
                      app->clock.now());
  };
  auto waiting = [&] {
    std::vector<std::uint64_t> out;
    out = app->page_loads.waiting_pages();
    return out;
  };

  // Page 1 in view, its neighbours 2, 3 and 0 asked for: pages out of view
  // start only while a slot stays free for a page in view.
  app->current = 1;
  app->show_current(true);
  app->prefetch(1, 6);
  EXPECT_EQ(running.size(), 2u);
  EXPECT_EQ(waiting(), (std::vector<std::uint64_t>{3, 0}));
  EXPECT_EQ(requested(), (std::vector<std::uint64_t>{0, 1, 2, 3}));

  ASSERT_EQ(stopped(1), false);
  ASSERT_EQ(stopped(2), false);
  const DecodeStop stop1 = app->page_loads.stop_flag(1), stop2 = app->page_loads.stop_flag(2);

  // A jump: the new current page takes the free slot, the waiting pages out
  // of its window are dropped before they start, and the running ones are
  // told to stop; they keep their slots until they end.
  app->current = 5;
  app->show_current(true);
  EXPECT_EQ(running.size(), 3u);
  EXPECT_TRUE(waiting().empty());
  EXPECT_EQ(requested(), (std::vector<std::uint64_t>{5}));
  EXPECT_TRUE(stop1->load());
  EXPECT_TRUE(stop2->load());
  EXPECT_EQ(stopped(5), false);
  // A stopped decode's answer, even a picture, is not taken for the page.
  {
    FakeLoop loop;
    app->on_app_event(loop,
                      AppEvent::PageDecoded{"2.png", DecodeResult(*showing_image_of(40 * 80 * 4, 40, 80)),
                                            app->page_loads.generation(), 1, true},
                      app->clock.now());
  }
  EXPECT_FALSE(app->page_loads.cached(1));
  EXPECT_EQ(stopped(5), false);

  // Every slot taken: the page in view waits too, and when a slot frees it
  // starts before the neighbour asked for earlier.
  app->prefetch(5, 6);
  app->current = 3;
  app->show_current(true);
  EXPECT_EQ(waiting(), (std::vector<std::uint64_t>{4, 3}));
  finish(0);
  EXPECT_EQ(running.size(), 3u);
  EXPECT_EQ(waiting(), std::vector<std::uint64_t>{4});
  EXPECT_EQ(app->page_loads.running(), 3u);

  // Another book: what waits for the old one never starts, what runs for it
  // is told to stop.
  const DecodeStop stop3 = app->page_loads.stop_flag(3);
  app->forget_book_pages();
  EXPECT_TRUE(stop3->load());
  EXPECT_FALSE(app->page_loads.stop_flag(3));
  finish(0);
  EXPECT_TRUE(waiting().empty());
  EXPECT_EQ(running.size(), 2u);
  running.clear();
  EXPECT_EQ(app->page_loads.running(), 0u);
}

TEST_F(Showing, AFailedPartnerLeavesTheCurrentPageAlone) {
  app->dual_mode = DualMode::DualLtr;
  app->current = 2;
  cache(2);
  app->request_decode(3, app->fit_target(), false, app->clock.now());
  log::CaptureSink capture;
  app->on_page_decoded(3, "4.png", DecodeResult(std::unexpected("bad")));
  EXPECT_EQ(app->single_page_fallback, 3u);
  EXPECT_EQ(app->page_on_screen, 2u);
  EXPECT_FALSE(app->failed_page);
  EXPECT_TRUE(capture.contains("Quillmere::app", {"두장 보기 짝을 열 수 없어 한 장으로 봅니다", "title=4.png"}));
  // A failed prefetch is only noted, and nothing is cached for it.
  app->on_page_decoded(5, "6.png", DecodeResult(std::unexpected("bad")));
  EXPECT_FALSE(app->page_loads.cached(5));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"프리페치 실패"}));
}

}  // namespace
}  // namespace quillmere
