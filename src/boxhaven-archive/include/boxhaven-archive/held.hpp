#pragma once

// While a viewer has an archive open as a book, the engines keep what they
// parsed or decoded of it (its directory, pages decoded ahead of the read)
// and reuse it for as long as the file on disk stays the same. The last hold
// on a path drops all of it; without a hold every call starts from the file.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_stamp.hpp"

namespace boxhaven {

// Pages decoded ahead are kept up to this many bytes per book, the same
// figure as the viewer's decoded-image cache.
inline constexpr std::uint64_t HELD_PAGE_BUDGET = 0x18000000;  // 384 MiB

// One state of a file on disk; any field changing means it was rewritten,
// also in place with its old time put back.
using FileStamp = quillmere::FileStamp;
// Absent when the path cannot be looked at or is no regular file.
std::optional<FileStamp> stamp_file(const std::string& path);
std::optional<FileStamp> stamp_fd(int fd);

class HeldArchive {
 public:
  explicit HeldArchive(std::uint64_t budget) : budget_(budget) {}
  std::uint64_t budget() const { return budget_; }

  // The state an engine keeps here under its own key, made on first use.
  template <class T>
  std::shared_ptr<T> state(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) it = slots_.emplace(std::string(key), std::make_shared<T>()).first;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<void>, std::less<>> slots_;
  std::uint64_t budget_;
};

// What engines keep of `path`, or null when no hold is on it. A call that got
// it may finish with it after the last hold went.
std::shared_ptr<HeldArchive> find_held_archive(const std::string& path);

// Holds of the same path share one kept state; the first sets its budget.
class ArchiveHold {
 public:
  explicit ArchiveHold(std::string path, std::uint64_t budget = HELD_PAGE_BUDGET);
  ~ArchiveHold();
  ArchiveHold(const ArchiveHold&) = delete;
  ArchiveHold& operator=(const ArchiveHold&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A value parsed from one file, good while the file keeps its stamp.
template <class T>
class StampedValue {
 public:
  std::shared_ptr<T> get(const FileStamp& stamp) const {
    std::lock_guard lock(mutex_);
    return stamp_ == stamp ? value_ : nullptr;
  }
  void put(const FileStamp& stamp, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    stamp_ = stamp;
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<FileStamp> stamp_;
  std::shared_ptr<T> value_;
};

}  // namespace boxhaven
