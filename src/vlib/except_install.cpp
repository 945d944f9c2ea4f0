// Bringing the crash reporter up, and its side of panics: the hook that
// turns an unguarded panic into a report, guarded calls and handled reports.

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "crash_internal.hpp"
#include "vlib/except_report.hpp"
#include "vlib/thread.hpp"

namespace vlib {
namespace {

constexpr std::size_t PANIC_FRAMES = 48;
constexpr std::size_t PANIC_SKIP = 2;
constexpr std::size_t MESSAGE_UNITS = 510;

thread_local bool t_guard_active = false;
thread_local std::string t_last_panic_location;

std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;

// True (and counted) when another panic or handled report may be made.
bool take_report_slot(ReportContext& ctx) {
  return ctx.report_count.fetch_add(1) < ctx.config.max_reports;
}

std::string panic_frames() {
  void* frames[PANIC_FRAMES + PANIC_SKIP];
  const int n = backtrace(frames, static_cast<int>(PANIC_FRAMES + PANIC_SKIP));
  std::string out;
  for (int i = static_cast<int>(PANIC_SKIP); i < n; ++i) {
    const auto address = reinterpret_cast<std::uint64_t>(frames[i]);
    out += fmt::format("{:016X}", address);
    Dl_info object{};
    if (auto m = find_module(address)) {
      out += fmt::format(" +{:08X} {}", address - m->base, module_name(*m));
    } else if (::dladdr(frames[i], &object) != 0 && object.dli_fname && object.dli_fname[0]) {
      // Opened past the table (a plug-in a library opened itself, or one
      // whose constructor is running): the loader knows it.
      std::string_view path(object.dli_fname);
      path.remove_prefix(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
      out += fmt::format(" +{:08X} {}", address - reinterpret_cast<std::uint64_t>(object.dli_fbase), path);
    } else {
      out += " +???????? (unknown module)";
    }
    out += "\r\n";
  }
  return out;
}

// The message cut to its first 510 UTF-16 units, on a character boundary.
std::string_view first_units(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::size_t cost = len == 4 ? 2 : 1;
    if (used + cost > units || i + len > text.size()) break;
    used += cost;
    i += len;
  }
  return text.substr(0, i);
}

void panic_hook(const PanicHook& previous, const PanicInfo& info) {
  if (t_guard_active) {
    t_last_panic_location = location_text(info.location);
  } else if (ReportContext* ctx = report_context_mut(); ctx && take_report_slot(*ctx)) {
    const std::string message =
        info.payload ? "panic: " + *info.payload : std::string("panic: (unknown payload)");
    const bool sent = submit_report(build_report("panic", message, location_text(info.location), panic_frames()));
    if (ctx->config.show_message) {
      std::string shown(first_units(message, MESSAGE_UNITS));
      if (!sent) shown += detail::NOT_SENT_TEXT;
      detail::show_crash_message(shown.data(), shown.size());
    }
  }
  if (previous) previous(info);
}

}  // namespace

namespace detail {
GuardScope::GuardScope() : previous_(t_guard_active) { t_guard_active = true; }
GuardScope::~GuardScope() { t_guard_active = previous_; }

std::string take_last_panic_location() { return std::exchange(t_last_panic_location, std::string()); }
}  // namespace detail

std::expected<void, VLibError> except_install(ExceptConfig config) {
  if (g_installed.load()) return {};
  if (project_letters(config.project).empty()) {
    return std::unexpected(
        VLibError("config", "앱 이름에 영문자가 있어야 합니다(서버가 project 를 그 이름으로 찾습니다)."));
  }
  std::lock_guard lock(g_install_mutex);
  if (g_installed.load()) return {};

  const std::string caption = config.project;
  build_system_header(config);
  prepare_current_thread_for_signals();
  capture_executable_name();
  install_library_hooks();
  refresh_module_table();
  capture_report_endpoint_from_environment();
  detail::prepare_crash_message(caption);
  // Started while this is the only thread: a copy of the program, made when
  // the helper is missing, inherits no held lock.
  detail::start_report_process(config);
  // The sender thread reaps the report process's middle; without it, this does.
  if (!start_report_sender(config)) detail::reap_report_middle();
  // A process that ends while another thread's native report is out ends
  // after it: by a panic on main, or by exit.
  detail::set_process_end_gate(detail::wait_for_native_report);
  std::atexit([] { detail::wait_for_native_report(); });
  set_panic_hook([previous = current_panic_hook()](const PanicInfo& info) { panic_hook(previous, info); });
  detail::install_native_handlers();
  g_installed.store(true);
  return {};
}

void except_report_handled(std::string_view message) {
  ReportContext* ctx = report_context_mut();
  if (!ctx || !take_report_slot(*ctx)) return;
  submit_report(build_report("handled", message, {}, {}));
}

}  // namespace vlib
