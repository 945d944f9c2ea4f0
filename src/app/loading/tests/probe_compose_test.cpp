// The page-size probe and composing the next spread ahead.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/compose.hpp"
#include "app/config.hpp"
#include "app/size_probe.hpp"
#include "app/spread_composer.hpp"
#include "base/log.hpp"
#include "decoder-pdf/pdf.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "pdf_fixture.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using ComposeSize = std::pair<std::uint32_t, std::uint32_t>;

SharedImage page_image(std::uint32_t w, std::uint32_t h) {
  auto img = std::make_shared<DecodedImage>();
  img->pixels.assign(std::size_t(w) * h * 4, 0);
  img->width = img->full_width = w;
  img->height = img->full_height = h;
  return img;
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
    AppInit init = test_init();
    init.limits = limits;
    init.proxy = EventLoopProxy([this](std::unique_ptr<AppEvent> e) { events.push_back(std::move(*e)); });
    init.spawner = [this](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
      if (spawn_fails) return std::unexpected(vlib::VLibError("spawn", "no threads left"));
      jobs.push_back(std::move(job));
      return {};
    };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
  }
  void TearDown() override { set_spread_composers({}, {}); }
  // A folder book of n copies of a 2x1 PNG.
  void png_book(int n) {
    fs::create_directories(dir / "pages");
    Book b;
    b.location = dir / "pages";
    for (int i = 0; i < n; ++i) {
      const std::string name = std::to_string(i) + ".png";
      write_file(dir / "pages" / name, tiny_png());
      b.entries.push_back(name);
    }
    app->book = b;
  }
  void run_jobs() {
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& j : pending) j();
  }
  // Every event so far, handled as the loop would.
  void deliver() {
    auto pending = std::move(events);
    events.clear();
    for (auto& e : pending) app->on_app_event(loop, std::move(e), app->clock.now());
  }
  std::vector<AppEvent::PageSizes> size_events() const {
    std::vector<AppEvent::PageSizes> out;
    for (const AppEvent& e : events)
      if (auto* s = std::get_if<AppEvent::PageSizes>(&e.value)) out.push_back(*s);
    return out;
  }
  void cache(std::uint64_t i, std::uint32_t w = 10, std::uint32_t h = 20) {
    const std::uint64_t keep[] = {i};
    app->page_loads.store(i, page_image(w, h), keep);
  }
  TempDir dir;
  std::vector<AppEvent> events;
  std::vector<std::function<void()>> jobs;
  bool spawn_fails = false;
  PageLoadLimits limits;  // of the App that SetUp makes
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  FakeLoop loop;
  std::unique_ptr<App> app;
};

TEST_F(Probe, ProbeSendsBatchesOfSixteenAndAFinalOne) {
  struct Case {
    int pages;
    std::vector<std::size_t> batches;
  };
  for (const Case& c : {Case{40, {16, 16, 8}}, Case{32, {16, 16, 0}}}) {
    SCOPED_TRACE(c.pages);
    SetUp();
    png_book(c.pages);
    app->webtoon = true;
    app->start_size_probe();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(app->size_probe.state, SizeProbeState::Running);
    app->start_size_probe();  // this generation is being probed already
    EXPECT_EQ(jobs.size(), 1u);
    log::CaptureSink capture;
    run_jobs();
    auto got = size_events();
    ASSERT_EQ(got.size(), c.batches.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].sizes.size(), c.batches[i]);
      EXPECT_EQ(got[i].finished, i + 1 == got.size());
    }
    EXPECT_TRUE(capture.contains("Quillmere::app", {"크기 훑기 끝", "items=" + std::to_string(c.pages)}));
    deliver();
    EXPECT_EQ(app->page_sizes.size(), std::size_t(c.pages));
    EXPECT_EQ(app->page_sizes[3], (ComposeSize{2, 1}));
    EXPECT_EQ(app->size_probe.state, SizeProbeState::Finished);
  }
}

TEST_F(Probe, ProbeStartsOnlyWhenNeededAndOncePerGeneration) {
  png_book(40);
  app->smart_pairs = true;
  app->start_size_probe();  // single pages need no sizes
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(app->size_probe.state, SizeProbeState::Idle);

  app->dual_mode = DualMode::DualLtr;
  for (std::uint64_t i = 0; i < 40; ++i) app->page_sizes[i] = {5, 5};
  app->start_size_probe();  // every size known: done at once, no thread
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(app->size_probe.state, SizeProbeState::Finished);

  // A new generation probes again; a thread that cannot start leaves it idle.
  app->page_sizes.clear();
  app->reset_size_probe();
  app->page_loads.new_generation();
  spawn_fails = true;
  app->start_size_probe();
  EXPECT_EQ(app->size_probe.state, SizeProbeState::Idle);
  spawn_fails = false;
  app->start_size_probe();
  EXPECT_EQ(jobs.size(), 1u);

  // Cancelled (a new book): nothing more is sent, not even the last batch.
  app->reset_size_probe();
  run_jobs();
  EXPECT_TRUE(events.empty());
}

TEST_F(Probe, ProbeOrderStartsAtTheCurrentPage) {
  Book b;
  b.location = "/b";
  for (int i = 0; i < 20; ++i) b.entries.push_back(std::to_string(i) + ".png");
  std::map<std::uint64_t, ComposeSize> known{{12, {1, 1}}, {3, {1, 1}}};
  std::vector<std::uint64_t> order;
  std::uint64_t step = 0;
  while (auto item = next_probe_item(b, known, 10, step)) order.push_back(item->index);
  std::vector<std::uint64_t> want{10, 11, 13, 14, 15, 16, 17, 18, 19, 0, 1, 2, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(order, want);
}

TEST_F(Probe, ProbeMeasuresFilesMembersAndPdfPagesAndSkipsTheRest) {
  write_file(dir / "doc.pdf", test::make_pdf({test::PdfPage(72, 36), test::PdfPage(50, 100)}));
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.png");
  write_file(dir / "a.png", tiny_png());
  std::vector<ProbeItem> items = {
      {0, FileSource{dir / "a.png"}},
      {1, PdfPageSource{dir / "doc.pdf", 0}},
      {2, PdfPageSource{dir / "doc.pdf", 1}},
      {3, PdfPageSource{dir / "doc.pdf", 2}},  // past the last page
      {4, ArchiveMemberSource{dir / "none.cbz", "1.png"}},
      {5, FileSource{dir / "fifo.png"}},  // would block the probe
      {6, FileSource{dir / "zero.png"}},  // would never end
      {7, FileSource{dir / "missing.png"}},
  };
  log::CaptureSink capture;
  size_probe_worker(SizeProbeJob{app->proxy, items, std::make_shared<std::atomic<bool>>(false), 9});
  auto got = size_events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].finished);
  EXPECT_EQ(got[0].generation, 9u);
  EXPECT_EQ(got[0].sizes, (std::vector<PageSize>{{0, 2, 1}, {1, 4096, 2048}, {2, 2048, 4096}}));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"크기 훑기 끝", "items=8"}));
}

// Files measured whatever their size or where their header lies: a page
// larger than the allocation limit or whose decode needs more work than a
// decode may take, a TIFF whose directory follows its strips (tiffcp writes
// it last), and a small file, made by real tools or from the header alone.
TEST_F(Probe, ProbeMeasuresFilesWhereverTheHeaderLies) {
  if (!run("command -v convert") || !run("command -v tiffcp") || !run("command -v python3") ||
      !run("command -v cjxl"))
    GTEST_SKIP() << "convert, tiffcp, python3 or cjxl missing";
  struct Case {
    const char* name;
    const char* make;  // {out}: the file
    ComposeSize want;
  };
  const Case cases[] = {
      {"huge.png",  // its header (what a probe reads) and an empty image stream
       "python3 -c \"import struct, sys, zlib\n"
       "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
       "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16000, 12000, 8, 2, 0, "
       "0, 0)) + chunk(b'IDAT', zlib.compress(b'')) + chunk(b'IEND', b''))\" {out}",
       {16000, 12000}},
      {"tail.tif",
       "convert -size 600x500 xc:gray -depth 8 -compress none {out}.src.tif && tiffcp -c none {out}.src.tif {out}",
       {600, 500}},
      // A lossless header over no image data: measured all the same.
      {"huge-lossless.webp",
       "python3 -c \"import struct, sys\n"
       "bits = (16000 - 1) | (12000 - 1) << 14\n"
       "vp8l = b'\\x2f' + struct.pack('<I', bits) + bytes(11)\n"
       "body = b'WEBP' + b'VP8L' + struct.pack('<I', len(vp8l)) + vp8l\n"
       "open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)\" {out}",
       {16000, 12000}},
      {"small.png", "convert -size 30x20 xc:red {out}", {30, 20}},
      {"page.jxl", "convert -size 40x30 xc:blue {out}.png && cjxl {out}.png {out}", {40, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / c.name;
    std::string make = c.make;
    for (std::size_t at; (at = make.find("{out}")) != std::string::npos;) make.replace(at, 5, out.string());
    ASSERT_TRUE(run(make));
    EXPECT_EQ(probe_page_size(FileSource{out}), c.want);
  }
  // A cut-off head of the TIFF (its directory gone): no size.
  std::string cut = read_file(dir / "tail.tif");
  cut.resize(cut.size() / 2);
  write_file(dir / "cut.tif", cut);
  EXPECT_FALSE(probe_page_size(FileSource{dir / "cut.tif"}));
}

TEST_F(Probe, ProbeReadsMemberHeadsOfARealZip) {
  if (!run("command -v convert") || !run("command -v zip"))
    GTEST_SKIP() << "convert or zip missing";
  fs::create_directories(dir / "src");
  ASSERT_TRUE(run("convert -size 30x20 xc:red " + quoted(dir / "src" / "a.png") + " && convert -size 20x40 xc:blue " +
                  quoted(dir / "src" / "b.jpg")));
  ASSERT_TRUE(run("cd " + quoted(dir / "src") + " && zip -q ../book.cbz a.png b.jpg"));
  EXPECT_EQ(probe_page_size(ArchiveMemberSource{dir / "book.cbz", "a.png"}), (ComposeSize{30, 20}));
  EXPECT_EQ(probe_page_size(ArchiveMemberSource{dir / "book.cbz", "b.jpg"}), (ComposeSize{20, 40}));
  EXPECT_FALSE(probe_page_size(ArchiveMemberSource{dir / "book.cbz", "c.png"}));
}

// In a child started afresh: a forked one could inherit the PDF lock held
// by a worker an earlier test left running.
TEST_F(Probe, ABrokenPdfLockGivesNoSizeAndTheProbeFinishes) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_file(dir / "doc.pdf", test::make_pdf({test::PdfPage(72, 36)}));
  const fs::path doc = dir / "doc.pdf";
  EXPECT_EXIT(
      {
        auto state = pdf_state();
        if (!state) std::_Exit(2);
        try {
          auto lock = state->get().lock();
          throw 1;
        } catch (int) {
        }
        std::vector<AppEvent> sent;
        EventLoopProxy proxy([&](std::unique_ptr<AppEvent> e) { sent.push_back(std::move(*e)); });
        size_probe_worker(SizeProbeJob{proxy, {{0, PdfPageSource{doc, 0}}}, std::make_shared<std::atomic<bool>>(false), 1});
        if (sent.size() != 1) std::_Exit(3);
        auto& s = std::get<AppEvent::PageSizes>(sent[0].value);
        std::_Exit(s.finished && s.sizes.empty() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

class Compose : public Probe {
 protected:
  void SetUp() override {
    Probe::SetUp();
    Book b;
    b.location = "/b";
    for (int i = 1; i <= 6; ++i) b.entries.push_back(std::to_string(i) + ".png");
    app->book = b;
    app->dual_mode = DualMode::DualLtr;
    for (std::uint64_t i = 0; i < 6; ++i) cache(i, 10 + std::uint32_t(i), 20);
    set_spread_composers(
        [this](const DecodedImage& l, const DecodedImage& r, float, float) -> std::optional<DecodedImage> {
          order.emplace_back(l.width, r.width);
          if (fail) return std::nullopt;
          return *page_image(l.width + r.width, 20);
        },
        {});
  }
  std::vector<ComposeSize> order;
  bool fail = false;
};

TEST_F(Compose, TheSpreadTheNextStepShowsIsComposedAhead) {
  struct Case {
    const char* what;
    DualMode mode;
    std::uint64_t current;
    bool backward;
    EndOfList end;
    bool cover;
    std::optional<std::uint64_t> composed;  // the start composed ahead
  };
  const Case cases[] = {
      {"single pages", DualMode::Single, 0, false, EndOfList::Stop, false, {}},
      {"next spread", DualMode::DualLtr, 0, false, EndOfList::Stop, false, 2},
      {"after a backward step", DualMode::DualLtr, 4, true, EndOfList::Stop, false, 2},
      {"last spread, stop", DualMode::DualLtr, 4, false, EndOfList::Stop, false, {}},
      {"last spread, wrap", DualMode::DualLtr, 4, false, EndOfList::Wrap, false, 0},
      {"the cover stands alone", DualMode::DualLtr, 1, true, EndOfList::Stop, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    app->dual_mode = c.mode;
    app->current = c.current;
    app->last_step_backward = c.backward;
    app->settings.end_of_list = c.end;
    app->cover_alone = c.cover;
    app->precompose_next_spread();
    EXPECT_EQ(app->page_loads.composing(), c.composed);
    EXPECT_EQ(jobs.size(), c.composed ? 1u : 0u);
    app->precompose_next_spread();  // already running
    EXPECT_EQ(jobs.size(), c.composed ? 1u : 0u);
    run_jobs();
    deliver();
    EXPECT_FALSE(app->page_loads.composing());
    if (c.composed) {
      ASSERT_TRUE(app->composed_spread);
      EXPECT_EQ(app->composed_spread->start, *c.composed);
      EXPECT_EQ(app->composed_spread->mode, c.mode);
      app->precompose_next_spread();  // already composed
      EXPECT_TRUE(jobs.empty());
    }
  }

  // A smart-pairing single (page 2 is wide) is never composed.
  SetUp();
  app->spread_starts = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 2, 3, 5});
  app->precompose_next_spread();
  EXPECT_FALSE(app->page_loads.composing());
  // Right to left puts the later page on the left.
  app->spread_starts.reset();
  app->dual_mode = DualMode::DualRtl;
  app->precompose_next_spread();
  run_jobs();
  EXPECT_EQ(order.back(), (ComposeSize{13, 12}));
}

TEST_F(Compose, AFailedCompositionOrSpawnLeavesNothingComposed) {
  fail = true;
  app->precompose_next_spread();
  run_jobs();
  deliver();
  EXPECT_FALSE(app->page_loads.composing());
  EXPECT_FALSE(app->composed_spread);
  app->precompose_next_spread();
  EXPECT_TRUE(jobs.empty()) << "a spread that composed to nothing is not composed again";

  SetUp();
  spawn_fails = true;
  fail = false;
  app->precompose_next_spread();
  EXPECT_FALSE(app->page_loads.composing());
  spawn_fails = false;
}

// The spread in view composes to nothing: it is shown as the view can
// (its pages composed here, or the first alone), not composed again and
// again on a worker.
TEST_F(Compose, ASpreadInViewThatComposesToNothingIsShownOnce) {
  fail = true;
  app->current = 2;
  app->show_current(true);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(app->page_on_screen);
  run_jobs();
  deliver();
  EXPECT_TRUE(jobs.empty());
  EXPECT_FALSE(app->page_loads.composing());
  EXPECT_EQ(app->page_on_screen, 2u);
}

TEST_F(Compose, AResultForTheOldDirectionIsDroppedAndTheViewShown) {
  // The user steps onto spread 2 while it is being composed, then turns the direction.
  app->current = 0;
  app->precompose_next_spread();
  ASSERT_EQ(app->page_loads.composing(), 2u);
  app->current = 2;
  app->show_current(true);  // waits for the running composition
  EXPECT_FALSE(app->page_on_screen);
  app->dual_mode = DualMode::DualRtl;
  app->show_current(true);
  EXPECT_FALSE(app->page_on_screen);
  run_jobs();
  deliver();
  EXPECT_FALSE(app->composed_spread && app->composed_spread->mode == DualMode::DualLtr);
  // Composed again for the new direction, on a worker, and then shown.
  EXPECT_EQ(app->page_loads.composing(), 2u);
  run_jobs();
  deliver();
  EXPECT_EQ(app->page_on_screen, 2u);  // shown in the new direction, not left stuck
  EXPECT_EQ(order.back(), (ComposeSize{13, 12}));
  EXPECT_FALSE(app->page_loads.composing()) << "nothing ahead before the spread is on screen";
  app->redraw();
  EXPECT_EQ(app->page_loads.composing(), 4u);  // and the next spread is composed ahead
}

// The spread's compose is one of the decode slots' users: with every slot
// taken it waits and starts when one frees; when it then cannot start the
// view composes the spread itself; a compose of an earlier book keeps its
// slot to the end and its picture is not taken.
TEST_F(Compose, ComposesShareTheDecodeSlots) {
  enum class Then { Frees, CannotStart, NewBook };
  struct Case {
    const char* what;
    Then then;
  };
  const Case cases[] = {
      {"a slot frees", Then::Frees},
      {"no thread when a slot frees", Then::CannotStart},
      {"another book while it waits", Then::NewBook},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spawn_fails = false;
    limits = PageLoadLimits().with_decode_slots(3);  // two for the neighbours, the last for the view
    SetUp();
    Book b = *app->book;
    for (int i = 7; i <= 10; ++i) b.entries.push_back(std::to_string(i) + ".png");
    app->book = b;
    for (std::uint64_t p : {8u, 9u}) app->request_decode(p, app->fit_target(), false, app->clock.now());
    ASSERT_EQ(jobs.size(), 2u);
    // Spread 2 in view takes the last slot; a step on to spread 4 waits.
    app->current = 2;
    app->show_current(true);
    ASSERT_EQ(jobs.size(), 3u);
    app->current = 4;
    app->show_current(true);
    EXPECT_EQ(jobs.size(), 3u);
    EXPECT_EQ(app->page_loads.composing(), 4u);
    EXPECT_FALSE(app->page_on_screen) << "the old picture stays";
    EXPECT_TRUE(app->repeat_held(true)) << "a held key waits for it";
    if (c.then == Then::NewBook) app->forget_book_pages();
    if (c.then == Then::CannotStart) spawn_fails = true;
    // The decode ends (its page is not there): its slot frees.
    std::function<void()> decode = std::move(jobs.front());
    jobs.erase(jobs.begin());
    decode();
    deliver();
    switch (c.then) {
      case Then::Frees:
        ASSERT_EQ(jobs.size(), 3u) << "the compose started";
        run_jobs();
        deliver();
        EXPECT_EQ(app->page_on_screen, 4u);
        break;
      case Then::CannotStart:
        deliver();  // its answer with no picture
        EXPECT_EQ(app->page_on_screen, 4u) << "composed where it is shown";
        EXPECT_FALSE(app->page_loads.composing());
        break;
      case Then::NewBook:
        EXPECT_EQ(jobs.size(), 2u) << "nothing of the old book starts";
        EXPECT_FALSE(app->page_loads.composing());
        run_jobs();  // the old book's other decode and spread 2's compose
        deliver();
        EXPECT_FALSE(app->composed_spread);
        EXPECT_FALSE(app->page_on_screen);
        break;
    }
    jobs.clear();
    EXPECT_EQ(app->page_loads.running(), 0u) << "every slot is given back";
  }
}

}  // namespace
}  // namespace quillmere
