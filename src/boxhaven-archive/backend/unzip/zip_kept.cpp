// The ZIP directory a book keeps while it has the archive open.

#include <algorithm>
#include <unordered_map>

#include "backend/unzip/zip_engine.hpp"
#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/messages.hpp"

namespace boxhaven {

struct ZipLease::Kept {
  std::mutex use;  // one operation at a time reads through the kept handle
  std::optional<FileStamp> stamp;
  std::optional<ZipOpenOutcome> outcome;
  // Shown name to the first file entry of that name.
  std::unordered_map<std::string, std::size_t> names;
};

namespace {

void index_names(ZipLease::Kept& kept) {
  kept.names.clear();
  const auto* handle = std::get_if<ZipHandle>(&*kept.outcome);
  if (!handle) return;
  std::vector<ShownName> shown = shown_entry_names(handle->archive);
  for (std::size_t i = 0; i < handle->archive.size(); ++i) {
    auto entry = handle->archive.entry(i);
    if (!entry || (*entry)->is_dir()) continue;
    kept.names.try_emplace(std::move(shown[i].name), i);
  }
}

}  // namespace

ZipLease::ZipLease(ZipLease&&) noexcept = default;
ZipLease::~ZipLease() = default;

ZipLease ZipLease::open(const std::string& path) {
  ZipLease lease;
  std::shared_ptr<HeldArchive> held = find_held_archive(path);
  const std::optional<FileStamp> stamp = held ? stamp_file(path) : std::nullopt;
  if (!stamp) {
    lease.own_.emplace(open_zip_archive(path));
    return lease;
  }
  auto kept = held->state<Kept>("unzip");
  std::unique_lock lock(kept->use);
  if (kept->stamp != stamp || !kept->outcome) {
    ZipOpenOutcome outcome = open_zip_archive(path);
    // A failure to open is met again by the next call, not remembered.
    if (std::holds_alternative<ArchiveError>(outcome)) {
      lease.own_.emplace(std::move(outcome));
      return lease;
    }
    kept->outcome.emplace(std::move(outcome));
    kept->stamp = stamp;
    index_names(*kept);
  }
  lease.kept_ = std::move(kept);
  lease.lock_ = std::move(lock);
  return lease;
}

ZipLease ZipLease::open_own(const std::string& path) {
  ZipLease lease;
  lease.own_.emplace(open_zip_archive(path));
  return lease;
}

ZipHandle ZipLease::take() { return std::move(std::get<ZipHandle>(*own_)); }

void ZipLease::release() {
  if (lock_.owns_lock()) lock_.unlock();
  kept_.reset();
  own_.reset();
}

ZipOpenOutcome& ZipLease::outcome() { return kept_ ? *kept_->outcome : *own_; }

Result<std::size_t> ZipLease::find(std::string_view requested) const {
  if (!kept_) return find_zip_entry(std::get<ZipHandle>(*own_), requested);
  if (auto it = kept_->names.find(std::string(requested)); it != kept_->names.end()) return it->second;
  std::string wanted(requested);
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  if (auto it = kept_->names.find(wanted); it != kept_->names.end()) return it->second;
  return std::unexpected(archive_error<Message::EntryNotFound>());
}

}  // namespace boxhaven
