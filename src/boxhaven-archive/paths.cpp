#include "boxhaven-archive/paths.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "boxhaven-archive/messages.hpp"

namespace boxhaven {

namespace fs = std::filesystem;

namespace {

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
  // Linux stores any byte but '/' and NUL in a name: only what it cannot
  // store is changed, so "a:b", "note.", " x", "con.txt" and names with
  // control characters or bytes that are not UTF-8 land as they are.
  if (name.find('\0') != std::string_view::npos) return std::unexpected(archive_error<Message::NameHasNul>(name));
  std::string text(name);
  if (backslash_separates) std::replace(text.begin(), text.end(), '\\', '/');

  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    const std::string_view piece = std::string_view(text).substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::unexpected(archive_error<Message::NameEscapes>(name));
    kept.push_back(piece);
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

std::string numbered_name(std::string_view name, int n) {
  const std::size_t slash = name.rfind('/');
  const std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t cut = leaf.rfind('.');
  const std::size_t stem_end =
      cut == std::string_view::npos || cut == 0 ? name.size() : name.size() - leaf.size() + cut;
  return fmt::format("{} ({}){}", name.substr(0, stem_end), n, name.substr(stem_end));
}

std::vector<ShownName> shown_names(std::vector<ReadName> read) {
  const std::size_t n = read.size();
  std::unordered_set<std::string_view> decoded;
  decoded.reserve(n);
  for (const ReadName& r : read) decoded.insert(r.name);
  std::vector<ShownName> names(n);
  // Shown name of a file entry -> the stored name that holds it. Views into
  // `read` and `names`, neither of which moves below.
  std::unordered_map<std::string_view, std::string_view> holder;
  holder.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (read[i].is_dir) continue;
    auto [at, fresh] = holder.try_emplace(read[i].name, read[i].stored);
    if (fresh || at->second == read[i].stored) continue;
    for (int k = 2;; ++k) {
      std::string candidate = numbered_name(read[i].name, k);
      if (decoded.contains(candidate) || holder.contains(candidate)) continue;
      names[i].name = std::move(candidate);
      holder.emplace(names[i].name, read[i].stored);
      break;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (names[i].name.empty()) {
      names[i].name = std::move(read[i].name);
    } else {
      names[i].clashed = std::move(read[i].name);
    }
  }
  return names;
}

}  // namespace boxhaven
