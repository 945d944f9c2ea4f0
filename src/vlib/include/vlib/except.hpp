#pragma once

// The crash reporter: native faults, panics and failed guarded work become
// report texts that are uploaded to the report service.

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vlib/basics.hpp"
#include "vlib/panic.hpp"

namespace vlib {

struct ExceptConfig {
  std::string project;     // product name; its ASCII letters name the project to the service
  std::string version;     // "1.0.2", printed as "1.0.2.0"
  std::string language;    // the application's language at start-up
  std::string user_agent;  // of the upload request
  Duration crash_wait = std::chrono::seconds(6);
  Duration connect_timeout = std::chrono::seconds(5);
  Duration io_timeout = std::chrono::seconds(20);
  // The whole upload: a server that trickles bytes never trips io_timeout,
  // and would hold the one sender thread, and every later report, for good.
  Duration upload_timeout = std::chrono::seconds(30);
  std::uint64_t max_reports = 3;  // panic and handled reports per process
  bool reserved = true;
  bool debug_build = false;
  bool scrub_paths = true;
  bool show_message = true;
};

// A guarded call that panicked (or threw): the text, when there was one,
// and "file:line:column" (empty for a non-panic exception).
struct GuardedFailure {
  std::optional<std::string> panic_text;
  std::string location;
};

// Brings the reporter up once; later calls change nothing. Refuses a
// project name without ASCII letters (kind "config").
std::expected<void, VLibError> except_install(ExceptConfig config);

// Files one "handled" report (at most max_reports panic and handled reports per process).
void except_report_handled(std::string_view message);

// Records what the process is doing; every report ends with the last 32 notes.
void except_note(std::string_view text);

// Rebuilds the module table from the loaded objects; those gone since the
// last rebuild enter the trace of unloaded images.
void refresh_module_table();

// Makes the run-time library loader (base/runtime_library.hpp) refresh the
// module table after every open and close through tracked_dlclose;
// except_install does this first.
void install_library_hooks();
// The loader's close: every image that leaves the process with the handle,
// the libraries it needed among them, enters the trace of unloaded images,
// and the module table is refreshed.
int tracked_dlclose(void* handle);

namespace detail {
// Marks the calling thread as inside a guarded call for its lifetime.
class GuardScope {
 public:
  GuardScope();
  ~GuardScope();
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

 private:
  bool previous_;
  PanicCatchScope catch_scope_;
};
// Takes the location the hook stored for the last guarded panic of this thread.
std::string take_last_panic_location();
}  // namespace detail

// Runs work so that a panic inside it becomes a GuardedFailure. Submits
// nothing itself. Running out of memory is not caught.
template <class F>
auto except_guarded(F&& work) -> std::expected<std::invoke_result_t<F>, GuardedFailure> {
  using R = std::invoke_result_t<F>;
  try {
    detail::GuardScope scope;
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(work)();
      return {};
    } else {
      return std::forward<F>(work)();
    }
  } catch (const Panic& p) {
    std::string location = detail::take_last_panic_location();
    // Without the reporter's hook nobody stored it; the panic carries it too.
    if (location.empty()) location = location_text(p.location);
    return std::unexpected(GuardedFailure{p.payload, std::move(location)});
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(GuardedFailure{std::string(e.what()), {}});
  } catch (...) {
    return std::unexpected(GuardedFailure{std::nullopt, {}});
  }
}

namespace testing {
// Points uploads at another address (tests use a loopback server).
void set_report_endpoint(std::string url);
}  // namespace testing

}  // namespace vlib
