#pragma once

// App's time, read in one place. The viewer runs on the machine's steady
// clock; a test gives App a clock that stands still until the test moves it,
// so that every deadline App stamps and compares is the test's to decide.
// Figures for the log (how long a decode took) are measurements of the
// machine, not App's time: they go through Stopwatch, which always runs on
// the real clock.

#include <atomic>
#include <chrono>
#include <memory>

namespace quillmere {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The machine's own time, for what is not App's: a test's wait on another
// process, a manual clock's starting point.
inline Instant real_now() { return Clock::now(); }

class AppClock {
 public:
  // The machine's steady clock.
  AppClock() = default;

  // A clock that reads `start` until it is set or advanced. Copies share the
  // hands: a test keeps one and moves the one App holds.
  static AppClock manual(Instant start) {
    AppClock c;
    c.hands_ = std::make_shared<Hands>(start.time_since_epoch().count());
    return c;
  }

  bool is_manual() const { return hands_ != nullptr; }

  // Safe to read from any thread.
  Instant now() const {
    if (!hands_) return real_now();
    return Instant(Clock::duration(hands_->ticks.load(std::memory_order_acquire)));
  }

  // Moves a manual clock; a real one cannot be moved and ignores both.
  void set(Instant to) const {
    if (hands_) hands_->ticks.store(to.time_since_epoch().count(), std::memory_order_release);
  }
  void advance(Clock::duration by) const {
    if (hands_) hands_->ticks.fetch_add(by.count(), std::memory_order_acq_rel);
  }

 private:
  struct Hands {
    explicit Hands(Clock::rep t) : ticks(t) {}
    std::atomic<Clock::rep> ticks;
  };
  std::shared_ptr<Hands> hands_;
};

// How long something took on this machine, for a log line or a benchmark.
class Stopwatch {
 public:
  Stopwatch() : start_(real_now()) {}
  std::chrono::milliseconds elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(real_now() - start_);
  }

 private:
  Instant start_;
};

}  // namespace quillmere
