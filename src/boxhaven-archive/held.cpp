/*
 * Keeps one HeldArchive per path for as long as an ArchiveHold on that path lives. The first hold
 * creates it, later ones only raise the count, and the last one removes the entry. Callers of
 * find_held_archive share ownership, so what they got outlives the removal. registry_mutex guards
 * both the map and the counts.
 */
#include "boxhaven-archive/held.hpp"

namespace boxhaven {

namespace {

struct Entry {
  std::size_t holds = 0;
  std::shared_ptr<HeldArchive> kept;
};

std::mutex registry_mutex;
std::map<std::string, Entry, std::less<>>& registry() {
  // Never deleted, so a hold destroyed during program exit can still reach it.
  static auto* map = new std::map<std::string, Entry, std::less<>>();
  return *map;
}

std::optional<FileStamp> regular_only(std::expected<FileStamp, int> stamp) {
  if (!stamp || !stamp->regular()) return std::nullopt;
  return *stamp;
}

}  // namespace

std::optional<FileStamp> stamp_file(const std::string& path) { return regular_only(quillmere::file_stamp(path)); }

std::optional<FileStamp> stamp_fd(int fd) { return regular_only(quillmere::file_stamp(fd)); }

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
  // Locals are destroyed in reverse order, so this must stay declared before the lock.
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
