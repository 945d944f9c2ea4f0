/*
 * Lists, tests, reads and extracts EGG/ALZ archives by parsing the archive into entries and
 * passing an entry's blocks to decode_entry_data, with a writer that suits the destination.
 * Listing and single-entry access first try the entry list kept for a held archive, matched by
 * file stamp, and fall back to reading the whole file. Testing and full extraction read the whole
 * file at once. Output files are staged and are persisted only after decoding, flushing and the
 * size comparison have succeeded. Creating archives is refused.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "archive_file.hpp"
#include "base/os_error.hpp"
#include "boxhaven-archive/extraction.hpp"
#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/paths.hpp"
#include "boxhaven-archive/unegg.hpp"
#include "codec.hpp"
#include "output.hpp"
#include "reader.hpp"

namespace boxhaven {

namespace fs = std::filesystem;
using unegg::ByteView;
using unegg::EggEntry;

namespace {

constexpr std::array<std::string_view, 2> EXTENSIONS = {"egg", "alz"};

// The whole file in memory: a mapping would turn a file truncated under us
// into SIGBUS, and cannot map an empty file at all. Capped, since the reader
// needs it whole: a huge or endless file is refused from its size.
Result<Bytes> read_archive_bytes(const std::string& path) { return read_archive_file(path, unegg::MAX_ARCHIVE_SIZE); }

struct Parsed {
  Bytes bytes;
  std::vector<EggEntry> entries;
};

Result<Parsed> open_archive(const std::string& path) {
  auto bytes = read_archive_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Block offsets in the entries count from the start of these bytes, so both travel together in
  // one value.
  Parsed parsed{std::move(*bytes), {}};
  auto entries = unegg::parse_egg_alz(parsed.bytes);
  if (!entries) return std::unexpected(std::move(entries.error()));
  parsed.entries = std::move(*entries);
  return parsed;
}

// A held book keeps the entry list, not the archive's bytes: a read then
// fetches only the bytes of its entry's blocks.
using KeptEntries = StampedValue<const std::vector<EggEntry>>;

// The bytes under one entry's blocks and the entry moved over them.
struct EntryWindow {
  Bytes bytes;
  EggEntry entry;
};

// Absent when anything is off (the file changed, the blocks reach past its
// end): the caller then reads the whole file and meets the same answer there.
std::optional<EntryWindow> read_window(const std::string& path, const FileStamp& stamp, const EggEntry& entry) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t lo = MAX;
  std::uint64_t hi = 0;
  // Finds the one span that covers the entry's blocks, gaps included. Blocks of 50 bytes at 100
  // and 20 bytes at 300 give lo 100 and hi 320, a window of 220 bytes.
  for (const unegg::DataBlock& b : entry.blocks) {
    // An LZMA block's own 9-byte header is skipped by the decoder.
    const std::uint64_t least = b.method == unegg::EggMethod::Lzma ? 9 : 0;
    // Compares by subtraction, since offset plus length could wrap around and pass as a small end.
    if (b.offset > MAX - std::max(b.packed, least)) return std::nullopt;
    lo = std::min(lo, b.offset);
    hi = std::max(hi, b.offset + std::max(b.packed, least));
  }
  EntryWindow w{{}, entry};
  // Without blocks lo is still MAX and hi 0, so hi - lo below would mean nothing. Such an entry
  // needs no bytes.
  if (entry.blocks.empty()) return w;
  // Checked before the resize, which keeps the buffer no larger than the file.
  if (hi > stamp.size) return std::nullopt;
  auto file = open_archive_file(path);
  // The stamp comes from the opened descriptor, not the path, so a file swapped in since the
  // caller took its stamp is noticed before its bytes are read with old offsets.
  if (!file || stamp_fd(file->fd.get()) != stamp) return std::nullopt;
  w.bytes.resize(static_cast<std::size_t>(hi - lo));
  std::size_t got = 0;
  // pread may deliver less than asked or be interrupted by a signal, so it repeats until the
  // window is full. A result of 0 means the file ended early.
  while (got < w.bytes.size()) {
    const ssize_t n = ::pread(file->fd.get(), w.bytes.data() + got, w.bytes.size() - got, static_cast<off_t>(lo + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  // Makes the offsets relative to the window in the copied entry, leaving the kept list as it was.
  // With lo 100, blocks at 100 and 300 move to 0 and 200.
  for (unegg::DataBlock& b : w.entry.blocks) b.offset -= lo;
  return w;
}

// The book's kept entry list of the archive and the file's stamp; null
// when no book holds it (or it cannot be looked at).
std::pair<std::shared_ptr<KeptEntries>, FileStamp> kept_entries(const std::string& archive) {
  auto held = find_held_archive(archive);
  const std::optional<FileStamp> stamp = held ? stamp_file(archive) : std::nullopt;
  // The empty stamp is a filler: callers look at it only when the pointer is set.
  if (!stamp) return {nullptr, {}};
  return {held->state<KeptEntries>("unegg"), *stamp};
}

// Runs `use(bytes, entry)` over the named entry: through the kept entry list
// while a book holds the archive, else over the whole file as parsed now.
template <class Use>
auto with_entry(const std::string& archive, const std::string& name, Use&& use)
    -> decltype(use(ByteView{}, std::declval<const EggEntry&>())) {
  const auto [kept, stamp] = kept_entries(archive);
  if (kept) {
    if (auto entries = kept->get(stamp)) {
      auto found = unegg::find_egg_entry(*entries, name);
      // The list belongs to the file as it is now, so a name missing from it is a final answer and
      // the archive is not parsed again.
      if (!found) return std::unexpected(std::move(found.error()));
      // A window that could not be read falls through to the full parse below, which also replaces
      // the kept list.
      if (auto window = read_window(archive, stamp, **found)) return use(window->bytes, window->entry);
    }
  }
  auto parsed = open_archive(archive);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The entries are copied, not moved, because the lookup and decoding below still use them. They
  // go under the stamp taken before the read, so a list is not filed as belonging to a state of
  // the file seen only afterwards.
  if (kept) kept->put(stamp, std::make_shared<const std::vector<EggEntry>>(parsed->entries));
  auto found = unegg::find_egg_entry(parsed->entries, name);
  if (!found) return std::unexpected(std::move(found.error()));
  return use(parsed->bytes, **found);
}

// Appends decoded bytes to a vector the caller owns, which must outlive the writer. It enforces no
// size limit itself; the decoder checks the limit before each write.
class VectorWriter final : public EntryWriter {
 public:
  explicit VectorWriter(Bytes& out) : out_(out) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoStatus flush() override { return {}; }

 private:
  Bytes& out_;
};

// Lets an entry run through the whole decoder, with its size and CRC checks, without keeping the
// output.
class DiscardWriter final : public EntryWriter {
 public:
  IoStatus write_all(std::span<const std::uint8_t>) override { return {}; }
  IoStatus flush() override { return {}; }
};

// Pads to eight uppercase digits: 0x1A2B becomes 00001A2B.
std::string crc_text(std::uint32_t crc) { return fmt::format("{:08X}", crc); }

ArchiveError flush_failed(const IoError& e) { return archive_error<Message::WriteFailed>(e.text); }

// Cancellation is a successful result with its own status, not an error. The report carries no
// warnings, even if some were gathered before.
OperationReport canceled_report() {
  OperationReport report;
  report.status = "canceled";
  return report;
}

}  // namespace

std::span<const std::string_view> UneggBackend::extensions() const { return EXTENSIONS; }

Result<std::string> UneggBackend::version() const {
  return std::string("UnEGG (built-in EGG/ALZ reader, store and deflate) 0.1.0");
}

Result<std::vector<ArchiveEntry>> UneggBackend::list(const std::string& archive,
                                                     const Password&) const {
  const auto [kept, stamp] = kept_entries(archive);
  std::shared_ptr<const std::vector<EggEntry>> entries = kept ? kept->get(stamp) : nullptr;
  if (!entries) {
    auto parsed = open_archive(archive);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Moving is enough here, since the archive's bytes and the rest of the parse are not needed
    // after this.
    entries = std::make_shared<const std::vector<EggEntry>>(std::move(parsed->entries));
    if (kept) kept->put(stamp, entries);
  }
  std::vector<ArchiveEntry> out;
  out.reserve(entries->size());
  for (const EggEntry& e : *entries) {
    ArchiveEntry a;
    a.name = e.name;
    a.modified = e.modified;
    if (e.crc) a.crc = crc_text(*e.crc);
    a.size = e.size;
    a.packed_size = e.packed_size;
    a.is_dir = e.is_dir;
    out.push_back(std::move(a));
  }
  return out;
}

Result<OperationReport> UneggBackend::create(const CreateRequest&, const ProgressCallback&,
                                             CancelFlag cancel) const {
  cancel.reset();
  return std::unexpected(archive_error<Message::EggCreateUnsupported>());
}

// Stops at the first entry that fails and answers its error. Folders are skipped, and the limit of
// 0 lets entries of any size through.
Status UneggBackend::test(const std::string& archive, const Password& password) const {
  auto parsed = open_archive(archive);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  DiscardWriter sink;
  for (const EggEntry& e : parsed->entries) {
    if (e.is_dir) continue;
    auto decoded = unegg::decode_entry_data(parsed->bytes, e, password, 0, sink);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
  }
  return {};
}

// Success is an empty list, as no results are gathered per entry; a failure comes back as the
// error of the whole call.
Result<std::vector<TestItem>> UneggBackend::test_report(const std::string& archive,
                                                        const Password& password,
                                                        const ProgressCallback&,
                                                        CancelFlag cancel) const {
  cancel.reset();
  auto tested = test(archive, password);
  if (!tested) return std::unexpected(std::move(tested.error()));
  return std::vector<TestItem>{};
}

Result<Bytes> UneggBackend::read_entry(const std::string& archive, const std::string& entry,
                                       const Password& password) const {
  return with_entry(archive, entry, [&](ByteView bytes, const EggEntry& found) -> Result<Bytes> {
    Bytes out;
    // The listed size comes from the archive, so it is only a hint: the reservation is capped, and
    // a larger entry grows the vector as real data arrives.
    out.reserve(static_cast<std::size_t>(std::min(found.size, READ_ENTRY_RESERVE)));
    VectorWriter writer(out);
    auto decoded = unegg::decode_entry_data(bytes, found, password, READ_ENTRY_LIMIT, writer);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return out;
  });
}

Status UneggBackend::extract_entry_to_file(const std::string& archive, const std::string& entry,
                                           const std::string& target,
                                           const Password& password) const {
  return with_entry(archive, entry, [&](ByteView bytes, const EggEntry& found) -> Status {
    auto staged = StagedFile::create(target);
    if (!staged) return std::unexpected(archive_error<Message::FileCreateFailed>(staged.error().text));

    // No cancel flag is passed, as this call has none to offer.
    unegg::FdBufferedWriter writer(staged->fd(), nullptr);
    auto decoded = unegg::decode_entry_data(bytes, found, password, 0, writer);
    if (!decoded) {
      std::move(*staged).discard();
      return std::unexpected(std::move(decoded.error()));
    }
    // A write failure may show up only when the writer is flushed, so this has to succeed before
    // the file can be persisted.
    if (auto flushed = writer.flush(); !flushed) {
      std::move(*staged).discard();
      return std::unexpected(flush_failed(flushed.error()));
    }
    // The blocks can each pass their own checks and still not add up to the listed size. With 100
    // bytes listed and 90 decoded, the staged file is discarded and the target is not put in
    // place.
    if (*decoded != found.size) {
      std::move(*staged).discard();
      return std::unexpected(archive_error<Message::ListedSizeMismatch>(found.size, *decoded));
    }
    return std::move(*staged).persist();
  });
}

// Bytes reach the writer while decoding goes on, so after an error it may already have received
// part of the entry. The flush is part of success.
Status UneggBackend::extract_entry_to_writer(const std::string& archive, const std::string& entry,
                                             std::unique_ptr<EntryWriter> writer,
                                             const Password& password) const {
  return with_entry(archive, entry, [&](ByteView bytes, const EggEntry& found) -> Status {
    auto decoded = unegg::decode_entry_data(bytes, found, password, 0, *writer);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (auto flushed = writer->flush(); !flushed) return std::unexpected(flush_failed(flushed.error()));
    return {};
  });
}

Result<std::vector<std::string>> UneggBackend::find_conflicts(
    const std::string& archive, const std::string& output_dir, bool keep_paths,
    const std::vector<std::string>& selected, const Password&) const {
  // Listing ignores the password, so none is passed on.
  auto entries = list(archive, std::nullopt);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return collect_conflicts(*entries, output_dir, keep_paths, selected);
}

Result<OperationReport> UneggBackend::extract(const ExtractRequest& request,
                                              const ProgressCallback& progress,
                                              CancelFlag cancel) const {
  auto parsed = open_archive(request.archive);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  {
    std::error_code ec;
    fs::create_directories(request.output_dir, ec);
    if (ec) {
      return std::unexpected(
          archive_error<Message::FolderCreateFailed>(quillmere::os_error_text(ec.value())));
    }
  }

  std::vector<std::string> wanted = request.entries;
  // Selections may use either separator: "dir\a.txt" is looked up as "dir/a.txt". Entry names are
  // compared as they were parsed.
  for (std::string& s : wanted) std::replace(s.begin(), s.end(), '\\', '/');
  // Points into parsed->entries, which must not be changed or moved while the loop below runs.
  std::vector<const EggEntry*> selected;
  std::uint64_t total = 0;
  for (const EggEntry& e : parsed->entries) {
    if (!entry_selected(e.name, wanted)) continue;
    selected.push_back(&e);
    // Only files count towards the total, by their listed sizes; folders add no progress.
    if (!e.is_dir) total += e.size;
  }

  const auto report_progress = [&](std::optional<std::string> name, std::uint64_t done) {
    if (progress) progress(ProgressInfo::make(std::move(name), done, total));
  };

  std::uint64_t done = 0;
  std::vector<OperationWarning> warnings;
  ExtractTargets targets(request.output_dir, request.keep_paths, true);
  for (const EggEntry* e : selected) {
    // Checked between entries here and, through the writer's flag, during one. Files already
    // persisted stay in place.
    if (is_canceled(cancel)) return canceled_report();

    // A choice made for one entry wins over the policy of the whole request. The key is the
    // entry's name in the archive, not its target path.
    auto override_it = request.conflict_overrides.find(e->name);
    const ConflictPolicy policy =
        override_it != request.conflict_overrides.end() ? override_it->second : request.on_conflict;
    auto placed = targets.place(e->name, e->is_dir, policy);
    if (!placed) return std::unexpected(std::move(placed.error()));
    // Nothing is added to done for a skipped entry; the final progress call makes up the
    // difference.
    if (placed->skip) continue;
    fs::path target = std::move(placed->path);

    if (e->is_dir) {
      std::error_code ec;
      fs::create_directories(target, ec);
      // A folder that cannot be created costs a warning, and the remaining entries are still
      // tried.
      if (ec) warnings.push_back({e->name, quillmere::os_error_text(ec.value()), 2});
      continue;
    }
    if (placed->clash) warnings.push_back(std::move(*placed->clash));

    // Sent before the entry is decoded, so done covers only the entries before it.
    report_progress(e->name, done);
    if (target.has_parent_path()) {
      std::error_code ec;
      // The error code keeps a failure from throwing. It is not reported here; creating the staged
      // file is the next step that can fail with a message.
      fs::create_directories(target.parent_path(), ec);
    }

    auto staged = StagedFile::create(target);
    if (!staged) {
      return std::unexpected(archive_error<Message::FileCreateFailedAt>(target.string(), staged.error().text));
    }

    // The lambda ends the writer's life before the staged file is persisted or discarded, and
    // folds decoding and flushing into one result.
    Result<std::uint64_t> decoded = [&]() -> Result<std::uint64_t> {
      unegg::FdBufferedWriter writer(staged->fd(), cancel);
      auto written = unegg::decode_entry_data(parsed->bytes, *e, request.password, 0, writer);
      if (!written) return written;
      if (auto flushed = writer.flush(); !flushed) return std::unexpected(flush_failed(flushed.error()));
      return written;
    }();

    if (!decoded) {
      std::move(*staged).discard();
      // Must come before the error code is looked at: a cancellation during a write arrives here
      // as a failed decode and would otherwise be reported as an error.
      if (is_canceled(cancel)) return canceled_report();
      const std::string& code = decoded.error().code;
      // Damaged or unsupported data costs only this entry. Other errors end the whole extraction.
      if (code == codes::CORRUPT || code == codes::UNSUPPORTED) {
        warnings.push_back({e->name, std::nullopt, 6});
        continue;
      }
      return std::unexpected(std::move(decoded.error()));
    }

    if (*decoded == e->size) {
      if (auto persisted = std::move(*staged).persist(); !persisted) {
        return std::unexpected(std::move(persisted.error()));
      }
      done += *decoded;
    } else {
      std::move(*staged).discard();
      // The warning shows decoded size, then listed size, such as "90 / 100". Progress still
      // advances by the listed size, to stay in step with the total.
      warnings.push_back({e->name, fmt::format("{} / {}", *decoded, e->size), 1});
      done += e->size;
    }
  }

  // Skipped and failed entries may have left done short of the total, so the end is reported as
  // complete outright.
  if (progress) progress(ProgressInfo{std::nullopt, total, total, 100});
  return OperationReport::from_warnings(std::move(warnings));
}

}  // namespace boxhaven
