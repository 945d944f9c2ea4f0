// Main-window placement rules and the renderer's life as App sees it.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "base/log.hpp"
#include "fake_window.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// The cases pin the tested point to between 30 and 40 px right of the saved corner: x = -30 is
// kept and x = -41 is not. The same offset explains the last case: the right monitor ends at 1920
// + 1280 = 3200, so 3190 puts the corner on screen but the tested point past the edge.
TEST(Placement, SavedPositionMustBeOnAMonitor) {
  log::CaptureSink capture;
  const MonitorRect two[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    bool kept;
  };
  const Case cases[] = {
      {100, 100, 800, 600, true},
      {2000, 50, 800, 600, true},     // the second monitor
      {-30, 100, 800, 600, true},     // 30 px off the left edge: the test point is on screen
      {-41, 100, 800, 600, false},    // the test point too is off
      {-3000, 100, 800, 600, false},  // centred, and logged
      {100, 100, 0, 600, false},      // no saved size
      {3190, 100, 800, 600, false},   // beyond the right monitor
  };
  for (const Case& c : cases) {
    auto p = saved_position(c.x, c.y, c.w, c.h, two);
    EXPECT_EQ(p.has_value(), c.kept) << c.x;
    // A kept position comes back unchanged, not pulled onto the monitor: -30 stays -30.
    if (p) { EXPECT_EQ(*p, (Position{c.x, c.y})); }
  }
  EXPECT_TRUE(capture.contains("Quillmere::app", {"저장해 둔 창 자리가 지금 화면 배치에 없습니다", "-3000"}));
  // The step is 32 px times the scale: 32 * 1.25 = 40.
  EXPECT_EQ(cascade_step(1.0), 32);
  EXPECT_EQ(cascade_step(1.25), 40);
}

// The size is divided by the scale (1500 / 1.5 = 1000, 900 / 1.5 = 600), while the corner is
// stored as the window reports it, negative x included.
TEST(Placement, RememberedPlacementIsLogicalSizeAtTheOuterCorner) {
  App app(test_init());
  auto w = std::make_shared<FakeWindow>();
  w->size = {1500, 900};
  w->scale = 1.5;
  w->origin = {-20, 30};
  app.window = w;
  app.remember_placement();
  ASSERT_TRUE(app.normal_placement);
  EXPECT_EQ(*app.normal_placement, (Placement{-20, 30, 1000, 600}));
  // Were the maximised size taken, the width would become 3000 / 1.5 = 2000. Keeping 1000 leaves a
  // normal size to return to.
  w->maximized = true;
  w->size = {3000, 2000};
  app.remember_placement();
  EXPECT_EQ(app.normal_placement->width, 1000u) << "unchanged while maximised";
}

// Exit waits for the renderer worker: woken by it, not by polling.
TEST(WorkerDone, AWaiterWakesWhenTheWorkerIsDone) {
  WorkerDone done;
  // A zero timeout reads the state without blocking.
  EXPECT_FALSE(done.wait_for(std::chrono::milliseconds(0)));
  std::thread worker([&] { done.set(); });
  // Ten minutes is a bound, not a delay: the wait returns once set() has run, whether that
  // happened before or after the wait began. A failed EXPECT still goes on to the join, which the
  // thread needs before it is destroyed.
  EXPECT_TRUE(done.wait_for(std::chrono::minutes(10)));
  worker.join();
  EXPECT_TRUE(done.wait_for(std::chrono::milliseconds(0))) << "told once, it stays told";
}

// Records what App hands to a renderer and lets a test choose what it reports back: the maker sets
// soft, a test sets lost.
class StubRenderer final : public RendererHost {
 public:
  bool soft = false;
  bool lost = false;
  int images = 0;
  std::pair<std::uint32_t, std::uint32_t> resized{0, 0};
  void set_image(const DecodedImage&) override { ++images; }
  void set_single_image(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void retain_images(std::span<const std::uint64_t>) override {}
  bool software() const override { return soft; }
  bool device_lost() const override { return lost; }
  void resize(std::uint32_t w, std::uint32_t h) override { resized = {w, h}; }
};

// A window the renderer can be made for (an offscreen target stands in).
class TargetWindow final : public WindowHost {
 public:
  FakeWindow base;
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return base.size; }
  double scale_factor() const override { return 1; }
  bool is_fullscreen() const override { return false; }
  bool is_maximized() const override { return false; }
  void set_title(const std::string& t) override { base.title = t; }
  void request_redraw() override { ++base.redraws; }
  void set_cursor(std::uint8_t) override {}
  void start_system_move() override {}
  void start_system_resize(ResizeEdge) override {}
  std::pair<std::int32_t, std::int32_t> screen_origin() const override { return {0, 0}; }
  std::optional<std::uint64_t> native_id() const override { return 1; }
  // The target takes the window's size at the moment of asking, so a size changed by a test shows
  // up in the next creation attempt.
  std::expected<RendererTarget, std::string> renderer_target() const override {
    return RendererTarget::offscreen(base.size.first, base.size.second);
  }
};

// Drives renderer creation in two separate steps. spawn_renderer_creation() runs the worker
// inline, which calls the maker and leaves its result in sent; App learns of it when deliver()
// passes the events on. Between the two, a test can look at the state while the new renderer is
// still on its way.
class RendererLife : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    ::unsetenv("QUILLMERE_SOFTWARE_GPU");
    AppInit init{EventLoopProxy([this](std::unique_ptr<AppEvent> e) { sent.push_back(std::move(*e)); }),
                 Settings{}};
    // Workers run at once, on this thread.
    init.spawner = [](std::function<void()> f) -> std::expected<void, vlib::VLibError> {
      // Running inline means attempts and sent are filled by the time the spawn returns, so
      // neither needs a lock.
      f();
      return {};
    };
    app = std::make_unique<App>(std::move(init));
    app->renderer_maker = [this](const RendererTarget& t, bool software)
        -> std::expected<std::shared_ptr<RendererHost>, std::string> {
      // Noted before the outcome is decided, so a failed hardware attempt is counted too.
      attempts.emplace_back(t.width, software);
      if (!software && hardware_fails) return std::unexpected(std::string("no hardware device"));
      auto r = std::make_shared<StubRenderer>();
      r->soft = software;
      // Shared with App, so a test can change the renderer in use; a later creation replaces it
      // here.
      made = r;
      return r;
    };
    app->window = window;
  }
  // The environment belongs to the process, so a value left set would reach the tests that follow.
  void TearDown() override { ::unsetenv("QUILLMERE_SOFTWARE_GPU"); }
  // A one-page book whose blank page of this size is shown from the cache.
  void show_blank_page(std::uint32_t w, std::uint32_t h) {
    DecodedImage img;
    img.width = img.full_width = w;
    img.height = img.full_height = h;
    img.pixels.assign(std::size_t(w) * h * 4, 0);
    Book b;
    b.location = "/b";
    b.entries = {"a.png"};
    app->book = b;
    // Page 0 is stored and also named as the one to keep, so it is there when show_current() looks
    // for it and "/b" need not exist.
    const std::uint64_t keep[] = {0};
    app->page_loads.store(0, std::make_shared<const DecodedImage>(std::move(img)), keep);
    app->show_current(false);
  }
  // Delivers what the worker sent.
  void deliver() {
    FakeLoop loop;
    // The events are taken out first because handling one may send another, which would upset a
    // loop over sent itself. New ones wait for the next deliver(). The clear() is needed since a
    // moved-from vector has no promised contents.
    std::vector<AppEvent> events = std::move(sent);
    sent.clear();
    for (AppEvent& e : events) app->on_app_event(loop, std::move(e), app->clock.now());
  }
  std::vector<AppEvent> sent;
  std::vector<std::pair<std::uint32_t, bool>> attempts;
  bool hardware_fails = false;
  std::shared_ptr<StubRenderer> made;
  std::shared_ptr<TargetWindow> window = std::make_shared<TargetWindow>();
  // Declared last, so destroyed first: its callbacks write to the members above, which must
  // outlive it.
  std::unique_ptr<App> app;
};

TEST_F(RendererLife, ForcedSoftwareSkipsHardwareAndShowsItsToast) {
  log::CaptureSink capture;
  ::setenv("QUILLMERE_SOFTWARE_GPU", "1", 1);
  app->pending_toast = "resumed elsewhere";
  app->spawn_renderer_creation();
  // One attempt, already in software, at the window's width of 1000.
  EXPECT_EQ(attempts, (std::vector<std::pair<std::uint32_t, bool>>{{1000, true}}));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"하드웨어 GPU 를 쓸 수 없습니다", "QUILLMERE_SOFTWARE_GPU"}));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"GPU 렌더러 준비", "ok=true"}));
  deliver();
  ASSERT_TRUE(app->renderer);
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, std::string(tr("toast.softwareGpu")));
  EXPECT_FALSE(app->pending_toast) << "the pending text is lost";
  EXPECT_EQ(made->resized, (std::pair<std::uint32_t, std::uint32_t>{1000, 800}));
}

TEST_F(RendererLife, OtherValuesTryTheHardwareFirst) {
  for (const char* value : {"0", "11", "yes", ""}) {
    ::setenv("QUILLMERE_SOFTWARE_GPU", value, 1);
    attempts.clear();
    app->spawn_renderer_creation();
    ASSERT_FALSE(attempts.empty());
    EXPECT_FALSE(attempts.front().second) << '"' << value << '"';
  }
  // The variable is still set to the empty string from the loop's last round, so hardware is tried
  // first here as well and its failure leads to software within the same spawn.
  hardware_fails = true;
  attempts.clear();
  app->spawn_renderer_creation();
  EXPECT_EQ(attempts, (std::vector<std::pair<std::uint32_t, bool>>{{1000, false}, {1000, true}}));
}

TEST_F(RendererLife, HardwareRendererShowsThePendingToastOnce) {
  app->pending_toast = "resumed elsewhere";
  app->spawn_renderer_creation();
  deliver();
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, "resumed elsewhere");
  EXPECT_FALSE(app->pending_toast);
}

TEST_F(RendererLife, TheViewSurvivesTheRenderersArrival) {
  show_blank_page(4000, 3000);
  ASSERT_TRUE(app->image);
  // (500, 400) is the middle of the 1000x800 window. At zoom 2 the page is 8000x6000, far larger
  // than the window, so the pan set next lies well inside it.
  app->zoom_to(2, 500, 400);
  app->view.restore({app->view.fit_mode(), app->view.zoom(), 1, {300, -200}});
  app->spawn_renderer_creation();
  deliver();
  EXPECT_EQ(made->images, 1) << "the page went to the new renderer";
  EXPECT_EQ(app->view.fit_mode(), FitMode::Custom);
  EXPECT_FLOAT_EQ(app->view.zoom(), 2);
  EXPECT_EQ(app->view.rotation(), 1);
  EXPECT_FLOAT_EQ(app->view.pan().first, 300);
  EXPECT_FLOAT_EQ(app->view.pan().second, -200);
}

// The first frame without a renderer shows no text, so the font waits for a
// painted page or for the renderer, whichever comes first.
TEST_F(RendererLife, TheFontWaitsForAPaintedPageOrTheRenderer) {
  if (!UiFont::load("en")) GTEST_SKIP() << "no UI font";
  app->first_frame.windowless();
  app->redraw();  // nothing to show yet: the empty frame does not wait
  EXPECT_FALSE(app->ui_font);

  show_blank_page(40, 30);
  app->redraw();
  EXPECT_TRUE(app->ui_font);
  EXPECT_FALSE(app->first_frame.font_due());

  // No frame before the renderer: its arrival loads the font and lays out the caption.
  app->ui_font.reset();
  app->first_frame.windowless();
  app->spawn_renderer_creation();
  deliver();
  ASSERT_TRUE(app->renderer);
  EXPECT_TRUE(app->ui_font);
  EXPECT_FALSE(app->first_frame.font_due());
}

TEST_F(RendererLife, ALostDeviceRebuildsAtTheCurrentSize) {
  app->spawn_renderer_creation();
  deliver();
  ASSERT_TRUE(made);
  window->base.size = {640, 480};
  made->lost = true;
  // Set to something other than Nothing so that the reset checked below can be seen.
  app->fallback_paint_key.state = PaintState::WithImage;
  attempts.clear();
  FakeLoop loop;
  // Idle work notices the lost device, drops the renderer and starts another creation. The maker
  // has already run when this returns, but its result still sits in sent, so App has no renderer
  // yet.
  app->on_idle(loop, app->clock.now());
  EXPECT_FALSE(app->renderer) << "dropped until the new one arrives";
  EXPECT_EQ(app->fallback_paint_key.state, PaintState::Nothing);
  EXPECT_EQ(attempts, (std::vector<std::pair<std::uint32_t, bool>>{{640, false}}));
  deliver();
  EXPECT_TRUE(app->renderer);
  // made now points to the second renderer, so this size was given to the new one and not to the
  // lost one.
  EXPECT_EQ(made->resized, (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
}

// The failure travels the same way as a success, as a RendererReady event holding an error, and
// the maker is not called at all.
TEST_F(RendererLife, AWindowWithoutANativeHandleReportsAnError) {
  app->window = std::make_shared<FakeWindow>();
  app->spawn_renderer_creation();
  ASSERT_EQ(sent.size(), 1u);
  auto* ready = std::get_if<AppEvent::RendererReady>(&sent[0].value);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->result.has_value());
  EXPECT_TRUE(attempts.empty());
}

}  // namespace
}  // namespace quillmere
