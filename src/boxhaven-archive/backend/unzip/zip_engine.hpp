#pragma once

// The ZIP engine's own rules around the reader: opening and judging an
// archive readable, entry names, lookup, error mapping, bounded reads and
// extraction to disk. ZIP writing uses the same opening and mapping.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/paths.hpp"
#include "zipio/zip_reader.hpp"

namespace boxhaven {

// One opened archive; lives for one operation.
struct ZipHandle {
  zipio::ZipArchive archive;
};

struct ZipUnparsable {
  std::string reason;
};

// Opened, Unparsable (goes to the fallback) or Failed.
using ZipOpenOutcome = std::variant<ZipHandle, ZipUnparsable, ArchiveError>;

ZipOpenOutcome open_zip_archive(const std::string& path);

// The archive for one single-entry operation: opened for it, or, while a book
// holds the path, the book's kept copy, parsed once per state of the file and
// lent to one operation at a time.
class ZipLease {
 public:
  static ZipLease open(const std::string& path);
  // Always opened anew, for operations that walk or consume the whole archive.
  static ZipLease open_own(const std::string& path);
  ZipLease(ZipLease&&) noexcept;
  ~ZipLease();

  ZipOpenOutcome& outcome();
  // As find_zip_entry, by the kept name index when there is one.
  Result<std::size_t> find(std::string_view requested) const;
  // Lends the kept copy back before a long call elsewhere; outcome() is gone.
  void release();
  // The opened archive of a lease from open_own.
  ZipHandle take();

  struct Kept;

 private:
  ZipLease() = default;
  std::optional<ZipOpenOutcome> own_;
  std::shared_ptr<Kept> kept_;
  std::unique_lock<std::mutex> lock_;
};
// Same checks over bytes already in memory.
ZipOpenOutcome open_zip_source(std::unique_ptr<zipio::Source> source);

std::string decode_entry_name(const zipio::ZipEntryInfo& entry);
// EUC-KR as browsers read it (with the Unified Hangul Code extension);
// malformed sequences become U+FFFD.
std::string euc_kr_to_utf8(std::string_view bytes);

// The name each entry is listed, read and extracted under (shown_names).
std::vector<ShownName> shown_entry_names(const zipio::ZipArchive& archive);

// By shown name, so each entry is reached by what it is listed as.
Result<std::size_t> find_zip_entry(const ZipHandle& handle, std::string_view requested);
// The same over names already worked out.
Result<std::size_t> find_shown_entry(const zipio::ZipArchive& archive, const std::vector<ShownName>& names,
                                     std::string_view requested);

ArchiveError archive_error_from_zip(const zipio::ZipError& error, bool password_given);

// All remaining bytes of the reader, at most `limit` of them; CANCELED
// between chunks once `cancel` is set. `expected` (the entry's stated size,
// when within the limit) is reserved up front so the buffer never regrows.
Result<Bytes> read_limited(zipio::EntryReader& reader, std::uint64_t limit, const CancelFlag& cancel = {},
                           std::uint64_t expected = 0);

Result<OperationReport> extract_zip(ZipHandle handle, const ExtractRequest& request,
                                    const ProgressCallback& progress, CancelFlag cancel);

ArchiveError cannot_handle_zip(std::string_view reason);

}  // namespace boxhaven
