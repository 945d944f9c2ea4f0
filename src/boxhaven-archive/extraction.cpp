/*
 * Decides where each entry of an extraction run lands, and writes bytes through a buffer that can
 * be cancelled. ExtractTargets::place turns an entry name into a path below the output folder,
 * then settles collisions with earlier entries through taken_ and with files on disk through the
 * policy. It creates nothing itself, so one object must serve the whole run. CancellableWriter
 * gathers small writes and sends large ones straight to the descriptor; a caller who needs the
 * last write error must call flush before destroying it.
 */
#include "boxhaven-archive/extraction.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/paths.hpp"
#include "path_names.hpp"
#include "utf8.hpp"

namespace boxhaven {

namespace fs = std::filesystem;

namespace {

// The first "<stem> (n).<ext>" for n from `from` (2 and up) to `last` that
// `free` accepts, `from` left past it; the path itself when none does.
template <class Free>
fs::path numbered_free_path(const fs::path& path, const Free& free, int& from, int last = 9999) {
  const fs::path folder = path.parent_path();
  std::string stem = path.stem().string();
  // A stem that is not valid UTF-8 is replaced whole, while a bad extension is dropped below, so
  // the numbered file name is valid UTF-8 even when the original was not.
  if (stem.empty() || !utf8::valid(stem)) stem = message_row(Message::DefaultStem).text;
  std::string ext = path.has_extension() ? path.extension().string().substr(1) : std::string();
  const bool has_ext = !ext.empty() && utf8::valid(ext);
  // A fresh counter from next_number_ is 0 and still starts at 2. With "a (2).txt" taken and "a
  // (3).txt" free, the result is 3 and `from` becomes 4.
  for (int n = std::max(from, 2); n <= last; ++n) {
    std::string name = stem + " (" + std::to_string(n) + ")";
    if (has_ext) name += "." + ext;
    fs::path candidate = folder.empty() ? fs::path(name) : folder / name;
    if (free(candidate)) {
      from = n + 1;
      return candidate;
    }
  }
  return path;
}

}  // namespace

fs::path unique_output_path(const fs::path& path) {
  if (!exists_no_follow(path)) return path;
  int from = 2;
  return numbered_free_path(path, [](const fs::path& p) { return !exists_no_follow(p); }, from);
}

ExtractTargets::ExtractTargets(std::string output_dir, bool keep_paths, bool backslash_separates)
    : output_dir_(std::move(output_dir)), keep_paths_(keep_paths), backslash_separates_(backslash_separates) {}

Result<ExtractTargets::Placed> ExtractTargets::place(std::string_view name, bool is_dir, ConflictPolicy policy) {
  std::string_view relative = name;
  if (!keep_paths_) {
    // Trailing separators go first, or "a/b/" would be cut after its last slash and leave nothing;
    // this way it gives "b".
    const std::string_view separators = backslash_separates_ ? "/\\" : "/";
    while (!relative.empty() && separators.find(relative.back()) != std::string_view::npos) relative.remove_suffix(1);
    const auto cut = relative.find_last_of(separators);
    if (cut != std::string_view::npos) relative = relative.substr(cut + 1);
  }
  auto safe = sanitize_entry_path(relative, backslash_separates_);
  if (!safe) return std::unexpected(std::move(safe.error()));
  auto resolved = resolve_under_root(output_dir_, *safe);
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  Placed placed{std::move(*resolved), std::nullopt, false};
  // A name handed out earlier may not be on disk yet, so taken_ is asked as well.
  const auto free_here = [&](const fs::path& p) { return !exists_no_follow(p) && !taken_.contains(p.string()); };
  if (is_dir) {
    // Folders may share a path, so they return before the clash and policy checks; try_emplace
    // leaves an earlier taker as it was.
    taken_.try_emplace(placed.path.string(), Taker{std::string(name), true});
    return placed;
  }
  if (const auto taker = taken_.find(placed.path.string());
      taker != taken_.end() && (taker->second.is_dir || taker->second.name != name)) {
    // Another entry of this run is there: never replaced, whatever the policy.
    // Numbers go on from the last one given for this path: many entries
    // that land on one name cost one look each, not one per earlier entry.
    // Past the 9999 a kept-beside copy may take: no entry of the run is lost.
    const fs::path free =
        numbered_free_path(placed.path, free_here, next_number_[placed.path.string()], std::numeric_limits<int>::max() - 1);
    // numbered_free_path returns its input when no number was free.
    if (free == placed.path) return std::unexpected(archive_error<Message::NameEmpty>(name));
    const fs::path shown = fs::path(*safe).parent_path() / free.filename();
    placed.clash =
        OperationWarning{shown.string(), std::string(name), static_cast<std::uint8_t>(WarningKind::NameClash)};
    placed.path = free;
  } else if (exists_no_follow(placed.path)) {
    if (policy == ConflictPolicy::Skip) {
      // A skipped file does not claim its path in taken_: if no entry claimed it before, a later
      // one of another name meets the policy too, not a clash.
      placed.skip = true;
      return placed;
    }
    if (policy == ConflictPolicy::Rename) {
      placed.path = numbered_free_path(placed.path, free_here, next_number_[placed.path.string()]);
    }
  }
  // The final path is recorded, numbered or not: after "a (2).txt" is given out, a different entry
  // really called that clashes and gets a number of its own.
  taken_.insert_or_assign(placed.path.string(), Taker{std::string(name), false});
  return placed;
}

CancellableWriter::CancellableWriter(UniqueFd file, CancelFlag cancel)
    : owned_(std::move(file)), fd_(owned_.get()), cancel_(std::move(cancel)) {
  buf_.reserve(BUFFER_SIZE);
}

CancellableWriter::CancellableWriter(int borrowed_fd, CancelFlag cancel)
    : fd_(borrowed_fd), cancel_(std::move(cancel)) {
  buf_.reserve(BUFFER_SIZE);
}

// owned_ is destroyed after this body runs, so an owned descriptor is still open for the last
// flush, which does not look at the cancel flag.
CancellableWriter::~CancellableWriter() { (void)flush_buffer(); }

IoStatus CancellableWriter::flush_buffer() {
  if (buf_.empty()) return {};
  auto st = write_all_fd(fd_, buf_);
  // Cleared on failure too, so the destructor does not send the same bytes a second time.
  buf_.clear();
  return st;
}

// May take fewer bytes than given, so callers go on from the returned count, as write_all does.
// With 8000 bytes buffered, 300 more would pass 8192: the buffer is flushed and the 300 start it
// anew. A block of 10000 skips the buffer.
std::expected<std::size_t, IoError> CancellableWriter::write(std::span<const std::uint8_t> bytes) {
  if (is_canceled(cancel_)) return std::unexpected(IoError::other(std::string(CANCELED_TEXT)));
  if (buf_.size() + bytes.size() <= BUFFER_SIZE) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  if (auto st = flush_buffer(); !st) return std::unexpected(st.error());
  if (bytes.size() >= BUFFER_SIZE) {
    for (;;) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
      if (is_canceled(cancel_)) return std::unexpected(IoError::other(std::string(CANCELED_TEXT)));
    }
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

std::expected<std::size_t, IoError> CancellableWriter::write_slices(
    std::span<const std::span<const std::uint8_t>> slices) {
  for (const auto& slice : slices) {
    if (!slice.empty()) return write(slice);
  }
  // Even with nothing to write, this reports a cancelled run.
  return write({});
}

IoStatus CancellableWriter::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().interrupted()) continue;
      return std::unexpected(n.error());
    }
    // Without this, a write that makes no progress would repeat the loop forever.
    if (*n == 0) return std::unexpected(IoError::other("failed to write whole buffer"));
    bytes = bytes.subspan(*n);
  }
  return {};
}

IoStatus CancellableWriter::write_text(std::string_view text) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

IoStatus CancellableWriter::flush() { return flush_buffer(); }

ArchiveError write_failed(std::string_view subject, std::string_view why) {
  if (subject.empty()) return archive_error<Message::WriteFailed>(why);
  return archive_error<Message::WriteFailed>(fmt::format("{}: {}", subject, why));
}

}  // namespace boxhaven
