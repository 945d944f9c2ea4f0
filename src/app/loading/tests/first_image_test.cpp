// The first page at start-up: the EXIF-thumbnail preview and the channel.

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <thread>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/first_image.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Size = std::pair<std::uint32_t, std::uint32_t>;

bool have_tools() { return run("command -v convert") && run("command -v exiftool"); }

class FirstImage : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
  }
  // A JPEG of w x h, with a thumbnail of tw x th when tw is set.
  fs::path jpeg(const std::string& name, int w, int h, int tw = 0, int th = 0, int orientation = 0) {
    const fs::path p = dir / name;
    EXPECT_TRUE(run("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:gray -quality 40 " + quoted(p)));
    if (tw) {
      const fs::path t = dir / ("thumb_" + name);
      EXPECT_TRUE(run("convert -size " + std::to_string(tw) + "x" + std::to_string(th) + " xc:red " + quoted(t)));
      std::string cmd = "exiftool -q -overwrite_original " + quoted(fs::path("-ThumbnailImage<=" + t.string()));
      if (orientation) cmd += " -Orientation#=" + std::to_string(orientation);
      EXPECT_TRUE(run(cmd + " " + quoted(p)));
    }
    return p;
  }
  TempDir dir;
};

TEST_F(FirstImage, OnlyLargeJpegsWithAThumbnailGetAPreview) {
  if (!have_tools()) GTEST_SKIP() << "convert or exiftool missing";
  struct Case {
    const char* what;
    fs::path file;
    std::optional<Size> preview;  // buffer size
    std::optional<Size> full;
  };
  ASSERT_TRUE(run("convert -size 2000x2000 xc:red " + quoted(dir / "big.png")));
  fs::create_symlink("/dev/zero", dir / "zero.jpg");
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  const Case cases[] = {
      {"just below four million pixels", jpeg("small.jpg", 1999, 2000, 160, 160), {}, {}},
      {"four million pixels", jpeg("big.jpg", 2000, 2000, 160, 160), Size{160, 160}, Size{2000, 2000}},
      {"no thumbnail", jpeg("bare.jpg", 2000, 2000), {}, {}},
      {"turned a quarter", jpeg("turned.jpg", 2400, 1800, 160, 120, 6), Size{120, 160}, Size{1800, 2400}},
      {"a PNG", dir / "big.png", {}, {}},
      {"a device", dir / "zero.jpg", {}, {}},
      {"a FIFO", dir / "fifo.jpg", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto preview = first_image_preview(c.file);
    ASSERT_EQ(preview.has_value(), c.preview.has_value());
    if (!preview) continue;
    EXPECT_EQ((Size{preview->width, preview->height}), *c.preview);
    EXPECT_EQ((Size{preview->full_width, preview->full_height}), *c.full);
  }
}

namespace first_image_test {
// The next message from a worker on another thread, or none once it is gone.
std::optional<FirstImageMessage> next_message(FirstImageReceiver& rx) {
  for (;;) {
    auto m = rx.try_recv();
    if (m) return std::move(*m);
    if (m.error() == FirstImageRecvError::Disconnected) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The worker on a thread of its own, with the UI thread's side played here:
// a preview is answered as put on screen; the messages until the worker
// ends, in order.
std::vector<FirstImageMessage> run_worker(FirstImageJob job, FirstImageReceiver& rx) {
  std::thread worker([job = std::move(job)]() mutable { first_image_worker(std::move(job)); });
  std::vector<FirstImageMessage> messages;
  while (auto m = next_message(rx)) {
    if (std::holds_alternative<FirstImageMessage::Preview>(m->value)) rx.preview_done();
    messages.push_back(std::move(*m));
  }
  worker.join();
  return messages;
}
}  // namespace first_image_test

TEST_F(FirstImage, TheWorkerSendsThePreviewFirstThenTheFullPage) {
  if (!have_tools()) GTEST_SKIP() << "convert or exiftool missing";
  const fs::path big = jpeg("big.jpg", 2000, 2000, 160, 160);
  struct Case {
    const char* what;
    std::optional<fs::path> file;
    PageSource source;
    std::vector<std::size_t> kinds;  // variant index of each message
  };
  const Case cases[] = {
      {"a large JPEG file", big, FileSource{big}, {0, 1}},
      // Archive members and PDF pages have no file: no preview, ever.
      {"an archive member", std::nullopt, ArchiveMemberSource{dir / "none.cbz", "big.jpg"}, {1}},
      {"a PDF page", std::nullopt, PdfPageSource{dir / "none.pdf", 0}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int wakes = 0;
    EventLoopProxy proxy([&](std::unique_ptr<AppEvent> e) {
      if (std::holds_alternative<AppEvent::FirstImageReady>(e->value)) ++wakes;
    });
    auto [tx, rx] = first_image_channel();
    std::vector<std::size_t> kinds;
    for (auto& m : first_image_test::run_worker(
             FirstImageJob{std::move(tx), proxy, "big.jpg", c.file, c.source, 3, 0, DecodeTarget::fit(960, 720), false},
             rx)) {
      kinds.push_back(m.value.index());
      if (auto* d = std::get_if<FirstImageMessage::Decoded>(&m.value)) {
        EXPECT_EQ(d->generation, 3u);
        EXPECT_EQ(d->name, "big.jpg");
        EXPECT_EQ(d->result.has_value(), c.file.has_value());
      }
    }
    EXPECT_EQ(rx.try_recv().error(), FirstImageRecvError::Disconnected);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(wakes, int(c.kinds.size()));
  }
}

TEST_F(FirstImage, WithoutAThumbnailAFittedPageShowsFirstAtTheScaleThatCoversTheWindow) {
  if (!have_tools()) GTEST_SKIP() << "convert or exiftool missing";
  const fs::path bare = jpeg("bare.jpg", 4000, 3000);
  const fs::path thumbed = jpeg("thumbed.jpg", 4000, 3000, 160, 120);
  const fs::path smaller = jpeg("smaller.jpg", 2000, 1999);
  struct Case {
    const char* what;
    fs::path file;
    DecodeTarget box;
    bool covering, still_only;
    std::optional<Size> preview;  // the first message's buffer, when there is one
  };
  const Case cases[] = {
      {"a quarter covers the window", bare, DecodeTarget::fit(960, 720), true, false, Size{1000, 750}},
      {"a half covers the window", bare, DecodeTarget::fit(1280, 800), true, false, Size{2000, 1500}},
      {"not fitted to the window", bare, DecodeTarget::fit(960, 720), false, false, std::nullopt},
      {"half of a spread", bare, DecodeTarget::fit(960, 720), true, true, std::nullopt},
      {"the thumbnail comes first", thumbed, DecodeTarget::fit(960, 720), true, false, Size{160, 120}},
      {"below four million pixels", smaller, DecodeTarget::fit(960, 720), true, false, std::nullopt},
      // The page's own decode would take the same eighth: nothing to gain.
      {"as coarse as the page's decode", bare, DecodeTarget::fit(200, 150), true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLoopProxy proxy([](std::unique_ptr<AppEvent>) {});
    auto [tx, rx] = first_image_channel();
    FirstImageJob job{std::move(tx), proxy, "p.jpg", c.file, FileSource{c.file}, 1, 0, c.box, c.still_only};
    job.covering_preview = c.covering;
    std::vector<FirstImageMessage> messages = first_image_test::run_worker(std::move(job), rx);
    ASSERT_EQ(messages.size(), c.preview ? 2u : 1u);
    auto& last = std::get<FirstImageMessage::Decoded>(messages.back().value);
    ASSERT_TRUE(last.result.has_value());
    if (!c.preview) continue;
    const auto& preview = std::get<FirstImageMessage::Preview>(messages.front().value).image;
    EXPECT_EQ((Size{preview.width, preview.height}), *c.preview);
    EXPECT_EQ((Size{preview.full_width, preview.full_height}), (Size{4000, 3000}));
  }
}

// The page's own decode waits until the preview is on screen, so that on a
// small machine it does not take the cores the first frame's paint needs;
// a receiver that goes away lets it go too.
TEST_F(FirstImage, ThePagesOwnDecodeWaitsForThePreviewsFrame) {
  if (!have_tools()) GTEST_SKIP() << "convert or exiftool missing";
  const fs::path big = jpeg("held.jpg", 4000, 3000);
  for (const bool receiver_stays : {true, false}) {
    SCOPED_TRACE(receiver_stays ? "the preview is shown" : "the receiver goes away");
    EventLoopProxy proxy([](std::unique_ptr<AppEvent>) {});
    auto [tx, rx] = first_image_channel();
    std::optional<FirstImageReceiver> receiver(std::move(rx));
    FirstImageJob job{std::move(tx), proxy, "held.jpg", big, FileSource{big}, 1, 0, DecodeTarget::fit(960, 720), false};
    job.covering_preview = true;
    std::thread worker([job = std::move(job)]() mutable { first_image_worker(std::move(job)); });
    std::optional<FirstImageMessage> first = first_image_test::next_message(*receiver);
    ASSERT_TRUE(first && std::holds_alternative<FirstImageMessage::Preview>(first->value));
    // Held: nothing more comes until the preview is answered.
    EXPECT_EQ(receiver->try_recv().error(), FirstImageRecvError::Empty);
    if (!receiver_stays) {
      receiver.reset();
      worker.join();  // ends without anyone to take the page
      continue;
    }
    receiver->preview_done();
    while (auto m = first_image_test::next_message(*receiver))
      EXPECT_TRUE(std::holds_alternative<FirstImageMessage::Decoded>(m->value));
    worker.join();
  }
}

class FirstImageApp : public FirstImage {
 protected:
  void SetUp() override {
    FirstImage::SetUp();
    jobs.clear();
    AppInit init = test_init();
    init.spawner = [this](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
      if (failing_spawns > 0) {
        --failing_spawns;
        return std::unexpected(vlib::VLibError("spawn", "no threads left"));
      }
      jobs.push_back(std::move(job));
      return {};
    };
    // Time stands still unless a step moves it: the renderer's wait and the
    // window's stamps are the test's, however long the machine takes.
    init.clock = AppClock::manual(real_now());
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    Book b;
    b.location = dir.path();
    b.entries = {"a.jpg", "b.jpg"};
    app->book = b;
    auto [tx, rx] = first_image_channel();
    app->page_loads.begin_first_image(std::move(rx), 0, app->clock.now());
    sender.emplace(std::move(tx));
  }
  static DecodedImage picture(std::uint32_t w, std::uint32_t h, std::uint32_t fw, std::uint32_t fh) {
    DecodedImage img;
    img.pixels.assign(std::size_t(w) * h * 4, 0);
    img.width = w;
    img.height = h;
    img.full_width = fw;
    img.full_height = fh;
    return img;
  }
  void send_preview(std::uint64_t generation = 0) {
    sender->send({FirstImageMessage::Preview{picture(160, 120, 4000, 3000), generation, 0}});
  }
  void send_full(std::uint64_t generation = 0) {
    sender->send({FirstImageMessage::Decoded{"a.jpg", DecodeResult(picture(4000, 3000, 4000, 3000)), generation, 0}});
  }
  int failing_spawns = 0;
  std::vector<std::function<void()>> jobs;
  std::optional<FirstImageSender> sender;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(FirstImageApp, ThePreviewStandsInUntilTheFullPageArrives) {
  log::CaptureSink capture;
  send_preview();
  EXPECT_TRUE(app->on_first_image_ready());
  EXPECT_TRUE(app->preview_shown);
  EXPECT_EQ(app->image_full_size, (Size{4000, 3000}));
  EXPECT_FLOAT_EQ(app->decoded_scale, 0.04f);
  EXPECT_EQ(app->image_size, (std::pair<float, float>{160, 120}));
  EXPECT_FALSE(app->page_on_screen);
  EXPECT_FALSE(app->page_loads.cached(0));
  EXPECT_TRUE(app->page_loads.first_image_open());
  EXPECT_TRUE(capture.contains("Quillmere::app", {"썸네일을 먼저 놓음", "index=0", "size=160x120"}));
  EXPECT_FALSE(app->on_first_image_ready());  // nothing new

  send_full();
  EXPECT_TRUE(app->on_first_image_ready());
  EXPECT_FALSE(app->page_loads.first_image_open());
  EXPECT_FALSE(app->preview_shown);
  EXPECT_EQ(app->page_on_screen, 0u);
  EXPECT_FALSE(app->page_loads.loading(0));
  EXPECT_TRUE(app->page_loads.cached(0));
}

// Draws every frame it is given, as a working GPU would.
class DrawingRenderer final : public RendererHost {
 public:
  int frames = 0;
  void set_image(const DecodedImage&) override {}
  void set_single_image(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void retain_images(std::span<const std::uint64_t>) override {}
  bool software() const override { return false; }
  bool device_lost() const override { return false; }
  std::expected<void, FrameError> draw_frame(std::span<const PageQuad> quads, std::span<const Btn>,
                                             const LayerPlacement&, const LayerPlacement&,
                                             std::span<const TextPlacement>) override {
    if (!quads.empty()) ++frames;
    return {};
  }
};

// What waits for the first frame, event by event, as the loop delivers
// them: the renderer's start, the UI font, and the start page's neighbours
// (page 1's decode), which only a frame drawn by the renderer lets go.
TEST_F(FirstImageApp, TheFirstFrameLetsGoWhatWaitsForIt) {
  const bool fonts = UiFont::load("en").has_value();
  enum class Ev { Window, Page, PageFails, Redraw, Idle, Late, Expose, Renderer };
  struct Step {
    Ev event;
    bool renderer_started;
    bool font;
    bool neighbours;  // page 1 asked for
  };
  struct Case {
    const char* what;
    bool exposed;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"painted, then drawn by the renderer",
       true,
       {{Ev::Window, false, false, false},
        {Ev::Page, false, false, false},
        {Ev::Redraw, true, true, false},
        {Ev::Renderer, true, true, true}}},
      {"the idle step paints a page that came",
       true,
       {{Ev::Window, false, false, false}, {Ev::Page, false, false, false}, {Ev::Idle, true, true, false}}},
      {"not exposed: the renderer waits for the expose",
       false,
       {{Ev::Window, false, false, false},
        {Ev::Page, false, false, false},
        {Ev::Idle, false, false, false},
        {Ev::Expose, true, true, false},
        {Ev::Renderer, true, true, true}}},
      {"never exposed: the bound runs out, the renderer brings the font",
       false,
       {{Ev::Window, false, false, false},
        {Ev::Page, false, false, false},
        {Ev::Late, true, false, false},
        {Ev::Renderer, true, true, true}}},
      {"a renderer before any paint still waits for its frame",
       false,
       {{Ev::Window, false, false, false},
        {Ev::Late, true, false, false},
        {Ev::Renderer, true, true, false},
        {Ev::Page, true, true, false},
        {Ev::Redraw, true, true, true}}},
      {"a page that failed holds nothing back",
       true,
       {{Ev::Window, false, false, false}, {Ev::PageFails, false, false, true}, {Ev::Redraw, true, false, true}}},
  };
  FakeLoop loop;
  auto make_window = [this](App&) -> std::shared_ptr<WindowHost> { return window; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window = std::make_shared<FakeWindow>();
    SetUp();
    window->gives_target = true;
    window->exposed = c.exposed;
    app->window.reset();
    std::shared_ptr<DrawingRenderer> gpu;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.event) {
        case Ev::Window: app->on_resumed(loop, make_window); break;
        case Ev::Page:
          send_full();
          app->on_app_event(loop, AppEvent::FirstImageReady{}, app->clock.now());
          break;
        case Ev::PageFails:
          sender->send({FirstImageMessage::Decoded{"a.jpg", DecodeResult(std::unexpected(std::string("bad"))), 0, 0}});
          app->on_app_event(loop, AppEvent::FirstImageReady{}, app->clock.now());
          break;
        case Ev::Redraw: app->on_window_event(loop, WindowEvent::RedrawRequested{}, app->clock.now()); break;
        case Ev::Idle: app->on_idle(loop, app->clock.now()); break;
        case Ev::Late:
          app->clock.advance(std::chrono::seconds(5));
          app->on_idle(loop, app->clock.now());
          break;
        case Ev::Expose:
          window->exposed = true;
          app->on_window_event(loop, WindowEvent::RedrawRequested{}, app->clock.now());
          break;
        case Ev::Renderer:
          gpu = std::make_shared<DrawingRenderer>();
          app->on_app_event(loop, AppEvent::RendererReady{std::shared_ptr<RendererHost>(gpu)}, app->clock.now());
          break;
      }
      EXPECT_EQ(bool(app->renderer_creation_done), step.renderer_started);
      if (fonts) {
        EXPECT_EQ(app->ui_font.has_value(), step.font);
      }
      EXPECT_EQ(app->page_loads.loading(1), step.neighbours);
      // Drawing again lets nothing go twice.
      if (gpu && step.neighbours) {
        const std::size_t asked = jobs.size();
        app->page_loads.answered(1);
        app->on_window_event(loop, WindowEvent::RedrawRequested{}, app->clock.now());
        EXPECT_FALSE(app->page_loads.loading(1));
        EXPECT_EQ(jobs.size(), asked);
        app->request_decode(1, app->fit_target(), false, app->clock.now());
      }
    }
  }
}

// The start page's own decode goes on once the preview is painted, or once
// nothing will paint it: it was dropped, there is no window, or only the
// renderer can draw it.
TEST_F(FirstImageApp, ThePreviewsFrameLetsThePagesOwnDecodeGoOn) {
  enum class Ev { Window, NoWindow, Preview, Redraw, Idle, Late, Renderer, Strip };
  struct Step {
    Ev event;
    bool done;  // the worker's decode may go on
  };
  struct Case {
    const char* what;
    bool exposed;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"painted", true, {{Ev::Window, false}, {Ev::Preview, false}, {Ev::Redraw, true}}},
      {"never exposed: the renderer draws it",
       false,
       {{Ev::Window, false}, {Ev::Preview, false}, {Ev::Idle, false}, {Ev::Late, false}, {Ev::Renderer, true}}},
      {"dropped for the strip", true, {{Ev::Window, false}, {Ev::Strip, false}, {Ev::Preview, true}}},
      // Before the window the preview waits for it; a window that cannot be made paints nothing.
      {"no window can be made", true, {{Ev::Preview, false}, {Ev::NoWindow, true}}},
  };
  FakeLoop loop;
  auto make_window = [this](App&) -> std::shared_ptr<WindowHost> { return window; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window = std::make_shared<FakeWindow>();
    SetUp();
    window->gives_target = true;
    window->exposed = c.exposed;
    app->window.reset();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.event) {
        case Ev::Window: app->on_resumed(loop, make_window); break;
        case Ev::NoWindow: app->on_resumed(loop, [](App&) { return std::shared_ptr<WindowHost>(); }); break;
        case Ev::Preview:
          send_preview();
          app->on_app_event(loop, AppEvent::FirstImageReady{}, app->clock.now());
          break;
        case Ev::Redraw: app->on_window_event(loop, WindowEvent::RedrawRequested{}, app->clock.now()); break;
        case Ev::Idle: app->on_idle(loop, app->clock.now()); break;
        case Ev::Late:
          app->clock.advance(std::chrono::seconds(5));
          app->on_idle(loop, app->clock.now());
          break;
        case Ev::Renderer:
          app->on_app_event(loop, AppEvent::RendererReady{std::make_shared<DrawingRenderer>()}, app->clock.now());
          break;
        case Ev::Strip: app->webtoon = true; break;
      }
      EXPECT_EQ(sender->preview_is_done(), step.done);
    }
  }
}

// The work start-up hands in for after the first frame (the associations
// refresh, the update check) runs once, with the renderer's start: after the
// page is painted, or when the renderer's bound runs out without a paint.
TEST_F(FirstImageApp, LaterWorkRunsOnceAfterTheFirstFrame) {
  enum class Ev { Window, Page, Redraw, Late };
  struct Case {
    const char* what;
    bool exposed;
    std::vector<std::pair<Ev, int>> steps;  // event, runs so far
  };
  const Case cases[] = {
      {"painted", true, {{Ev::Window, 0}, {Ev::Page, 0}, {Ev::Redraw, 1}, {Ev::Redraw, 1}, {Ev::Late, 1}}},
      {"never exposed", false, {{Ev::Window, 0}, {Ev::Page, 0}, {Ev::Redraw, 0}, {Ev::Late, 1}, {Ev::Late, 1}}},
  };
  FakeLoop loop;
  auto make_window = [this](App&) -> std::shared_ptr<WindowHost> { return window; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window = std::make_shared<FakeWindow>();
    SetUp();
    window->gives_target = true;
    window->exposed = c.exposed;
    app->window.reset();
    int runs = 0;
    app->after_first_frame = [&runs] { ++runs; };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      switch (c.steps[i].first) {
        case Ev::Window: app->on_resumed(loop, make_window); break;
        case Ev::Page:
          send_full();
          app->on_app_event(loop, AppEvent::FirstImageReady{}, app->clock.now());
          break;
        case Ev::Redraw: app->on_window_event(loop, WindowEvent::RedrawRequested{}, app->clock.now()); break;
        case Ev::Late:
          app->clock.advance(std::chrono::seconds(5));
          app->on_idle(loop, app->clock.now());
          break;
      }
      EXPECT_EQ(runs, c.steps[i].second);
    }
  }
}

TEST_F(FirstImageApp, LaterPagesAskForTheirNeighboursAsTheyAreShown) {
  send_full();
  ASSERT_TRUE(app->on_first_image_ready());
  app->renderer = std::make_shared<DrawingRenderer>();
  app->redraw();
  app->page_loads.new_generation();
  jobs.clear();
  app->on_page_decoded(1, "b.jpg", DecodeResult(picture(40, 30, 40, 30)));
  app->current = 1;
  app->show_current(true);
  EXPECT_FALSE(app->page_loads.loading(0)) << "not before the page is on screen";
  app->redraw();
  EXPECT_TRUE(app->page_loads.loading(0));
}

TEST_F(FirstImageApp, APreviewThatNoLongerFitsIsDropped) {
  struct Case {
    const char* what;
    std::function<void(App&)> change;
  };
  const Case cases[] = {
      {"the strip", [](App& a) { a.webtoon = true; }},
      {"two pages", [](App& a) { a.dual_mode = DualMode::DualLtr; }},
      {"another page", [](App& a) { a.current = 1; }},
      {"another book", [](App& a) { a.page_loads.new_generation(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.change(*app);
    send_preview();
    send_full();
    app->on_first_image_ready();
    EXPECT_FALSE(app->preview_shown);
    EXPECT_FALSE(app->page_loads.first_image_open());  // the full result closes the channel, stale or not
    // The full page still reaches the cache unless it belongs to an old book.
    EXPECT_EQ(app->page_loads.cached(0), app->page_loads.generation() == 0);
  }
}

// The start-up book is remembered among the recent files after its first
// frame, not on the way to it; yet before any book opened after it, and at
// the latest when the viewer closes.
TEST_F(FirstImageApp, TheStartBookIsRememberedAfterItsFirstFrame) {
  write_file(dir / "a.png", tiny_png());
  write_file(dir / "b.png", tiny_png());
  auto start_with = [&](const char* name) {
    SetUp();
    app->book.reset();
    app->page_loads.abandon_first_image(0);
    app->deferred_paths = {dir / name};
    open_first_book(*app);
  };
  const std::string a = (dir / "a.png").string(), b = (dir / "b.png").string();

  start_with("b.png");
  EXPECT_TRUE(Settings::load().recent.empty());
  app->start_after_first_frame();
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{b}));
  app->start_after_first_frame();
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{b}));

  // Another book before the first frame goes above the start-up one.
  start_with("a.png");
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{b}));
  Book other;
  other.location = dir.path();
  other.entries = {"b.png"};
  app->install_book({dir / "b.png"}, std::move(other), 0);
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{b, a}));

  // Closed before its first frame.
  start_with("a.png");
  app->on_exit();
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{a, b}));
}

TEST_F(FirstImageApp, AWorkerThatEndedClosesTheChannel) {
  sender.reset();
  EXPECT_FALSE(app->on_first_image_ready());
  EXPECT_FALSE(app->page_loads.first_image_open());
}

TEST_F(FirstImageApp, StartUpHandsTheStartPageToTheWorker) {
  write_file(dir / "a.png", tiny_png());
  write_file(dir / "b.png", tiny_png());
  app->book.reset();
  app->page_loads.abandon_first_image(0);
  app->deferred_paths = {dir / "b.png"};
  open_first_book(*app);
  EXPECT_TRUE(app->deferred_paths.empty());
  EXPECT_EQ(app->current, 1u);
  EXPECT_TRUE(app->page_loads.loading(1));
  ASSERT_TRUE(app->page_loads.first_image_open());
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  EXPECT_TRUE(app->on_first_image_ready());
  EXPECT_EQ(app->page_on_screen, 1u);

  // Without a thread for it, the page is asked for the ordinary way.
  SetUp();
  app->book.reset();
  app->page_loads.abandon_first_image(0);
  app->deferred_paths = {dir / "a.png"};
  failing_spawns = 1;
  open_first_book(*app);
  EXPECT_FALSE(app->page_loads.first_image_open());
  EXPECT_TRUE(app->page_loads.loading(0));
  EXPECT_EQ(jobs.size(), 1u);  // the decode thread
}

// An archive that gives no book at start-up is tried once and said on screen:
// the caption and the error panel name it, the reason goes to the log once,
// and it is not remembered as a recent book.
TEST_F(FirstImageApp, AnArchiveThatCannotBeOpenedSaysSoOnce) {
  if (!run("command -v zip")) GTEST_SKIP() << "zip missing";
  write_file(dir / "notes.txt", "no pictures here");
  ASSERT_TRUE(run("cd " + quoted(dir.path()) + " && zip -q text-only.cbz notes.txt"));
  std::string damaged = "PK\x03\x04";
  damaged += std::string(200, '\x7f');
  write_file(dir / "damaged.cbz", damaged);
  // A path that is not there is no book either, also beside pages that would
  // make one: the error names it with the system's reason, never the folder
  // around it.
  write_file(dir / "beside.png", tiny_png());
  struct Case {
    const char* name;
    const char* warning;
    const char* reason;  // the card's line under the name, if any
    bool missing;        // then the line is the system's reason
  };
  const Case cases[] = {{"damaged.cbz", "압축 파일 열기 실패", "Cannot read the file", false},
                        {"text-only.cbz", "압축 파일에 이미지 항목이 없습니다", nullptr, false},
                        {"gone.png", "열 경로가 없습니다", nullptr, true},
                        {"gone-folder", "열 경로가 없습니다", nullptr, true},
                        {"gone.cbz", "압축 파일 열기 실패", nullptr, true},
                        {"gone.pdf", "PDF 열기 실패", nullptr, true}};
  FakeLoop loop;
  auto make_window = [this](App&) -> std::shared_ptr<WindowHost> { return window; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    app->book.reset();
    app->page_loads.abandon_first_image(0);
    app->window.reset();
    app->deferred_paths = {dir / c.name};
    log::CaptureSink capture;
    open_first_book(*app);
    app->on_resumed(loop, make_window);
    EXPECT_FALSE(app->book);
    EXPECT_EQ(app->caption, std::string(c.name) + " \u2014 Cannot open - Quillmere");
    const std::optional<OverlayItem> panel = app->error_overlay();
    ASSERT_TRUE(panel);
    const bool line = c.reason || c.missing;
    ASSERT_EQ(panel->lines.size(), line ? 3u : 2u);
    EXPECT_EQ(panel->lines[0].text, "Cannot open");
    EXPECT_EQ(panel->lines[1].text, c.name);
    if (line) {
      EXPECT_EQ(panel->lines[2].text, c.missing ? DecodeError::io(ENOENT).message() : std::string(c.reason));
    }
    std::size_t warnings = 0;
    for (const log::Record& r : capture.records())
      if (r.target == "Quillmere::app" && r.text.find(c.warning) != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(Settings::load().recent.empty());
  }

  // A book opened afterwards takes the window over.
  write_file(dir / "a.png", tiny_png());
  app->open_paths({dir / "a.png"});
  app->settle_book_opening();
  ASSERT_TRUE(app->book);
  EXPECT_FALSE(app->unopened_book);
  EXPECT_FALSE(app->error_overlay());
  // With a book open, a path that gives none changes nothing on screen.
  const std::string caption = app->caption;
  app->open_paths({dir / "damaged.cbz"});
  app->settle_book_opening();
  EXPECT_EQ(app->book->location, dir.path());
  EXPECT_FALSE(app->unopened_book);
  EXPECT_EQ(app->caption, caption);
}

// A book with no page at its start (a folder whose only archive is damaged)
// is read once at start-up: the window installs that read instead of
// opening the paths again, and shows the book empty.
TEST_F(FirstImageApp, ABookWithNoStartPageIsReadOnce) {
  std::string damaged = "PK\x03\x04";
  damaged += std::string(200, '\x7f');
  fs::create_directory(dir / "shelf");
  write_file(dir / "shelf" / "damaged.cbz", damaged);
  FakeLoop loop;
  auto make_window = [this](App&) -> std::shared_ptr<WindowHost> { return window; };
  app->book.reset();
  app->page_loads.abandon_first_image(0);
  app->window.reset();
  app->deferred_paths = {dir / "shelf"};
  app->resume_name = "p9.png";
  log::CaptureSink capture;
  open_first_book(*app);
  EXPECT_FALSE(app->page_loads.first_image_open());
  app->on_resumed(loop, make_window);
  std::size_t reads = 0;
  for (const log::Record& r : capture.records())
    if (r.target == "Quillmere::playlist" && r.text.find("압축을 펴지 못해 건너뜁니다") != std::string::npos) ++reads;
  EXPECT_EQ(reads, 1u);
  ASSERT_TRUE(app->book);
  EXPECT_EQ(app->book->page_count(), 0u);
  EXPECT_EQ(app->book->location, dir / "shelf");
  EXPECT_TRUE(app->deferred_paths.empty());
  EXPECT_FALSE(app->start_book);
  EXPECT_FALSE(app->unopened_book);
  EXPECT_EQ(app->caption, "Quillmere");
  EXPECT_FALSE(app->error_overlay());
  // The missing resume name is said once, and the book is remembered.
  ASSERT_TRUE(app->pending_toast);
  EXPECT_NE(app->pending_toast->find("p9.png"), std::string::npos);
  EXPECT_FALSE(app->resume_name);
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{(dir / "shelf").string()}));
}

TEST_F(FirstImageApp, TheNewWindowTakesWhatTheWorkerHasSent) {
  FakeLoop loop;
  auto make_window = [this](App&) -> std::shared_ptr<WindowHost> { return window; };
  app->window.reset();
  send_full();
  app->on_resumed(loop, make_window);
  EXPECT_EQ(app->page_on_screen, 0u);
  EXPECT_FALSE(app->page_loads.first_image_open());
  EXPECT_FALSE(app->page_loads.loading(0));  // not asked for again; only page 1 is prefetched

  // Nothing from the worker yet: the page stays with it, not asked for twice.
  SetUp();
  app->window.reset();
  app->on_resumed(loop, make_window);
  EXPECT_FALSE(app->page_on_screen);
  EXPECT_TRUE(app->page_loads.first_image_open());
  EXPECT_TRUE(jobs.empty());

  // No worker at all (its thread never started): the page is asked for now.
  SetUp();
  app->window.reset();
  app->page_loads.abandon_first_image(0);
  app->on_resumed(loop, make_window);
  EXPECT_TRUE(app->page_loads.loading(0));
  EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(FirstImageApp, TheRendererIsMadeOnceTheFirstPageIsPainted) {
  FakeLoop loop;
  auto make_window = [this](App&) -> std::shared_ptr<WindowHost> { return window; };
  struct Case {
    const char* what;
    bool exposed;
    bool fails;
    bool late;
    bool started;  // by the idle step after the page came
    int paints;    // of the page, before that
  };
  const Case cases[] = {
      {"painted at once", true, false, false, true, 1},
      {"a page that failed: its grey is already there", true, true, false, true, 0},
      {"not exposed yet: the expose paints it", false, false, false, false, 0},
      {"never exposed: its time runs out", false, false, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window = std::make_shared<FakeWindow>();
    SetUp();
    window->gives_target = true;
    window->exposed = c.exposed;
    app->window.reset();
    DecodeResult page = c.fails ? DecodeResult(std::unexpected(std::string("bad")))
                                : DecodeResult(picture(4000, 3000, 4000, 3000));
    app->on_resumed(loop, make_window);
    EXPECT_FALSE(app->renderer_creation_done) << "started before the page came";
    const int blank = window->fallback_paints;  // the window's first paint, without the page
    sender->send({FirstImageMessage::Decoded{"a.jpg", std::move(page), 0, 0}});
    app->on_first_image_ready();
    EXPECT_FALSE(app->renderer_creation_done);
    if (c.late) app->clock.advance(std::chrono::seconds(5));
    app->on_idle(loop, app->clock.now());
    EXPECT_EQ(bool(app->renderer_creation_done), c.started);
    EXPECT_EQ(window->fallback_paints - blank, c.paints);
    if (!c.started) {
      window->exposed = true;
      app->on_window_event(loop, WindowEvent::RedrawRequested{}, app->clock.now());
      EXPECT_EQ(window->fallback_paints - blank, 1);
      EXPECT_TRUE(app->renderer_creation_done);
    }
  }
  // Nothing to wait for: made at once.
  window = std::make_shared<FakeWindow>();
  SetUp();
  window->gives_target = true;
  app->window.reset();
  app->book.reset();
  app->page_loads.abandon_first_image(0);
  app->on_resumed(loop, make_window);
  EXPECT_TRUE(app->renderer_creation_done);
}

}  // namespace
}  // namespace quillmere
