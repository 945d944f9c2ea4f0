#include "kept_pages.hpp"

namespace boxhaven::sz {

KeptPages::~KeptPages() {
  {
    std::lock_guard lock(mutex_);
    if (stop_) stop_->store(true);
  }
  if (worker_.joinable()) worker_.join();
}

void KeptPages::follow(const FileStamp& stamp) {
  if (stamp_ == stamp) return;
  pages_.clear();
  by_name_.clear();
  bytes_ = 0;
  plain_ = false;
  stamp_ = stamp;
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
  if (!stamp_) stamp_ = stamp;
  if (stamp_ != stamp || !page || page->size() > budget || by_name_.contains(name)) return;
  bytes_ += page->size();
  pages_.emplace_front(name, std::move(page));
  by_name_.emplace(name, pages_.begin());
  while (bytes_ > budget) {
    bytes_ -= pages_.back().second->size();
    by_name_.erase(pages_.back().first);
    pages_.pop_back();
  }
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

std::uint64_t KeptPages::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t KeptPages::count() const {
  std::lock_guard lock(mutex_);
  return pages_.size();
}

bool KeptPages::await(const FileStamp& stamp, const std::string& name) {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return !running_ || pass_stamp_ != stamp || !pending_.contains(name); });
  return !running_;
}

bool KeptPages::start(const FileStamp& stamp, std::set<std::string> names, std::function<void(CancelFlag)> pass) {
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    finished = std::move(worker_);
  }
  if (finished.joinable()) finished.join();  // it has only its return left
  std::lock_guard lock(mutex_);
  if (running_ || worker_.joinable()) return false;
  auto stop = make_cancel_flag();
  try {
    worker_ = std::thread([this, stop, pass = std::move(pass)] {
      pass(stop);
      std::lock_guard done(mutex_);
      running_ = false;
      pending_.clear();
      settled_.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  pass_stamp_ = stamp;
  pending_ = std::move(names);
  stop_ = std::move(stop);
  return true;
}

void KeptPages::settle(const std::string& name) {
  std::lock_guard lock(mutex_);
  pending_.erase(name);
  settled_.notify_all();
}

}  // namespace boxhaven::sz
