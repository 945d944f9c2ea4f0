#include "boxhaven-archive/held.hpp"

#include <sys/stat.h>

namespace boxhaven {

namespace {

struct Entry {
  std::size_t holds = 0;
  std::shared_ptr<HeldArchive> kept;
};

std::mutex registry_mutex;
std::map<std::string, Entry, std::less<>>& registry() {
  static auto* map = new std::map<std::string, Entry, std::less<>>();
  return *map;
}

std::optional<FileStamp> from_stat(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

}  // namespace

std::optional<FileStamp> stamp_file(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return from_stat(st);
}

std::optional<FileStamp> stamp_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return from_stat(st);
}

std::shared_ptr<HeldArchive> find_held_archive(const std::string& path) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(path);
  return it == registry().end() ? nullptr : it->second.kept;
}

ArchiveHold::ArchiveHold(std::string path, std::uint64_t budget) : path_(std::move(path)) {
  std::lock_guard lock(registry_mutex);
  Entry& e = registry()[path_];
  if (e.holds++ == 0) e.kept = std::make_shared<HeldArchive>(budget);
}

ArchiveHold::~ArchiveHold() {
  std::shared_ptr<HeldArchive> dropped;  // freed outside the lock
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(path_);
  if (it == registry().end()) return;
  if (--it->second.holds == 0) {
    dropped = std::move(it->second.kept);
    registry().erase(it);
  }
}

}  // namespace boxhaven
