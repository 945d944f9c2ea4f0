/*
 * Finds, reads and writes the viewer's settings as one TOML file, which also holds the list of
 * recent files. Loading passes the text through a size limit, a UTF-8 check, a rewrite to ASCII,
 * the TOML parser and a mapping onto Settings; a failure in one of these steps gives complete
 * defaults and a false flag. Functions that change part of the file load it afresh, stop if the
 * flag is false, replace their own fields and save the rest as read. Settings and logs share one
 * rule for choosing a folder, whose test switches are guarded by a mutex.
 */
#include "app/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <expected>
#include <mutex>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/log.hpp"
#include "base/file_rewrite.hpp"
#include "base/os_error.hpp"
#include "base/regular_file.hpp"
#include "base/user_dirs.hpp"
#include "base/utf8.hpp"
#include "text-table/text_table.hpp"
#include "base/ascii.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

log::Logger logger() { return log::get("Quillmere::config"); }

// The position in these three tables is the enumerator's value: read_enum() casts the index to the
// enumeration and the name functions index with the value. Reordering a table or its enumeration
// alone would change the meaning of saved files.
constexpr std::string_view START_FIT_NAMES[] = {"window", "original", "width", "height"};
constexpr std::string_view VIEW_MODE_NAMES[] = {"single", "dual_ltr", "dual_rtl", "webtoon"};
constexpr std::string_view END_OF_LIST_NAMES[] = {"wrap", "stop", "next_book"};

// ---- where things live ------------------------------------------------------

std::mutex dirs_mutex;
// Guarded by dirs_mutex, as is the flag below.
std::optional<fs::path> dirs_override;
bool ignore_exe_dir = false;

// Resolved once and kept for the life of the process; the static's initialisation is thread-safe,
// so no lock is needed.
std::optional<fs::path> exe_path_dir() {
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
  }();
  return dir;
}

// A portable install or the build tree keeps its files beside the program;
// an installed program never writes into a system folder.
bool beside_exe() {
  // The probe is cached, so a later change of the folder's permissions goes unnoticed. The test
  // flag is read on each call instead, which lets a test switch it after the probe has run.
  static const bool beside = [] {
    const auto dir = exe_path_dir();
    return dir && !dir->native().starts_with("/usr/") && ::access(dir->c_str(), W_OK) == 0;
  }();
  {
    std::lock_guard lock(dirs_mutex);
    if (ignore_exe_dir) return false;
  }
  return beside;
}

// Otherwise the user's folders, as every writer finds them.
std::optional<fs::path> files_dir(UserDir which) {
  {
    // The lock must end with this block: beside_exe() takes the same mutex, and a std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard lock(dirs_mutex);
    // Under the override, configuration and logs share the one folder, whatever was asked for.
    if (dirs_override) return dirs_override;
  }
  if (!exe_path_dir()) return std::nullopt;  // no executable path: nothing to read or write
  if (beside_exe()) return exe_path_dir();
  auto dir = user_dir(which);
  if (!dir) return std::nullopt;
  return *dir / "quillmere";
}

// The owner-only folder the XDG layout asks for, made on first write.
std::error_code ensure_dir(const fs::path& dir) {
  std::error_code ec;
  // An existing folder keeps the permissions it has. Only a folder made here becomes owner-only,
  // and missing parents created along the way get the ordinary mode.
  if (fs::is_directory(dir, ec)) return {};
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return ec;
}

// ---- reading ----------------------------------------------------------------

struct MapError {
  // The message for the log. The readers below return it on failure and nullopt on success.
  std::string text;
};

std::string type_name(const toml::node& n) {
  switch (n.type()) {
    // {:?} quotes and escapes the value, so control characters in the file cannot break up the log
    // line.
    case toml::node_type::string: return fmt::format("string {:?}", n.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer {}", n.as_integer()->get());
    case toml::node_type::floating_point: return "floating point";
    case toml::node_type::boolean: return fmt::format("boolean {}", n.as_boolean()->get());
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    default: return "date or time";
  }
}

MapError wrong_type(std::string_view key, const toml::node& n, std::string_view want) {
  return {fmt::format("invalid type: {}, expected {} for key `{}`", type_name(n), want, key)};
}

std::optional<MapError> read_bool(const toml::node& n, std::string_view key, bool& out) {
  if (!n.is_boolean()) return wrong_type(key, n, "a boolean");
  out = n.as_boolean()->get();
  return std::nullopt;
}

std::optional<MapError> read_string(const toml::node& n, std::string_view key, std::string& out) {
  if (!n.is_string()) return wrong_type(key, n, "a string");
  out = n.as_string()->get();
  return std::nullopt;
}

template <class T>
std::optional<MapError> read_int(const toml::node& n, std::string_view key, T& out) {
  // A float is refused even when whole: 800.0 is not taken as 800.
  if (!n.is_integer()) return wrong_type(key, n, "an integer");
  const std::int64_t v = n.as_integer()->get();
  // Both limits are compared as 64-bit signed values, so T's range must fit in std::int64_t; an
  // unsigned 64-bit T would have its maximum turn into -1. For a signed 32-bit T, 2147483648 is
  // refused rather than wrapped.
  if (v < std::int64_t(std::numeric_limits<T>::min()) || v > std::int64_t(std::numeric_limits<T>::max()))
    return MapError{fmt::format("invalid value: integer {}, out of range for key `{}`", v, key)};
  out = T(v);
  return std::nullopt;
}

std::optional<MapError> read_list(const toml::node& n, std::string_view key, std::vector<std::string>& out) {
  const toml::array* arr = n.as_array();
  if (!arr) return wrong_type(key, n, "a sequence of strings");
  // An error further on leaves the list partly filled. That is harmless because from_text()
  // discards the whole Settings on an error.
  out.clear();
  for (const toml::node& el : *arr) {
    if (!el.is_string()) return wrong_type(key, el, "a string");
    out.push_back(el.as_string()->get());
  }
  return std::nullopt;
}

// An enumeration: its spelling as a string, or a one-entry table whose key is
// the spelling and whose value is an empty table or an empty array.
template <class E, std::size_t N>
std::optional<MapError> read_enum(const toml::node& n, std::string_view key, const std::string_view (&names)[N], E& out) {
  // Both forms end in a spelling, which is matched exactly, case included. `view_mode = { webtoon
  // = {} }` yields "webtoon", found at index 3, the same as `view_mode = "webtoon"`.
  std::string spelling;
  if (n.is_string()) {
    spelling = n.as_string()->get();
  } else if (const toml::table* t = n.as_table()) {
    if (t->size() != 1) return MapError{fmt::format("invalid value: a table of {} entries for key `{}`", t->size(), key)};
    const auto first = t->cbegin();
    const toml::key& k = first->first;
    const toml::node& v = first->second;
    const bool empty = (v.is_table() && v.as_table()->empty()) || (v.is_array() && v.as_array()->empty());
    if (!empty) return MapError{fmt::format("invalid value: variant `{}` carries data for key `{}`", k.str(), key)};
    spelling = std::string(k.str());
  } else {
    return wrong_type(key, n, "a string");
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == spelling) {
      out = E(i);
      return std::nullopt;
    }
  }
  return MapError{fmt::format("unknown variant `{}` for key `{}`", spelling, key)};
}

// Starts from the Settings it is given, so a key absent from the document keeps its default. The
// first error ends the walk with s half filled; the caller must then drop it. A new setting needs
// a branch here and a line in settings_to_toml() under the same name, and one in
// save_preferences() if it is a preference.
std::optional<MapError> map_document(const toml::table& doc, Settings& s) {
  for (const auto& [k, node] : doc) {
    const std::string_view key = k.str();
    std::optional<MapError> err;
    if (key == "language") err = read_string(node, key, s.language);
    else if (key == "start_fit") err = read_enum(node, key, START_FIT_NAMES, s.start_fit);
    else if (key == "view_mode") err = read_enum(node, key, VIEW_MODE_NAMES, s.view_mode);
    else if (key == "fit_upscale") err = read_bool(node, key, s.fit_upscale);
    else if (key == "cover_alone") err = read_bool(node, key, s.cover_alone);
    else if (key == "smart_pairs") err = read_bool(node, key, s.smart_pairs);
    else if (key == "show_scrollbar") err = read_bool(node, key, s.show_scrollbar);
    else if (key == "show_minimap") err = read_bool(node, key, s.show_minimap);
    else if (key == "info_exif") err = read_bool(node, key, s.info_exif);
    else if (key == "show_side_arrows") err = read_bool(node, key, s.show_side_arrows);
    else if (key == "end_of_list") err = read_enum(node, key, END_OF_LIST_NAMES, s.end_of_list);
    else if (key == "wheel_pages") err = read_bool(node, key, s.wheel_pages);
    else if (key == "always_on_top") err = read_bool(node, key, s.always_on_top);
    else if (key == "esc_quits") err = read_bool(node, key, s.esc_quits);
    else if (key == "confirm_delete") err = read_bool(node, key, s.confirm_delete);
    else if (key == "resume_last") err = read_bool(node, key, s.resume_last);
    else if (key == "log_file") err = read_bool(node, key, s.log_file);
    else if (key == "window_width") err = read_int(node, key, s.window_width);
    else if (key == "window_height") err = read_int(node, key, s.window_height);
    else if (key == "window_x") err = read_int(node, key, s.window_x);
    else if (key == "window_y") err = read_int(node, key, s.window_y);
    else if (key == "window_maximized") err = read_bool(node, key, s.window_maximized);
    else if (key == "recent") err = read_list(node, key, s.recent);
    else if (key == "last_paths") err = read_list(node, key, s.last_paths);
    else if (key == "last_item") err = read_string(node, key, s.last_item);
    else if (key == "keys") {
      const toml::table* t = node.as_table();
      if (!t) return wrong_type(key, node, "a map");
      for (const auto& [bk, bv] : *t) {
        // The value only has to be a string at this point. Whether it names a usable shortcut is
        // decided when the bindings are built, so a bad one does not spoil the file.
        if (!bv.is_string()) return wrong_type(bk.str(), bv, "a string");
        s.keys[std::string(bk.str())] = bv.as_string()->get();
      }
    }
    // Any other key is ignored; the next save drops it.
    if (err) return err;
  }
  return std::nullopt;
}

// toml++ 3.3 reaches __builtin_unreachable when it asks whether certain
// non-ASCII characters are whitespace, which it does wherever it scans for
// the end of a token. So the parser is given ASCII only, meaning the same:
// every non-ASCII character in a string is written as its escape (a literal
// string becomes a basic one for it), and in a comment as '?'. Between
// tokens such a character is a syntax error anyway: its offset is returned.
// Line numbers stay; columns of the parser's errors may move.
std::expected<std::string, std::size_t> ascii_for_parser(std::string_view text) {
  // Which kind of text position i is in, since the same quote, hash or backslash means something
  // else in each. The input must already be valid UTF-8, as next_code_point() decodes it.
  enum class In { Tokens, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  In in = In::Tokens;
  std::string out;
  out.reserve(text.size());
  // Counts how often c repeats from i on, to tell apart one, two, three or more quotes.
  auto run_of = [&](std::size_t i, char c) {
    std::size_t n = 0;
    while (i + n < text.size() && text[i + n] == c) ++n;
    return n;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The error value is the byte offset in the original text, which from_text() turns into line
      // and column.
      if (in == In::Tokens) return std::unexpected(i);
      // Moves i past the whole character, so this branch must not advance it again.
      const char32_t cp = next_code_point(text, i);
      if (in == In::Comment) out += '?';
      else out += cp > 0xFFFF ? fmt::format("\\U{:08X}", unsigned(cp)) : fmt::format("\\u{:04X}", unsigned(cp));
      continue;
    }
    const bool literal = in == In::Literal || in == In::MultiLiteral;
    switch (in) {
      case In::Tokens:
        if (c == '#') in = In::Comment;
        if (c == '"' || c == '\'') {
          // Capped at three, since further quotes already belong to the content: of four, three
          // open the string and the fourth is handled in the multi-line state. With two, the state
          // stays Tokens because the string is already over.
          const std::size_t n = std::min<std::size_t>(run_of(i, c), 3);
          // Two quotes are an empty string, three open a multi-line one.
          if (n == 1) in = c == '"' ? In::Basic : In::Literal;
          if (n == 3) in = c == '"' ? In::MultiBasic : In::MultiLiteral;
          // Single quotes come out as double ones, as literal strings are turned into basic ones.
          out.append(n, '"');
          i += n;
          continue;
        }
        break;
      case In::Comment:
        if (c == '\n') in = In::Tokens;
        break;
      case In::Basic:
      case In::Literal:
        // A newline ends an unclosed one-line string here as well, so the parser meets the same
        // mistake on the same line.
        if (c == '\n') in = In::Tokens;
        // An escaped quote does not get this far, because the end of the loop copies it together
        // with its backslash.
        if (c == (literal ? '\'' : '"')) {
          in = In::Tokens;
          out += '"';
          ++i;
          continue;
        }
        break;
      case In::MultiBasic:
      case In::MultiLiteral:
        if (c == (literal ? '\'' : '"')) {
          // Up to two quotes before the closing three belong to the string;
          // more are the parser's error to report.
          const std::size_t n = run_of(i, c);
          if (n > 5) {
            out.append(n, '"');
            in = In::Tokens;
            i += n;
            continue;
          }
          // One or two quotes are content, three to five close the string. Four in a basic string
          // give n - closing = 1, so one escaped quote is written and then the closing three.
          const std::size_t closing = n >= 3 ? 3 : 0;
          // Content quotes of a basic string are escaped so they cannot merge with the closing
          // ones; single quotes need no escape inside double ones.
          for (std::size_t k = 0; k < n - closing; ++k) out += literal && c == '\'' ? "'" : "\\\"";
          if (closing) {
            out += "\"\"\"";
            in = In::Tokens;
          }
          i += n;
          continue;
        }
        break;
    }
    // A non-ASCII character cannot be escaped (its escape would read as a backslash).
    if (c == '\\' && (in == In::Basic || in == In::MultiBasic) && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return std::unexpected(i + 1);
    // A literal string's backslashes and quotes, escaped for the basic one it becomes.
    if (literal && (c == '\\' || c == '"')) out += '\\';
    out += c;
    // An escape: the escaped character goes with it, so an escaped quote ends nothing.
    if (c == '\\' && (in == In::Basic || in == In::MultiBasic) && i + 1 < text.size()) {
      // Taking the pair together also keeps a doubled backslash from escaping the character after
      // it.
      out += text[i + 1];
      ++i;
    }
    ++i;
  }
  return out;
}

// A settings file is a few kilobytes; one far larger is not ours to wait for.
constexpr std::uint64_t MAX_SETTINGS_BYTES = 1 << 20;

// Reads a whole file; nullopt with errno-like code in `code` on failure (0
// for a file over the limit).
std::optional<std::string> read_file(const fs::path& path, int& code) {
  std::string text;
  // The callback receives the size, makes room in the string and hands out its buffer, so the
  // bytes land there without a second copy.
  auto read = read_regular_file_into(path, MAX_SETTINGS_BYTES, [&](std::size_t n) {
    text.resize(n);
    return reinterpret_cast<std::uint8_t*>(text.data());
  });
  if (!read) {
    code = read.error().code;
    return std::nullopt;
  }
  return text;
}

// The load with the reason a file could not be used: an errno, 0 for damaged text.
struct CheckedLoad {
  Settings settings;
  // False when a file is there but could not be used. The settings are then defaults, and writing
  // them back would wipe out what the user has.
  bool trusted = true;
  int read_error = 0;
};

CheckedLoad load_with_reason(const fs::path& path) {
  int code = 0;
  std::optional<std::string> text = read_file(path, code);
  if (!text) {
    // No file yet is the normal first start: trusted defaults, so that the first save may create
    // it.
    if (code == ENOENT || code == ENOTDIR) return {};
    if (code == 0) {
      logger().warn(fmt::format("설정 파일이 손상되어 기본값을 씁니다: file is larger than {} bytes", MAX_SETTINGS_BYTES),
                    {{"path", path.native()}});
      return {Settings{}, false, 0};
    }
    logger().warn(fmt::format("설정을 읽지 못했습니다: {}", os_error_text(code)), {{"path", path.native()}});
    return {Settings{}, false, code};
  }
  // The structured binding names parts of a pair and is not moved on return by itself, hence the
  // explicit move.
  auto [s, trusted] = Settings::from_text(*text, path);
  return {std::move(s), trusted, 0};
}

// Tells the caller why nothing was written: a nonzero code is a failed read, zero a file whose
// content was refused.
SaveFailure untrusted(const fs::path& path, int code) {
  return code ? SaveFailure{SaveFailure::Kind::System, code, path} : SaveFailure{SaveFailure::Kind::Damaged, 0, path};
}

// ---- writing ----------------------------------------------------------------

std::string toml_string(std::string_view s) {
  std::string out = "\"";
  // unsigned char matters: where char is signed, bytes of 0x80 and up would be negative, fall
  // below 0x20 and be escaped one by one. As it is, UTF-8 passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", unsigned(c));
        else out += char(c);
    }
  }
  out += '"';
  return out;
}

// A key is written bare only when TOML reads it back as the same single key.
std::string toml_key(std::string_view key) {
  // A key such as a.b has to be quoted, as TOML would otherwise read a table a holding b.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(key) : toml_string(key);
}

// Two or more items go one to a line, each with a comma; TOML accepts the one after the last.
std::string list_text(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  if (items.size() == 1) return fmt::format("[{}]", toml_string(items[0]));
  std::string out = "[\n";
  for (const std::string& item : items) out += fmt::format("    {},\n", toml_string(item));
  out += "]";
  return out;
}

// Holds an exclusive lock on the folder of the configuration file's target
// so that two instances saving at once never mix their temporary files.
class DirLock {
 public:
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
  // lock. If the folder cannot be opened, fd_ stays negative and the save goes ahead without a
  // lock.
  explicit DirLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
      }
  }
  ~DirLock() {
    // Closing the descriptor releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string_view start_fit_name(StartFit v) { return START_FIT_NAMES[std::size_t(v)]; }
std::string_view view_mode_name(ViewMode v) { return VIEW_MODE_NAMES[std::size_t(v)]; }
std::string_view end_of_list_name(EndOfList v) { return END_OF_LIST_NAMES[std::size_t(v)]; }

std::optional<fs::path> exe_dir() { return exe_path_dir(); }

std::optional<fs::path> config_dir() { return files_dir(UserDir::Config); }

std::optional<fs::path> log_dir() { return files_dir(UserDir::State); }

void override_config_dir_for_tests(std::optional<fs::path> dir) {
  std::lock_guard lock(dirs_mutex);
  dirs_override = std::move(dir);
}

// True makes beside_exe() answer false, so the user's folders are used even when the test program
// runs from a writable build tree.
void place_files_as_installed_for_tests(bool installed) {
  std::lock_guard lock(dirs_mutex);
  ignore_exe_dir = installed;
}

std::string SaveFailure::text() const {
  return std::string(std::strerror(code)) + ": " + path.string();
}

std::optional<fs::path> config_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "Quillmere.toml";
}

// Drops the reason for a failure; save_preferences() uses load_with_reason() directly because it
// has to report it.
std::pair<Settings, bool> Settings::load_from(const fs::path& path) {
  CheckedLoad loaded = load_with_reason(path);
  return {std::move(loaded.settings), loaded.trusted};
}

std::pair<Settings, bool> Settings::from_text(std::string_view text, const fs::path& path) {
  // Must come before the ASCII rewrite, which decodes characters and relies on valid input.
  if (!is_valid_utf8(text)) {
    logger().warn("설정을 읽지 못했습니다: stream did not contain valid UTF-8", {{"path", path.native()}});
    return {Settings{}, false};
  }

  auto screened = ascii_for_parser(text);
  if (!screened) {
    const std::string_view before = text.substr(0, screened.error());
    // The column counts characters, not bytes, from 1. For a stray character after "a = " the
    // offset is 4, the line starts at 0, four characters are stepped over and the column is 5.
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    std::size_t column = 1;
    for (std::size_t pos = line_start; pos < before.size(); ++column) next_code_point(before, pos);
    logger().warn(fmt::format("설정 파일이 손상되어 기본값을 씁니다: {} at line {} column {}",
                              "Unexpected non-ASCII character", std::ranges::count(before, '\n') + 1, column),
                  {{"path", path.native()}});
    return {Settings{}, false};
  }

  Settings s;
  try {
    // The path is passed only to label the source in parse errors; the text comes from memory.
    toml::table doc = toml::parse(*screened, std::string_view(path.native()));
    if (auto err = map_document(doc, s)) {
      logger().warn(fmt::format("설정 파일이 손상되어 기본값을 씁니다: {}", err->text), {{"path", path.native()}});
      // Returns fresh defaults instead of s, which may hold the values read before the error.
      return {Settings{}, false};
    }
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    logger().warn(fmt::format("설정 파일이 손상되어 기본값을 씁니다: {} at line {} column {}", e.description(), where.line,
                              where.column),
                  {{"path", path.native()}});
    return {Settings{}, false};
  }

  // Any value but "system" is replaced by an entry of LANGUAGE_CODES, so later code need not
  // handle other spellings. The next save writes the replacement.
  if (s.language != "system") s.language = std::string(LANGUAGE_CODES[language_index(s.language)]);
  logger().debug("설정을 읽었습니다", {{"path", path.native()}, {"s", s.debug_text()}});
  return {std::move(s), true};
}

std::pair<Settings, bool> Settings::load_checked() {
  auto path = config_path();
  if (!path) {
    if (!exe_dir()) logger().warn("실행 파일 경로를 찾지 못해 기본 설정을 씁니다");
    // Counts as trusted because there is no file whose content could be lost.
    return {Settings{}, true};
  }
  return load_from(*path);
}

// Drops the trusted flag, so the result suits reading. Code that writes back needs load_checked(),
// or a damaged file would be replaced by defaults.
Settings Settings::load() { return load_checked().first; }

std::string settings_to_toml(const Settings& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string out;
  out += fmt::format("language = {}\n", toml_string(s.language));
  out += fmt::format("start_fit = {}\n", toml_string(start_fit_name(s.start_fit)));
  out += fmt::format("view_mode = {}\n", toml_string(view_mode_name(s.view_mode)));
  out += fmt::format("fit_upscale = {}\n", b(s.fit_upscale));
  out += fmt::format("cover_alone = {}\n", b(s.cover_alone));
  out += fmt::format("smart_pairs = {}\n", b(s.smart_pairs));
  out += fmt::format("show_scrollbar = {}\n", b(s.show_scrollbar));
  out += fmt::format("show_minimap = {}\n", b(s.show_minimap));
  out += fmt::format("info_exif = {}\n", b(s.info_exif));
  out += fmt::format("show_side_arrows = {}\n", b(s.show_side_arrows));
  out += fmt::format("end_of_list = {}\n", toml_string(end_of_list_name(s.end_of_list)));
  out += fmt::format("wheel_pages = {}\n", b(s.wheel_pages));
  out += fmt::format("always_on_top = {}\n", b(s.always_on_top));
  out += fmt::format("esc_quits = {}\n", b(s.esc_quits));
  out += fmt::format("confirm_delete = {}\n", b(s.confirm_delete));
  out += fmt::format("resume_last = {}\n", b(s.resume_last));
  out += fmt::format("log_file = {}\n", b(s.log_file));
  out += fmt::format("window_width = {}\n", s.window_width);
  out += fmt::format("window_height = {}\n", s.window_height);
  out += fmt::format("window_x = {}\n", s.window_x);
  out += fmt::format("window_y = {}\n", s.window_y);
  out += fmt::format("window_maximized = {}\n", b(s.window_maximized));
  out += fmt::format("recent = {}\n", list_text(s.recent));
  out += fmt::format("last_paths = {}\n", list_text(s.last_paths));
  out += fmt::format("last_item = {}\n", toml_string(s.last_item));
  // Has to stay after the plain settings: in TOML, whatever follows a table header belongs to that
  // table, so a line added below it would be read as a shortcut.
  out += "\n[keys]\n";
  for (const auto& [k, v] : s.keys) out += fmt::format("{} = {}\n", toml_key(k), toml_string(v));
  return out;
}

SaveResult Settings::save_to(const fs::path& path) const {
  // The complete text is built before any folder or file is touched.
  const std::string text = settings_to_toml(*this);
  auto fail = [&](int code, const fs::path& where) -> SaveResult {
    logger().warn(fmt::format("설정 저장 실패: {}", os_error_text(code)), {{"path", path.native()}});
    return std::unexpected(SaveFailure{SaveFailure::Kind::System, code, where});
  };
  // A bare file name has no parent, and an empty path cannot be opened or created as a folder.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (std::error_code ec = ensure_dir(dir)) return fail(ec.value(), dir);
  // A linked file (a dotfiles repository) is written at its target, which
  // keeps its mode; the link stays.
  auto target = rewrite_target(path);
  if (!target) return fail(target.error().code, target.error().path);
  // Locks the target's folder rather than the link's, so instances that reach one file through
  // different links still wait for each other. The lock is held until this function returns, past
  // the rewrite.
  DirLock lock(target->parent_path().empty() ? fs::path(".") : target->parent_path());
  RewriteOptions options;
  options.tmp_suffix = ".tmp";
  if (auto written = rewrite_file(*target, text, options); !written)
    return fail(written.error().code, written.error().path);
  return {};
}

SaveResult Settings::save() const {
  auto path = config_path();
  if (!path) {
    // Without a home the folders' rule has said so once already.
    if (!exe_dir()) logger().warn("실행 파일 경로를 찾지 못해 설정을 저장하지 못했습니다");
    return std::unexpected(SaveFailure{SaveFailure::Kind::NoPlace, NO_USER_DIR, {}});
  }
  return save_to(*path);
}

// Merges into the file instead of writing live as a whole: window position and size, recent files
// and the last paths and item stay as they are on disk, where another instance may have changed
// them.
SaveResult Settings::save_preferences(const Settings& live) {
  auto path = config_path();
  if (!path) return Settings{}.save();  // says so, writes nothing
  CheckedLoad loaded = load_with_reason(*path);
  if (!loaded.trusted) {
    logger().warn("설정을 믿을 수 없어 변경 사항을 저장하지 않습니다");
    // An unusable file is left alone, so the user can still repair it.
    return std::unexpected(untrusted(*path, loaded.read_error));
  }
  Settings& disk = loaded.settings;
  // Only fields named here reach the disk; a preference left out would keep its old value without
  // any message.
  disk.language = live.language;
  disk.start_fit = live.start_fit;
  disk.view_mode = live.view_mode;
  disk.fit_upscale = live.fit_upscale;
  disk.cover_alone = live.cover_alone;
  disk.smart_pairs = live.smart_pairs;
  disk.show_scrollbar = live.show_scrollbar;
  disk.show_minimap = live.show_minimap;
  disk.info_exif = live.info_exif;
  disk.show_side_arrows = live.show_side_arrows;
  disk.end_of_list = live.end_of_list;
  disk.wheel_pages = live.wheel_pages;
  disk.always_on_top = live.always_on_top;
  disk.esc_quits = live.esc_quits;
  disk.confirm_delete = live.confirm_delete;
  disk.resume_last = live.resume_last;
  disk.log_file = live.log_file;
  disk.keys = live.keys;
  return disk.save_to(*path);
}

std::string Settings::debug_text() const {
  auto list = [](const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + fmt::format("{:?}", v[i]);
    return out + "]";
  };
  // Turns file spellings into type-like names: "dual_ltr" loses its underscore, the letters at the
  // start and after it are raised, and "DualLtr" results.
  auto camel = [](std::string_view snake) {
    std::string out;
    bool up = true;
    for (char c : snake) {
      if (c == '_') {
        up = true;
        continue;
      }
      out += up ? ascii_upper(c) : c;
      up = false;
    }
    return out;
  };
  std::string keys_text = "{";
  bool first = true;
  for (const auto& [k, v] : keys) {
    keys_text += fmt::format("{}{:?}: {:?}", first ? "" : ", ", k, v);
    first = false;
  }
  keys_text += "}";
  return fmt::format(
      "Settings {{ language: {:?}, start_fit: {}, view_mode: {}, fit_upscale: {}, cover_alone: {}, smart_pairs: {}, "
      "show_scrollbar: {}, show_minimap: {}, info_exif: {}, show_side_arrows: {}, end_of_list: {}, wheel_pages: {}, "
      "always_on_top: {}, esc_quits: {}, confirm_delete: {}, resume_last: {}, log_file: {}, window_width: {}, "
      "window_height: {}, window_x: {}, window_y: {}, window_maximized: {}, recent: {}, last_paths: {}, "
      "last_item: {:?}, keys: {} }}",
      language, camel(start_fit_name(start_fit)), camel(view_mode_name(view_mode)), fit_upscale, cover_alone,
      smart_pairs, show_scrollbar, show_minimap, info_exif, show_side_arrows, camel(end_of_list_name(end_of_list)),
      wheel_pages, always_on_top, esc_quits, confirm_delete, resume_last, log_file, window_width, window_height,
      window_x, window_y, window_maximized, list(recent), list(last_paths), last_item, keys_text);
}

void add_recent_file(const std::vector<fs::path>& opened) {
  // Opening several paths at once, or none, leaves the list alone.
  if (opened.size() != 1) return;
  fs::path path = opened[0];
  if (!path.empty()) {
    std::error_code ec;
    // Makes the path absolute so that it still works from another working directory. Links are not
    // resolved, and on failure the path stays as given.
    fs::path abs = fs::absolute(path, ec);
    if (!ec) path = abs;
  }
  if (!is_valid_utf8(path.native())) {
    // The text would name another file; such a path is simply not remembered.
    logger().debug("UTF-8이 아닌 경로는 최근 목록에 넣지 않습니다", {{"path", lossy_utf8(path.native())}});
    return;
  }
  const std::string text = path.native();
  auto [copy, trusted] = Settings::load_checked();
  if (!trusted) {
    logger().warn("설정을 믿을 수 없어 최근 목록을 저장하지 않습니다");
    return;
  }
  // Worked on as a copy so it can be compared with the old list. With a, b, c, d, e stored,
  // opening c gives c, a, b, d, e, and opening f gives f, a, b, c, d.
  std::vector<std::string> recent = copy.recent;
  std::erase(recent, text);
  recent.insert(recent.begin(), text);
  if (recent.size() > 5) recent.resize(5);
  // Reopening the newest file changes nothing, which spares a write.
  if (recent == copy.recent) return;
  copy.recent = std::move(recent);
  // The result is not used; a failed save has already been logged.
  copy.save();
}

void remove_recent_file(std::string_view entry) {
  auto [copy, trusted] = Settings::load_checked();
  if (!trusted) {
    logger().warn("설정을 믿을 수 없어 최근 목록을 저장하지 않습니다");
    return;
  }
  const std::size_t before = copy.recent.size();
  // Compares the exact text, so the entry must be passed as it is stored. Repeated entries go
  // together.
  std::erase_if(copy.recent, [&](const std::string& r) { return r == entry; });
  if (copy.recent.size() != before) copy.save();
}

// Shortens a path to its last component. "/a/b/./" loses its slash, then "/.", and gives "b".
std::string path_label(std::string_view path) {
  std::string_view rest = path;
  while (true) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.ends_with("/.")) {
      rest.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = rest.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // With no usable last component the whole path is returned: "/" strips down to nothing and
  // "a/.." ends in a name that says little alone.
  if (name.empty() || name == ".." || name == ".") return std::string(path);
  return std::string(name);
}

}  // namespace quillmere
