/*
 * Sends one GET to the init service and turns its JSON answer into an InitReply, in two separate
 * calls: fetch_init returns the body as text, and parse_init_reply reads that text. On the way
 * out, fetch_init checks the address, fills the headers and, when the configuration has no
 * union_id, takes the install identifier from the registry, making and storing one if none is
 * usable. On the way back, ReplyReader receives the JSON library's events and fills a RawResponse,
 * which parse_init_reply reduces by its status and blank checks. Apart from the registry value,
 * the code here keeps no state between calls.
 */
#include "vlib/init.hpp"

#include <sys/random.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "platform/registry.hpp"
#include "vlib/http.hpp"
#include "vlib/language_tag.hpp"

namespace vlib {

namespace {

namespace registry = quillmere::registry;
using nlohmann::json;

// ---- install identifier ----------------------------------------------------

std::expected<std::array<std::uint32_t, 3>, int> random_blocks() {
  std::array<std::uint32_t, 3> blocks{};
  for (std::uint32_t& block : blocks) {
    std::size_t done = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&block);
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so each block is
    // filled piece by piece; after 3 bytes the next call asks for 1 at offset 3.
    while (done < sizeof block) {
      const ssize_t n = ::getrandom(bytes + done, sizeof block - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return blocks;
}

// random32, yymmdd, random16, hhmmss, random32: 32 upper-case characters.
std::string make_install_id(std::int64_t seconds, const std::array<std::uint32_t, 3>& random) {
  using namespace std::chrono;
  // Seconds must not be negative, or the remainder would be too and its sign would spoil the
  // digits. 90061 gives day 1 and 3661 seconds into it: date part 700102, time part 010101, both
  // in UTC.
  const std::int64_t day_count = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;
  const year_month_day date{sys_days{days{day_count}}};
  // The widths are minimums, so the mask is what holds the second block to four hex digits; 8 + 6
  // + 4 + 6 + 8 makes 32.
  return fmt::format("{:08X}{:02}{:02}{:02}{:04X}{:02}{:02}{:02}{:08X}", random[0],
                     static_cast<int>(date.year()) % 100, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), random[1] & 0xFFFFu, of_day / 3600, of_day / 60 % 60,
                     of_day % 60, random[2]);
}

// A new identifier is returned only after it has been stored; a failed write is an error, since
// otherwise each later call would report a different identifier.
std::expected<std::string, VLibError> install_id() {
  if (auto key = registry::create_key(VENDOR_KEY); !key) {
    return std::unexpected(VLibError("registry", fmt::format("레지스트리 키를 열지 못했습니다: {}", key.error().message)));
  }
  // Any read failure falls through to a new identifier.
  if (auto stored = registry::get_string(VENDOR_KEY, INSTALL_ID_VALUE); stored && *stored && !is_blank(**stored)) {
    // Handed out exactly as stored: neither trimmed nor checked against the form make_install_id
    // gives.
    return std::move(**stored);
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto random = random_blocks();
  if (!random) {
    return std::unexpected(
        VLibError("registry", fmt::format("VUID 를 저장하지 못했습니다: {}", quillmere::os_error_text(random.error()))));
  }
  // A clock set before 1970 counts as 0, which keeps make_install_id's input non-negative.
  std::string id = make_install_id(now.tv_sec < 0 ? 0 : static_cast<std::int64_t>(now.tv_sec), *random);
  if (auto stored = registry::set_string(VENDOR_KEY, INSTALL_ID_VALUE, id); !stored) {
    return std::unexpected(VLibError("registry", fmt::format("VUID 를 저장하지 못했습니다: {}", stored.error().message)));
  }
  return id;
}

// ---- reply reading ---------------------------------------------------------

struct RawInfo {
  std::optional<std::string> style;
  std::optional<std::string> text;
  std::optional<std::string> flag;
  std::optional<std::string> url;
};

// The named members as read, before any judgement of their content. A member that is absent and
// one that is null both end up as none.
struct RawResponse {
  std::optional<std::string> status;
  std::optional<std::string> error;
  std::optional<std::string> update;
  std::optional<std::string> notify;
  std::optional<RawInfo> info;
  std::map<std::string, json> extra;
};

// Error texts quote at most this much of the reply, cut at a character
// boundary, so that a hostile reply cannot write a huge log line.
constexpr std::size_t MAX_QUOTED = 200;

std::string bounded_quote(std::string_view text) {
  if (text.size() <= MAX_QUOTED) return std::string(text);
  // text[cut] is the first byte left out; while it is a UTF-8 continuation byte the cut moves
  // back. With three-byte characters throughout, 200 falls inside the one starting at 198, so 198
  // bytes are kept.
  std::size_t cut = MAX_QUOTED;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

// The reader's messages quote the token it read in single quotes, after
// "last read: " (or "parsing " for a number out of range), and may go on
// after the quote ("; expected string literal").
std::string bound_quoted_token(std::string_view message) {
  for (std::string_view marker : {std::string_view("last read: '"), std::string_view("parsing '")}) {
    const std::size_t at = message.find(marker);
    if (at == std::string_view::npos) continue;
    const std::size_t from = at + marker.size();
    // Searched from the end because the token may contain single quotes itself. If the only quote
    // found is the marker's own opening one, close lies before from and the next marker is tried.
    const std::size_t close = message.rfind('\'');
    if (close == std::string_view::npos || close < from) continue;
    return std::string(message.substr(0, from)) + bounded_quote(message.substr(from, close - from)) +
           std::string(message.substr(close));
  }
  return std::string(message);
}

// Walks the input for the JSON reader and remembers how far it has read, so
// that the reader's callbacks can tell where they are.
class TrackedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator() = default;
  // The JSON reader works on copies of the iterator, so the furthest position is kept outside,
  // behind a pointer they share; the end iterator passes null and records nothing.
  TrackedIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    ++at_;
    if (reached_ && at_ > *reached_) *reached_ = at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** reached_ = nullptr;
};

// The JSON reader keeps the last of duplicate members and takes any type, so
// the reply is read through its event interface: named members may appear
// once and must have their type; the other members are kept as JSON values.
class ReplyReader {
 public:
  ReplyReader(std::string_view text, const char** reached) : text_(text), reached_(reached) {}

  RawResponse& response() { return response_; }
  const std::string& error() const { return error_; }

  // The parser stops as soon as a callback returns false, so the first error set is the one
  // reported.
  bool null() { return scalar(Kind::Null, "null", nullptr); }
  bool boolean(bool v) { return scalar(Kind::Other, fmt::format("boolean `{}`", v), json(v)); }
  bool number_integer(json::number_integer_t v) {
    return scalar(Kind::Other, fmt::format("integer `{}`", v), json(v), true);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return scalar(Kind::Other, fmt::format("integer `{}`", v), json(v), true);
  }
  // Quotes the number as written in the reply instead of the converted value; such a token can be
  // arbitrarily long, hence the bound.
  bool number_float(json::number_float_t v, const std::string& token) {
    return scalar(Kind::Other, fmt::format("floating point `{}`", bounded_quote(token)), json(v), true);
  }
  bool string(std::string& v) {
    // Inside an extra or skipped value no type error can arise, so the description stays empty and
    // the text may be moved into a JSON value.
    if (extra_active_ || skip_depth_ > 0 || skip_next_) return scalar(Kind::Other, {}, json(std::move(v)));
    return scalar(Kind::String, "string", nullptr, false, &v);
  }
  bool binary(json::binary_t&) { return fail("binary data"); }  // never produced by text input

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    if (extra_active_) {
      extra_key_ = std::move(name);
      return true;
    }
    // Keys inside a skipped container are dropped without being looked at, even when they match a
    // named member.
    if (skip_depth_ > 0) return true;
    if (where_ == Where::Response) {
      static constexpr std::string_view NAMES[] = {"status", "error", "update", "notify", "info"};
      std::optional<std::string>* fields[] = {&response_.status, &response_.error, &response_.update,
                                              &response_.notify, nullptr};
      for (std::size_t i = 0; i < std::size(NAMES); ++i) {
        if (name != NAMES[i]) continue;
        // The name is claimed at its key, before the value is known, so a null followed by a
        // second "status" is still a duplicate.
        if (!claim(response_seen_, i, name)) return false;
        pending_ = fields[i];
        // "info" has no string field; its null entry in the table routes the next value to the
        // object handling instead.
        pending_info_ = fields[i] == nullptr;
        return true;
      }
      // Everything else is kept whole under its name.
      extra_active_ = true;
      extra_name_ = std::move(name);
      return true;
    }
    static constexpr std::string_view NAMES[] = {"style", "text", "flag", "url"};
    // Only open() sets Where::Info, right after creating response_.info, so the optional holds a
    // value here.
    RawInfo& info = *response_.info;
    std::optional<std::string>* fields[] = {&info.style, &info.text, &info.flag, &info.url};
    for (std::size_t i = 0; i < std::size(NAMES); ++i) {
      if (name != NAMES[i]) continue;
      if (!claim(info_seen_, i, name)) return false;
      pending_ = fields[i];
      return true;
    }
    skip_next_ = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (what.starts_with('[')) {
      if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    // The library's syntax errors carry a position, while its out-of-range error does not and gets
    // one added.
    if (dynamic_cast<const json::parse_error*>(&ex)) {
      error_ = bound_quoted_token(what);  // already says where
    } else {
      error_ = fmt::format("{} {}", bound_quoted_token(what), where(value_offset(true)));  // a number out of range
    }
    return false;
  }

 private:
  enum class Where { Top, Response, Info, Done };
  enum class Kind { Null, String, Other };

  std::size_t reached_offset() const { return static_cast<std::size_t>(*reached_ - text_.data()); }

  // A number is only known to end when the reader has seen the character
  // after it, so it has read one too far unless the input ended.
  std::size_t value_offset(bool number) const {
    // In {"status":5} the reader must take the closing brace to end the 5, so 12 bytes are read;
    // the last one cannot belong to a number and the offset becomes 11.
    std::size_t at = reached_offset();
    if (number && at > 0 && std::string_view("0123456789+-.eE").find(text_[at - 1]) == std::string_view::npos) --at;
    return at;
  }

  // "at line L, column C", counted as the JSON reader counts for its own errors.
  std::string where(std::size_t offset) const {
    const std::string_view read = text_.substr(0, offset);
    std::size_t line = 1;
    for (char c : read) line += c == '\n';
    const std::size_t line_start = read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
    return fmt::format("at line {}, column {}", line, offset - line_start);
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool type_error(std::string_view got, std::string_view expected, bool number = false) {
    return fail(fmt::format("invalid type: {}, expected {} {}", got, expected, where(value_offset(number))));
  }

  // One bit per name: "update" has index 2 and sets bit 4; meeting that bit again ends the parse.
  bool claim(unsigned& seen, std::size_t index, const std::string& name) {
    if (seen & (1u << index)) return fail(fmt::format("duplicate field `{}` {}", name, where(reached_offset())));
    seen |= 1u << index;
    return true;
  }

  // Adds a value to the extra member being built; containers stay open.
  void extra_add(json value, bool container) {
    // The stack holds pointers into the tree under extra_root_. They stay valid because only the
    // innermost open container grows, and that can move its closed children but none of the
    // containers still open.
    json* slot;
    if (extra_stack_.empty()) {
      extra_root_ = std::move(value);
      slot = &extra_root_;
    } else if (json& parent = *extra_stack_.back(); parent.is_array()) {
      parent.push_back(std::move(value));
      slot = &parent.back();
    } else {
      // One key variable serves every depth: it is used up here before a nested object can bring
      // its next key. A repeated key overwrites the earlier value.
      slot = &parent[extra_key_];
      *slot = std::move(value);
    }
    if (container) {
      // A scalar with no open container is the member's whole value and completes it at once; a
      // container completes it in close().
      extra_stack_.push_back(slot);
    } else if (extra_stack_.empty()) {
      extra_finish();
    }
  }

  void extra_finish() {
    // A repeated extra member replaces the earlier one, unlike the named members.
    response_.extra[extra_name_] = std::move(extra_root_);
    extra_root_ = json();
    extra_active_ = false;
  }

  bool scalar(Kind kind, std::string_view got, json value, bool number = false, std::string* text = nullptr) {
    // The order of these tests matters: extra and skipped values accept any type, so they must be
    // dealt with before the type checks for named members.
    if (extra_active_) {
      extra_add(std::move(value), false);
      return true;
    }
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    if (where_ == Where::Top) return type_error(got, "struct RawResponse", number);
    if (pending_info_) {
      pending_info_ = false;
      if (kind == Kind::Null) return true;
      return type_error(got, "struct RawInfo", number);
    }
    std::optional<std::string>* field = std::exchange(pending_, nullptr);
    if (kind == Kind::Null) return true;
    if (kind != Kind::String) return type_error(got, "a string", number);
    *field = std::move(*text);
    return true;
  }

  bool open(bool object) {
    if (extra_active_) {
      extra_add(object ? json::object() : json::array(), true);
      return true;
    }
    // An unknown "info" member that is a container turns skip_next_ into a depth count: for [[1]]
    // it goes 1, 2, 1, 0, and reading resumes after the last bracket.
    if (skip_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skip_depth_;
      return true;
    }
    const std::string_view got = object ? "object" : "array";
    if (where_ == Where::Top) {
      if (!object) return type_error(got, "struct RawResponse");
      where_ = Where::Response;
      return true;
    }
    if (pending_info_) {
      pending_info_ = false;
      if (!object) return type_error(got, "struct RawInfo");
      response_.info.emplace();
      where_ = Where::Info;
      return true;
    }
    return type_error(got, "a string");
  }

  bool close() {
    if (extra_active_) {
      extra_stack_.pop_back();
      if (extra_stack_.empty()) extra_finish();
      return true;
    }
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // Leaving "info" returns to the outer object, so members after it are read as usual.
    where_ = where_ == Where::Info ? Where::Response : Where::Done;
    return true;
  }

  std::string_view text_;
  const char** reached_;
  RawResponse response_;
  std::string error_;
  Where where_ = Where::Top;
  unsigned response_seen_ = 0;
  unsigned info_seen_ = 0;
  std::optional<std::string>* pending_ = nullptr;  // text member awaiting its value
  bool pending_info_ = false;                      // "info" awaiting its value
  bool skip_next_ = false;                         // an unknown member of "info"
  int skip_depth_ = 0;
  bool extra_active_ = false;
  std::string extra_name_;
  std::string extra_key_;
  json extra_root_;
  std::vector<json*> extra_stack_;
};

std::expected<RawResponse, std::string> read_raw_response(std::string_view text) {
  // Must outlive the reader and the iterators, which all hold its address.
  const char* reached = text.data();
  ReplyReader reader(text, &reached);
  const bool ok = json::sax_parse(TrackedIterator(text.data(), &reached),
                                  TrackedIterator(text.data() + text.size(), nullptr), &reader);
  if (!ok) return std::unexpected(reader.error());
  return std::move(reader.response());
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Text that passes is returned unchanged, surrounding spaces included.
std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (text && !is_blank(*text)) return text;
  return std::nullopt;
}

std::expected<std::string, VLibError> fetch_init(const InitConfig& config, std::optional<std::string_view> command) {
  if (!is_http_url(config.url)) {
    return std::unexpected(
        VLibError("config", fmt::format("업데이트 주소는 전체 URL(https://...)이어야 합니다: {}", config.url)));
  }
  HttpRequest request{std::string(trim_unicode_space(config.url))};
  request.user_agent(config.user_agent);
  request.connect_timeout = config.connect_timeout;
  request.io_timeout = config.io_timeout;
  request.total_timeout = config.total_timeout;

  request.header("User-Version", config.version);
  // A blank language sends no header; normalising it would claim "en".
  if (!is_blank(config.language)) request.header("User-Language", normalize_language_tag(config.language));
  request.header("User-Debug", config.debug ? "true" : "false");
  if (config.union_id) {
    request.header("User-Union", *config.union_id);
  } else {
    // Runs only without a union_id, so a configured one leaves the registry untouched.
    auto id = install_id();
    if (!id) return std::unexpected(std::move(id.error()));
    request.header("User-Union", *id);
  }
  if (command) request.header("User-Command", *command);

  auto response = request.send();
  if (!response) {
    const HttpError& e = response.error();
    if (e.is_status()) return std::unexpected(VLibError("http", fmt::format("업데이트 서버가 {} 응답을 보냈습니다.", e.status)));
    return std::unexpected(VLibError("network", fmt::format("업데이트 서버에 연결하지 못했습니다: {}", e.text)));
  }
  const auto& body = response->body;
  return quillmere::lossy_utf8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

std::expected<InitReply, VLibError> parse_init_reply(std::string_view text) {
  auto raw = read_raw_response(text);
  if (!raw) return std::unexpected(VLibError("parse", fmt::format("업데이트 응답을 해석하지 못했습니다: {}", raw.error())));

  InitReply reply;
  reply.extra = std::move(raw->extra);
  reply.error = non_blank(std::move(raw->error));
  // A missing status counts as success. "OK" passes, "okay" and " ok" do not.
  const bool ok = !raw->status || (raw->status->size() == 2 && quillmere::equal_ascii_nocase(*raw->status, "ok"));
  // A refused reply still carries its error and extra members, but no update, notice or style.
  if (!ok) return reply;

  reply.update = non_blank(std::move(raw->update));
  reply.notify = non_blank(std::move(raw->notify));
  if (raw->info) {
    RawInfo& info = *raw->info;
    reply.text = non_blank(std::move(info.text));
    reply.url = non_blank(std::move(info.url));
    // Matched anywhere in the flag text, in any ASCII case, so "a|StayOnTop" counts.
    reply.stay_on_top = info.flag && ascii_lower(*info.flag).find("stayontop") != std::string::npos;
    if (info.style) {
      // Any other word leaves the style at None and is not an error.
      const std::string style = ascii_lower(trim_unicode_space(*info.style));
      if (style == "hold") reply.style = NoticeStyle::Hold;
      if (style == "note") reply.style = NoticeStyle::Note;
    }
  }
  return reply;
}

}  // namespace vlib
