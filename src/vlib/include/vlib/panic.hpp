#pragma once

// Panics: the program's fatal error for a broken internal rule. A panic
// calls the process-wide hook, then unwinds to the nearest catching frame
// (a guarded call or a thread helper's top frame); where there is none (the
// UI thread during event dispatch, foreign threads) the process ends with
// status 101, so a panic never unwinds through Qt or foreign frames.

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vlib {

// Thrown by panic(); deliberately not a std::exception.
struct Panic {
  std::optional<std::string> payload;  // the text; absent when the payload is not text
  std::source_location location;
};

struct PanicInfo {
  const std::string* payload;  // null when not text
  std::source_location location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

[[noreturn]] void panic(std::string_view message, std::source_location location = std::source_location::current());

// The current hook (the default one when none was set), and its replacement.
PanicHook current_panic_hook();
void set_panic_hook(PanicHook hook);

// Prints "thread '<name>' panicked at file:line:col:" and the message to stderr.
void default_panic_hook(const PanicInfo& info);

// "file:line:column"
std::string location_text(const std::source_location& location);

namespace detail {
// Frames that catch Panic on this thread (guarded calls, thread tops).
struct PanicCatchScope {
  PanicCatchScope();
  ~PanicCatchScope();
  PanicCatchScope(const PanicCatchScope&) = delete;
  PanicCatchScope& operator=(const PanicCatchScope&) = delete;
};

// Runs before a panic ends the process (status 101): the crash reporter
// holds the end back while another thread's native report is out.
void set_process_end_gate(void (*gate)());
void pass_process_end_gate();
}  // namespace detail

}  // namespace vlib
