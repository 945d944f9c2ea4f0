/*
 * Collects facts about the program, the system and the process into ready-made report text, so
 * that a report only has to add its own message and frames. make_report_context fills a context,
 * build_system_header publishes it once through an atomic pointer, and the two accessors hand that
 * pointer out. Values such as free memory are those of the moment of building.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vlib/except_report.hpp"
#include "vlib/thread.hpp"

namespace vlib {

namespace {

// Null until build_system_header has run. The context is never deleted, so a pointer handed out
// stays valid.
std::atomic<ReportContext*> g_context{nullptr};

// Pads the name to 18 columns so that the colons line up.
std::string label(std::string_view name) { return fmt::format("{:<18}: ", name); }

// An unreadable file yields no lines, so it ends in the same "Linux" as a file without a usable
// name.
std::string os_pretty_name() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string v = line.substr(12);
    // Quotes come off only as a matching pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  return "Linux";
}

// The locale the user chose for messages, as a tag ("ko-KR"); "" for C/POSIX/none.
std::string system_language() {
  // The first variable that is set and not empty decides; later ones are not consulted.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string value;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v && *v) {
      value = v;
      break;
    }
  }
  // Both cuts come before the comparison, so "C.UTF-8" also counts as no language, and
  // "ko_KR.UTF-8" ends as "ko-KR".
  if (auto at = value.find('@'); at != std::string::npos) value.resize(at);
  if (auto dot = value.find('.'); dot != std::string::npos) value.resize(dot);
  if (value == "C" || value == "POSIX") return {};
  for (char& c : value) {
    if (c == '_') c = '-';
  }
  return value;
}

}  // namespace

// Monotonic, so setting the wall clock does not disturb differences between two ticks.
std::uint64_t tick_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// "My App 2" gives "myapp". except_install refuses a project for which this is empty.
std::string project_letters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z') out += c;
  }
  return out;
}

std::unique_ptr<ReportContext> make_report_context(ExceptConfig config) {
  auto ctx = std::make_unique<ReportContext>();
  std::string letters;
  // Case is kept here, unlike in project_letters: "My App 2" becomes "MyApp.exe".
  for (char c : config.project) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters += c;
  }
  const std::string exe = letters + ".exe";
  const std::string lower = project_letters(config.project);

  // Ends right after the label, so the message text can follow directly.
  ctx->header_head = label("executable") + exe + "\r\n" + label("version") + config.version + ".0\r\n" +
                     label("compiled with") + "g++ " + __VERSION__ + "\r\n" + label("exception message");

  std::string release = "?";
  utsname u{};
  if (uname(&u) == 0 && u.release[0]) release = u.release;
  std::string tail = "\r\n\r\n";
  tail += label("operating system") + os_pretty_name() + " (build " + release + ") x86_64\r\n";
  if (std::string lang = system_language(); !lang.empty()) tail += label("system language") + lang + "\r\n";
  if (!is_blank(config.language)) tail += label("app language") + config.language + "\r\n";
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  tail += label("processors") + fmt::format("{}", cpus > 0 ? cpus : 0) + "\r\n";
  struct sysinfo si {};
  if (sysinfo(&si) == 0) {
    // The counts are in units of mem_unit bytes: 524288 units of 4096 bytes, shifted right by 20,
    // are 2048 MB.
    std::uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    tail += label("physical memory") +
            fmt::format("{}/{} MB (free/total)", (std::uint64_t(si.freeram) * unit) >> 20,
                        (std::uint64_t(si.totalram) * unit) >> 20) +
            "\r\n";
  }
  tail += label("process id") + fmt::format("{}", getpid()) + "\r\n";
  tail += label("build") + (config.debug_build ? "debug" : "release") + "\r\n";
  tail += label("report format") + "2\r\n";
  ctx->header_tail = std::move(tail);

  ctx->callstack_head = "\r\ncallstack:\r\n" + exe + "    " + lower + "    initialization\r\n";
  ctx->caption = to_wide_nul(config.project);
  ctx->start_tick = tick_ms();
  ctx->main_thread_id = current_thread_id();
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local)) ctx->utc_offset_seconds = local.tm_gmtoff;
  // Moved last, because the lines above still read config.
  ctx->config = std::move(config);
  return ctx;
}

// Only the first completed call counts; the config of a later one is ignored.
void build_system_header(ExceptConfig config) {
  static std::once_flag once;
  std::call_once(once, [&] { g_context.store(make_report_context(std::move(config)).release()); });
}

// The acquire load pairs with the store, so a non-null pointer leads to a fully built context.
const ReportContext* report_context() { return g_context.load(std::memory_order_acquire); }
ReportContext* report_context_mut() { return g_context.load(std::memory_order_acquire); }

}  // namespace vlib
