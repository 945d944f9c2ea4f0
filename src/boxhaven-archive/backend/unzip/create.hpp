#pragma once

// Creating a ZIP archive: the plan that decides how each file entry is
// compressed, the options entries start with, and the create operation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "backend/unzip/create_inputs.hpp"
#include "boxhaven-archive/archive.hpp"
#include "zipio/zip_writer.hpp"

namespace boxhaven {

inline constexpr std::size_t COPY_BUFFER_SIZE = 262144;
inline constexpr std::uint64_t LARGE_FILE_THRESHOLD = 0xFFFFFFFF;
inline constexpr std::uint64_t MAX_WORKERS = 8;
inline constexpr std::uint64_t SMALL_FILE_LIMIT = 33554432;
inline constexpr std::size_t POOL_MIN_FILES = 8;
inline constexpr std::uint64_t PIPELINE_MIN_SIZE = 33554433;
inline constexpr std::uint64_t PIPELINE_MAX_SIZE = 0xFFFFFFFE;

struct CreatePlan {
  std::uint64_t workers = 1;  // pool workers, and compressor threads of the pipeline
  bool no_password = true;
  bool pipeline_enabled = false;
  std::vector<std::size_t> pool_list;  // item indexes in input order; empty: no pool
  bool operator==(const CreatePlan&) const = default;
};

// One processor stays with the calling thread: 1 for 0 (unknown), 1 or 2
// processors, else processors - 1, at most MAX_WORKERS.
std::uint64_t workers_for_processors(std::uint64_t processors);
// From the processors this thread may run on.
std::uint64_t worker_count();

CreatePlan plan_strategy(const std::vector<InputItem>& items, std::uint8_t level, const Password& password,
                         std::uint64_t total);
// plan_strategy with a given worker count.
CreatePlan plan_for_workers(std::uint64_t workers, const std::vector<InputItem>& items, std::uint8_t level,
                            const Password& password, std::uint64_t total);

zipio::EntryOptions file_entry_options(const std::optional<FileTime>& modified, std::uint64_t size,
                                       std::uint8_t level, const Password& password);
zipio::EntryOptions folder_entry_options(const std::optional<FileTime>& modified, std::uint8_t level);

Result<OperationReport> create_zip(const CreateRequest& request, const ProgressCallback& progress,
                                   CancelFlag cancel);

}  // namespace boxhaven
