/*
 * Hands events and idle steps to an App by calling its handlers directly, then checks the state,
 * the log or the settings file. Jobs given to the spawner are stored and not run, so decode, size
 * and spread results arrive when a test delivers them through on_app_event. Time is passed in as
 * offsets from one fixed instant, which makes wake-up times exact. Results carry the generation
 * they were asked under, and several tests raise the app's generation first so that older ones can
 * be told apart.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/config.hpp"
#include "base/log.hpp"
#include "fake_window.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

// The window is shared with the app, so tests can change its size or state behind the app's back.
// Apps are locals of the tests and die before the fixture, which matters because the spawner
// captures this.
class AppEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
  }
  std::unique_ptr<App> make(Settings s = {}) {
    AppInit init = test_init(std::move(s));
    // Work is held, never run: what is asked for stays coming.
    init.spawner = [this](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
      jobs.push_back(std::move(job));
      return {};
    };
    // The clock stands at t0, in step with the instants that the tests pass to the handlers.
    init.clock = AppClock::manual(t0);
    auto app = std::make_unique<App>(std::move(init));
    app->window = window;
    return app;
  }
  TempDir dir;
  Instant t0 = real_now();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  FakeLoop loop;
  std::vector<std::function<void()>> jobs;
};

// Nothing exists at this path; the tests that use it need only the names and their order.
Book three_pages() {
  Book b;
  b.location = "/b";
  b.entries = {"1.png", "2.png", "3.png"};
  return b;
}

TEST_F(AppEvents, StaleResultsAreDropped) {
  auto app = make();
  app->book = three_pages();
  while (app->page_loads.generation() < 5) app->page_loads.new_generation();
  // The held job keeps page 0 loading, so only a delivered result can end that state.
  app->request_decode(0, DecodeTarget::full(), false, t0);
  ASSERT_TRUE(app->page_loads.loading(0));
  // Generation 4 is behind the current 5: the error must neither end the loading nor mark the page
  // as failed. The same kind of result with generation 5 does both.
  app->on_app_event(loop, AppEvent::PageDecoded{"1.png", std::unexpected("x"), 4, 0}, t0);
  EXPECT_TRUE(app->page_loads.loading(0));
  EXPECT_FALSE(app->failed_page);
  app->on_app_event(loop, AppEvent::PageDecoded{"1.png", std::unexpected("broken"), 5, 0}, t0);
  EXPECT_FALSE(app->page_loads.loading(0));
  EXPECT_EQ(app->failed_page, 0u);

  log::CaptureSink capture;
  app->on_app_event(loop, AppEvent::DeleteConfirmed{"/b/1.png", 4, 0}, t0);
  EXPECT_TRUE(capture.contains("Quillmere::app", {"목록이 바뀌어 삭제를 취소합니다"}));
  EXPECT_EQ(app->book->page_count(), 3u);

  app->on_app_event(loop, AppEvent::Exit{}, t0);
  EXPECT_EQ(loop.exits, 1);
}

TEST_F(AppEvents, PageSizesKeepWhatIsKnown) {
  auto app = make();
  while (app->page_loads.generation() < 2) app->page_loads.new_generation();
  app->page_sizes[1] = {10, 20};
  app->size_probe.state = ProbeState::Running;
  // Page 1 is already known as 10 x 20 and keeps it over the reported 99 x 99, while page 2 is new
  // and is added. The false flag says that more batches follow, so the probe stays Running.
  app->on_app_event(loop, AppEvent::PageSizes{{{1, 99, 99}, {2, 30, 40}}, 2, false}, t0);
  EXPECT_EQ(app->page_sizes[1], std::make_pair(10u, 20u));
  EXPECT_EQ(app->page_sizes[2], std::make_pair(30u, 40u));
  EXPECT_EQ(app->size_probe.state, ProbeState::Running);
  app->on_app_event(loop, AppEvent::PageSizes{{{3, 1, 1}}, 1, true}, t0);  // stale
  EXPECT_FALSE(app->page_sizes.contains(3));
  // An empty batch still counts when it is the last one: its flag ends the probe.
  app->on_app_event(loop, AppEvent::PageSizes{{}, 2, true}, t0);
  EXPECT_EQ(app->size_probe.state, ProbeState::Finished);
}

TEST_F(AppEvents, SpreadForAnotherModeOnlyClearsTheJob) {
  Settings s;
  s.view_mode = ViewMode::DualRtl;
  auto app = make(s);
  auto img = std::make_shared<const DecodedImage>();
  ASSERT_TRUE(app->start_compose(4, img, img));
  ASSERT_EQ(app->page_loads.composing(), 4u);
  // The left-to-right result does not fit the app's right-to-left mode, so the picture is dropped.
  // The job has to be cleared all the same, as the next start_compose for the same pair must
  // succeed.
  app->on_app_event(loop, AppEvent::SpreadComposed{0, 4, img, DualMode::DualLtr}, t0);
  EXPECT_FALSE(app->page_loads.composing());
  EXPECT_FALSE(app->composed_spread);
  ASSERT_TRUE(app->start_compose(4, img, img));
  ASSERT_EQ(app->page_loads.composing(), 4u);
  app->on_app_event(loop, AppEvent::SpreadComposed{0, 4, img, DualMode::DualRtl}, t0);
  EXPECT_FALSE(app->page_loads.composing());
  ASSERT_TRUE(app->composed_spread);
  EXPECT_EQ(app->composed_spread->start, 4u);
}

TEST_F(AppEvents, ToastWakesForItsFadeThenEnds) {
  auto app = make();
  app->show_toast("hello", 4000ms, t0);
  auto wake = app->on_idle(loop, t0);
  ASSERT_TRUE(wake);
  // A toast of 4000 ms stands still until its last 300 ms, so the first wake is at 3700 ms. From
  // there the steps are 16 ms apart.
  EXPECT_EQ(*wake, t0 + 3700ms);
  const int before = window->redraws;
  wake = app->on_idle(loop, t0 + 3700ms);
  ASSERT_TRUE(wake);
  EXPECT_EQ(*wake, t0 + 3716ms);
  EXPECT_EQ(window->redraws, before + 1);
  wake = app->on_idle(loop, t0 + 3990ms);
  // The step is not cut to the toast's end: 3990 + 16 = 4006 ms, and the idle call at that time
  // removes it.
  EXPECT_EQ(*wake, t0 + 4006ms);
  wake = app->on_idle(loop, t0 + 4006ms);
  EXPECT_FALSE(wake);
  EXPECT_FALSE(app->chrome.toast());
  // One redraw for each idle call at 3700, 3990 and 4006 ms. The last one wipes the toast off the
  // screen.
  EXPECT_EQ(window->redraws, before + 3);
  // Nothing left to do: the loop sleeps until the next event.
  EXPECT_FALSE(app->on_idle(loop, t0 + 10s));
}

TEST_F(AppEvents, FadesStepAtMostATenthOfASecond) {
  auto app = make();
  app->chrome.restart_fades(t0);
  app->chrome.set_target(static_cast<std::size_t>(HoverPart::Navigator), 1, t0);
  // A long idle period counts as 0.1 s: 0.625 of the way.
  auto wake = app->on_idle(loop, t0 + 5s);
  // A full fade takes 0.16 s. Without the cap, the five idle seconds would finish it in one step
  // and nobody would see it.
  EXPECT_FLOAT_EQ(app->chrome.alpha(6), 0.1f / 0.16f);
  ASSERT_TRUE(wake);
  EXPECT_EQ(*wake, t0 + 5s + 16ms);
  app->on_idle(loop, t0 + 5s + 100ms);
  // Another 0.1 s would lead to 1.25, so the value is held at 1. It must be exact, or the fade
  // would keep asking for wake-ups.
  EXPECT_EQ(app->chrome.alpha(6), 1.0f);  // reaches the target exactly
  EXPECT_FALSE(app->on_idle(loop, t0 + 6s));
}

TEST_F(AppEvents, ResizeDropsTheSpreadOnlyPastTheThresholds) {
  Settings s;
  s.view_mode = ViewMode::DualLtr;
  auto app = make(s);
  window->size = {1004, 500};
  // Records the shape the spread was made for. Later sizes are compared with this one, not with
  // the size just before.
  app->spread_half_aspect = app->half_window_aspect();
  app->spread_gutter_ratio = app->gutter_ratio();
  auto spread = ComposedSpread{0, DualMode::DualLtr, std::make_shared<const DecodedImage>()};

  app->composed_spread = spread;
  // Five pixels wider at the same height gives each half 2.5 of about 500 pixels more. The window
  // and the event are given the same size.
  window->size = {1009, 500};  // half aspect +0.5 %
  app->on_window_event(loop, WindowEvent::Resized{1009, 500}, t0);
  EXPECT_TRUE(app->composed_spread);
  EXPECT_TRUE(app->geometry_dirty);

  window->size = {1024, 500};  // +2 %
  app->on_window_event(loop, WindowEvent::Resized{1024, 500}, t0);
  EXPECT_FALSE(app->composed_spread);
  EXPECT_FALSE(app->page_on_screen);
}

TEST_F(AppEvents, ExitSavesPlacementAndBookOnATrustedFile) {
  auto app = make();
  app->book = three_pages();
  app->current = 1;
  app->opened_paths = {"/b"};
  window->origin = {30, 40};
  window->size = {800, 600};
  // Nothing here wrote a settings file first, so a missing file does not stop the save.
  app->on_exit();
  auto [saved, trusted] = Settings::load_from(dir / "Quillmere.toml");
  ASSERT_TRUE(trusted);
  EXPECT_EQ(saved.window_x, 30);
  EXPECT_EQ(saved.window_width, 800u);
  EXPECT_FALSE(saved.window_maximized);
  EXPECT_EQ(saved.last_paths, std::vector<std::string>{"/b"});
  EXPECT_EQ(saved.last_item, "2.png");

  // A path that is not UTF-8 leaves no resume behind.
  app->opened_paths = {fs::path(std::string("/b\xFF"))};
  app->on_exit();
  saved = Settings::load_from(dir / "Quillmere.toml").first;
  EXPECT_TRUE(saved.last_paths.empty());
  EXPECT_EQ(saved.last_item, "");
}

TEST_F(AppEvents, ExitLeavesAnUntrustedFileAndAMaximisedRunAlone) {
  {
    Settings on_disk;
    on_disk.window_x = 5;
    on_disk.window_width = 640;
    on_disk.window_maximized = true;
    on_disk.save_to(dir / "Quillmere.toml");
    // Made with default settings, so the values 5 and 640 checked below can only have survived in
    // the file. A maximised window's size must not replace the place it returns to.
    auto app = make();
    window->maximized = true;
    app->on_exit();
    auto saved = Settings::load_from(dir / "Quillmere.toml").first;
    EXPECT_EQ(saved.window_x, 5);
    EXPECT_EQ(saved.window_width, 640u);
    EXPECT_TRUE(saved.window_maximized);
  }
  write_file(dir / "Quillmere.toml", "this = = broken");
  const std::string before = read_file(dir / "Quillmere.toml");
  log::CaptureSink capture;
  auto app = make();
  app->on_exit();
  EXPECT_EQ(read_file(dir / "Quillmere.toml"), before);
  EXPECT_TRUE(capture.contains("Quillmere::app", {"설정을 믿을 수 없어 창 자리를 저장하지 않습니다"}));
}

TEST_F(AppEvents, DropsOpenTogetherAtTheIdleStep) {
  auto app = make();
  write_file(dir / "a.png", "x");
  write_file(dir / "b.png", "x");
  app->on_window_event(loop, WindowEvent::FileDropped{dir / "a.png"}, t0);
  app->on_window_event(loop, WindowEvent::FileDropped{dir / "b.png"}, t0);
  // A drop is only noted in pending_drops. Opening at once would let the second file replace the
  // first instead of joining it.
  EXPECT_FALSE(app->book);
  app->on_idle(loop, t0);
  // Read on a worker: the book comes with its answer.
  app->settle_book_opening();
  ASSERT_TRUE(app->book);
  EXPECT_GE(app->book->page_count(), 2u);
  EXPECT_TRUE(app->pending_drops.empty());
  app->on_window_event(loop, WindowEvent::CloseRequested{}, t0);
  EXPECT_EQ(loop.exits, 1);
}

}  // namespace
}  // namespace quillmere
