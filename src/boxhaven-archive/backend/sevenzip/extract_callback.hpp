#pragma once

// The extract callback: one object serves folder extraction and the test,
// scan, memory, target-file and writer modes. What it finds out goes into
// the ExtractOutcome cells, which the operation reads after Extract.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "com.hpp"
#include "items.hpp"
#include "open_callback.hpp"
#include "streams.hpp"

namespace boxhaven::sz {

struct ArchiveExtractCallbackVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*SetTotal)(void* self, std::uint64_t total);
  HRESULT (*SetCompleted)(void* self, const std::uint64_t* completed);
  HRESULT (*GetStream)(void* self, std::uint32_t index, void** out, std::int32_t ask_extract_mode);
  HRESULT (*PrepareOperation)(void* self, std::int32_t ask_extract_mode);
  HRESULT (*SetOperationResult)(void* self, std::int32_t result);
};

// askExtractMode values.
inline constexpr std::int32_t ASK_EXTRACT = 0;
inline constexpr std::int32_t ASK_TEST = 1;
inline constexpr std::int32_t ASK_SKIP = 2;

// Operation results the engine reports per item.
enum : std::int32_t {
  OP_OK = 0,
  OP_UNSUPPORTED_METHOD = 1,
  OP_DATA_ERROR = 2,
  OP_CRC_ERROR = 3,
  OP_UNAVAILABLE = 4,
  OP_UNEXPECTED_END = 5,
  OP_DATA_AFTER_END = 6,
  OP_IS_NOT_ARC = 7,
  OP_HEADERS_ERROR = 8,
  OP_WRONG_PASSWORD = 9,
};

// Per item: (presence 0 or 1, the CRC the archive stores).
using StoredCrcs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
template <class T>
using Shared = std::shared_ptr<PoisonLock<T>>;

// Memory mode reading ahead: the items after the asked one in its solid
// block each go to a buffer of their own, in the same pass, until `budget`
// bytes are taken; the next item that does not fit stops the pass. Each
// item the pass is done with, the asked one first, is handed to `done`.
class ReadAhead {
 public:
  using Done = std::function<void(std::uint32_t index, std::int32_t result, std::shared_ptr<SharedBuffer> bytes)>;
  ReadAhead(std::uint32_t asked, std::shared_ptr<SharedBuffer> asked_buffer, std::set<std::uint32_t> wanted,
            std::uint64_t budget, std::shared_ptr<const ItemSizes> sizes, Done done)
      : asked_(asked), asked_buffer_(std::move(asked_buffer)), wanted_(std::move(wanted)), budget_(budget),
        sizes_(std::move(sizes)), done_(std::move(done)) {}

  // The engine moved on to `index`.
  void begin(std::uint32_t index);
  // The current item's stream limit when it is wanted; 0 when it is not;
  // absent when the budget cannot take it.
  std::optional<std::uint64_t> open(std::shared_ptr<SharedBuffer> buffer);
  void finish(std::int32_t result);

 private:
  std::mutex mutex_;
  const std::uint32_t asked_;
  const std::shared_ptr<SharedBuffer> asked_buffer_;
  const std::set<std::uint32_t> wanted_;
  const std::uint64_t budget_;
  const std::shared_ptr<const ItemSizes> sizes_;
  const Done done_;
  std::uint64_t used_ = 0;
  std::optional<std::uint32_t> current_;
  std::shared_ptr<SharedBuffer> current_buffer_;
};

struct ExtractCallbackConfig {
  std::filesystem::path output_dir;
  std::uint32_t target_index = 0;
  std::optional<std::filesystem::path> target_path;
  std::shared_ptr<const ItemNameList> names;
  std::shared_ptr<const ItemSizes> sizes;
  std::map<std::string, ConflictPolicy> conflict_overrides;
  CancelFlag cancel;
  EnginePassword password;
  ProgressCallback progress;  // empty: no progress reports
  // Test mode.
  std::shared_ptr<const StoredCrcs> stored_crcs;
  Shared<std::vector<TestItem>> test_results;
  // Scan mode.
  std::shared_ptr<const ItemSizes> scan_sizes;
  std::shared_ptr<ScannerCallback> scanner;
  Shared<std::vector<ScanItem>> scan_results;
  Shared<std::set<std::uint32_t>> scanned;
  std::uint64_t scan_limit = 0;
  // Memory mode.
  std::uint32_t memory_index = 0;
  std::shared_ptr<SharedBuffer> memory_buffer;
  std::shared_ptr<ReadAhead> ahead;  // optional
  // Writer mode.
  std::uint32_t writer_index = 0;
  std::unique_ptr<ByteSink> writer;

  bool keep_paths = true;
  bool no_folder_extraction = false;
  ConflictPolicy on_conflict = ConflictPolicy::Overwrite;
};

// The staged output of the entry being extracted, kept until its result is known.
struct PendingOutput {
  std::optional<std::uint64_t> expected_size;
  TempFileGuard guard;
  std::string name;
  bool succeeded = false;
};

// A hard link met by folder extraction: the file it names is written to its
// place once the engine's pass is over.
struct PendingLink {
  std::uint32_t target_index = 0;
  std::filesystem::path path;
  std::string name;
};

struct OutcomeCells {
  PoisonLock<std::uint32_t> last_failure;
  std::atomic<bool> password_asked{false};
  std::atomic<bool> canceled{false};
  PoisonLock<std::vector<std::string>> unsafe_names;
  PoisonLock<std::vector<OperationWarning>> warnings;
  PoisonLock<std::optional<PendingOutput>> pending_output;
  PoisonLock<std::vector<PendingLink>> links;
};
using ExtractOutcome = std::shared_ptr<OutcomeCells>;

// The callback's IArchiveExtractCallback pointer (one reference, the
// caller's) and the cells it reports into.
std::pair<ComPtr, ExtractOutcome> build_extract_callback(ExtractCallbackConfig config);

// Moves the pending entry's staged file into place, or drops it.
void finish_pending_output(OutcomeCells& outcome);

std::vector<OperationWarning> warnings_from_unsafe_names(const std::vector<std::string>& names);
void append_warnings(std::vector<OperationWarning>& to, std::vector<OperationWarning>&& more);

// The system's own error when Extract stopped because an output could not be
// written (a full disk, a file too large): `io_error` naming `subject`.
// Nothing for any other result.
std::optional<ArchiveError> output_write_error(HRESULT hr, std::string_view subject);

// The name of the entry whose output is pending, if any.
std::optional<std::string> pending_name(OutcomeCells& outcome);

// The common rule that turns a non-zero operation result into an error.
ArchiveError operation_result_error(std::uint32_t result, bool password_asked, bool password_given);

}  // namespace boxhaven::sz
