#include "kept_pages.hpp"

namespace boxhaven::sz {

void KeptPages::follow(const FileStamp& stamp) {
  if (stamp_ == stamp) return;
  pages_.clear();
  by_name_.clear();
  bytes_ = 0;
  plain_ = false;
  stamp_ = stamp;
}

bool KeptPages::plain(const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  follow(stamp);
  return plain_;
}

void KeptPages::mark_plain(const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  follow(stamp);
  plain_ = true;
}

std::shared_ptr<const Bytes> KeptPages::find(const FileStamp& stamp, const std::string& name) {
  std::lock_guard lock(mutex_);
  follow(stamp);
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return nullptr;
  pages_.splice(pages_.begin(), pages_, it->second);
  return it->second->second;
}

void KeptPages::store(const FileStamp& stamp, const std::string& name, std::shared_ptr<const Bytes> page,
                      std::uint64_t budget) {
  std::lock_guard lock(mutex_);
  follow(stamp);
  if (!page || page->size() > budget || by_name_.contains(name)) return;
  bytes_ += page->size();
  pages_.emplace_front(name, std::move(page));
  by_name_.emplace(name, pages_.begin());
  while (bytes_ > budget) {
    bytes_ -= pages_.back().second->size();
    by_name_.erase(pages_.back().first);
    pages_.pop_back();
  }
}

std::uint64_t KeptPages::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t KeptPages::count() const {
  std::lock_guard lock(mutex_);
  return pages_.size();
}

}  // namespace boxhaven::sz
