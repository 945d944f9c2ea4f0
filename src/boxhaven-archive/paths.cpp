#include "boxhaven-archive/paths.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "boxhaven-archive/messages.hpp"
#include "utf8.hpp"

namespace boxhaven {

namespace fs = std::filesystem;

namespace {


bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!is_white_space(utf8::next(s, pos))) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t cp = utf8::next(s, pos);
    if (pos != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_reserved_device(std::string_view piece) {
  const std::string_view stem = piece.substr(0, piece.find('.'));
  if (stem.empty()) return false;
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(PLAIN.begin(), PLAIN.end(), upper) != PLAIN.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Components of a path, without empty or "." pieces (a trailing separator
// must not make a root look different from itself).
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

bool starts_with(const fs::path& path, const fs::path& prefix) {
  const auto a = components(path), b = components(prefix);
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

fs::path lexical_root(const std::string& output_dir) {
  fs::path given(output_dir);
  if (given.is_absolute()) return given;
  std::error_code ec;
  fs::path root = fs::current_path(ec);
  if (ec) root.clear();
  for (const auto& part : given) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (root.has_relative_path()) root = root.parent_path();
      continue;
    }
    root /= part;
  }
  return root;
}

}  // namespace

Result<std::string> sanitize_entry_path(std::string_view name, bool backslash_separates) {
  if (name.find('\0') != std::string_view::npos) return std::unexpected(archive_error<Message::NameHasNul>(name));
  std::string text(name);
  if (backslash_separates) std::replace(text.begin(), text.end(), '\\', '/');

  if (text.size() == 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    text.clear();
  } else if (text.size() > 2 && is_ascii_letter(text[0]) && text[1] == ':' && text[2] == '/') {
    text.erase(0, 2);
  }

  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string_view raw = std::string_view(text).substr(start, slash - start);
    start = slash + 1;

    std::string_view trimmed = trim_white_space(raw);
    if (trimmed.empty() || trimmed == ".") continue;
    if (trimmed == "..") return std::unexpected(archive_error<Message::NameEscapes>(name));
    if (std::any_of(trimmed.begin(), trimmed.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return std::unexpected(archive_error<Message::NameHasControl>(name));
    }
    std::string piece(trimmed);
    for (char& c : piece) {
      switch (c) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*':
          c = '_';
          break;
        default:
          break;
      }
    }
    while (!piece.empty() && (piece.back() == '.' || piece.back() == ' ')) piece.pop_back();
    if (piece.empty()) continue;
    if (is_reserved_device(piece)) piece.insert(piece.begin(), '_');
    kept.push_back(std::move(piece));
  }
  if (kept.empty()) return std::unexpected(archive_error<Message::NameEmpty>(name));

  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined.push_back('/');
    joined += kept[i];
  }
  return joined;
}

Result<fs::path> resolve_under_root(const std::string& output_dir, std::string_view relative) {
  std::error_code ec;
  fs::path root = fs::canonical(fs::path(output_dir), ec);
  if (ec) root = lexical_root(output_dir);

  const fs::path target = root / fs::path(relative);
  fs::path candidate = target;
  while (true) {
    if (same_path(candidate, root)) break;
    if (!starts_with(candidate, root)) break;
    // A dangling link also counts as existing: its target is judged lexically.
    const auto status = fs::symlink_status(candidate, ec);
    if (!ec && fs::exists(status)) {
      fs::path followed = candidate;
      if (fs::is_symlink(status) && !fs::exists(candidate, ec)) {
        const fs::path link = fs::read_symlink(candidate, ec);
        followed = link.is_absolute() ? link : candidate.parent_path() / link;
      }
      const fs::path resolved = fs::weakly_canonical(followed, ec);
      if (!ec && starts_with(resolved, root)) break;
      return std::unexpected(archive_error<Message::LeavesRoot>(relative));
    }
    if (!candidate.has_relative_path() || candidate.parent_path() == candidate) break;
    candidate = candidate.parent_path();
  }
  return target;
}

bool entry_selected(std::string_view name, const std::vector<std::string>& selected) {
  if (selected.empty()) return true;
  for (const std::string& wanted : selected) {
    if (name == wanted) return true;
    if (name.size() > wanted.size() && name.starts_with(wanted) && name[wanted.size()] == '/') {
      return true;
    }
  }
  return false;
}

std::vector<std::string> requested_as_listed(const std::vector<std::string>& requested,
                                             const std::vector<std::string_view>& listed) {
  std::vector<std::string> out;
  out.reserve(requested.size());
  for (const std::string& r : requested) {
    const std::vector<std::string> one = {r};
    const bool as_listed = r.find('\\') == std::string::npos ||
                           std::any_of(listed.begin(), listed.end(),
                                       [&](std::string_view name) { return entry_selected(name, one); });
    std::string name = r;
    if (!as_listed) std::replace(name.begin(), name.end(), '\\', '/');
    out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> collect_conflicts(const std::vector<ArchiveEntry>& entries, const std::string& output_dir,
                                           bool keep_paths, const std::vector<std::string>& selected,
                                           bool backslash_separates) {
  std::vector<std::string> wanted = selected;
  if (backslash_separates) {
    for (std::string& s : wanted) std::replace(s.begin(), s.end(), '\\', '/');
  } else {
    std::vector<std::string_view> listed;
    listed.reserve(entries.size());
    for (const ArchiveEntry& entry : entries) listed.push_back(entry.name);
    wanted = requested_as_listed(selected, listed);
  }

  std::vector<std::string> conflicts;
  for (const ArchiveEntry& entry : entries) {
    if (entry.is_dir) continue;
    std::string name = entry.name;
    if (backslash_separates) std::replace(name.begin(), name.end(), '\\', '/');
    if (!entry_selected(name, wanted)) continue;
    std::string_view relative = name;
    if (!keep_paths) {
      const auto slash = relative.rfind('/');
      if (slash != std::string_view::npos) relative = relative.substr(slash + 1);
    }
    auto sanitized = sanitize_entry_path(relative, backslash_separates);
    if (!sanitized) continue;
    auto target = resolve_under_root(output_dir, *sanitized);
    if (!target) continue;
    std::error_code ec;
    if (fs::exists(fs::status(*target, ec))) conflicts.push_back(std::move(name));
  }
  return conflicts;
}

}  // namespace boxhaven
