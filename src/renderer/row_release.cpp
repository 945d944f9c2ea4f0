#include "row_release.hpp"

#include <algorithm>

#include <pthread.h>
#include <sys/mman.h>

namespace quillmere {

std::vector<RowRelease::Run> join_runs(std::vector<RowRelease::Run> runs) {
  std::sort(runs.begin(), runs.end());
  std::vector<RowRelease::Run> out;
  for (const auto& [at, bytes] : runs) {
    if (bytes == 0) continue;
    if (!out.empty() && at <= out.back().first + out.back().second) {
      auto& last = out.back();
      last.second = std::max(last.first + last.second, at + bytes) - last.first;
    } else {
      out.emplace_back(at, bytes);
    }
  }
  return out;
}

RowRelease::~RowRelease() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool RowRelease::alone(const std::shared_ptr<const DecodedImage>& page, long owners) const {
  // Under the lock the thread neither takes nor lets go of a page, so its
  // share of the count is exact; a holder the thread is about to let go of
  // counts as another holder (no rows given back this time, none wrongly).
  std::lock_guard lock(mutex_);
  const long queued = std::count_if(queue_.begin(), queue_.end(), [&](const Batch& b) { return b.page == page; });
  return page.use_count() == owners + queued;
}

void RowRelease::give_back(std::shared_ptr<const DecodedImage> page, std::vector<Run> runs) {
  runs = join_runs(std::move(runs));
  if (runs.empty()) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(page), std::move(runs)});
    // Started on first use: the renderer exists only once the environment is final.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void RowRelease::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void RowRelease::run() {
  ::pthread_setname_np(::pthread_self(), "row-release");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    busy_ = true;
    // The batch stays queued (counted as a holder) while its runs go.
    const std::vector<Run> runs = std::move(queue_.front().runs);
    lock.unlock();
    for (const auto& [at, bytes] : runs) (void)::madvise(reinterpret_cast<void*>(at), bytes, MADV_DONTNEED);
    lock.lock();
    std::shared_ptr<const DecodedImage> last = std::move(queue_.front().page);
    queue_.pop_front();
    // A page let go here may be the last hold on it: freed off the lock.
    lock.unlock();
    last.reset();
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace quillmere
