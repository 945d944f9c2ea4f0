/*
 * Decides how the entries of a new archive are shared out between threads, and builds the options
 * an entry starts with. The plan depends on the worker count, the level, the password and the item
 * sizes; plan_strategy supplies the real worker count, while plan_for_workers takes it as an
 * argument and so gives the same plan for the same input. Both parallel routes need two workers
 * and no password, and the pipeline also needs a level other than 0.
 */
#include <algorithm>

#include "backend/unzip/create.hpp"
#include "base/processors.hpp"

namespace boxhaven {

namespace {

bool has_password(const Password& password) { return password && !password->empty(); }

// A time that is missing, outside the DOS years or not valid gives a default-constructed stamp.
zipio::DosDateTime entry_time(const std::optional<FileTime>& modified) {
  if (modified) {
    if (auto dos = local_dos_datetime(*modified); dos && zipio::dos_datetime_valid(dos->first, dos->second)) {
      return {dos->first, dos->second};
    }
  }
  return {};
}

zipio::EntryOptions base_options(const std::optional<FileTime>& modified, std::uint8_t level) {
  zipio::EntryOptions options;
  // Level 0 keeps the method and level that EntryOptions starts with; a level above 9 is cut to 9.
  if (level != 0) {
    options.method = zipio::Method::Deflate;
    options.level = std::min<std::uint8_t>(level, 9);
  }
  options.modified = entry_time(modified);
  return options;
}

}  // namespace

// One processor is left out of the count, but the result is at least 1: 0, 1 and 2 give 1, and 8
// gives 7.
std::uint64_t workers_for_processors(std::uint64_t processors) {
  if (processors < 2) return 1;
  return processors - 1;
}

// The processors the process may run on, so that taskset limits the workers.
std::uint64_t worker_count() { return workers_for_processors(quillmere::usable_processors()); }

CreatePlan plan_strategy(const std::vector<InputItem>& items, std::uint8_t level, const Password& password,
                         std::uint64_t total) {
  return plan_for_workers(worker_count(), items, level, password, total);
}

CreatePlan plan_for_workers(std::uint64_t workers, const std::vector<InputItem>& items, std::uint8_t level,
                            const Password& password, std::uint64_t total) {
  CreatePlan plan;
  plan.workers = workers;
  plan.no_password = !has_password(password);
  plan.pipeline_enabled = workers >= 2 && plan.no_password && level != 0;
  bool pool_allowed = true;
  if (workers >= 2 && level != 0) {
    // When large files hold most of the bytes the pipeline serves them better.
    std::uint64_t big = 0;
    for (const InputItem& item : items) {
      if (!item.is_dir && item.size >= PIPELINE_MIN_SIZE && item.size <= PIPELINE_MAX_SIZE) big += item.size;
    }
    // Written as a subtraction because doubling could overflow; the first test keeps total - big
    // from wrapping. With a total of 100, big files of 50 still allow the pool and 51 do not.
    pool_allowed = big <= total && big <= total - big;  // 2 × big <= total
  }
  if (pool_allowed && plan.no_password && workers >= 2) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_dir && items[i].size <= SMALL_FILE_LIMIT) plan.pool_list.push_back(i);
    }
    // Indexes into `items`, in ascending order; an empty list means that no file goes to the pool.
    if (plan.pool_list.size() < POOL_MIN_FILES) plan.pool_list.clear();
  }
  return plan;
}

zipio::EntryOptions file_entry_options(const std::optional<FileTime>& modified, std::uint64_t size,
                                       std::uint8_t level, const Password& password,
                                       std::uint64_t small_entry_limit) {
  zipio::EntryOptions options = base_options(modified, level);
  // Set before may_outgrow is asked, as that is given these options.
  if (has_password(password)) options.password = *password;
  // Incompressible data grows under deflate and encryption: an entry that
  // might pass the small limit is ZIP64 from the start.
  options.large_file = size >= LARGE_FILE_THRESHOLD || zipio::may_outgrow(size, options, small_entry_limit);
  return options;
}

zipio::EntryOptions folder_entry_options(const std::optional<FileTime>& modified, std::uint8_t level) {
  zipio::EntryOptions options = base_options(modified, level);
  // Overrides the Deflate that base_options picks for a level other than 0.
  options.method = zipio::Method::Stored;
  return options;
}

}  // namespace boxhaven
