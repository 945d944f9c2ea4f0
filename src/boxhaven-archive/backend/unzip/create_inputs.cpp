#include "backend/unzip/create_inputs.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "boxhaven-archive/time_text.hpp"
#include "utf8.hpp"

namespace boxhaven {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t FILETIME_UNIX_EPOCH = 11644473600;  // seconds from 1601 to 1970
constexpr std::uint64_t TICKS_PER_SECOND = 10000000;

// The last name component of an input path: trailing separators and "."
// components do not count; none for an empty path, the root alone or "..".
std::optional<std::string> last_name(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!last.empty() && last != ".") {
      if (last == "..") return std::nullopt;
      return utf8::from_lossy(last);
    }
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

std::optional<FileTime> time_of(const struct stat& st) {
  return FileTime::from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

OperationWarning warning(WarningKind kind, std::string subject, std::optional<std::string> detail = {}) {
  return OperationWarning{std::move(subject), std::move(detail), static_cast<std::uint8_t>(kind)};
}

// A warning about something met below an input folder names it as the
// archive will.
OperationWarning entry_warning(WarningKind kind, std::string entry_name, std::optional<std::string> detail = {}) {
  return warning(kind, std::move(entry_name), std::move(detail));
}

// Two items of one name (files of one name from two folders, or names that
// only differ in bytes that are not UTF-8) would be two entries of one name,
// and extraction keeps one of them: a later one moves to the first free
// name, a folder with everything below it, which the walk put right after it.
void give_free_names(std::vector<InputItem>& items, std::vector<OperationWarning>& warnings) {
  std::unordered_set<std::string> all;
  for (const InputItem& item : items) all.insert(item.name);
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (seen.insert(items[i].name).second) continue;
    const std::string old = items[i].name;
    std::string free;
    for (int k = 2;; ++k) {
      free = numbered_name(old, k);
      if (!all.contains(free) && !seen.contains(free)) break;
    }
    all.insert(free);
    items[i].name = free;
    seen.insert(free);
    if (items[i].is_dir) {
      const std::string below = old + '/';
      for (std::size_t j = i + 1; j < items.size() && items[j].name.starts_with(below); ++j) {
        items[j].name = free + items[j].name.substr(old.size());
      }
    }
    warnings.push_back(warning(WarningKind::NameClash, free, old));
  }
}

std::string error_text(int code) { return IoError::from_errno(code).text; }

InputItem file_item(std::string name, fs::path source, const struct stat* st) {
  InputItem item;
  item.name = std::move(name);
  item.source = std::move(source);
  if (st) {
    item.size = static_cast<std::uint64_t>(st->st_size);
    item.modified = time_of(*st);
    item.mode = st->st_mode;
  }
  return item;
}

}  // namespace

std::optional<FileTime> FileTime::from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < -FILETIME_UNIX_EPOCH) return std::nullopt;
  const auto since_1601 = static_cast<std::uint64_t>(seconds + FILETIME_UNIX_EPOCH);
  if (since_1601 > (UINT64_MAX - TICKS_PER_SECOND) / TICKS_PER_SECOND) return std::nullopt;
  return from_ticks(since_1601 * TICKS_PER_SECOND + static_cast<std::uint64_t>(nanoseconds) / 100);
}

InputSet gather_inputs(const std::vector<std::string>& inputs) {
  InputSet set;
  for (const std::string& input : inputs) {
    const std::optional<std::string> name = last_name(input);
    if (!name || name->empty()) {
      set.warnings.push_back(warning(WarningKind::Unnamed, input));
      continue;
    }
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) {
      set.warnings.push_back(warning(WarningKind::Missing, input));
    } else if (S_ISDIR(st.st_mode)) {
      walk_folder(set.items, input, *name, set.warnings);
    } else if (S_ISREG(st.st_mode)) {
      set.items.push_back(file_item(*name, input, &st));
    } else {
      // A FIFO, socket or device: reading it could block or never end.
      set.warnings.push_back(warning(WarningKind::Missing, input));
    }
  }
  give_free_names(set.items, set.warnings);
  return set;
}

void walk_folder(std::vector<InputItem>& items, const fs::path& folder, const std::string& entry_name,
                 std::vector<OperationWarning>& warnings) {
  InputItem self;
  self.name = entry_name;
  self.is_dir = true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    self.modified = time_of(st);
    self.mode = st.st_mode;
  }
  items.push_back(std::move(self));

  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    warnings.push_back(entry_warning(WarningKind::DirRead, entry_name, error_text(errno)));
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      // A failing listing cannot be stepped past on this system.
      if (errno != 0) warnings.push_back(entry_warning(WarningKind::EntryRead, entry_name, error_text(errno)));
      break;
    }
    const std::string_view file_name = entry->d_name;
    if (file_name == "." || file_name == "..") continue;
    const fs::path child = folder / file_name;
    std::string child_name = entry_name + '/' + utf8::from_lossy(file_name);
    struct stat cst {};
    if (::lstat(child.c_str(), &cst) != 0) {
      warnings.push_back(entry_warning(WarningKind::Stat, std::move(child_name), error_text(errno)));
    } else if (S_ISDIR(cst.st_mode)) {
      walk_folder(items, child, child_name, warnings);
    } else if (S_ISREG(cst.st_mode)) {
      items.push_back(file_item(std::move(child_name), child, &cst));
    } else {
      // Links are not followed; FIFOs, sockets and devices are not files to store.
      warnings.push_back(entry_warning(WarningKind::Link, std::move(child_name)));
    }
  }
  ::closedir(dir);
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> local_dos_datetime(FileTime modified) {
  using namespace std::chrono;
  const std::int64_t seconds =
      static_cast<std::int64_t>(modified.ticks() / TICKS_PER_SECOND) - FILETIME_UNIX_EPOCH + local_utc_offset();
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(date.year());
  if (year < 1980 || year > 2107) return std::nullopt;
  const auto month = static_cast<unsigned>(date.month());
  const auto day = static_cast<unsigned>(date.day());
  const auto hour = static_cast<unsigned>(rest / 3600);
  const auto minute = static_cast<unsigned>(rest / 60 % 60);
  const auto second = std::min<unsigned>(static_cast<unsigned>(rest % 60), 58);
  return std::pair{static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + day),
                   static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2)};
}

}  // namespace boxhaven
