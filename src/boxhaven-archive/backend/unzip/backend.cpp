// The ZIP engine's operations and its fallback rule: an archive our reader
// cannot parse goes, as a whole and with the same arguments, to the fallback.

#include <type_traits>

#include <fmt/format.h>

#include "backend/unzip/create.hpp"
#include "backend/unzip/zip_engine.hpp"
#include "boxhaven-archive/extraction.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/paths.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "zipio/streams.hpp"

namespace boxhaven {

namespace {

// One table answers both extensions() and create_formats(), so a suffix added here is offered for
// reading and for creating alike. The spans handed out point into it and stay valid for the whole
// run.
constexpr std::string_view EXTENSIONS[] = {"zip", "zipx", "jar", "cbz"};

// Unpacks the two 16-bit DOS stamps: seven bits of years since 1980, four of month, five of day,
// then hours, minutes and halved seconds. Date 0x5A21 gives 45, 1 and 1, so 2025-01-01; time
// 0x6C3D gives 13, 33 and 29, so 13:33:58. Odd seconds cannot be expressed.
std::string dos_text(const zipio::ZipEntryInfo& e) {
  if (!e.dos_valid) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", 1980 + (e.dos_date >> 9), (e.dos_date >> 5) & 0x0F,
                     e.dos_date & 0x1F, e.dos_time >> 11, (e.dos_time >> 5) & 0x3F, (e.dos_time & 0x1F) * 2);
}

// Tells the conversion whether a password was given, never its text. The test and scan loops
// compare the resulting code with WRONG_PASSWORD and PASSWORD_REQUIRED to decide whether to go on.
ArchiveError open_failure(const zipio::ZipError& e, const Password& password) {
  return archive_error_from_zip(e, password.has_value());
}

// Stored CRC counts as expected unless it is 0 on an encrypted entry (AE-2).
std::optional<std::uint32_t> usable_crc(const zipio::ZipEntryInfo& e) {
  // A 0 on an unencrypted entry stays an expectation, because 0 is the real CRC-32 of empty data.
  // Without an expected value, test_zip judges the entry by whether it could be read to its end.
  if (e.crc32 == 0 && e.encrypted) return std::nullopt;
  return e.crc32;
}

// The fallback rule, in one place for every operation that opens the archive.
// Final, never handed on:
//  - the file cannot be opened (`io_error`);
//  - the archive is refused for safety: records whose stored bytes overlap.
//    That is decided over every record that could be read, also when the
//    directory is cut short, its count or size is wrong, or records have
//    errors of their own; another engine would read what ours refused.
// To the fallback, whole and with the operation's own arguments through
// `delegate`: any other reason our reader cannot parse the directory, an
// entry whose header cannot be used, or a method our reader does not decode.
// An opened archive goes to `run`; later failures are this engine's own.
template <class Run, class Delegate>
auto serve(ZipLease lease, const ArchiveBackend* fallback, Run&& run, Delegate&& delegate)
    -> std::invoke_result_t<Delegate&, const ArchiveBackend&> {
  // A reference into the lease, so the pointers taken from it below must not be used once the
  // lease is released.
  ZipOpenOutcome& outcome = lease.outcome();
  if (const auto* failed = std::get_if<ArchiveError>(&outcome)) return std::unexpected(*failed);
  if (const auto* unparsable = std::get_if<ZipUnparsable>(&outcome)) {
    // Copied before the release, because `unparsable` points into the outcome the lease holds and
    // the text is still needed for the error below.
    const std::string reason = unparsable->reason;
    // Given up first, so that the fallback engine does its work without this lease being held.
    lease.release();
    if (fallback) return delegate(*fallback);
    return std::unexpected(cannot_handle_zip(reason));
  }
  // Exactly one of `run` and `delegate` is ever called, and at most once. The callers rely on
  // this: both of their lambdas move from the same captured flag, scanner or writer. The lease
  // lives until this function returns, so the result must not refer into it.
  return run(lease);
}

// Meant for use inside a `run` callback, where serve() has already ruled out the two failure
// outcomes; with either of those std::get would throw. The reference is valid as long as the lease
// keeps its outcome.
const zipio::ZipArchive& opened(ZipLease& lease) { return std::get<ZipHandle>(lease.outcome()).archive; }

// Declared ahead because the member functions that call these two stand above the definitions.
// Both take the handle by value and so own the open archive until they return.
Result<std::vector<TestItem>> test_zip(ZipHandle handle, const Password& password, const ProgressCallback& progress,
                                       CancelFlag cancel);
Result<std::vector<ScanItem>> scan_zip(ZipHandle handle, const Password& password, std::uint64_t max_bytes,
                                       ScannerCallback scanner, const ProgressCallback& progress, CancelFlag cancel);

}  // namespace

std::span<const std::string_view> UnzipBackend::extensions() const { return EXTENSIONS; }
std::span<const std::string_view> UnzipBackend::create_formats() const { return EXTENSIONS; }

namespace {

// Builds the listing from directory records alone, without opening any entry's data. `names` runs
// parallel to the entry indexes, so both must be walked with the same `i`.
Result<std::vector<ArchiveEntry>> list_zip(const zipio::ZipArchive& zip) {
  std::vector<ShownName> names = shown_entry_names(zip);
  std::vector<ArchiveEntry> entries;
  entries.reserve(zip.size());
  for (std::size_t i = 0; i < zip.size(); ++i) {
    auto info = zip.entry(i);
    // One unreadable record fails the whole listing instead of leaving a gap, so a returned list
    // has an element for each entry of the archive.
    if (!info) return std::unexpected(archive_error_from_zip(info.error(), false));
    const zipio::ZipEntryInfo& e = **info;
    ArchiveEntry entry;
    entry.is_dir = e.is_dir();
    entry.name = std::move(names[i].name);
    entry.modified = dos_text(e);
    // Padded to eight digits, so 0x1A2B shows as 00001A2B. Folders carry no data and keep the
    // field's default.
    if (!entry.is_dir) entry.crc = fmt::format("{:08X}", e.crc32);
    entry.size = e.uncompressed_size;
    entry.packed_size = e.compressed_size;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

// Borrows the archive through ZipLease::open, as do the other operations that leave the handle in
// the lease. The password plays no part in our own listing and matters just to the fallback.
Result<std::vector<ArchiveEntry>> UnzipBackend::list(const std::string& archive, const Password& password) const {
  return serve(
      ZipLease::open(archive), fallback_.get(), [&](ZipLease& lease) { return list_zip(opened(lease)); },
      [&](const ArchiveBackend& other) { return other.list(archive, password); });
}

// Compares the archive's listing with what lies in the output folder, so a record that list_zip
// cannot read fails this call too, before any conflict is looked for.
Result<std::vector<std::string>> UnzipBackend::find_conflicts(const std::string& archive, const std::string& output_dir,
                                                              bool keep_paths, const std::vector<std::string>& selected,
                                                              const Password& password) const {
  return serve(
      ZipLease::open(archive), fallback_.get(),
      [&](ZipLease& lease) -> Result<std::vector<std::string>> {
        auto entries = list_zip(opened(lease));
        if (!entries) return std::unexpected(std::move(entries.error()));
        return collect_conflicts(*entries, output_dir, keep_paths, selected, false);
      },
      [&](const ArchiveBackend& other) {
        return other.find_conflicts(archive, output_dir, keep_paths, selected, password);
      });
}

// Uses open_own because take() moves the handle out of the lease and extract_zip then owns it;
// edit, test_report and virus_scan follow the same pattern.
Result<OperationReport> UnzipBackend::extract(const ExtractRequest& request, const ProgressCallback& progress,
                                              CancelFlag cancel) const {
  return serve(
      ZipLease::open_own(request.archive), fallback_.get(),
      [&](ZipLease& lease) { return extract_zip(lease.take(), request, progress, std::move(cancel)); },
      [&](const ArchiveBackend& other) { return other.extract(request, progress, std::move(cancel)); });
}

// Does not go through serve(): there is no existing archive to parse, hence no lease and no
// fallback.
Result<OperationReport> UnzipBackend::create(const CreateRequest& request, const ProgressCallback& progress,
                                             CancelFlag cancel) const {
  return create_zip(request, progress, std::move(cancel));
}

Result<OperationReport> UnzipBackend::edit(const EditRequest& request, const ProgressCallback& progress,
                                           CancelFlag cancel) const {
  return serve(
      ZipLease::open_own(request.archive), fallback_.get(),
      [&](ZipLease& lease) { return edit_zip(lease.take(), request, progress, std::move(cancel)); },
      [&](const ArchiveBackend& other) { return other.edit(request, progress, std::move(cancel)); });
}

// Reduces the detailed report to one status. The progress callback does nothing and the flag is a
// fresh one nobody else holds, so this call cannot be canceled. Errors of the report itself, such
// as a wrong password, are passed on unchanged; the first bad item becomes IntegrityFailed. An
// archive without entries passes.
Status UnzipBackend::test(const std::string& archive, const Password& password) const {
  auto items = test_report(archive, password, [](ProgressInfo) {}, make_cancel_flag());
  if (!items) return std::unexpected(std::move(items.error()));
  for (const TestItem& item : *items) {
    if (!item.ok) return std::unexpected(archive_error<Message::IntegrityFailed>());
  }
  return {};
}

Result<std::vector<TestItem>> UnzipBackend::test_report(const std::string& archive, const Password& password,
                                                        const ProgressCallback& progress,
                                                        CancelFlag cancel) const {
  return serve(
      ZipLease::open_own(archive), fallback_.get(),
      [&](ZipLease& lease) { return test_zip(lease.take(), password, progress, std::move(cancel)); },
      [&](const ArchiveBackend& other) { return other.test_report(archive, password, progress, std::move(cancel)); });
}

namespace {

// Walks the entries twice: first to add up the stated sizes for the progress total, then to
// decompress each file and compare its CRC. Damaged data becomes an item with `ok` false and the
// run continues, while a cancel, an unreadable record or a password problem ends it without a
// report.
Result<std::vector<TestItem>> test_zip(ZipHandle handle, const Password& password, const ProgressCallback& progress,
                                       CancelFlag cancel) {
  const CancelFlag flag = std::move(cancel);
  const std::vector<ShownName> names = shown_entry_names(handle.archive);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < handle.archive.size(); ++i) {
    auto info = handle.archive.entry(i);
    // An unreadable record is passed over here because the second loop meets it again and returns
    // its error.
    if (info && !(*info)->is_dir()) total += (*info)->uncompressed_size;
  }
  std::uint64_t done = 0;
  std::vector<TestItem> items;
  std::vector<std::uint8_t> buf(65536);
  for (std::size_t i = 0; i < handle.archive.size(); ++i) {
    // Looked at once per entry, so a cancel that comes during a long entry takes effect when the
    // next one is due.
    if (is_canceled(flag)) return std::unexpected(archive_error<Message::CheckCanceled>());
    auto info = handle.archive.entry(i);
    if (!info) return std::unexpected(archive_error_from_zip(info.error(), false));
    const zipio::ZipEntryInfo& e = **info;
    std::string name = names[i].name;
    if (e.is_dir()) {
      // Folders pass without any CRC, but still get an item, so the report matches the archive's
      // entries one to one.
      items.push_back(TestItem{std::move(name), std::nullopt, std::nullopt, true, true});
      continue;
    }
    // Reported before the entry is read, with `done` covering the entries before it: for files of
    // 100 and 300 bytes the calls say 0 of 400, then 100 of 400.
    progress(ProgressInfo::make(name, done, total));
    auto reader = handle.archive.open_entry(i, password);
    if (!reader) {
      ArchiveError error = open_failure(reader.error(), password);
      // A password problem is returned as such, so the caller can tell it from damage; recorded as
      // a failed item it would look like a broken file.
      if (error.code == codes::WRONG_PASSWORD || error.code == codes::PASSWORD_REQUIRED) {
        return std::unexpected(std::move(error));
      }
      // No computed CRC, since nothing was read. `done` is not advanced either, so later progress
      // may run behind the total.
      items.push_back(TestItem{std::move(name), usable_crc(e), std::nullopt, false, false});
      continue;
    }
    std::uint32_t crc = 0;
    std::uint64_t read = 0;
    bool failed = false;
    for (;;) {
      auto n = (*reader)->read(buf);
      if (!n) {
        failed = true;
        break;
      }
      if (*n == 0) break;
      // Folds in just the bytes of this read, since the rest of the buffer may hold leftovers from
      // an earlier one. Carrying `crc` over from chunk to chunk gives the same value as one pass
      // over the whole entry.
      crc = zipio::crc32_update(crc, std::span(buf).first(*n));
      read += *n;
    }
    const std::optional<std::uint32_t> expected = usable_crc(e);
    // A read error fails the entry even if the CRC of the part read so far happens to match.
    const bool ok = !failed && (!expected || *expected == crc);
    items.push_back(TestItem{std::move(name), expected, crc, false, ok});
    done += read;
  }
  // Sent explicitly because entries that failed to open or broke off leave `done` short of the
  // total.
  progress(ProgressInfo{std::nullopt, total, total, 100});
  return items;
}

}  // namespace

// The scanner callback is moved into whichever engine serves the archive; serve() calls one of the
// two lambdas, so the move happens once.
Result<std::vector<ScanItem>> UnzipBackend::virus_scan(const std::string& archive, const Password& password,
                                                       std::uint64_t max_bytes, ScannerCallback scanner,
                                                       const ProgressCallback& progress, CancelFlag cancel) const {
  return serve(
      ZipLease::open_own(archive), fallback_.get(),
      [&](ZipLease& lease) {
        return scan_zip(lease.take(), password, max_bytes, std::move(scanner), progress, std::move(cancel));
      },
      [&](const ArchiveBackend& other) {
        return other.virus_scan(archive, password, max_bytes, std::move(scanner), progress, std::move(cancel));
      });
}

namespace {

// Reads each file entry into memory and hands it to the scanner. A single entry that cannot be
// opened or read is recorded as "error" and the scan goes on, so a successful result does not mean
// every entry was scanned: the caller has to look at each verdict.
Result<std::vector<ScanItem>> scan_zip(ZipHandle handle, const Password& password, std::uint64_t max_bytes,
                                       ScannerCallback scanner, const ProgressCallback& progress,
                                       CancelFlag cancel) {
  const CancelFlag flag = std::move(cancel);
  ScannerCallback scan = std::move(scanner);
  const std::vector<ShownName> names = shown_entry_names(handle.archive);
  // No size limit asked for: nothing is skipped and the memory limit applies.
  const std::uint64_t limit = max_bytes == 0 ? READ_ENTRY_LIMIT : max_bytes;
  const std::size_t n = handle.archive.size();
  std::vector<ScanItem> items;
  for (std::size_t i = 0; i < n; ++i) {
    if (is_canceled(flag)) return std::unexpected(archive_error<Message::CheckCanceled>());
    auto info = handle.archive.entry(i);
    if (!info) return std::unexpected(archive_error_from_zip(info.error(), false));
    const zipio::ZipEntryInfo& e = **info;
    // Folders get no item, unlike in test_zip, so the list can be shorter than the entry count.
    if (e.is_dir()) continue;
    std::string name = names[i].name;
    // Progress counts entries here, not bytes, and folders take part in the count although they
    // are not reported.
    progress(ProgressInfo::make(name, i, n));
    const std::uint64_t size = e.uncompressed_size;
    // The bound is exclusive: with `max_bytes` 1000 an entry of 999 bytes is read and one of 1000
    // is skipped. The first test is needed because every size is at least 0, so without it a limit
    // of 0 would skip everything.
    if (max_bytes >= 1 && size >= max_bytes) {
      items.push_back(ScanItem{std::move(name), "skipped", size});
      continue;
    }
    auto reader = handle.archive.open_entry(i, password);
    if (!reader) {
      ArchiveError error = open_failure(reader.error(), password);
      // Ends the whole scan, as in test_zip, instead of listing the protected entry as an "error"
      // item.
      if (error.code == codes::WRONG_PASSWORD || error.code == codes::PASSWORD_REQUIRED) {
        return std::unexpected(std::move(error));
      }
      items.push_back(ScanItem{std::move(name), "error", size});
      continue;
    }
    // The skip above went by the stated size; the limit is passed again here for the data that
    // really comes out.
    auto bytes = read_limited(**reader, limit);
    if (!bytes) {
      items.push_back(ScanItem{std::move(name), "error", size});
      continue;
    }
    // The scanner's text is stored as it comes, beside this function's own "skipped" and "error".
    // The call has to come before the next line, which moves `name` away.
    std::string verdict = scan(name, *bytes);
    items.push_back(ScanItem{std::move(name), std::move(verdict), size});
  }
  progress(ProgressInfo{std::nullopt, n, n, 100});
  return items;
}

// Steps shared by the single-entry reads once the archive is open.
Result<std::unique_ptr<zipio::EntryReader>> open_named(ZipLease& lease, const std::string& entry,
                                                       const Password& password) {
  // Turns the name into an index, then opens that entry. Callers run inside serve(), whose lease
  // outlives the reader returned here.
  auto index = lease.find(entry);
  if (!index) return std::unexpected(std::move(index.error()));
  auto reader = std::get<ZipHandle>(lease.outcome()).archive.open_entry(*index, password);
  if (!reader) return std::unexpected(open_failure(reader.error(), password));
  return std::move(*reader);
}

ArchiveError unpack_failed(const std::string& text) {
  return archive_error<Message::UnpackFailed>(text);
}

}  // namespace

// The variant without cancellation: it passes a null flag and leaves all the work, the fallback
// included, to read_entry_until.
Result<Bytes> UnzipBackend::read_entry(const std::string& archive, const std::string& entry,
                                       const Password& password) const {
  return read_entry_until(archive, entry, password, nullptr);
}

Result<Bytes> UnzipBackend::read_entry_until(const std::string& archive, const std::string& entry,
                                             const Password& password, CancelFlag cancel) const {
  return serve(
      ZipLease::open(archive), fallback_.get(),
      [&](ZipLease& lease) -> Result<Bytes> {
        // Does the steps of open_named itself because the index is also needed for the stated
        // size.
        auto index = lease.find(entry);
        if (!index) return std::unexpected(std::move(index.error()));
        auto& zip = std::get<ZipHandle>(lease.outcome()).archive;
        std::uint64_t stated = 0;
        // Stays 0 if the record cannot be read; no error is raised here, since opening the same
        // entry follows directly.
        if (auto info = zip.entry(*index)) stated = (*info)->uncompressed_size;
        auto reader = zip.open_entry(*index, password);
        if (!reader) return std::unexpected(open_failure(reader.error(), password));
        return read_limited(**reader, READ_ENTRY_LIMIT, cancel, stated);
      },
      [&](const ArchiveBackend& other) { return other.read_entry_until(archive, entry, password, cancel); });
}

Status UnzipBackend::extract_entry_to_writer(const std::string& archive, const std::string& entry,
                                             std::unique_ptr<EntryWriter> writer, const Password& password) const {
  return serve(
      ZipLease::open(archive), fallback_.get(),
      [&](ZipLease& lease) -> Status {
        // Moved into a local so that the writer is destroyed when this lambda ends, on failure as
        // well. Taking it here and not before serve() leaves it intact for the delegate when our
        // reader cannot parse the archive.
        const std::unique_ptr<EntryWriter> out = std::move(writer);
        auto reader = open_named(lease, entry, password);
        if (!reader) return std::unexpected(std::move(reader.error()));
        std::uint8_t buf[8192];
        for (;;) {
          auto n = (*reader)->read(buf);
          if (!n) {
            // An interrupted read delivered no bytes, so repeating it neither loses nor doubles
            // data.
            if (n.error().interrupted()) continue;
            return std::unexpected(unpack_failed(n.error().text));
          }
          if (*n == 0) break;
          if (auto st = out->write_all(std::span(buf, *n)); !st) {
            // The path is left empty because a caller's writer has no file name to show.
            return std::unexpected(write_failed({}, st.error().text));
          }
        }
        // Reached after the last byte of the entry. Buffered output may fail this late, so success
        // is not reported before the flush has gone through.
        if (auto st = out->flush(); !st) {
          return std::unexpected(
              archive_error<Message::OutputFinishFailed>(st.error().text));
        }
        return {};
      },
      [&](const ArchiveBackend& other) {
        return other.extract_entry_to_writer(archive, entry, std::move(writer), password);
      });
}

Status UnzipBackend::extract_entry_to_file(const std::string& archive, const std::string& entry,
                                           const std::string& target, const Password& password) const {
  return serve(
      ZipLease::open(archive), fallback_.get(),
      [&](ZipLease& lease) -> Status {
        auto reader = open_named(lease, entry, password);
        if (!reader) return std::unexpected(std::move(reader.error()));
        // Created after the entry has been found and opened, so an unknown name or a wrong
        // password leaves no staged file behind.
        auto staged = StagedFile::create(target);
        if (!staged) {
          return std::unexpected(
              archive_error<Message::FileCreateFailed>(staged.error().text));
        }
        std::uint8_t buf[8192];
        for (;;) {
          auto n = (*reader)->read(buf);
          if (!n) {
            if (n.error().interrupted()) continue;
            // Drops the partial output explicitly on each failure inside the loop, so that a
            // half-written entry never reaches persist().
            std::move(*staged).discard();
            return std::unexpected(unpack_failed(n.error().text));
          }
          if (*n == 0) break;
          if (auto st = staged->write_all(std::span(buf, *n)); !st) {
            std::move(*staged).discard();
            return std::unexpected(write_failed(target, st.error().text));
          }
        }
        // The sole path to the target name, taken once the entry was read and written to its end.
        // The call consumes the staged file, and its status is the operation's result.
        return std::move(*staged).persist();
      },
      [&](const ArchiveBackend& other) { return other.extract_entry_to_file(archive, entry, target, password); });
}

}  // namespace boxhaven
