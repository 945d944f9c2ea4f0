#pragma once

// Creating and editing a ZIP archive: the plan that decides how each file
// entry is compressed, the options entries start with, the steps both
// operations share, and the operations themselves.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "backend/unzip/create_inputs.hpp"
#include "backend/unzip/zip_engine.hpp"
#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/volumes.hpp"
#include "zipio/zip_writer.hpp"

namespace boxhaven {

inline constexpr std::size_t COPY_BUFFER_SIZE = 262144;
inline constexpr std::uint64_t LARGE_FILE_THRESHOLD = 0xFFFFFFFF;
inline constexpr std::uint64_t SMALL_FILE_LIMIT = 33554432;
inline constexpr std::size_t POOL_MIN_FILES = 8;
inline constexpr std::uint64_t PIPELINE_MIN_SIZE = 33554433;
inline constexpr std::uint64_t PIPELINE_MAX_SIZE = 0xFFFFFFFE;
inline constexpr std::size_t EDIT_BUFFER_SIZE = 262144;
inline constexpr std::uint8_t DEFAULT_EDIT_LEVEL = 5;

struct CreatePlan {
  std::uint64_t workers = 1;  // pool workers, and compressor threads of the pipeline
  bool no_password = true;
  bool pipeline_enabled = false;
  std::vector<std::size_t> pool_list;  // item indexes in input order; empty: no pool
  bool operator==(const CreatePlan&) const = default;
};

// One processor stays with the calling thread: 1 for 0 (unknown), 1 or 2
// processors, else processors - 1. The pool's and the pipeline's memory do
// not grow with the count, so it needs no cap.
std::uint64_t workers_for_processors(std::uint64_t processors);
// From the processors this thread may run on.
std::uint64_t worker_count();

CreatePlan plan_strategy(const std::vector<InputItem>& items, std::uint8_t level, const Password& password,
                         std::uint64_t total);
// plan_strategy with a given worker count.
CreatePlan plan_for_workers(std::uint64_t workers, const std::vector<InputItem>& items, std::uint8_t level,
                            const Password& password, std::uint64_t total);

// The large-file option is set when the entry might not fit
// `small_entry_limit` once compressed and encrypted.
zipio::EntryOptions file_entry_options(const std::optional<FileTime>& modified, std::uint64_t size,
                                       std::uint8_t level, const Password& password,
                                       std::uint64_t small_entry_limit = zipio::SMALL_ENTRY_LIMIT);
zipio::EntryOptions folder_entry_options(const std::optional<FileTime>& modified, std::uint8_t level);

// The ZIP writer's view of the buffered archive output.
class ArchiveZipSink final : public zipio::ZipSink {
 public:
  explicit ArchiveZipSink(ArchiveSink& sink) : sink_(sink) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override { return sink_.write_all(bytes); }
  IoStatus seek_to(std::uint64_t offset) override;
  IoStatus truncate(std::uint64_t size) override { return sink_.set_size(size); }

 private:
  ArchiveSink& sink_;
};

struct Canceled {};
struct PoolSettings;

// A ZIP writer error as the text after a fixed message: the system's text
// for an I/O failure, the writer's description otherwise.
std::string writer_error_text(const zipio::ZipError& error);

// An item's outcome: written, canceled, or the error that ends the run.
using ItemResult = std::variant<std::monostate, Canceled, ArchiveError>;

// An item's name in the archive, as gathered.
std::string entry_name_of(const InputItem& item);

// Starts a file entry and streams `source` into it to its end, whatever its
// gathered size, through `buffer`; `chunk` hears of every chunk written.
ItemResult write_file_entry(zipio::ZipWriter& writer, const std::string& name, const zipio::EntryOptions& options,
                            const std::filesystem::path& source, std::span<std::uint8_t> buffer,
                            const CancelFlag& cancel,
                            const std::function<void(std::uint64_t bytes, bool first)>& chunk);

OperationReport canceled_report();

Result<OperationReport> create_zip(const CreateRequest& request, const ProgressCallback& progress,
                                   CancelFlag cancel);
// create_zip with the entry pool's budget, worker count or hook changed.
Result<OperationReport> create_zip_with(const CreateRequest& request, const ProgressCallback& progress,
                                        CancelFlag cancel, const PoolSettings& settings);

// Rewrites the opened archive beside itself without the deleted and replaced
// entries, adds the request's inputs, and renames the result into place.
Result<OperationReport> edit_zip(ZipHandle handle, const EditRequest& request, const ProgressCallback& progress,
                                 CancelFlag cancel, std::uint64_t small_entry_limit = zipio::SMALL_ENTRY_LIMIT);

}  // namespace boxhaven
