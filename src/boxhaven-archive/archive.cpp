/*
 * Supplies what the archive engines share: progress and report arithmetic, plus default answers
 * for the optional operations of ArchiveBackend. An engine overrides what it supports, and most
 * other operations return a typed error. Some defaults build on the engine's own calls:
 * find_conflicts runs list, test_report runs test, and read_entry_until runs read_entry.
 * NoneBackend answers its operations here with one common error.
 */
#include "boxhaven-archive/archive.hpp"

#include <cerrno>
#include <limits>

#include "archive_file.hpp"
#include "base/os_error.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/paths.hpp"

namespace boxhaven {

// The code is kept beside the text so that interrupted() can test for EINTR without parsing a
// message.
IoError IoError::from_errno(int code) { return IoError{quillmere::os_error_text(code), code}; }

bool IoError::interrupted() const { return os_code == EINTR; }

// 50 of 200 gives 5000 / 200 = 25. A total of 0 gives 0 instead of dividing by zero, and 300 of
// 200 gives 150, which is cut to 100 so the result fits a percentage.
std::uint8_t progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // done * 100 would wrap once done exceeds MAX / 100, so the product is pinned at MAX instead.
  const std::uint64_t product = done > MAX / 100 ? MAX : done * 100;
  const std::uint64_t percent = product / total;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

std::string_view warning_kind_name(std::uint8_t kind) {
  // Indexed by the numeric value of WarningKind, so the order here must follow the enum; the size
  // check below cannot notice two swapped names.
  static constexpr std::string_view names[] = {"UnsafePath", "SizeMismatch", "CreateDir", "CreateFile", "Write",
                                               "Commit",     "Read",         "Link",      "Stat",       "DirRead",
                                               "EntryRead",  "Missing",      "Unnamed",   "NameClash"};
  // Every kind has its name: a new kind without one fails to build here.
  static_assert(std::size(names) == static_cast<std::size_t>(WarningKind::LAST) + 1);
  // kind arrives as a raw byte, so values past the table (14 and up) must be caught before
  // indexing.
  return kind < std::size(names) ? names[kind] : std::string_view("Unknown");
}

OperationReport OperationReport::from_warnings(std::vector<OperationWarning> warnings) {
  OperationReport report;
  report.status = warnings.empty() ? "ok" : "warning";
  // Counted before the list is cut to MAX_WARNINGS, so warning_count can be larger than
  // warnings.size() and still tells the true number.
  report.warning_count = warnings.size();
  if (warnings.size() > MAX_WARNINGS) warnings.resize(MAX_WARNINGS);
  report.warnings = std::move(warnings);
  return report;
}

// Default answers of an engine that does not offer an operation.

std::span<const std::string_view> ArchiveBackend::create_formats() const { return {}; }

bool ArchiveBackend::is_catch_all() const { return false; }

// Compares the sniffed kind with the extensions the engine lists, so an engine claims a format
// only if its list holds exactly the text kind_extension returns.
bool ArchiveBackend::starts_as_own_format(const std::string& archive) const {
  const SniffedKind sniffed = sniff_archive(archive);
  // A ZIP known only by its end record does not start as a ZIP, so it counts as no match, just
  // like an unknown file.
  if (sniffed.kind == ArchiveKind::Unknown || sniffed.by_end_record) return false;
  const std::string_view ext = kind_extension(sniffed.kind);
  for (std::string_view claimed : extensions())
    if (claimed == ext) return true;
  return false;
}

Result<std::string> ArchiveBackend::version() const {
  return std::unexpected(
      archive_error<Message::VersionUnsupported>());
}

Result<OperationReport> ArchiveBackend::edit(const EditRequest&, const ProgressCallback&,
                                             CancelFlag cancel) const {
  cancel.reset();
  return std::unexpected(archive_error<Message::EditUnsupported>());
}

// The flag is looked at once, before the read begins. A cancel that comes later does not stop
// read_entry, which is not given the flag; an engine that can stop midway has to override this.
Result<Bytes> ArchiveBackend::read_entry_until(const std::string& archive, const std::string& entry,
                                               const Password& password, CancelFlag cancel) const {
  if (is_canceled(cancel)) return std::unexpected(archive_error<Message::ReadCanceled>());
  return read_entry(archive, entry, password);
}

// Falls back on the plain test and ignores progress and cancel. Success returns an empty list,
// which here means that no item details exist, not that the archive has no items.
Result<std::vector<TestItem>> ArchiveBackend::test_report(const std::string& archive,
                                                          const Password& password,
                                                          const ProgressCallback&,
                                                          CancelFlag cancel) const {
  cancel.reset();
  auto tested = test(archive, password);
  if (!tested) return std::unexpected(std::move(tested.error()));
  return std::vector<TestItem>{};
}

// The scanner is moved into an inner block so that it, and whatever it holds, is destroyed before
// the cancel flag is reset and the error is returned.
Result<std::vector<ScanItem>> ArchiveBackend::virus_scan(const std::string&, const Password&,
                                                         std::uint64_t, ScannerCallback scanner,
                                                         const ProgressCallback&,
                                                         CancelFlag cancel) const {
  { ScannerCallback dropped = std::move(scanner); }
  cancel.reset();
  return std::unexpected(
      archive_error<Message::ScanUnsupported>());
}

Status ArchiveBackend::extract_entry_to_file(const std::string&, const std::string&,
                                             const std::string&, const Password&) const {
  return std::unexpected(
      archive_error<Message::FileExtractUnsupported>());
}

// The writer is taken over even though the operation fails, so the caller cannot go on using it
// afterwards.
Status ArchiveBackend::extract_entry_to_writer(const std::string&, const std::string&,
                                               std::unique_ptr<EntryWriter> writer,
                                               const Password&) const {
  writer.reset();  // dropped unflushed
  return std::unexpected(
      archive_error<Message::StreamExtractUnsupported>());
}

// Works from the listing alone and extracts nothing. Any listing failure, such as an unreadable
// archive, is passed on unchanged.
Result<std::vector<std::string>> ArchiveBackend::find_conflicts(
    const std::string& archive, const std::string& output_dir, bool keep_paths,
    const std::vector<std::string>& selected, const Password& password) const {
  auto entries = list(archive, password);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return collect_conflicts(*entries, output_dir, keep_paths, selected);
}

// NoneBackend

namespace {
ArchiveError no_engine() {
  return archive_error<Message::NoEngine>();
}
}  // namespace

Result<std::vector<ArchiveEntry>> NoneBackend::list(const std::string&, const Password&) const {
  return std::unexpected(no_engine());
}

// The cancel flag is reset before the error is built, the same order as in the base class
// defaults.
Result<OperationReport> NoneBackend::extract(const ExtractRequest&, const ProgressCallback&,
                                             CancelFlag cancel) const {
  cancel.reset();
  return std::unexpected(no_engine());
}

Result<OperationReport> NoneBackend::create(const CreateRequest&, const ProgressCallback&,
                                            CancelFlag cancel) const {
  cancel.reset();
  return std::unexpected(no_engine());
}

Status NoneBackend::test(const std::string&, const Password&) const {
  return std::unexpected(no_engine());
}

Result<Bytes> NoneBackend::read_entry(const std::string&, const std::string&,
                                      const Password&) const {
  return std::unexpected(no_engine());
}

}  // namespace boxhaven
