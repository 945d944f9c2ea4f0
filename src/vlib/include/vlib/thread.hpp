#pragma once

// The program's own threads: named, with a chosen stack size, an alternate
// signal stack and recorded stack bounds (read by the crash reporter), and a
// top frame that stops a panic from unwinding further. Every other thread
// of a program that links this gets the signal stack and bounds too: the
// program's pthread_create, thrd_create, timer_create and mq_notify
// (thread.cpp) start each thread through prepare_current_thread_for_signals.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <pthread.h>

#include "vlib/basics.hpp"

namespace vlib {

class ThreadHandle {
 public:
  ThreadHandle() = default;
  ThreadHandle(pthread_t t, std::shared_ptr<std::atomic<std::uint8_t>> life)
      : thread_(t), joinable_(true), life_(std::move(life)) {}
  ThreadHandle(ThreadHandle&& o) noexcept : thread_(o.thread_), joinable_(o.joinable_), life_(std::move(o.life_)) {
    o.joinable_ = false;
  }
  ThreadHandle& operator=(ThreadHandle&& o) noexcept;
  ~ThreadHandle();  // detaches a thread that was not joined

  bool joinable() const { return joinable_; }
  void join();
  // A thread let go of runs on until it ends, or until the process does:
  // see leave_process.
  void detach();
  // For a thread that serves the process as long as it lives and holds no
  // library's work that static destructors could pull from under it.
  void detach_for_life();
  pthread_t native() const { return thread_; }

 private:
  pthread_t thread_{};
  bool joinable_ = false;
  std::shared_ptr<std::atomic<std::uint8_t>> life_;
};

// Starts fn on a new thread named `name` (kept whole for reports; the kernel
// sees its first 15 bytes). stack_size 0 keeps the system default.
// Fails with kind "spawn_failed" instead of aborting.
std::expected<ThreadHandle, VLibError> spawn_thread(std::string name, std::size_t stack_size,
                                                    std::function<void()> fn);

// Runs main's work: an unguarded panic on main ends the process with status
// 101 where it is raised (it never unwinds through the event loop). Also
// records main's name, stack bounds and alternate signal stack.
int run_main(const std::function<int()>& fn);

// Where the process ends with `code`. While a thread that was let go of
// (detached) still runs, it may be inside a library whose static objects
// exit would destroy under it: then the logs and streams are flushed, the
// leak check runs under the sanitizers, and the process ends here without
// static destructors. Otherwise returns `code`, for main to return.
int leave_process(int code);
// Detached threads of spawn_thread's that have not ended yet.
std::size_t detached_threads_running();

// Kernel thread id of the caller.
std::uint32_t current_thread_id();
// The name the program gave the calling thread: spawn_thread's name, "main"
// for the process's first thread, "" for threads started elsewhere.
// Async-signal-safe; the pointer stays valid for the thread's life.
const char* current_thread_name();

// Stack bounds of the calling thread as the thread helper recorded them:
// limit (lowest usable address) and base (one past the highest); both 0 when unknown.
struct StackBounds {
  std::uintptr_t limit = 0;
  std::uintptr_t base = 0;
  std::uintptr_t guard_low = 0;  // guard page range below limit, when known
  std::uintptr_t guard_high = 0;
};
StackBounds current_stack_bounds();

// Records the calling thread's stack bounds and gives it a 64 KiB alternate
// signal stack (unless it has one), once per thread. Every thread started
// through pthread_create, thrd_create or a timer's or queue's notification gets this
// before its start routine runs. The stack stays until the thread is gone,
// past its last thread-local destructor.
void prepare_current_thread_for_signals();

}  // namespace vlib
