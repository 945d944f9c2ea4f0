#pragma once

// The one logging helper of the project: a spdlog logger per target name
// ("Quillmere::config", "quillmere_decoder_raster", ...), events written as
// their message followed by key=value fields, and a capturing sink for tests.

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace quillmere::log {

using Level = spdlog::level::level_enum;

// One named field of an event; the value is formatted when the field is made.
struct Field {
  std::string_view key;
  std::string value;

  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <class T>
    requires(!std::convertible_to<const T&, std::string_view> && !std::same_as<T, bool>)
  Field(std::string_view k, const T& v) : key(k), value(fmt::format("{}", v)) {}
};

// "message key=value key=value".
std::string format_event(std::string_view message, std::initializer_list<Field> fields);

// Text from outside (a server's reply, an address it sent) as it goes into a
// log line: in double quotes, with quotes, backslashes, control and
// direction-changing characters and invalid bytes written as escapes, so that
// it can neither end the line nor pass for a line of its own.
std::string quoted(std::string_view outside);

// The same escapes without the quotes (backslashes stay as they are), for a
// message of ours that carries outside text inside (an error quoting a reply).
std::string escaped(std::string_view text);

class Logger {
 public:
  explicit Logger(std::shared_ptr<spdlog::logger> inner) : inner_(std::move(inner)) {}

  bool enabled(Level level) const { return inner_->should_log(level); }
  void event(Level level, std::string_view message, std::initializer_list<Field> fields = {}) const;

  void trace(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::trace, m, f); }
  void debug(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::debug, m, f); }
  void info(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::info, m, f); }
  void warn(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::warn, m, f); }
  void error(std::string_view m, std::initializer_list<Field> f = {}) const { event(Level::err, m, f); }

  spdlog::logger& raw() const { return *inner_; }

 private:
  std::shared_ptr<spdlog::logger> inner_;
};

// The logger of a target, made on first use and shared afterwards.
Logger get(std::string_view target);

// Which level a target logs at; applied to every logger, present and future.
// The default logs info and above for every target.
using Filter = std::function<Level(std::string_view target)>;
void set_filter(Filter filter);
Filter current_filter();

// Sinks shared by every logger (console, log file, test capture).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);
// Replaces the console sink made at first use (e.g. without colours).
void set_console_sink(spdlog::sink_ptr sink);

struct Record {
  std::string target;
  Level level;
  std::string text;
};

namespace detail {
class CaptureBuffer final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> snapshot();
  void clear();

 protected:
  std::vector<Record> records_;
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}
};
}  // namespace detail

// Test helper: while alive, records every event of every target at every level.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  // True when some event of the target holds every given piece of text.
  bool contains(std::string_view target, std::initializer_list<std::string_view> pieces) const;
  void clear();

 private:
  std::shared_ptr<detail::CaptureBuffer> buffer_;
  Filter previous_;
};

}  // namespace quillmere::log
