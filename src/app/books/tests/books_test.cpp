// Decoded pages arriving, sharper re-reads, installing books, moving between
// pages and switching to sibling books.

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "app/app.hpp"
#include "app/archive_access.hpp"
#include "app/config.hpp"
#include "app/open_book.hpp"
#include "app/sibling_books.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "app/spread_composer.hpp"
#include "base/log.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "text-table/text_table.hpp"
#include "app/keys.hpp"
#include "base/os_error.hpp"
#include "pdf_fixture.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// A full size left at 0 falls back to the decoded size, so picture(30, 40) stands for a page
// decoded whole, and picture(1000, 750, 4000, 3000) for one decoded at a quarter. The cast widens
// the product before it is multiplied out, so it is not computed in 32 bits. The pixels are four
// zero bytes each; the tests look at sizes and state, not at colours.
DecodedImage picture(std::uint32_t w, std::uint32_t h, std::uint32_t full_w = 0, std::uint32_t full_h = 0) {
  DecodedImage img;
  img.pixels.assign(std::size_t(w) * h * 4, 0);
  img.width = w;
  img.height = h;
  img.full_width = full_w ? full_w : w;
  img.full_height = full_h ? full_h : h;
  return img;
}

// Stands in for the real renderer and counts what the App asks of it. A test can then tell that
// pictures were let go without a graphics device.
class CountingRenderer final : public RendererHost {
 public:
  int set_images = 0;
  int releases = 0;
  void set_image(const DecodedImage&) override { ++set_images; }
  void set_single_image(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  // A call with an empty key list keeps nothing, which makes it a full release. A call that still
  // names some keys is ordinary trimming and is not counted.
  void retain_images(std::span<const std::uint64_t> keys) override {
    if (keys.empty()) ++releases;
  }
  bool software() const override { return false; }
  bool device_lost() const override { return false; }
};

// The App here runs no work of its own: decode jobs pile up in `jobs` unrun, and a test plays the
// worker by calling on_page_decoded with a result it made up. Tests that loop over a table call
// SetUp again to get a fresh App, but jobs, window and renderer live on, so their counts have to
// be cleared or compared with an earlier value.
class Books : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
    AppInit init = test_init();
    // Success is reported although the job is merely stored. The App therefore believes the decode
    // is under way, and the page stays marked as loading until the test delivers an answer.
    init.spawner = [this](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
      jobs.push_back(std::move(job));
      return {};
    };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    app->renderer = renderer;
    // Set directly and not through install_book, so a test starts with a book but with no decode
    // requested for it.
    app->book = pages(6);
  }
  // The composers are set through a free function and so outlive the App; they are put back here
  // so that one test does not shape the next.
  void TearDown() override { set_spread_composers({}, {}); }
  // Names count from 1 and indices from 0, so index 2 is "3.png". That offset explains the pairs
  // of numbers used in the tests below. Zero pages gives a book with no entries.
  static Book pages(int n, BookKind kind = BookKind::Folder) {
    Book b;
    b.kind = kind;
    b.location = "/b";
    for (int i = 1; i <= n; ++i) b.entries.push_back(std::to_string(i) + ".png");
    return b;
  }
  // Puts a page straight into the cache without a request and without on_page_decoded. The page
  // counts as cached, but nothing here marks it as shown or records its size.
  void cache(std::uint64_t i, std::uint32_t w = 10, std::uint32_t h = 20) {
    const std::uint64_t keep[] = {i};
    app->page_loads.store(i, std::make_shared<const DecodedImage>(picture(w, h)), keep);
  }
  TempDir dir;
  std::vector<std::function<void()>> jobs;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<CountingRenderer> renderer = std::make_shared<CountingRenderer>();
  // Declared last so that it is destroyed first: the spawner inside the App writes to `jobs`,
  // which must still exist while the App goes away.
  std::unique_ptr<App> app;
};

// Runs one decode answer through on_page_decoded for every role a page can have in the table, and
// compares the whole resulting state. The current page is 2 throughout, so index 3 is its partner
// in a spread and index 5 a page fetched ahead.
TEST_F(Books, EachKindOfResultGoesWhereItBelongs) {
  enum class Mode { Single, Dual, Strip };
  struct Case {
    const char* what;
    Mode mode;
    std::uint64_t index;
    bool ok;
    bool current_on_screen;  // the spread's first page was already shown
    // expectations
    bool cached;
    std::optional<std::uint64_t> on_screen;
    std::optional<std::uint64_t> failed;
    // Holds the page that failed, not the one left on screen: when partner 3 cannot be opened,
    // page 2 is shown alone and this is 3.
    std::optional<std::uint64_t> fallback;
    bool strip_failure;
    const char* log;
  };
  const Case cases[] = {
      {"current page", Mode::Single, 2, true, false, true, 2, {}, {}, false, "이미지 표시"},
      {"partner while the first page waits", Mode::Dual, 3, true, false, true, {}, {}, {}, false, "이미지 캐시"},
      // Composed on a worker: shown when SpreadComposed comes.
      {"partner completes the spread", Mode::Dual, 3, true, true, true, {}, {}, {}, false, "이미지 캐시"},
      {"prefetched page", Mode::Single, 5, true, false, true, {}, {}, {}, false, "이미지 캐시"},
      {"strip page", Mode::Strip, 4, true, false, true, {}, {}, {}, false, "이미지 캐시"},
      {"current page fails", Mode::Single, 2, false, false, false, {}, 2, {}, false, "이미지 로드 실패"},
      {"partner fails", Mode::Dual, 3, false, true, false, 2, {}, 3, false, "두장 보기 짝을 열 수 없어 한 장으로 봅니다"},
      {"prefetch fails", Mode::Single, 5, false, false, false, {}, {}, {}, false, "프리페치 실패"},
      {"strip page fails", Mode::Strip, 4, false, false, false, {}, {}, {}, true, "이어보기: 장을 열 수 없습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs an App with empty caches and no failure left from the row before. The window
    // is shared between rows, which is why redraws are compared with a count taken just before the
    // answer.
    SetUp();
    app->current = 2;
    app->dual_mode = c.mode == Mode::Dual ? DualMode::DualLtr : DualMode::Single;
    app->webtoon = c.mode == Mode::Strip;
    // Caching page 2 does not set page_on_screen. The 2 expected by "partner fails" is therefore
    // put there by on_page_decoded itself, when it falls back to a single page.
    if (c.current_on_screen) cache(2);
    // The request marks the page as loading first; without it, the check below that loading has
    // ended would pass for a page that was never asked for.
    app->request_decode(c.index, app->fit_target(), false, app->clock.now());
    const int redraws = window->redraws;
    log::CaptureSink capture;
    DecodeResult result = c.ok ? DecodeResult(picture(30, 40)) : DecodeResult(std::unexpected("broken"));
    app->on_page_decoded(c.index, app->book->entries[c.index], std::move(result));

    EXPECT_FALSE(app->page_loads.loading(c.index));
    EXPECT_EQ(app->page_loads.cached(c.index), c.cached);
    if (c.ok) EXPECT_EQ(app->page_sizes[c.index], (std::pair<std::uint32_t, std::uint32_t>{30, 40}));
    else EXPECT_FALSE(app->page_sizes.contains(c.index));
    EXPECT_EQ(app->page_on_screen, c.on_screen);
    EXPECT_EQ(app->failed_page, c.failed);
    EXPECT_EQ(app->single_page_fallback, c.fallback);
    EXPECT_EQ(app->webtoon_failures.contains(c.index), c.strip_failure);
    // The texts are the App's own log messages and must match them, so a reworded message has to
    // be changed in the table as well.
    EXPECT_TRUE(capture.contains("Quillmere::app", {c.log})) << c.log;
    // A strip page that arrives must ask for a redraw, since no other state checked here shows
    // that it became visible. A strip page that fails must not. The other modes are not held to a
    // redraw count.
    if (c.mode == Mode::Strip) { EXPECT_EQ(window->redraws > redraws, c.ok); }
    // The row is picked out by its text, so the two strings must stay the same. Composing is keyed
    // by the first page of the spread, hence 2 although page 3 is the one that arrived.
    if (std::string_view(c.what) == "partner completes the spread") {
      EXPECT_EQ(app->page_loads.composing(), 2u);
    }
  }
}

// Follows one refit from request to swap. The page must not move on screen when the sharper pixels
// come: 1000 decoded pixels at zoom 2.0 cover 2000, and 4000 pixels at zoom 0.5 cover the same
// 2000. Pan and rotation carry over unchanged, and the log reports the growth as 4000 / 1000 = 4.
TEST_F(Books, AReducedJpegIsReadAgainSharperInPlace) {
  // A 4000-wide page decoded at a quarter, shown zoomed past 1:1.
  app->on_page_decoded(0, "1.png", DecodeResult(picture(1000, 750, 4000, 3000)));
  ASSERT_EQ(app->page_on_screen, 0u);
  // The decoded width over the full width: 1000 / 4000.
  EXPECT_FLOAT_EQ(app->decoded_scale, 0.25f);
  app->view.restore({FitMode::Custom, 2.0f, 90, {30, -12}});
  // Showing the page may already have queued work. Dropping it lets the count below stand for the
  // refit alone.
  jobs.clear();
  log::CaptureSink capture;
  app->refit_current();
  EXPECT_EQ(app->page_loads.refit_page(), 0u);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(capture.contains("Quillmere::app", {"화면에 맞춰 다시 읽습니다", "detail=Full"}));
  app->refit_current();  // pending: no second request
  EXPECT_EQ(jobs.size(), 1u);

  app->on_page_decoded(0, "1.png", DecodeResult(picture(4000, 3000)));
  EXPECT_FALSE(app->page_loads.refit_page());
  EXPECT_EQ(app->view.fit_mode(), FitMode::Custom);
  // The old zoom times the old scale over the new one: 2.0 * 0.25 / 1.0.
  EXPECT_FLOAT_EQ(app->view.zoom(), 0.5f);
  EXPECT_EQ(app->view.pan(), (std::pair<float, float>{30, -12}));
  EXPECT_EQ(app->view.rotation(), 90);
  EXPECT_FLOAT_EQ(app->decoded_scale, 1.0f);
  EXPECT_TRUE(capture.contains("Quillmere::app", {"원본으로 바꿔 끼웠습니다", "grew=4"}));
}

// A vector page has no pixel size of its own to stop at, so it is rendered again for the size it
// is shown at, in both directions. Decoded at 100 pixels, zoom 1.2 asks for 120 and 0.8 for 80,
// while 1.05 and 0.95 stay within ten percent and are left to scaling.
TEST_F(Books, VectorPagesAreRenderedAgainOnlyPastTenPercent) {
  struct Case {
    float zoom;
    const char* detail;  // none: no re-render
  };
  const Case cases[] = {{1.05f, nullptr}, {0.95f, nullptr}, {1.2f, "Fit { width: 120, height: 120 }"},
                        {0.8f, "Fit { width: 80, height: 80 }"}};
  // The page claims a full size of 1000 but is decoded at 100, so its pixels are those of the
  // rendering and not of the document. Two such results are handed over in each case, which is why
  // this is a function.
  auto svg = [] {
    return DecodeResult(DecodedImage::with_info(picture(100, 100, 1000, 1000), SourceInfo{"SVG", "RGBA8", true}));
  };
  for (const Case& c : cases) {
    SetUp();
    app->on_page_decoded(0, "1.svg", svg());
    // Shown, it is read again for the window; the answer comes at the same size.
    ASSERT_EQ(app->page_loads.refit_page(), 0u);
    // This answers the refit that showing the page started. Until it is taken in, refit_current
    // would find one pending, and the case would see no request whatever its zoom.
    app->on_page_decoded(0, "1.svg", svg());
    ASSERT_FALSE(app->page_loads.refit_page());
    ASSERT_FALSE(app->page_loads.loading(0));
    jobs.clear();
    // Rotation and pan are passed back as they are, so the zoom is the one thing that differs
    // between the cases.
    app->view.restore({FitMode::Custom, c.zoom, app->view.rotation(), app->view.pan()});
    log::CaptureSink capture;
    app->refit_current();
    EXPECT_EQ(jobs.size(), c.detail ? 1u : 0u) << c.zoom;
    if (c.detail) {
      EXPECT_TRUE(capture.contains("Quillmere::app", {"화면에 맞춰 다시 읽습니다", c.detail})) << c.zoom;
    }
  }
}

// The page is a quarter decode at zoom 3, a state that does lead to a refit on a plain page. Each
// block then sets one condition that must hold it back and undoes it before the next, so that no
// condition hides behind another. The pending refit comes last because it stays until an answer
// arrives.
TEST_F(Books, NoRefitOutsideAPlainSinglePage) {
  app->on_page_decoded(0, "1.png", DecodeResult(picture(1000, 750, 4000, 3000)));
  app->view.restore({FitMode::Custom, 3.0f, app->view.rotation(), app->view.pan()});
  // Checks that the page is not loading before asking, since a decode in flight could explain an
  // empty job list just as well as the condition under test. A failed ASSERT leaves the lambda,
  // not the test.
  auto no_request = [&](const char* what) {
    jobs.clear();
    ASSERT_FALSE(app->page_loads.loading(0)) << what;
    app->refit_current();
    EXPECT_TRUE(jobs.empty()) << what;
  };
  app->dual_mode = DualMode::DualRtl;
  no_request("two pages");
  app->dual_mode = DualMode::Single;
  app->webtoon = true;
  no_request("strip");
  app->webtoon = false;
  app->preview_shown = true;
  no_request("preview");
  app->preview_shown = false;
  // Marks the refit as pending without starting a decode, so loading(0) stays false and the
  // lambda's own check still holds.
  app->page_loads.ask_refit(0);
  no_request("pending");
  // A reduced answer to the refit is cached but not swapped in as the refit.
  app->on_page_decoded(0, "1.png", DecodeResult(picture(2000, 1500, 4000, 3000)));
  EXPECT_FALSE(app->page_loads.refit_page());
  EXPECT_FLOAT_EQ(app->view.zoom(), 3.0f);
}

// Fills the state that belongs to one book field by field, then installs another and checks that
// none of it is left. Page indices mean something else in the new book, so any leftover would be
// applied to the wrong page. A new per-book field in App should be filled and checked here too.
TEST_F(Books, InstallingABookEmptiesEveryPageCache) {
  app->current = 3;
  while (app->page_loads.generation() < 7) app->page_loads.new_generation();
  cache(3);
  // Leaves a decode of the old book in flight; after the install, page 4 must no longer count as
  // loading, although no answer for it ever came.
  app->request_decode(4, app->fit_target(), false, app->clock.now());
  ASSERT_TRUE(app->page_loads.loading(4));
  app->composed_spread = ComposedSpread{2, DualMode::DualLtr, std::make_shared<const DecodedImage>(picture(2, 2))};
  ASSERT_TRUE(app->start_compose(4, std::make_shared<const DecodedImage>(picture(2, 2)),
                                 std::make_shared<const DecodedImage>(picture(2, 2))));
  ASSERT_EQ(app->page_loads.composing(), 4u);
  app->page_on_screen = 3;
  app->failed_page = 5;
  app->page_sizes[1] = {1, 1};
  // The test keeps its own hold on the flag, because install_book resets size_probe and the flag
  // could not be reached through the App afterwards. Seeing it true shows that a running probe is
  // told to stop and not merely forgotten.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The 7 is the generation reached above, so the probe looks like one that belongs to the book
  // being replaced.
  app->size_probe = SizeProbe{cancel, 7, SizeProbeState::Running};
  app->spread_starts = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 1});
  app->webtoon_failures = {2};
  app->info_pending = {1};
  app->info_text_cache[1] = {"x", 1};
  app->webtoon_anchor = 3;
  app->webtoon_offset = 10;

  // The generation goes from 7 to 8, and the start page passed here becomes the current one.
  app->install_book({dir / "new"}, pages(4), 1);
  EXPECT_EQ(app->page_loads.generation(), 8u);
  EXPECT_EQ(app->current, 1u);
  EXPECT_FALSE(app->page_loads.cached(3));
  EXPECT_EQ(app->page_loads.loading_pages().size(), 1u);  // only the new start page, asked for
  EXPECT_TRUE(app->page_loads.loading(1));
  EXPECT_FALSE(app->composed_spread);
  EXPECT_FALSE(app->page_loads.composing());
  EXPECT_FALSE(app->page_on_screen);
  EXPECT_FALSE(app->failed_page);
  EXPECT_TRUE(app->page_sizes.empty());
  EXPECT_TRUE(cancel->load());
  EXPECT_EQ(app->size_probe.state, SizeProbeState::Idle);
  EXPECT_FALSE(app->spread_starts);
  EXPECT_TRUE(app->webtoon_failures.empty());
  EXPECT_TRUE(app->info_pending.empty());
  EXPECT_TRUE(app->info_text_cache.empty());
  EXPECT_EQ(app->webtoon_anchor, 0u);
  EXPECT_EQ(app->webtoon_offset, 0.0f);
  // The renderer is told once to keep nothing. Its pictures are held apart from the page cache, so
  // emptying the cache alone would not free them.
  EXPECT_EQ(renderer->releases, 1);
  EXPECT_EQ(app->opened_paths, std::vector<fs::path>{dir / "new"});
}

// A resume name overrides the start page and is used up by the first install: "3.png" leads to
// index 2 in the first book, while the second book holds a "3.png" as well and still opens at 0. A
// name that is not in the book leaves the given start, here 1, and raises a toast with the name.
TEST_F(Books, TheResumeNameIsTakenByTheFirstBookOnly) {
  app->resume_name = "3.png";
  app->install_book({dir / "a"}, pages(5), 0);
  EXPECT_EQ(app->current, 2u);
  EXPECT_FALSE(app->pending_toast);
  app->install_book({dir / "b"}, pages(5), 0);
  EXPECT_EQ(app->current, 0u);

  app->resume_name = "gone.png";
  app->install_book({dir / "c"}, pages(5), 1);
  EXPECT_EQ(app->current, 1u);
  EXPECT_EQ(app->pending_toast, "Last page not found, opening the first: gone.png");
}

// failed_page is an index and would point at a good page of the new book. Were it kept, leaving
// for page 3 would drop entry 2, giving four pages and a landing at 2.
TEST_F(Books, AFailedPageOfTheOldBookRemovesNothingFromTheNew) {
  app->current = 2;
  app->on_page_decoded(2, "3.png", DecodeResult(std::unexpected("broken")));
  ASSERT_EQ(app->failed_page, 2u);
  app->install_book({dir / "new"}, pages(5), 0);
  EXPECT_EQ(app->book->page_count(), 5u);
  app->go_to(3);
  EXPECT_EQ(app->book->page_count(), 5u);
  EXPECT_EQ(app->current, 3u);
}

// With no page to show, the old picture has to be let go explicitly, since no later decode will
// replace it. The redraw is what takes it off the window.
TEST_F(Books, AnEmptyBookReleasesThePicture) {
  app->on_page_decoded(0, "1.png", DecodeResult(picture(10, 10)));
  ASSERT_TRUE(app->image);
  const int redraws = window->redraws;
  app->install_book({dir / "empty"}, pages(0), 0);
  EXPECT_FALSE(app->image);
  EXPECT_FALSE(app->image_size);
  EXPECT_FALSE(app->page_on_screen);
  EXPECT_EQ(app->current, 0u);
  EXPECT_GT(window->redraws, redraws);
}

// Leaving page 2 for page 3 drops the failed "3.png", so "4.png" slides from index 3 to 2 and that
// is where the reader lands. The page stays in the list when its decode is still running, since it
// may yet arrive, and when the book is a PDF.
TEST_F(Books, LeavingAFailedPageDropsItFromTheBook) {
  struct Case {
    const char* what;
    int pages;
    BookKind kind;
    bool still_in_flight;
    std::size_t pages_after;
    std::uint64_t landed;
  };
  const Case cases[] = {
      {"five pages", 5, BookKind::Folder, false, 4, 2},
      {"a slow page that only timed out", 5, BookKind::Folder, true, 5, 3},
      {"a PDF keeps its pages", 5, BookKind::Pdf, false, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    app->book = pages(c.pages, c.kind);
    app->current = 2;
    while (app->page_loads.generation() < 3) app->page_loads.new_generation();
    if (c.still_in_flight) {
      app->request_decode(2, app->fit_target(), false, app->clock.now());
      // Shows the error without ending the request, so the page is failed on screen and still
      // loading underneath.
      app->show_page_error(2, "Timed out");
    } else {
      app->on_page_decoded(2, "3.png", DecodeResult(std::unexpected("broken")));
    }
    // Page 4 shows whether the caches survive. Once an entry is removed, the indices after it
    // shift by one, so the old cache would serve wrong pages and a new generation has to begin,
    // from 3 to 4.
    cache(4);
    log::CaptureSink capture;
    app->go_to(3);
    EXPECT_EQ(app->book->page_count(), c.pages_after);
    EXPECT_EQ(app->current, c.landed);
    const bool removed = c.pages_after < std::size_t(c.pages);
    EXPECT_EQ(app->page_loads.generation(), removed ? 4u : 3u);
    EXPECT_EQ(app->page_loads.cached(4), !removed);
    EXPECT_EQ(capture.contains("Quillmere::app", {"열지 못한 항목을 목록에서 뺍니다", "index=2"}), removed);
    if (removed) { EXPECT_EQ(app->book->entries[2], "4.png"); }
  }

  // A one-page book keeps its only page.
  SetUp();
  app->book = pages(1);
  app->on_page_decoded(0, "1.png", DecodeResult(std::unexpected("broken")));
  // One past the last page. Dropping the failed page here would leave an empty book, so it is
  // kept.
  app->go_to(1);
  EXPECT_EQ(app->book->page_count(), 1u);
}

// In the strip, go_to lands on the very page asked for, even with two-page mode set, and puts that
// page at the top with no leftover offset. With the strip off, the same call goes to the start of
// the spread holding page 7, which is 6.
TEST_F(Books, TheStripAnchorsTheExactPage) {
  app->book = pages(10);
  app->dual_mode = DualMode::DualLtr;
  app->webtoon = true;
  app->webtoon_offset = 55;
  app->go_to(7);
  EXPECT_EQ(app->current, 7u);
  EXPECT_EQ(app->webtoon_anchor, 7u);
  EXPECT_EQ(app->webtoon_offset, 0.0f);
  app->webtoon = false;
  app->go_to(7);
  EXPECT_EQ(app->current, 6u);
}

// Readers are chosen from the path alone; none of these files exist. The extension is matched
// without regard to case, as ".ZIP" shows.
TEST(ArchiveEngines, EachArchiveFindsItsReader) {
  const boxhaven::BackendRegistry registry = new_backend_registry();
  const std::pair<const char*, std::string_view> cases[] = {
      {"/a/book.cbz", "unzip"}, {"/a/book.ZIP", "unzip"},     {"/a/book.egg", "unegg"},
      {"/a/book.alz", "unegg"}, {"/a/book.cb7", "sevenzip"},  {"/a/book.cbr", "sevenzip"},
      {"/a/book.xyz", "sevenzip"},  // anything else goes to the catch-all
  };
  for (auto [path, engine] : cases) EXPECT_EQ(boxhaven::find_backend(registry, path).name(), engine) << path;
  // A ZIP our reader cannot parse goes to 7-Zip whole.
  const auto& unzip = dynamic_cast<const boxhaven::UnzipBackend&>(boxhaven::find_backend(registry, "/a/b.zip"));
  ASSERT_TRUE(unzip.fallback());
  EXPECT_EQ(unzip.fallback()->name(), "sevenzip");
}

// Sibling books on disk.
class SiblingBooks : public Books {
 protected:
  // Registers the pages under the path but writes nothing to disk. The test must also create a
  // file at the same path, because the search for siblings walks the real folder while the listing
  // comes from here.
  void make_cbz(const fs::path& path, int pages) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 1; i <= pages; ++i) members.emplace_back(std::to_string(i) + ".png", tiny_png());
    archives->archives[path.native()] = members;
  }
  void SetUp() override {
    Books::SetUp();
    // Each registry gets its own copy of the archives as they are when it is built, so books
    // registered after SetUp are seen by registries made later. The lambda holds `this`, and
    // TearDown has to remove it before the fixture is gone.
    set_backend_registry_factory([this] {
      std::vector<std::unique_ptr<boxhaven::ArchiveBackend>> engines;
      auto copy = std::make_unique<MemoryArchives>();
      copy->archives = archives->archives;
      engines.push_back(std::move(copy));
      return boxhaven::BackendRegistry(std::move(engines));
    });
    root = dir / "shelf";
    fs::create_directories(root);
  }
  void TearDown() override {
    set_backend_registry_factory({});
    Books::TearDown();
  }
  // Reads the book on the spot instead of through the App's own opening, so a test starts from an
  // installed book with nothing pending. A failed ASSERT returns from this helper alone.
  void open(const fs::path& p) {
    auto opened = build_book(p);
    ASSERT_TRUE(opened) << p;
    app->install_book({p}, std::move(opened->book), opened->start);
  }
  // A switch looked for and taken in: true when another book came of it.
  bool switched(bool forward, bool at_last) {
    // A true answer from switch_book means that a search has started, not that a book was found.
    // The result is known once the opening is settled, and unchanged paths then mean there was no
    // sibling to go to.
    const std::vector<fs::path> before = app->opened_paths;
    if (!app->switch_book(forward, at_last)) return false;
    app->settle_book_opening();
    return app->opened_paths != before;
  }
  std::shared_ptr<MemoryArchives> archives = std::make_shared<MemoryArchives>();
  fs::path root;
};

// Natural order puts vol10 after vol2, where plain text order would put it between vol1 and vol2.
// Going forward lands on the first page; going backward with at_last lands on the last, index 2 of
// the three pages in vol2 and index 1 of the two in vol1.
TEST_F(SiblingBooks, ForwardAndBackwardInNaturalOrder) {
  for (auto [name, n] : {std::pair{"vol1.cbz", 2}, {"vol2.cbz", 3}, {"vol10.cbz", 4}}) {
    // The content is a placeholder: the file is there to be found in the folder, and its pages
    // come from make_cbz.
    write_file(root / name, "zip");
    make_cbz(root / name, n);
  }
  write_file(root / "cover.png", tiny_png());
  open(root / "vol2.cbz");
  ASSERT_TRUE(switched(true, false));
  EXPECT_EQ(app->opened_paths, std::vector<fs::path>{root / "vol10.cbz"});
  EXPECT_EQ(app->chrome.toast()->text, "vol10.cbz");
  EXPECT_EQ(app->current, 0u);
  EXPECT_FALSE(switched(true, false));  // the image file is no book

  // Backward at the last page, twice: each switch continues from the last.
  ASSERT_TRUE(switched(false, true));
  EXPECT_EQ(app->opened_paths, std::vector<fs::path>{root / "vol2.cbz"});
  EXPECT_EQ(app->current, 2u);
  ASSERT_TRUE(switched(false, true));
  EXPECT_EQ(app->opened_paths, std::vector<fs::path>{root / "vol1.cbz"});
  EXPECT_EQ(app->current, 1u);
  // cover.png sorts before vol1.cbz, so this is the step that would pick it up if a lone image
  // counted as a book.
  EXPECT_FALSE(switched(false, false));
}

// "vol01" and "vol1" have the same number, yet the order between them must be settled, or a switch
// could skip one or go round in circles. Candidates that cannot be opened or hold no pages are
// passed over within one switch: from vol1 forward goes straight to vol3, and back again to vol1.
TEST_F(SiblingBooks, NearNamesBrokenAndEmptyBooksAndPickedFiles) {
  for (auto name : {"vol01.cbz", "vol1.cbz", "vol2.cbz", "vol3.cbz"}) write_file(root / name, "zip");
  make_cbz(root / "vol01.cbz", 1);
  make_cbz(root / "vol1.cbz", 1);
  make_cbz(root / "vol3.cbz", 1);
  // vol2.cbz is not an archive the engine can list; "vol2a" is an empty folder.
  fs::create_directories(root / "vol2a");
  open(root / "vol01.cbz");
  ASSERT_TRUE(switched(true, false));
  EXPECT_EQ(app->opened_paths, std::vector<fs::path>{root / "vol1.cbz"});
  ASSERT_TRUE(switched(true, false));
  EXPECT_EQ(app->opened_paths, std::vector<fs::path>{root / "vol3.cbz"});
  ASSERT_TRUE(switched(false, false));
  EXPECT_EQ(app->opened_paths, std::vector<fs::path>{root / "vol1.cbz"});

  // A book of two picked files has no siblings.
  write_file(root / "vol2a" / "a.png", tiny_png());
  write_file(root / "vol2a" / "b.png", tiny_png());
  // Two paths name a selection, not a place in a folder, so switch_book refuses at once and starts
  // no search.
  app->open_paths({root / "vol2a" / "a.png", root / "vol2a" / "b.png"});
  app->settle_book_opening();
  ASSERT_EQ(app->opened_paths.size(), 2u);
  EXPECT_FALSE(app->switch_book(true, false));
}

// The opened path is an image, so the search has to start from the folder holding it. "ch1b" sorts
// between ch1 and ch2 and leads to the same pages as ch2, so landing on the path ch2 shows that
// the link was passed over.
TEST_F(SiblingBooks, ASingleImageMovesToTheFolderBesideItsOwn) {
  fs::create_directories(root / "ch1");
  fs::create_directories(root / "ch2");
  write_file(root / "ch1" / "a.png", tiny_png());
  write_file(root / "ch2" / "b.png", tiny_png());
  write_file(root / "ch2" / "c.png", tiny_png());
  fs::create_symlink(root / "ch2", root / "ch1b");  // links are never candidates
  app->open_paths({root / "ch1" / "a.png"});
  app->settle_book_opening();
  ASSERT_EQ(app->book->page_count(), 1u);
  ASSERT_TRUE(switched(true, false));
  EXPECT_EQ(app->opened_paths, std::vector<fs::path>{root / "ch2"});
  EXPECT_EQ(app->book->entries, (std::vector<std::string>{"b.png", "c.png"}));

  // A directory iterator gives its entries in no fixed order, so the names are sorted before they
  // are compared.
  fs::directory_iterator it(root);
  std::vector<std::string> names;
  while (auto c = next_book_candidate(it)) names.push_back(c->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ch1", "ch2"}));
}

namespace changed_books {

// Books rewritten on disk while open: archives made by zip, pages decoded by
// the real loader, answers delivered as the event loop would.
class ChangedBooks : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
    // The App posts its events into the fixture's own queue, and jobs wait in `jobs`. Nothing that
    // goes through either reaches the App until deliver() runs, so a test can change files between
    // request and answer.
    AppInit init{events.proxy(), Settings{}};
    init.spawner = [this](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
      jobs.push_back(std::move(job));
      return {};
    };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
  }
  // A stored CBZ of `pages` PNGs named <prefix>01.png ...
  fs::path make_cbz(const std::string& name, int pages, const std::string& prefix = "") {
    const fs::path src = dir / ("src-" + name + "-" + std::to_string(pages));
    fs::create_directories(src);
    for (int i = 1; i <= pages; ++i) {
      char page[32];
      std::snprintf(page, sizeof page, "%s%02d.png", prefix.c_str(), i);
      write_file(src / page, tiny_png());
    }
    const fs::path out = dir / ("made-" + std::to_string(made++) + ".cbz");
    EXPECT_TRUE(run("cd " + quoted(src) + " && zip -q -0 " + quoted(out) + " *.png"));
    return out;
  }
  void open(const fs::path& p) {
    auto opened = open_book_for_paths({p});
    ASSERT_TRUE(opened) << p;
    app->install_book({p}, std::move(opened->book), opened->start);
  }
  // Runs the decodes asked for and hands their answers to the App, until
  // nothing more is asked.
  void deliver() {
    // The round limit ends the loop if each answer keeps asking for more, so such a fault shows up
    // as a failed check and not as a hung test.
    for (int round = 0; round < 20 && (!jobs.empty() || !events.empty()); ++round) {
      // Running a job may queue further jobs through the spawner, so the list is moved out first;
      // growing it while walking it would break the loop. New jobs wait for the next round.
      auto now = std::move(jobs);
      jobs.clear();
      for (auto& job : now) job();
      // The answers are taken out under the lock and handled after it is released, because
      // handling one may post another event to the same queue.
      auto answers = events.take();
      for (auto& e : answers) app->on_app_event(loop, std::move(*e), app->clock.now());
    }
  }
  // The book read again on its worker, and its answer taken in.
  void reopen() { app->settle_book_opening(); }
  TempDir dir;
  FakeLoop loop;
  int made = 0;
  std::vector<std::function<void()>> jobs;
  // Posted from the book's own opening thread too, which may still be
  // sending after its answer was taken (or after the test): locked, and
  // alive as long as a sender holds it.
  class Posted {
   public:
    EventLoopProxy proxy() const {
      return EventLoopProxy([box = box_](std::unique_ptr<AppEvent> e) {
        std::lock_guard lock(box->mutex);
        box->events.push_back(std::move(e));
      });
    }
    std::vector<std::unique_ptr<AppEvent>> take() {
      std::lock_guard lock(box_->mutex);
      return std::exchange(box_->events, {});
    }
    bool empty() const {
      std::lock_guard lock(box_->mutex);
      return box_->events.empty();
    }
    void clear() { (void)take(); }

   private:
    struct Box {
      std::mutex mutex;
      std::vector<std::unique_ptr<AppEvent>> events;
    };
    std::shared_ptr<Box> box_ = std::make_shared<Box>();
  };
  Posted events;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

// The cases build on one another and must keep their order. The book starts at "04.png", index 3,
// which nine pages still hold at 3; the step after that leads to "05.png", index 4. The x names do
// not include it, so index 4 is held to the last of three pages, 2. "x03.png" is then missing from
// the twelve, and index 2 stays.
TEST_F(ChangedBooks, AReplacedArchiveIsReadAgainAtTheCurrentPage) {
  const fs::path book = dir / "book.cbz";
  fs::rename(make_cbz("a", 6), book);
  open(book);
  app->go_to(3);
  deliver();
  ASSERT_EQ(app->page_on_screen, 3u);

  struct Case {
    const char* what;
    int pages;
    std::string prefix;
    bool in_place;  // written over the same file rather than renamed over it
    std::uint64_t at;  // where the reread book stands: by name, else by index
  };
  const Case cases[] = {
      {"more pages, renamed over", 9, "", false, 3},
      {"fewer pages of other names, copied over", 3, "x", true, 2},
      {"the names back, copied over", 12, "", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path made_now = make_cbz(c.what, c.pages, c.prefix);
    if (c.in_place)
      fs::copy_file(made_now, book, fs::copy_options::overwrite_existing);
    else
      fs::rename(made_now, book);
    const std::uint64_t g = app->page_loads.generation();
    // The next page request sees it: the book is read again, once, at the
    // current page, and the step asked for is not taken on the old listing.
    app->page_forward(app->clock.now());
    reopen();
    ASSERT_TRUE(app->book);
    EXPECT_EQ(app->book->page_count(), std::uint64_t(c.pages));
    EXPECT_EQ(app->current, c.at);
    EXPECT_GT(app->page_loads.generation(), g);
    ASSERT_TRUE(app->chrome.toast());
    EXPECT_EQ(app->chrome.toast()->text, "book.cbz changed on disk and was opened again");
    deliver();
    EXPECT_EQ(app->page_on_screen, c.at);
    EXPECT_FALSE(app->failed_page);
    // And paging goes on through the new book.
    const std::uint64_t g2 = app->page_loads.generation();
    app->page_forward(app->clock.now());
    EXPECT_EQ(app->page_loads.generation(), g2) << "read again only once";
    // The second step does move, except on the last page: with three pages at index 2 it stays at
    // 2.
    EXPECT_EQ(app->current, std::min<std::uint64_t>(c.at + 1, c.pages - 1));
    deliver();
    EXPECT_EQ(app->page_on_screen, app->current);
    EXPECT_EQ(app->book->page_count(), std::uint64_t(c.pages)) << "no page dropped";
  }

  // A failed page of a rewritten book is no page failure: the book is read again.
  fs::rename(make_cbz("b", 2, "y"), book);
  // The page may fail simply because the archive under it was replaced. The App has to look at the
  // file before blaming the page, or it would later drop a good page from the new book.
  app->on_page_decoded(app->current, app->book->entries[app->current], std::unexpected("[not_found] gone"));
  reopen();
  ASSERT_TRUE(app->book);
  EXPECT_EQ(app->book->page_count(), 2u);
  EXPECT_FALSE(app->failed_page);

  // A vanished book says so once and is closed.
  fs::remove(book);
  app->page_forward(app->clock.now());
  reopen();
  EXPECT_FALSE(app->book);
  ASSERT_TRUE(app->unopened_book);
  EXPECT_EQ(*app->unopened_book, "book.cbz");
  EXPECT_NE(app->caption.find("Cannot open"), std::string::npos) << app->caption;
  EXPECT_TRUE(app->opened_paths.empty());
  // With no book open, another step must neither bring the old one back nor start another opening.
  app->page_forward(app->clock.now());
  deliver();
  EXPECT_FALSE(app->book);
}

// The listing is compared when a page is asked for, and the App's own delete has to be taken into
// that comparison, or deleting a page would cause a reread. After the foreign "0.png" arrives,
// "1.png" moves from index 0 to 1 and the reader stays on it by name.
TEST_F(ChangedBooks, AFolderWhoseListingChangedIsReadAgain) {
  const fs::path folder = dir / "pages";
  fs::create_directories(folder);
  for (const char* n : {"1.png", "2.png", "3.png"}) write_file(folder / n, tiny_png());
  open(folder);
  app->go_to(1);
  // Our own delete changes the folder too, and is no reason to read it again.
  app->delete_file(2, folder / "3.png");
  ASSERT_EQ(app->book->page_count(), 2u);
  // Clears whatever the delete may have announced, so that a toast seen after go_to can come from
  // a reread alone.
  app->chrome.drop_toast();
  app->go_to(0);
  EXPECT_FALSE(app->chrome.toast());
  // Someone else's does. The folder's time moves on as a later clock tick
  // would: two changes within one tick of the file system's clock share it.
  const auto before = fs::last_write_time(folder);
  write_file(folder / "0.png", tiny_png());
  fs::last_write_time(folder, before + std::chrono::seconds(1));
  app->go_to(0);
  reopen();
  EXPECT_EQ(app->book->page_count(), 3u);
  EXPECT_EQ(app->book->entries[app->current], "1.png");
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, "pages changed on disk and was opened again");
}

// Every shape of book against every kind of change, through the key that
// turns the page after it: read again once at the same page, or closed with
// one error, and never swapped for the folder around it or a sibling.
enum class Shape { Flat, Chapters, Cbz, Pdf, Loose };
// What each of these does on disk depends on the shape of the book; apply() holds the details.
enum class Change { Added, Removed, Renamed, Rewritten, BookRenamed, BookDeleted, FolderAboveRenamed, SameSizeOldTime };
enum class Outcome { Reopened, Error, Unchanged };

// The opened path and the location are the same except for a loose image, which is opened by its
// file while the book is the folder around it.
struct ShapeFixture {
  fs::path opened;    // the path the book was opened from
  fs::path location;  // the folder, archive or document the book is
  std::string page;   // the page turned to before the change
  std::string shown;  // the book's name in the toast and the error
};

// Two PDFs of 3 and 4 pages with the same length: the shorter one's first
// page is padded with blanks.
std::pair<std::string, std::string> same_size_pdfs() {
  // A PDF writes its stream lengths and offsets as digits, so one more blank can add more than one
  // byte and step over the size wanted. The few blanks of the second pad give other sizes to meet.
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = 0; b < 400; ++b) {
      const std::string three = test::make_pdf({test::PdfPage(100, 200, std::string(b, ' ')), {100, 200}, {100, 200}});
      const std::string four =
          test::make_pdf({test::PdfPage(200, 100, std::string(a, ' ')), {200, 100}, {200, 100}, {200, 100}});
      if (three.size() == four.size()) return {three, four};
    }
  // The empty strings returned after this would otherwise be written out as a broken PDF and fail
  // far from the cause.
  ADD_FAILURE() << "no two PDFs of one length";
  return {};
}

class ChangedShapes : public ChangedBooks {
 protected:
  // Gives each row a new App. Jobs and events of the previous one are dropped first, or they would
  // be delivered to an App with another book.
  void restart() {
    jobs.clear();
    events.clear();
    AppInit init{events.proxy(), Settings{}};
    init.spawner = [this](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
      jobs.push_back(std::move(job));
      return {};
    };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
  }
  // The key, then the answer of the reread it may have started on its worker.
  void press_next() {
    // Sent as a window event and not as a direct page_forward, so the check for changes is tested
    // along the path a real key press takes.
    app->on_window_event(loop, WindowEvent{WindowEvent::Keyboard{KEY_PAGE_DOWN, "", true, false, false}},
                         app->clock.now());
    reopen();
  }
  void pages(const fs::path& folder, std::initializer_list<const char*> names) {
    fs::create_directories(folder);
    for (const char* n : names) write_file(folder / n, tiny_png());
  }
  // Members ch1/01..03 and ch2/<names>, stored, without extra fields: the
  // same names of the same lengths give an archive of the same size.
  void zip_chapters(const fs::path& out, std::initializer_list<const char*> ch2) {
    // The source folder lies beside the archive and takes its number from `made`, so writing the
    // same book a second time does not mix old members into the new archive.
    const fs::path src = out.parent_path() / ("src-" + std::to_string(made++));
    pages(src / "ch1", {"01.png", "02.png", "03.png"});
    pages(src / "ch2", ch2);
    const fs::path made_now = src.parent_path() / (src.filename().string() + ".zip");
    ASSERT_TRUE(run("cd " + quoted(src) + " && zip -q -0 -X -r " + quoted(made_now) + " ch1 ch2"));
    if (fs::exists(out)) {
      // Written over the open file in place, as a tagger or rsync --inplace does.
      fs::copy_file(made_now, out, fs::copy_options::overwrite_existing);
      fs::remove(made_now);
    } else {
      fs::rename(made_now, out);
    }
  }
  // The page returned sits in the middle and is not the one that apply() touches, so it can still
  // be found by name after the book is read again.
  ShapeFixture make(Shape shape, const fs::path& root) {
    fs::create_directories(root);
    switch (shape) {
      case Shape::Flat:
        pages(root / "flat", {"01.png", "02.png", "03.png", "04.png", "05.png"});
        return {root / "flat", root / "flat", "03.png", "flat"};
      case Shape::Chapters:
        for (const char* ch : {"ch1", "ch2", "ch3"}) pages(root / "chapters" / ch, {"01.png", "02.png", "03.png"});
        return {root / "chapters", root / "chapters", "ch2/02.png", "chapters"};
      case Shape::Cbz:
        zip_chapters(root / "book.cbz", {"01.png", "02.png", "03.png"});
        return {root / "book.cbz", root / "book.cbz", "ch2/02.png", "book.cbz"};
      case Shape::Pdf:
        write_file(root / "doc.pdf", same_size_pdfs().first);
        write_file(root / "note.txt", "beside");
        return {root / "doc.pdf", root / "doc.pdf", "Page 2", "doc.pdf"};
      case Shape::Loose:
        pages(root / "loose", {"01.png", "02.png", "03.png", "04.png", "05.png"});
        // Opening one image makes a book of the whole folder, so the location and the name shown
        // to the reader are those of the folder.
        return {root / "loose" / "01.png", root / "loose", "03.png", "loose"};
    }
    return {};
  }
  // The folder a file of the book is added to, removed from or renamed in.
  static fs::path pages_folder(Shape shape, const ShapeFixture& f) {
    return shape == Shape::Chapters ? f.location / "ch2" : f.location;
  }
  // The last page of the folder that gets changed. It comes after the page being read, so removing
  // or renaming it leaves the current page in place.
  static std::string last_name(Shape shape) { return shape == Shape::Chapters ? "03.png" : "05.png"; }
  // Makes the change directly on disk, without telling the App. The Cbz and Pdf shapes are one
  // file each, so they are rebuilt or replaced where the folder shapes have a single page touched.
  void apply(Shape shape, Change change, const ShapeFixture& f) {
    const fs::path folder = pages_folder(shape, f);
    switch (change) {
      case Change::Added:
        if (shape == Shape::Cbz) return zip_chapters(f.location, {"01.png", "02.png", "03.png", "04.png"});
        if (shape == Shape::Pdf) return replace_pdf(f.location, test::make_pdf({{}, {}, {}, {}}));
        return write_file(folder / "06.png", tiny_png());
      case Change::Removed:
        if (shape == Shape::Cbz) return zip_chapters(f.location, {"01.png", "02.png"});
        if (shape == Shape::Pdf) return replace_pdf(f.location, test::make_pdf({{}, {}}));
        // The comma drops the bool that remove returns, so that the line can serve as the return
        // of a void function.
        return fs::remove(folder / last_name(shape)), void();
      case Change::Renamed:
        if (shape == Shape::Cbz) return zip_chapters(f.location, {"01.png", "02.png", "07.png"});
        if (shape == Shape::Pdf)
          return fs::rename(f.location.parent_path() / "note.txt", f.location.parent_path() / "n.txt");
        return fs::rename(folder / last_name(shape), folder / "07.png");
      case Change::Rewritten:
        // A page saved over in place: the listing stays as it was.
        return write_file(folder / last_name(shape), tiny_png());
      // The book remains in the same folder under another name, so there is something beside the
      // old path that could wrongly be opened in its place.
      case Change::BookRenamed: return fs::rename(f.location, f.location.parent_path() / "moved");
      case Change::BookDeleted: return fs::remove_all(f.location), void();
      case Change::FolderAboveRenamed: {
        const fs::path above = f.location.parent_path();
        return fs::rename(above, above.parent_path() / (above.filename().string() + "-moved"));
      }
      case Change::SameSizeOldTime: {
        // Same size, same inode where it can be, and the old time put back:
        // only the change time and the watch can tell.
        const auto before = fs::last_write_time(f.location);
        // Folders get 0, which skips the size check at the end; file_size means little for a
        // directory.
        const auto size = fs::is_regular_file(f.location) ? fs::file_size(f.location) : 0;
        if (shape == Shape::Cbz) {
          // "x3.png" is as long as "03.png" and the pages are stored unpacked, so the archive
          // keeps its size. It is written over in place, so the inode stays the same too.
          zip_chapters(f.location, {"01.png", "02.png", "x3.png"});
        } else if (shape == Shape::Pdf) {
          // A copy renamed over the original, as rsync does.
          auto [three, four] = same_size_pdfs();
          write_file(f.location.parent_path() / "copy.pdf", four);
          fs::last_write_time(f.location.parent_path() / "copy.pdf", before);
          fs::rename(f.location.parent_path() / "copy.pdf", f.location);
        } else {
          // Replaces the first character, so "05.png" becomes "x5.png" and the name keeps its
          // length.
          fs::rename(folder / last_name(shape), folder / ("x" + last_name(shape).substr(1)));
          fs::last_write_time(folder, before);
        }
        // Needed for the archive, whose rewriting moved its time on. For chapters it is the outer
        // folder, while the time of ch2, where the rename took place, was put back just above.
        fs::last_write_time(f.location, before);
        if (size) {
          EXPECT_EQ(fs::file_size(f.location), size);
        }
        return;
      }
    }
  }
  // The new file is finished under another name and then renamed over the old one, so the open
  // path never leads to a half-written PDF, and it becomes a different file at the same path.
  void replace_pdf(const fs::path& pdf, const std::string& bytes) {
    write_file(pdf.parent_path() / "copy.pdf", bytes);
    fs::rename(pdf.parent_path() / "copy.pdf", pdf);
  }
};

TEST_F(ChangedShapes, EveryShapeAgainstEveryChange) {
  struct Row {
    Shape shape;
    Change change;
    Outcome outcome;
    std::uint64_t pages = 0;  // after a reread
    std::string has;          // a page the reread book holds
  };
  const auto E = Outcome::Error;
  const auto R = Outcome::Reopened;
  // The page counts follow from make() and apply(): chapters start with 3 * 3 = 9 pages, so Added
  // gives 10 and Removed 8. The archive starts with 6 and the PDF with 3, and the same-size PDF
  // brings 4.
  const Row rows[] = {
      {Shape::Flat, Change::Added, R, 6, "06.png"},
      {Shape::Flat, Change::Removed, R, 4, "04.png"},
      {Shape::Flat, Change::Renamed, R, 5, "07.png"},
      {Shape::Flat, Change::Rewritten, R, 5, "05.png"},
      {Shape::Flat, Change::BookRenamed, E, 0, ""},
      {Shape::Flat, Change::BookDeleted, E, 0, ""},
      {Shape::Flat, Change::FolderAboveRenamed, E, 0, ""},
      {Shape::Flat, Change::SameSizeOldTime, R, 5, "x5.png"},
      {Shape::Chapters, Change::Added, R, 10, "ch2/06.png"},
      {Shape::Chapters, Change::Removed, R, 8, "ch3/03.png"},
      {Shape::Chapters, Change::Renamed, R, 9, "ch2/07.png"},
      {Shape::Chapters, Change::Rewritten, R, 9, "ch2/03.png"},
      {Shape::Chapters, Change::BookRenamed, E, 0, ""},
      {Shape::Chapters, Change::BookDeleted, E, 0, ""},
      {Shape::Chapters, Change::FolderAboveRenamed, E, 0, ""},
      {Shape::Chapters, Change::SameSizeOldTime, R, 9, "ch2/x3.png"},
      {Shape::Cbz, Change::Added, R, 7, "ch2/04.png"},
      {Shape::Cbz, Change::Removed, R, 5, "ch2/02.png"},
      {Shape::Cbz, Change::Renamed, R, 6, "ch2/07.png"},
      {Shape::Cbz, Change::BookRenamed, E, 0, ""},
      {Shape::Cbz, Change::BookDeleted, E, 0, ""},
      {Shape::Cbz, Change::FolderAboveRenamed, E, 0, ""},
      {Shape::Cbz, Change::SameSizeOldTime, R, 6, "ch2/x3.png"},
      {Shape::Pdf, Change::Added, R, 4, "Page 4"},
      {Shape::Pdf, Change::Removed, R, 2, "Page 2"},
      {Shape::Pdf, Change::Renamed, Outcome::Unchanged, 0, ""},  // a file beside it is not the book
      {Shape::Pdf, Change::BookRenamed, E, 0, ""},
      {Shape::Pdf, Change::BookDeleted, E, 0, ""},
      {Shape::Pdf, Change::FolderAboveRenamed, E, 0, ""},
      {Shape::Pdf, Change::SameSizeOldTime, R, 4, "Page 4"},
      {Shape::Loose, Change::Added, R, 6, "06.png"},
      {Shape::Loose, Change::Removed, R, 4, "04.png"},
      {Shape::Loose, Change::Renamed, R, 5, "07.png"},
      {Shape::Loose, Change::Rewritten, R, 5, "05.png"},
      {Shape::Loose, Change::BookRenamed, E, 0, ""},
      {Shape::Loose, Change::BookDeleted, E, 0, ""},
      {Shape::Loose, Change::FolderAboveRenamed, E, 0, ""},
      {Shape::Loose, Change::SameSizeOldTime, R, 5, "x5.png"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(n));
    restart();
    // Each row has its own folder, because some changes rename or delete it, and a sibling left by
    // another row could be mistaken for the book.
    const ShapeFixture f = make(row.shape, dir / ("row" + std::to_string(n++)));
    open(f.opened);
    ASSERT_TRUE(app->book);
    const auto at = find_entry(app->book->entries, f.page);
    ASSERT_TRUE(at) << f.page;
    app->go_to(*at);
    // The page has to be on screen before the change, so that what is seen afterwards comes from
    // the key press and not from a decode still outstanding.
    deliver();
    ASSERT_EQ(app->page_on_screen, *at);
    const std::uint64_t before_count = app->book->page_count();
    const std::uint64_t g = app->page_loads.generation();

    apply(row.shape, row.change, f);
    press_next();

    switch (row.outcome) {
      case Outcome::Reopened: {
        ASSERT_TRUE(app->book);
        EXPECT_EQ(app->book->location, f.location) << "another book";
        EXPECT_EQ(app->book->page_count(), row.pages);
        EXPECT_TRUE(find_entry(app->book->entries, row.has)) << row.has;
        ASSERT_LT(app->current, app->book->page_count());
        // Compared by name, not by index, since added or removed files may shift the positions.
        EXPECT_EQ(app->book->entries[app->current], f.page) << "at the same page";
        EXPECT_GT(app->page_loads.generation(), g);
        ASSERT_TRUE(app->chrome.toast());
        EXPECT_EQ(app->chrome.toast()->text, f.shown + " changed on disk and was opened again");
        deliver();
        EXPECT_EQ(app->page_on_screen, app->current);
        EXPECT_FALSE(app->failed_page);
        // Read again once: the next key turns the page of the new book.
        const std::uint64_t here = app->current;
        const std::uint64_t g2 = app->page_loads.generation();
        press_next();
        EXPECT_EQ(app->page_loads.generation(), g2) << "read again only once";
        // Held to the last page: after Removed, the PDF has two pages with the reader at index 1,
        // and min(2, 1) stays there. Flat with six pages goes from 2 to 3.
        EXPECT_EQ(app->current, std::min<std::uint64_t>(here + 1, row.pages - 1));
        deliver();
        EXPECT_EQ(app->page_on_screen, app->current);
        EXPECT_EQ(app->book->page_count(), row.pages) << "no page dropped";
        break;
      }
      case Outcome::Error: {
        EXPECT_FALSE(app->book) << "another book: " << (app->book ? app->book->location.native() : "");
        ASSERT_TRUE(app->unopened_book);
        EXPECT_EQ(*app->unopened_book, f.shown);
        // The reason must be that the path is gone. Another error here would mean that the App
        // tried to read something else in its place.
        EXPECT_EQ(app->unopened_reason, DecodeError::io(ENOENT).message());
        EXPECT_NE(app->caption.find("Cannot open"), std::string::npos) << app->caption;
        EXPECT_FALSE(app->chrome.toast());
        // Said once: the next key opens nothing either.
        press_next();
        deliver();
        EXPECT_FALSE(app->book);
        EXPECT_EQ(*app->unopened_book, f.shown);
        break;
      }
      case Outcome::Unchanged:
        ASSERT_TRUE(app->book);
        EXPECT_EQ(app->page_loads.generation(), g);
        EXPECT_EQ(app->book->page_count(), before_count);
        // With no change to the book, the key does its ordinary work: from "Page 2" at index 1 to
        // index 2.
        EXPECT_EQ(app->current, *at + 1);
        EXPECT_FALSE(app->chrome.toast());
        break;
    }
  }
}

// Our own delete in a chapter is no change to read again; someone else's in
// another chapter, made at once after it, still is.
TEST_F(ChangedShapes, OurOwnDeleteInAChapterIsNoChange) {
  restart();
  const ShapeFixture f = make(Shape::Chapters, dir / "own");
  open(f.opened);
  ASSERT_TRUE(app->book);
  // Index 5 in the nine pages: three from ch1, then the third of ch2.
  const auto at = find_entry(app->book->entries, "ch2/03.png");
  ASSERT_TRUE(at);
  app->delete_file(*at, f.location / "ch2" / "03.png");
  ASSERT_EQ(app->book->page_count(), 8u);
  app->chrome.drop_toast();
  const std::uint64_t g = app->page_loads.generation();
  press_next();
  // The delete changed the folder ch2, not the book's top folder, so the App has to account for
  // its own change in the chapter as well.
  EXPECT_EQ(app->page_loads.generation(), g);
  EXPECT_FALSE(app->chrome.toast());

  // Removed behind the App's back and with no pause, so having just deleted a file itself must not
  // make it overlook this one. Eight pages become seven.
  fs::remove(f.location / "ch1" / "01.png");
  press_next();
  EXPECT_GT(app->page_loads.generation(), g);
  EXPECT_EQ(app->book->page_count(), 7u);
  ASSERT_TRUE(app->chrome.toast());
}

}  // namespace changed_books

}  // namespace
}  // namespace quillmere
