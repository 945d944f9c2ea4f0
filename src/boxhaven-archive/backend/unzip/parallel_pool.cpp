/*
 * Compresses files on worker threads, each into an archive of its own in memory, and hands the
 * results to a collecting thread by item number. Workers draw jobs from a shared counter, reserve
 * memory in job order, compress, and store the result in a shared map. take_result waits on that
 * map and gives the reserved size back, which makes room for later jobs, so results have to be
 * collected in job order as well. shutdown comes last: it sets abort, wakes the waiting threads
 * and joins the workers.
 */
#include "backend/unzip/parallel_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/regular_file.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"

namespace boxhaven {

// Half the input, at most 32 MiB, plus 256 bytes so that an empty file gets some room too: 1000
// bytes give 756.
std::size_t pool_start_capacity(std::uint64_t size) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(size / 2, 33554432) + 256);
}

// An equal share of POOL_READ_TOTAL, rounded down to a multiple of 4096 and then clamped. Up to 8
// workers get the full 262144 bytes; 12 get 172032 (174762 rounded down); 200 would get 8192 and
// are raised to 16384. Zero workers count as one, which avoids a division by zero.
std::size_t pool_read_block(std::uint64_t workers) {
  const std::uint64_t share = POOL_READ_TOTAL / std::max<std::uint64_t>(workers, 1) / 4096 * 4096;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, MIN_READ_BLOCK, READ_BLOCK));
}

// ---- budget -------------------------------------------------------------

bool MemoryBudget::reserve(std::size_t index, std::uint64_t size, const std::atomic<bool>& abort,
                           const std::function<void()>& before_wait) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (abort.load()) return false;
    // A job needs its turn, a free place and room. The in_use_ == 0 case lets a job larger than
    // the whole limit run; without it that job would wait forever. With a limit of 128 MiB and 100
    // in use, a job of 40 waits, and one of 200 waits until nothing is in use.
    if (next_ticket_ == index && held_ < MAX_HELD_JOBS && (in_use_ == 0 || in_use_ + size <= limit_)) {
      in_use_ += size;
      ++held_;
      peak_ = std::max(peak_, in_use_);
      held_peak_ = std::max(held_peak_, held_);
      ++next_ticket_;
      break;
    }
    if (before_wait) before_wait();
    // The loop checks everything again after each wakeup, so a spurious one does no harm. The
    // cancel flag is not looked at here; abort is what ends this wait.
    changed_.wait(lock);
  }
  lock.unlock();
  // The next job's worker may be waiting for its turn.
  changed_.notify_all();
  return true;
}

void MemoryBudget::release(std::uint64_t size) {
  {
    std::lock_guard lock(mutex_);
    // Capped at what is in use, so the unsigned counter cannot wrap below zero.
    in_use_ -= std::min(size, in_use_);
    if (held_ > 0) --held_;
  }
  changed_.notify_all();
}

std::uint64_t MemoryBudget::peak() {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::size_t MemoryBudget::held_peak() {
  std::lock_guard lock(mutex_);
  return held_peak_;
}

void MemoryBudget::wake_all() {
  // Taking the lock orders this after a waiter's last look at abort.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

// ---- workers ------------------------------------------------------------

namespace {

void call_hook(const PoolShared& shared, PoolStep step, std::uint64_t number) {
  if (shared.hook) shared.hook(step, number);
}

bool stopping(const PoolShared& shared) { return shared.abort.load() || is_canceled(shared.cancel); }

Failed failed(ArchiveError error) { return Failed{std::move(error)}; }

// A result, or nothing when the worker must stop.
std::optional<JobResult> compress_job(PoolShared& shared, const EntryJob& job, std::span<std::uint8_t> block) {
  PageSink out;
  // Reserving up front turns a lack of memory into a Failed result for this job before the source
  // is opened.
  if (!out.buffer().reserve(pool_start_capacity(job.size))) {
    return failed(archive_error<Message::ZipWriteFailed>(IoError::from_errno(ENOMEM).text));
  }
  zipio::ZipWriter writer(out);
  if (auto started = writer.start_file(job.name, job.options); !started) {
    return Failed{archive_error_from_zip(started.error(), false)};
  }
  auto opened = quillmere::open_regular_file(job.source);
  if (!opened) {
    return failed(archive_error<Message::SourceOpenFailed>(IoError::from_errno(opened.error().code).text));
  }
  UniqueFd file = std::move(*opened);
  call_hook(shared, PoolStep::BeforeRead, job.number);
  std::uint64_t read_so_far = 0;
  for (;;) {
    if (stopping(shared)) return std::nullopt;
    const ssize_t n = ::read(file.get(), block.data(), block.size());
    if (n < 0) {
      // An interrupted read is repeated, after another look at the stop flags.
      if (errno == EINTR) continue;
      return failed(archive_error<Message::SourceReadFailed>(IoError::from_errno(errno).text));
    }
    if (n == 0) break;
    read_so_far += static_cast<std::uint64_t>(n);
    // Checked before the block is written: the budget and the entry's options were both based on
    // job.size.
    if (read_so_far > job.size) return Changed{};
    if (auto written = writer.write(block.first(static_cast<std::size_t>(n))); !written) {
      return failed(archive_error<Message::ZipWriteFailed>(writer_error_text(written.error())));
    }
  }
  file.reset();
  // The buffer holds a whole archive only after finish, so it is moved out afterwards.
  if (auto finished = writer.finish(); !finished) {
    return Failed{archive_error_from_zip(finished.error(), false)};
  }
  return Compressed{std::move(out.buffer())};
}

}  // namespace

void compress_entry_worker(PoolShared& shared) {
  std::uint64_t held = 0;  // the job taken and not yet stored, when holding
  bool holding = false;
  bool abnormal = false;
  try {
    std::vector<std::uint8_t> block(shared.read_block, 0);
    for (;;) {
      if (stopping(shared)) break;
      // Gives each index to one worker. The counter may run past the end of the list; such a
      // worker just leaves.
      const std::size_t index = shared.next_job.fetch_add(1);
      if (index >= shared.jobs.size()) break;
      const EntryJob& job = shared.jobs[index];
      held = job.number;
      // From here until the result is stored, an exception makes the job lost. A plain break also
      // leaves holding set, but without abnormal nothing is marked.
      holding = true;
      call_hook(shared, PoolStep::BeforeReserve, job.number);
      if (!shared.budget.reserve(index, job.size, shared.abort,
                                 [&] { call_hook(shared, PoolStep::Waiting, job.number); })) {
        break;
      }
      std::optional<JobResult> result = compress_job(shared, job, block);
      if (!result) break;
      call_hook(shared, PoolStep::BeforeStore, job.number);
      {
        std::lock_guard lock(shared.results.mutex);
        shared.results.results.insert_or_assign(job.number, std::move(*result));
      }
      // Cleared only after the insert, so an insert that throws still counts as a lost job.
      holding = false;
      shared.results.changed.notify_all();
      call_hook(shared, PoolStep::Stored, job.number);
    }
  } catch (...) {
    // An abnormal end. The job held gets no result; the creator is told so
    // and does not wait for it, since later jobs may wait for its turn or
    // fill the budget, and never end.
    abnormal = true;
  }
  try {
    call_hook(shared, PoolStep::WorkerEnd, 0);
  } catch (...) {
  }
  {
    std::lock_guard lock(shared.results.mutex);
    if (abnormal && holding) shared.results.lost.insert(held);
    // Changed under the lock that take_result holds for its checks. Otherwise the creator could
    // read the old count, miss the notification and then sleep on.
    shared.active_workers.fetch_sub(1);
  }
  shared.results.changed.notify_all();
  try {
    call_hook(shared, PoolStep::Gone, 0);
  } catch (...) {
  }
}

// ---- the creator's side -------------------------------------------------

Result<EntryPool> EntryPool::start(const std::vector<InputItem>& items, const CreatePlan& plan, std::uint8_t level,
                                   const CancelFlag& cancel, const PoolSettings& settings) {
  EntryPool pool;
  std::vector<EntryJob> jobs;
  jobs.reserve(plan.pool_list.size());
  // Two numberings meet here: a job's place in jobs is its turn in the budget, while number is the
  // item's index and the key for results. A pool list of 2, 5, 7 gives turns 0, 1, 2, and
  // take_result(5) finds the job with turn 1.
  for (const std::size_t i : plan.pool_list) {
    const InputItem& item = items[i];
    zipio::EntryOptions options = file_entry_options(item.modified, item.size, level, std::nullopt);
    options.mode = item.mode;
    jobs.push_back({.name = entry_name_of(item),
                    .source = item.source.value_or(std::filesystem::path()),
                    .size = item.size,
                    .number = i,
                    .options = std::move(options)});
    pool.sizes_.emplace(i, item.size);
  }
  // The active count starts at the planned number, so take_result cannot mistake workers that have
  // not begun for workers that are gone.
  pool.shared_ = std::make_shared<PoolShared>(std::move(jobs), cancel, settings, plan.workers);
  pool.threads_.reserve(plan.workers);
  for (std::uint64_t w = 0; w < plan.workers; ++w) {
    // Each thread holds its own reference to the shared state, which therefore outlives a pool
    // destroyed without shutdown.
    auto thread = vlib::spawn_thread("", WORKER_STACK_SIZE,
                                     [shared = pool.shared_] { compress_entry_worker(*shared); });
    if (!thread) {
      pool.shutdown();
      return std::unexpected(archive_error<Message::WorkerEnded>());
    }
    pool.threads_.push_back(std::move(*thread));
  }
  return pool;
}

EntryPool::Taken EntryPool::take_result(std::size_t index) {
  PoolShared& shared = *shared_;
  std::optional<JobResult> result;
  {
    std::unique_lock lock(shared.results.mutex);
    for (;;) {
      // Looked up before the stop flags, so a result already stored is still delivered after a
      // cancel. It is erased, so each can be taken once.
      if (auto found = shared.results.results.find(index); found != shared.results.results.end()) {
        result = std::move(found->second);
        shared.results.results.erase(found);
        break;
      }
      if (stopping(shared)) return Canceled{};
      if (shared.active_workers.load() == 0 || shared.results.lost.contains(index)) {
        return archive_error<Message::WorkerEnded>();
      }
      shared.results.changed.wait(lock);
    }
  }
  // Never with the result map's lock held.
  shared.budget.release(sizes_.at(index));
  return std::move(*result);
}

// A second call returns at once. The other methods use shared_ unchecked, so they must not be
// called afterwards.
void EntryPool::shutdown() {
  if (!shared_) return;
  shared_->abort.store(true);
  shared_->budget.wake_all();
  { std::lock_guard lock(shared_->results.mutex); }
  // Passing through the result lock first means a waiter that saw abort unset is asleep by now and
  // gets this notification.
  shared_->results.changed.notify_all();
  for (vlib::ThreadHandle& thread : threads_) thread.join();
  threads_.clear();
  shared_.reset();
  sizes_.clear();
}

}  // namespace boxhaven
