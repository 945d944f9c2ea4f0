/*
 * Sets up logging to the console and to an optional file, and filters what is logged by target and
 * level. setup_logging reads the settings and the filter variable, installs both sinks and then
 * the filter, which picks a level for a target from the parsed directives. The file sink and
 * set_log_file share one descriptor under a mutex, so the file can be switched on or off while
 * other threads log.
 */
#include "app/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "app/config.hpp"
#include "base/utf8.hpp"
#include "base/ascii.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// In bytes; only a larger file is rotated, so one of exactly 1048576 bytes is still appended to.
constexpr std::uint64_t ROTATE_ABOVE = 1048576;

// fd is -1 while no file is open. The mutex covers a whole line's write as well as the open and
// close, so the descriptor cannot be closed halfway through a line.
struct LogFile {
  std::mutex mutex;
  int fd = -1;
};

LogFile& LOG_FILE() {
  static LogFile* f = new LogFile();  // outlives static teardown: workers may still log
  return *f;
}

// Writes each formatted line whole to the open log file; discards it when none is open.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    LogFile& f = LOG_FILE();
    // The sink base class holds a mutex of its own here, but set_log_file does not take that one;
    // this lock is what keeps the two apart.
    std::lock_guard lock(f.mutex);
    if (f.fd < 0) return;
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
      const ssize_t n = ::write(f.fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // a failing write never stops logging
      }
      p += n;
      left -= std::size_t(n);
    }
  }
  // Nothing to flush: each line has already gone to the kernel through write.
  void flush_() override {}
};

std::optional<log::Level> parse_level(std::string_view s) {
  // ASCII case only: logging is set up under the user's locale.
  auto eq = [&](std::string_view w) { return equal_ascii_nocase(s, w); };
  if (eq("trace")) return log::Level::trace;
  if (eq("debug")) return log::Level::debug;
  if (eq("info")) return log::Level::info;
  if (eq("warn")) return log::Level::warn;
  if (eq("error")) return log::Level::err;
  if (eq("off")) return log::Level::off;
  return std::nullopt;
}

}  // namespace

// Splits at commas and trims spaces around each piece: "info, qt.=warn" gives info for the empty
// prefix and warn for "qt.". One malformed piece rejects the whole text, while empty pieces are
// skipped, so an empty text yields an empty list and not nullopt.
std::optional<std::vector<LogDirective>> parse_log_filter(std::string_view text) {
  std::vector<LogDirective> out;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(piece);
        if (!level) return std::nullopt;
        out.push_back({"", *level});
      } else {
        std::string_view prefix = piece.substr(0, eq);
        auto level = parse_level(piece.substr(eq + 1));
        // Spaces around the equals sign are refused too: "qt. =warn" leaves one in the prefix, and
        // "qt.= warn" one in the level name.
        if (prefix.empty() || !level || prefix.find_first_of(" =") != std::string_view::npos) return std::nullopt;
        out.push_back({std::string(prefix), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The longest matching prefix decides, whatever the order: with "qt=warn,info" the target
// "qt.core" gets warn and "app" gets info through the empty prefix. Without a match the target is
// off.
log::Level filter_level(const std::vector<LogDirective>& directives, std::string_view target) {
  const LogDirective* best = nullptr;
  for (const LogDirective& d : directives) {
    if (!target.starts_with(d.prefix)) continue;
    if (!best || d.prefix.size() >= best->prefix.size()) best = &d;  // later directives win ties
  }
  return best ? best->level : log::Level::off;
}

bool set_log_file(bool enabled) {
  LogFile& f = LOG_FILE();
  std::lock_guard lock(f.mutex);
  if (!enabled) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    return true;
  }
  if (f.fd >= 0) return true;
  auto dir = log_dir();
  if (!dir) return false;
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) {
    fs::create_directories(*dir, ec);
    if (ec) return false;
    // Only a directory created just now is narrowed to its owner; the mode of an existing one is
    // left alone.
    fs::permissions(*dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  const fs::path path = *dir / "Quillmere.log";
  struct stat st {};
  // Size is checked only when the file is opened, so it can grow past the limit during a run. The
  // rename replaces an earlier ".1" file, which keeps at most one old log.
  if (::stat(path.c_str(), &st) == 0 && std::uint64_t(st.st_size) > ROTATE_ABOVE) {
    const fs::path rotated = fs::path(path.native() + ".1");
    (void)::rename(path.c_str(), rotated.c_str());  // a failed rotation appends to the large file
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  f.fd = fd;
  return true;
}

void setup_logging() {
  const Settings first = Settings::load();  // only for log_file; its warnings repeat later

  // Dereferenced without a check: the default filter must stay parseable.
  std::vector<LogDirective> directives = *parse_log_filter(DEFAULT_LOG_FILTER);
  if (const char* v = std::getenv(std::string(LOG_FILTER_VARIABLE).c_str()); v && is_valid_utf8(v)) {
    // A usable variable replaces the default directives as a whole; a malformed or empty one
    // leaves them in force.
    if (auto parsed = parse_log_filter(v); parsed && !parsed->empty()) directives = std::move(*parsed);
  }

  // Colour codes only for a terminal: in a file or a pipe they are noise.
  const char* no_color = std::getenv("NO_COLOR");
  const bool colours = !(no_color && *no_color) && ::isatty(STDOUT_FILENO) == 1;
  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(colours ? spdlog::color_mode::always
                                                                               : spdlog::color_mode::never);
  log::set_console_sink(console);

  // The failure is only noted here and logged at the end, once the sinks and the filter are in
  // place.
  const bool file_failed = first.log_file && !set_log_file(true);
  log::add_sink(std::make_shared<LogFileSink>());
  log::set_filter([directives](std::string_view target) { return filter_level(directives, target); });

  log::get("Quillmere::log").info("Quillmere 시작", {{"version", APP_VERSION}, {"profile", "release"}});
  if (file_failed) log::get("Quillmere::log").warn("로그 파일을 열지 못했습니다 — 이 실행의 기록은 남지 않습니다");
}

}  // namespace quillmere
