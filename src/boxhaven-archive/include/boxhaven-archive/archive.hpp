#pragma once

// The archive interface: one table of operations every archive engine offers,
// and the records that pass through it. Texts are UTF-8; every fallible
// operation answers with its value or one ArchiveError.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace boxhaven {

// The only error record of the archive library. `code` is one of eighteen
// lower snake case keys callers compare exactly; `message` is the Korean user
// text, often ending in ": " and a detail.
struct ArchiveError {
  std::string code;
  std::string message;

  ArchiveError() = default;
  ArchiveError(std::string_view c, std::string_view m) : code(c), message(m) {}
  // A message already formatted by the caller, taken over as it is.
  static ArchiveError with_message(std::string_view c, std::string m) {
    ArchiveError e;
    e.code = c;
    e.message = std::move(m);
    return e;
  }
  bool operator==(const ArchiveError&) const = default;
};

namespace codes {
inline constexpr std::string_view CANCELED = "canceled";
inline constexpr std::string_view CORRUPT = "corrupt";
inline constexpr std::string_view ENGINE_ERROR = "engine_error";
inline constexpr std::string_view INVALID_VOLUME = "invalid_volume";
inline constexpr std::string_view IO_ERROR = "io_error";
inline constexpr std::string_view NO_INPUT = "no_input";
inline constexpr std::string_view NOT_FOUND = "not_found";
inline constexpr std::string_view OUTPUT_ERROR = "output_error";
inline constexpr std::string_view PARSE_ERROR = "parse_error";
inline constexpr std::string_view PASSWORD_REQUIRED = "password_required";
inline constexpr std::string_view READ_ERROR = "read_error";
inline constexpr std::string_view RESOURCE_ERROR = "resource_error";
inline constexpr std::string_view SPAWN_FAILED = "spawn_failed";
inline constexpr std::string_view STALE_VOLUME = "stale_volume";
inline constexpr std::string_view TOO_LARGE = "too_large";
inline constexpr std::string_view UNSAFE_PATH = "unsafe_path";
inline constexpr std::string_view UNSUPPORTED = "unsupported";
inline constexpr std::string_view WRONG_PASSWORD = "wrong_password";
}  // namespace codes

template <class T>
using Result = std::expected<T, ArchiveError>;
using Status = std::expected<void, ArchiveError>;
using Bytes = std::vector<std::uint8_t>;
using Password = std::optional<std::string>;

// A plain I/O failure of a byte sink or source; `text` is what a message shows
// after its colon (an OS error reads "strerror (os error N)").
struct IoError {
  std::string text;
  int os_code = 0;  // errno when the failure came from the system, else 0

  static IoError from_errno(int code);
  static IoError other(std::string text) { return IoError{std::move(text), 0}; }
  bool interrupted() const;
};
using IoStatus = std::expected<void, IoError>;

// One listed entry.
struct ArchiveEntry {
  std::string name;                // '/' separated
  std::string modified;            // "YYYY-MM-DD hh:mm:ss" or empty
  std::optional<std::string> crc;  // 8 upper-case hex digits
  std::uint64_t size = 0;
  std::uint64_t packed_size = 0;
  bool is_dir = false;
  bool operator==(const ArchiveEntry&) const = default;
};

// done × 100 / total, the product saturating at the largest u64, capped at 100;
// 0 when total is 0.
std::uint8_t progress_percent(std::uint64_t done, std::uint64_t total);

struct ProgressInfo {
  std::optional<std::string> name;  // absent in an operation's final report
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;

  static ProgressInfo make(std::optional<std::string> name, std::uint64_t done,
                           std::uint64_t total) {
    return ProgressInfo{std::move(name), done, total, progress_percent(done, total)};
  }
  bool operator==(const ProgressInfo&) const = default;
};

// Lent to an operation for its duration and called on the calling thread.
using ProgressCallback = std::function<void(ProgressInfo)>;

// Shared with the caller, who may set it from any thread; an operation takes
// its own reference by value and releases it before returning.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline bool is_canceled(const CancelFlag& flag) {
  return flag && flag->load(std::memory_order_relaxed);
}

enum class ConflictPolicy : std::uint8_t { Overwrite = 0, Skip = 1, Rename = 2 };

struct ExtractRequest {
  std::string archive;
  std::string output_dir;
  std::vector<std::string> entries;  // empty selects every entry
  Password password;
  std::map<std::string, ConflictPolicy> conflict_overrides;
  bool keep_paths = true;
  ConflictPolicy on_conflict = ConflictPolicy::Overwrite;
};

// Archive creation; ZIP writing reads split_size, output, inputs, password and level.
struct CreateRequest {
  std::optional<std::uint64_t> split_size;  // absent: one plain file
  std::string output;
  std::vector<std::string> inputs;
  Password password;
  bool multithread = false;
  std::optional<std::uint32_t> threads;
  bool encrypt_names = false;
  std::uint8_t format = 0;  // index into the engine's create_formats
  std::uint8_t level = 0;   // 0 = store
};

struct EditRequest {
  std::string archive;
  std::vector<std::string> inputs;
  std::vector<std::string> deletes;
  Password password;
};

// What an OperationWarning is about; its name shows in user-facing messages.
enum class WarningKind : std::uint8_t {
  UnsafePath = 0,
  SizeMismatch = 1,
  CreateDir = 2,
  CreateFile = 3,
  Write = 4,
  Commit = 5,
  Read = 6,
  Link = 7,
  Stat = 8,
  DirRead = 9,
  EntryRead = 10,
  Missing = 11,
  Unnamed = 12,
  NameClash = 13,  // two names would be one; this one got a free name
  LAST = NameClash,
};
std::string_view warning_kind_name(std::uint8_t kind);

struct OperationWarning {
  std::string subject;
  std::optional<std::string> detail;
  std::uint8_t kind = 0;  // a WarningKind
  bool operator==(const OperationWarning&) const = default;
};

struct OperationReport {
  static constexpr std::size_t MAX_WARNINGS = 50;

  std::string status;  // "ok", "warning" or "canceled"
  std::uint64_t warning_count = 0;
  std::vector<OperationWarning> warnings;  // the first MAX_WARNINGS met

  static OperationReport from_warnings(std::vector<OperationWarning> warnings);
};

struct TestItem {
  std::string name;
  std::optional<std::uint32_t> expected_crc;
  std::optional<std::uint32_t> actual_crc;
  bool is_dir = false;
  bool ok = false;
  bool operator==(const TestItem&) const = default;
};

struct ScanItem {
  std::string name;
  std::string verdict;  // the scanner's answer, "skipped" or "error"
  std::uint64_t size = 0;
  bool operator==(const ScanItem&) const = default;
};

// An owned byte sink moved into extract_entry_to_writer: written chunk by
// chunk and dropped before the call returns. The ZIP and EGG/ALZ engines
// flush it once after the last chunk (not on a failure path); the 7-Zip
// engine never flushes it, so a writer must not rely on flush being called.
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  virtual IoStatus write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual IoStatus flush() = 0;
};

// Owned by the scan and dropped before it returns: (entry name, bytes) -> verdict.
using ScannerCallback =
    std::move_only_function<std::string(std::string_view name, std::span<const std::uint8_t> bytes)>;

// One archive engine. Engines are immutable once built and may be used from
// several threads at once.
class ArchiveBackend {
 public:
  virtual ~ArchiveBackend() = default;

  virtual std::string_view name() const = 0;
  virtual std::span<const std::string_view> extensions() const = 0;
  virtual std::span<const std::string_view> create_formats() const;
  virtual bool is_catch_all() const;
  // Whether the file begins as a format of this engine's own (its signature
  // at the start). Where the name claims this engine and ZIP data is found
  // only by its end record, only this keeps the file from the ZIP engine.
  // By default: a signature the registry's sniffing knows, of a kind whose
  // extension this engine claims.
  virtual bool starts_as_own_format(const std::string& archive) const;
  virtual Result<std::string> version() const;
  virtual Result<std::vector<ArchiveEntry>> list(const std::string& archive,
                                                 const Password& password) const = 0;
  virtual Result<OperationReport> extract(const ExtractRequest& request,
                                          const ProgressCallback& progress,
                                          CancelFlag cancel) const = 0;
  virtual Result<OperationReport> create(const CreateRequest& request,
                                         const ProgressCallback& progress,
                                         CancelFlag cancel) const = 0;
  virtual Result<OperationReport> edit(const EditRequest& request,
                                       const ProgressCallback& progress,
                                       CancelFlag cancel) const;
  virtual Status test(const std::string& archive, const Password& password) const = 0;
  virtual Result<std::vector<TestItem>> test_report(const std::string& archive,
                                                    const Password& password,
                                                    const ProgressCallback& progress,
                                                    CancelFlag cancel) const;
  virtual Result<std::vector<ScanItem>> virus_scan(const std::string& archive,
                                                   const Password& password,
                                                   std::uint64_t max_bytes, ScannerCallback scanner,
                                                   const ProgressCallback& progress,
                                                   CancelFlag cancel) const;
  virtual Result<Bytes> read_entry(const std::string& archive, const std::string& entry,
                                   const Password& password) const = 0;
  // read_entry that gives up with CANCELED once `cancel` is set. Engines
  // that stream check it between chunks; the others only before they start.
  virtual Result<Bytes> read_entry_until(const std::string& archive, const std::string& entry,
                                         const Password& password, CancelFlag cancel) const;
  virtual Status extract_entry_to_file(const std::string& archive, const std::string& entry,
                                       const std::string& target,
                                       const Password& password) const;
  virtual Status extract_entry_to_writer(const std::string& archive, const std::string& entry,
                                         std::unique_ptr<EntryWriter> writer,
                                         const Password& password) const;
  virtual Result<std::vector<std::string>> find_conflicts(
      const std::string& archive, const std::string& output_dir, bool keep_paths,
      const std::vector<std::string>& selected, const Password& password) const;
};

// The engine of last resort: every format operation is unsupported.
class NoneBackend final : public ArchiveBackend {
 public:
  std::string_view name() const override { return "none"; }
  std::span<const std::string_view> extensions() const override { return {}; }
  Result<std::vector<ArchiveEntry>> list(const std::string& archive,
                                         const Password& password) const override;
  Result<OperationReport> extract(const ExtractRequest& request, const ProgressCallback& progress,
                                  CancelFlag cancel) const override;
  Result<OperationReport> create(const CreateRequest& request, const ProgressCallback& progress,
                                 CancelFlag cancel) const override;
  Status test(const std::string& archive, const Password& password) const override;
  Result<Bytes> read_entry(const std::string& archive, const std::string& entry,
                           const Password& password) const override;
};

}  // namespace boxhaven
