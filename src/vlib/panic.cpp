/*
 * Ends a thread's normal flow on a fatal error: the installed hook, or the default one that prints
 * to stderr, runs first, and then the panic is thrown or the process exits with code 101. Which of
 * the two happens depends on a per-thread count of open catch scopes. The hook is shared by all
 * threads behind a mutex, and a per-thread flag stops a panic raised inside the hook from running
 * it again.
 */
#include "vlib/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

#include <fmt/format.h>

#include "vlib/thread.hpp"

namespace vlib {

namespace {

std::atomic<void (*)()> g_end_gate{nullptr};

// A count rather than a flag, so that closing an inner scope leaves the outer one in force.
thread_local int t_catch_depth = 0;
thread_local bool t_in_hook = false;

struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const PanicHook> hook;
};

HookSlot& hook_slot() {
  // Allocated and never freed, so a panic during static destruction still finds a live mutex.
  static HookSlot* s = new HookSlot();
  return *s;
}

}  // namespace

namespace detail {
PanicCatchScope::PanicCatchScope() { ++t_catch_depth; }
PanicCatchScope::~PanicCatchScope() { --t_catch_depth; }

void set_process_end_gate(void (*gate)()) { g_end_gate.store(gate); }
void pass_process_end_gate() {
  if (auto gate = g_end_gate.load()) gate();
}
}  // namespace detail

std::string location_text(const std::source_location& location) {
  return fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column());
}

void default_panic_hook(const PanicInfo& info) {
  const char* name = current_thread_name();
  std::string text = fmt::format("thread '{}' panicked at {}:\n{}\n", name[0] ? name : "<unnamed>",
                                 location_text(info.location),
                                 info.payload ? std::string_view(*info.payload) : std::string_view("Box<dyn Any>"));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

PanicHook current_panic_hook() {
  HookSlot& s = hook_slot();
  std::lock_guard lock(s.mutex);
  if (!s.hook) return default_panic_hook;
  return *s.hook;
}

void set_panic_hook(PanicHook hook) {
  HookSlot& s = hook_slot();
  std::lock_guard lock(s.mutex);
  s.hook = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
}

void panic(std::string_view message, std::source_location location) {
  std::string payload(message);
  if (t_in_hook) {
    // A panic inside the hook: no second round.
    std::fputs("thread panicked while processing panic; aborting\n", stderr);
    std::abort();
  }
  std::shared_ptr<const PanicHook> hook;
  {
    HookSlot& s = hook_slot();
    std::lock_guard lock(s.mutex);
    // Copying the pointer under the lock lets the hook run unlocked: it may call set_panic_hook
    // itself, and a hook replaced meanwhile lives until this call returns.
    hook = s.hook;
  }
  t_in_hook = true;
  PanicInfo info{&payload, location};
  if (hook) {
    (*hook)(info);
  } else {
    default_panic_hook(info);
  }
  t_in_hook = false;
  if (t_catch_depth > 0) throw Panic{std::move(payload), location};
  // _exit runs no atexit handlers and flushes no stdio buffers, so all output streams are flushed
  // here first.
  std::fflush(nullptr);
  detail::pass_process_end_gate();
  _exit(101);
}

}  // namespace vlib
