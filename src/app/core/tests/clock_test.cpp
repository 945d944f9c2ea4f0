// App's clock: a manual one moves only when the test moves it, its copies
// share the hands across threads, and what App stamps and compares on its own
// follows it.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/clock.hpp"
#include "text-table/text_table.hpp"
#include "fake_window.hpp"

namespace quillmere {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

TEST(AppClockTest, AManualClockMovesOnlyWhenMovedAndItsCopiesShareTheHands) {
  const Instant start = Instant{} + 1h;
  AppClock clock = AppClock::manual(start);
  const AppClock copy = clock;
  EXPECT_TRUE(clock.is_manual());
  EXPECT_EQ(clock.now(), start);
  clock.advance(250ms);
  EXPECT_EQ(copy.now(), start + 250ms);
  copy.set(start + 5s);
  EXPECT_EQ(clock.now(), start + 5s);

  // Read on another thread while this one moves it: every reading is one the
  // test set, and the last is the last set.
  std::atomic<bool> done{false};
  std::atomic<bool> off_step{false};
  std::thread reader([&done, &off_step, copy, start] {
    Instant last = copy.now();
    while (!done.load()) {
      const Instant t = copy.now();
      if (t < last || (t - start) % 1ms != Clock::duration::zero()) off_step = true;
      last = t;
    }
  });
  for (int i = 0; i < 10000; ++i) clock.advance(1ms);
  done = true;
  reader.join();
  EXPECT_FALSE(off_step.load());
  EXPECT_EQ(copy.now(), start + 5s + 10000ms);
}

TEST(AppClockTest, TheRealClockRunsAndCannotBeMoved) {
  const AppClock real;
  EXPECT_FALSE(real.is_manual());
  const Instant before = real_now();
  real.advance(1h);
  real.set(before - 1h);
  const Instant read = real.now();
  EXPECT_GE(read, before);
  EXPECT_LT(read, before + 1h);
}

// The page asked for when shown is stamped inside App, and the caption
// measures its slowness inside App: both on App's clock, so the caption turns
// to "Loading" exactly when the test moves the clock past the mark.
TEST(AppClockTest, WhatAppStampsAndComparesOnItsOwnFollowsItsClock) {
  set_current_language(0);
  AppInit init = test_init();
  init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
  const Instant start = Instant{} + 1h;
  init.clock = AppClock::manual(start);
  App app(std::move(init));
  app.window = std::make_shared<FakeWindow>();
  Book b;
  b.location = "/books/Comics";
  b.entries = {"p001.png", "p002.png"};
  app.book = b;
  app.current = 0;
  app.show_current(true);
  ASSERT_TRUE(app.page_loads.loading(0));
  const std::string loading(tr("caption.loading"));
  const struct {
    Clock::duration after;
    bool slow;
  } cases[] = {{0ms, false}, {199ms, false}, {200ms, true}, {1h, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.after).count());
    app.clock.set(start + c.after);
    EXPECT_EQ(app.caption_text().find(loading) != std::string::npos, c.slow) << app.caption_text();
  }
}

}  // namespace
}  // namespace quillmere
