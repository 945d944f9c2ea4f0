/*
 * Keeps a table of named loggers that share one fan-out sink, so a sink added or removed there
 * takes effect for loggers already handed out as well as later ones. A filter picks a logger's
 * level when get makes it and again when set_filter replaces the filter. The registry mutex guards
 * the table, the filter and the console pointer; the fan-out sink has its own lock. CaptureSink
 * builds on the same calls, adding a buffer and opening the filter to trace while it lives.
 */
#include "base/log.hpp"
#include "base/log_flush.hpp"

#include <algorithm>
#include <map>

#include "base/utf8.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace quillmere::log {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::sink_ptr console;
  Filter filter = [](std::string_view) { return Level::info; };

  Registry() {
    console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    sinks->add_sink(console);
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers outlive static teardown
  return *r;
}

}  // namespace

// Keys and values are appended as they come, so "done" with status 3 gives "done status=3".
// Nothing is quoted here: unquoted, a space inside a value could pass for the start of another
// field.
std::string format_event(std::string_view message, std::initializer_list<Field> fields) {
  std::string out(message);
  for (const Field& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    out += f.value;
  }
  return out;
}

namespace {

// True for control characters, line and paragraph separators and the marks that change text
// direction, which could split a log line or show it in another order.
bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_escaped(std::string& out, std::string_view text, bool in_quotes) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    // A genuine U+FFFD in the text decodes to the same value as a bad byte, so the bytes consumed
    // are compared with its three-byte encoding. Only a mismatch is shown as a byte: 0xFF becomes
    // \xff.
    if (c == REPLACEMENT_CHARACTER && text.substr(start, at - start) != "\xEF\xBF\xBD") {
      // An invalid byte: shown as the byte it was.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
    } else if (c == '\\' && in_quotes) {
      out += "\\\\";
    } else if (c == '"' && in_quotes) {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (needs_escape(c)) {
      out += c < 0x100 ? fmt::format("\\x{:02x}", static_cast<unsigned>(c)) : fmt::format("\\u{{{:04x}}}", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(start, at - start));
    }
  }
}

}  // namespace

std::string quoted(std::string_view outside) {
  std::string out = "\"";
  append_escaped(out, outside, true);
  out += '"';
  return out;
}

std::string escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

void Logger::event(Level level, std::string_view message, std::initializer_list<Field> fields) const {
  if (!inner_->should_log(level)) return;
  std::string text = format_event(message, fields);
  // Passed as a string view, the text is logged as it is; braces in it are not read as format
  // fields.
  inner_->log(level, std::string_view(text));
}

Logger get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
    logger->set_level(r.filter(target));
    logger->flush_on(Level::warn);
    it = r.loggers.emplace(std::string(target), std::move(logger)).first;
  }
  return Logger(it->second);
}

// The filter runs here, and in get, with the registry mutex held, so it must not call get,
// set_filter or current_filter itself: the mutex is not recursive and the thread would deadlock.
void set_filter(Filter filter) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = std::move(filter);
  for (auto& [name, logger] : r.loggers) logger->set_level(r.filter(name));
}

Filter current_filter() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.filter;
}

void add_sink(spdlog::sink_ptr sink) { registry().sinks->add_sink(std::move(sink)); }

void flush_all() { registry().sinks->flush(); }

void remove_sink(const spdlog::sink_ptr& sink) { registry().sinks->remove_sink(sink); }

void set_console_sink(spdlog::sink_ptr sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks->remove_sink(r.console);
  r.console = std::move(sink);
  if (r.console) r.sinks->add_sink(r.console);
}

void detail::CaptureBuffer::sink_it_(const spdlog::details::log_msg& msg) {
  records_.push_back(Record{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                           std::string(msg.payload.data(), msg.payload.size())});
}

// The old filter is read before it is replaced. Captures that overlap must end in reverse order,
// since each puts back the filter it found.
CaptureSink::CaptureSink() : buffer_(std::make_shared<detail::CaptureBuffer>()) {
  previous_ = current_filter();
  set_filter([](std::string_view) { return Level::trace; });
  add_sink(buffer_);
}

CaptureSink::~CaptureSink() {
  remove_sink(buffer_);
  set_filter(previous_);
}

std::vector<Record> detail::CaptureBuffer::snapshot() {
  std::lock_guard lock(mutex_);
  return records_;
}

void detail::CaptureBuffer::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::vector<Record> CaptureSink::records() const { return buffer_->snapshot(); }

// The pieces must all occur in one record, in any order; an empty list matches any record of the
// target.
bool CaptureSink::contains(std::string_view target, std::initializer_list<std::string_view> pieces) const {
  for (const Record& rec : records()) {
    if (rec.target != target) continue;
    if (std::all_of(pieces.begin(), pieces.end(),
                    [&](std::string_view p) { return rec.text.find(p) != std::string::npos; }))
      return true;
  }
  return false;
}

void CaptureSink::clear() { buffer_->clear(); }

}  // namespace quillmere::log
