#pragma once

// The entry pool: workers compress many small files ahead of the creator,
// each into a single-entry ZIP held in memory; the creator takes the results
// in input order and copies each entry raw into the real archive.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "backend/unzip/create.hpp"
#include "backend/unzip/create_buffers.hpp"
#include "backend/unzip/deflate_pipeline.hpp"
#include "boxhaven-archive/messages.hpp"
#include "vlib/thread.hpp"

namespace boxhaven {

inline constexpr std::uint64_t MEMORY_BUDGET = 134217728;
// Jobs being compressed or waiting to be collected, at most.
inline constexpr std::size_t MAX_HELD_JOBS = 24;
inline constexpr std::size_t READ_BLOCK = 262144;
// The workers' read buffers together: more workers read in smaller blocks.
inline constexpr std::size_t POOL_READ_TOTAL = 8 * READ_BLOCK;
inline constexpr std::size_t MIN_READ_BLOCK = 16384;
inline constexpr std::size_t WORKER_STACK_SIZE = 2097152;
inline constexpr std::string_view POOL_ENDED_TEXT = message_row(Message::WorkerEnded).text;

// The in-memory archive a worker starts with for a file of `size` bytes.
std::size_t pool_start_capacity(std::uint64_t size);
// Each worker's read buffer when `workers` run.
std::size_t pool_read_block(std::uint64_t workers);

struct EntryJob {
  std::string name;
  std::filesystem::path source;
  std::uint64_t size = 0;
  std::uint64_t number = 0;  // the item's index in the creation's inputs
  zipio::EntryOptions options;
};

struct Compressed {
  PageBuffer bytes;  // a whole single-entry archive
};
struct Changed {};  // the file held more than its size
struct Failed {
  ArchiveError error;
};
using JobResult = std::variant<Compressed, Changed, Failed>;

// Where a worker stands with a job, for the test hook.
enum class PoolStep : std::uint8_t {
  BeforeReserve,  // the job is taken, its budget not yet reserved
  Waiting,        // about to wait for its turn or for room in the budget
  BeforeRead,     // the source is open
  BeforeStore,    // the result is made
  Stored,
  WorkerEnd,      // number is 0
  Gone,           // number is 0; no longer counted as active
};

// What tests change; production uses the defaults.
struct PoolSettings {
  std::uint64_t budget = MEMORY_BUDGET;
  std::optional<std::uint64_t> workers;  // the planned count when absent
  // Called on the worker's thread; may block or throw (Waiting: with the
  // budget's lock held, so it must not touch the pool).
  std::function<void(PoolStep, std::uint64_t number)> hook;
  PipelineSettings pipeline;
  // What the calling thread's entries hold without the large-file option.
  std::uint64_t small_entry_limit = zipio::SMALL_ENTRY_LIMIT;
};

// Summed sizes of the jobs in flight, and their number: finished archives
// wait for the creator in input order, so every worker more would add its
// share of them; the number caps that whatever the worker count. Room is
// granted strictly in job order, so later jobs can never fill the budget
// while an earlier one waits: the creator collects in that order and would
// never release anything again.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  // Waits for job `index`'s turn and for room; false when abort was seen.
  bool reserve(std::size_t index, std::uint64_t size, const std::atomic<bool>& abort,
               const std::function<void()>& before_wait);
  void release(std::uint64_t size);
  void wake_all();
  // The most that was reserved at once, in bytes and in jobs.
  std::uint64_t peak();
  std::size_t held_peak();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t limit_;
  std::uint64_t in_use_ = 0;
  std::uint64_t peak_ = 0;
  std::size_t held_ = 0;  // jobs reserved and not yet released
  std::size_t held_peak_ = 0;
  std::size_t next_ticket_ = 0;
};

// Results by job number; the creator is its only waiter.
struct ResultMap {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<std::uint64_t, JobResult> results;
  std::set<std::uint64_t> lost;  // jobs whose worker ended abnormally
};

struct PoolShared {
  PoolShared(std::vector<EntryJob> job_list, CancelFlag flag, const PoolSettings& settings, std::uint64_t workers)
      : jobs(std::move(job_list)), cancel(std::move(flag)), hook(settings.hook), budget(settings.budget),
        read_block(pool_read_block(workers)), active_workers(workers) {}

  const std::vector<EntryJob> jobs;
  std::atomic<std::size_t> next_job{0};
  std::atomic<bool> abort{false};
  const CancelFlag cancel;
  const std::function<void(PoolStep, std::uint64_t)> hook;
  MemoryBudget budget;
  const std::size_t read_block;
  ResultMap results;
  std::atomic<std::uint64_t> active_workers;  // lowered under the result map's lock
};

void compress_entry_worker(PoolShared& shared);

class EntryPool {
 public:
  using Taken = std::variant<JobResult, Canceled, ArchiveError>;

  // Starts the workers over the plan's pool list; a thread that cannot be
  // started ends the pool again and gives engine_error.
  static Result<EntryPool> start(const std::vector<InputItem>& items, const CreatePlan& plan, std::uint8_t level,
                                 const CancelFlag& cancel, const PoolSettings& settings = {});

  EntryPool(EntryPool&&) = default;
  EntryPool& operator=(EntryPool&&) = default;
  // Without shutdown the threads are left to end by themselves, detached.
  ~EntryPool() = default;

  // Waits for item `index`'s result and gives its size back to the budget.
  Taken take_result(std::size_t index);
  std::uint64_t active_workers() const { return shared_->active_workers.load(); }
  // The most input bytes, and jobs, that were reserved at once.
  std::uint64_t budget_peak() const { return shared_->budget.peak(); }
  std::size_t held_peak() const { return shared_->budget.held_peak(); }
  // Stops and joins every worker; results never taken are dropped.
  void shutdown();

 private:
  EntryPool() = default;

  std::vector<vlib::ThreadHandle> threads_;
  std::shared_ptr<PoolShared> shared_;
  std::unordered_map<std::uint64_t, std::uint64_t> sizes_;
};

}  // namespace boxhaven
