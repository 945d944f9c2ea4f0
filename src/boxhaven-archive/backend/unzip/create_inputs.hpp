#pragma once

// The files and folders an archive-writing operation puts into an archive:
// the request's paths turned into one ordered item per file and folder, with
// the entry name each gets, and the problems met on the way as warnings.
// Shared by the engines that create and edit archives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/paths.hpp"

namespace boxhaven {

// 100-nanosecond units since 1601-01-01 00:00:00 UTC, in two halves.
struct FileTime {
  std::uint32_t low = 0;
  std::uint32_t high = 0;

  std::uint64_t ticks() const { return (static_cast<std::uint64_t>(high) << 32) | low; }
  static FileTime from_ticks(std::uint64_t t) {
    return {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)};
  }
  // Absent for a time before 1601.
  static std::optional<FileTime> from_unix(std::int64_t seconds, std::int64_t nanoseconds);
  bool operator==(const FileTime&) const = default;
};

struct InputItem {
  // Components joined by '/', no leading or trailing one; a backslash is a
  // character of a name, as the file system has it.
  std::string name;
  std::optional<std::filesystem::path> source;  // absent for folders
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  bool is_dir = false;
  std::uint32_t mode = 0;  // st_mode as gathered; 0 when it could not be read
  bool operator==(const InputItem&) const = default;
};

struct InputSet {
  std::vector<InputItem> items;
  std::vector<OperationWarning> warnings;
};

// Never fails: unusable inputs and entries become warnings. No two items get
// the same name: an input whose name an earlier one already has gets the next
// free name (with everything below it), and a `NameClash` warning.
InputSet gather_inputs(const std::vector<std::string>& inputs);

// Appends the folder's own item, then everything below it in listing order.
void walk_folder(std::vector<InputItem>& items, const std::filesystem::path& folder,
                 const std::string& entry_name, std::vector<OperationWarning>& warnings);

// The local MS-DOS (date, time) of a file time, with the UTC offset taken once
// per process; absent outside the years 1980 to 2107.
std::optional<std::pair<std::uint16_t, std::uint16_t>> local_dos_datetime(FileTime modified);

}  // namespace boxhaven
