// Extraction of an opened ZIP archive below an output folder.

#include <cerrno>
#include <filesystem>
#include <optional>

#include "backend/unzip/zip_engine.hpp"
#include "boxhaven-archive/extraction.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/paths.hpp"
#include "base/os_error.hpp"

namespace boxhaven {

namespace fs = std::filesystem;

namespace {

// One entry chosen for extraction. The list is built in full before writing starts, so the sum of
// the sizes is known for the first progress report. index is the entry's position in the archive,
// not in this list, because open_entry looks it up there.
struct Selected {
  std::string name;
  std::optional<std::string> clashed;
  std::size_t index = 0;
  bool is_dir = false;
  std::uint64_t size = 0;
};

OperationReport canceled_report() {
  OperationReport report;
  report.status = "canceled";
  return report;
}

std::string os_text(const std::error_code& ec) { return quillmere::os_error_text(ec.value()); }

void warn(std::vector<OperationWarning>& warnings, WarningKind kind, const std::string& subject,
          std::optional<std::string> detail = std::nullopt) {
  warnings.push_back(OperationWarning{subject, std::move(detail), static_cast<std::uint8_t>(kind)});
}

}  // namespace

// Works in two passes: the first picks the entries and sums their sizes, the second writes them.
// Trouble with a single entry becomes a warning and the loop goes on; an output folder that cannot
// be created, an unreadable entry header and a password problem end the run with an error. Files
// already persisted stay in place after an error or a cancel.
Result<OperationReport> extract_zip(ZipHandle handle, const ExtractRequest& request,
                                    const ProgressCallback& progress, CancelFlag cancel) {
  const CancelFlag flag = std::move(cancel);
  ZipHandle archive = std::move(handle);
  std::error_code ec;
  fs::create_directories(request.output_dir, ec);
  if (ec) {
    return std::unexpected(
        archive_error<Message::FolderCreateFailed>(os_text(ec)));
  }

  std::vector<Selected> selected;
  std::uint64_t total = 0;
  std::vector<ShownName> names = shown_entry_names(archive.archive);
  std::vector<std::string_view> listed;
  listed.reserve(names.size());
  for (const ShownName& n : names) listed.push_back(n.name);
  // The result owns its strings. The views in listed point into names, whose strings are moved out
  // in the loop below, so listed must not be read after this call.
  const std::vector<std::string> wanted = requested_as_listed(request.entries, listed);
  for (std::size_t i = 0; i < archive.archive.size(); ++i) {
    auto info = archive.archive.entry(i);
    if (!info) return std::unexpected(archive_error<Message::ZipHeaderUnreadable>());
    const zipio::ZipEntryInfo& e = **info;
    if (!entry_selected(names[i].name, wanted)) continue;
    const bool dir = e.is_dir();
    // Only file bytes count, as done grows only with them: files of 300 and 700 bytes plus a
    // folder give a total of 1000.
    if (!dir) total += e.uncompressed_size;
    selected.push_back(Selected{std::move(names[i].name), std::move(names[i].clashed), i, dir, e.uncompressed_size});
  }

  zipio::ZipArchive& zip = archive.archive;
  std::uint64_t done = 0;
  std::vector<OperationWarning> warnings;
  std::optional<fs::path> last_parent;
  std::vector<std::uint8_t> buf(65536);
  ExtractTargets targets(request.output_dir, request.keep_paths, false);

  for (const Selected& entry : selected) {
    if (is_canceled(flag)) return canceled_report();
    // Written under its own shown name, so neither page is lost; the user is
    // told the name is not the stored one.
    if (entry.clashed) warn(warnings, WarningKind::NameClash, entry.name, *entry.clashed);
    // An override is looked up by the shown name and replaces the request's general policy for
    // this entry only.
    ConflictPolicy policy = request.on_conflict;
    if (auto it = request.conflict_overrides.find(entry.name); it != request.conflict_overrides.end()) {
      policy = it->second;
    }
    // Shown names have '/' between folders; a backslash left is the name's own.
    auto placed = targets.place(entry.name, entry.is_dir, policy);
    if (!placed) {
      warn(warnings, WarningKind::UnsafePath, entry.name);
      continue;
    }
    if (placed->skip) continue;
    fs::path target = std::move(placed->path);

    if (entry.is_dir) {
      // A folder that exists already is no error here, so a folder made earlier for a file inside
      // it passes without a warning.
      fs::create_directories(target, ec);
      if (ec) warn(warnings, WarningKind::CreateDir, entry.name, os_text(ec));
      continue;
    }
    if (placed->clash) warnings.push_back(std::move(*placed->clash));

    progress(ProgressInfo::make(entry.name, done, total));

    auto reader = zip.open_entry(entry.index, request.password);
    if (!reader) {
      // A missing or wrong password ends the run, since the same password is used for each entry;
      // other opening errors cost only this entry.
      ArchiveError error = archive_error_from_zip(reader.error(), request.password.has_value());
      if (error.code == codes::WRONG_PASSWORD || error.code == codes::PASSWORD_REQUIRED) {
        return std::unexpected(std::move(error));
      }
      warn(warnings, WarningKind::Read, entry.name, error.message);
      continue;
    }

    // Entries in the same folder that follow each other share one call: a/1, a/2, b/3 create two
    // parents. last_parent is set only after success, so the next entry tries a failed folder
    // again.
    if (fs::path parent = target.parent_path(); !parent.empty() && parent != last_parent) {
      fs::create_directories(parent, ec);
      if (ec) {
        warn(warnings, WarningKind::CreateDir, entry.name, os_text(ec));
        continue;
      }
      last_parent = parent;
    }

    // The data goes to a staged file, and the target gets it only through persist. Each way out
    // after this point has to persist or discard it.
    auto staged = StagedFile::create(target);
    if (!staged) {
      warn(warnings, WarningKind::CreateFile, entry.name, staged.error().text);
      continue;
    }

    std::optional<IoError> failure;
    std::uint64_t written = 0;
    bool canceled = false;
    {
      // The writer works on the staged file's descriptor, so its scope closes before the file is
      // persisted or discarded.
      CancellableWriter out(staged->fd(), nullptr);
      for (;;) {
        if (is_canceled(flag)) {
          canceled = true;
          break;
        }
        auto n = (*reader)->read(buf);
        if (!n) {
          failure = n.error();
          break;
        }
        if (*n == 0) break;
        // written is raised although the surplus is not stored, so that the equality test further
        // down fails. With 100 bytes listed and 90 written, a read of 20 gives 110: the file is
        // discarded and the warning says "110 / 100".
        if (written + *n > entry.size) {
          // More data than the directory lists: stop before it reaches the disk.
          written += *n;
          break;
        }
        if (auto st = out.write_all(std::span(buf).first(*n)); !st) {
          failure = st.error();
          break;
        }
        written += *n;
        done += *n;
        progress(ProgressInfo::make(entry.name, done, total));
      }
      reader->reset();
      if (!canceled) {
        // The flush may be the first to report a failed write, so it has to come before the
        // decision to persist. An earlier failure is kept, being the cause; after a cancel the
        // data is dropped anyway.
        if (auto st = out.flush(); !st && !failure) failure = st.error();
      }
    }
    if (canceled) {
      std::move(*staged).discard();
      return canceled_report();
    }

    if (failure) {
      std::move(*staged).discard();
      warn(warnings, WarningKind::Write, entry.name, failure->text);
    } else if (written == entry.size) {
      // Only the exact listed size is committed. An empty entry qualifies too: the first read
      // gives 0, and 0 equals 0.
      if (auto st = std::move(*staged).persist(); !st) {
        warn(warnings, WarningKind::Commit, entry.name, st.error().message);
      }
    } else {
      std::move(*staged).discard();
      warn(warnings, WarningKind::SizeMismatch, entry.name,
           std::to_string(written) + " / " + std::to_string(entry.size));
    }
  }

  // Skipped and failed entries can leave done below total, so the last report gives total for
  // both.
  progress(ProgressInfo{std::nullopt, total, total, 100});
  return OperationReport::from_warnings(std::move(warnings));
}

}  // namespace boxhaven
