// Editing a ZIP archive: kept entries are copied as they are stored, new
// files are deflated, and the rewritten archive replaces the old one by one
// rename once everything is written.

#include <optional>
#include <unordered_set>

#include "backend/unzip/create.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/paths.hpp"

namespace boxhaven {

namespace {

// A name d removes the entry d and everything below d; "photos/" removes
// nothing, since no decoded name ends in a slash.
bool deleted(const std::string& name, const std::vector<std::string>& deletes) {
  for (const std::string& d : deletes) {
    if (name == d) return true;
    if (name.size() > d.size() && name.starts_with(d) && name[d.size()] == '/') return true;
  }
  return false;
}

// New entries without a usable time of their own get the writer's stamp.
zipio::DosDateTime new_entry_time(const std::optional<FileTime>& modified) {
  if (modified) {
    if (auto dos = local_dos_datetime(*modified)) return {dos->first, dos->second};
  }
  return zipio::default_stamp();
}

}  // namespace

Result<OperationReport> edit_zip(ZipHandle handle, const EditRequest& request, const ProgressCallback& progress,
                                 CancelFlag cancel, std::uint64_t small_entry_limit) {
  auto output = AtomicOutputFile::create(request.archive);
  if (!output) return std::unexpected(std::move(output.error()));
  const CancelFlag flag = std::move(cancel);
  std::optional<ZipHandle> source(std::move(handle));

  const std::vector<ShownName> names = shown_entry_names(source->archive);
  std::vector<std::string_view> listed;
  listed.reserve(names.size());
  for (const ShownName& n : names) listed.push_back(n.name);
  const std::vector<std::string> deletes = requested_as_listed(request.deletes, listed);
  InputSet set = gather_inputs(request.inputs);
  std::unordered_set<std::string> new_names;
  std::uint64_t total = 0;
  for (const InputItem& item : set.items) {
    new_names.insert(entry_name_of(item));
    total += item.size;
  }

  // Dropped before the commit, the sink deletes the temporary file.
  ArchiveSink sink = ArchiveSink::plain(std::move(*output), EDIT_BUFFER_SIZE);
  {
    ArchiveZipSink zip_sink(sink);
    zipio::ZipWriter writer(zip_sink, small_entry_limit);
    zipio::ZipArchive& archive = source->archive;
    for (std::size_t i = 0; i < archive.size(); ++i) {
      if (is_canceled(flag)) return canceled_report();
      auto info = archive.entry(i);
      if (!info) return std::unexpected(archive_error_from_zip(info.error(), false));
      const std::string& name = names[i].name;
      // A replaced entry is written again after the kept ones.
      if (deleted(name, deletes) || new_names.contains(name)) continue;
      if (auto copied = writer.raw_copy(archive, i); !copied) {
        return std::unexpected(archive_error_from_zip(copied.error(), false));
      }
    }

    std::vector<std::uint8_t> buffer(EDIT_BUFFER_SIZE, 0);
    std::uint64_t done = 0;
    for (const InputItem& item : set.items) {
      if (is_canceled(flag)) return canceled_report();
      const std::string name = entry_name_of(item);
      const zipio::DosDateTime stamp = new_entry_time(item.modified);
      if (item.is_dir) {
        zipio::EntryOptions folder;
        folder.modified = stamp;
        folder.mode = item.mode;
        if (auto added = writer.add_folder(name, folder); !added) {
          return std::unexpected(archive_error_from_zip(added.error(), false));
        }
        continue;
      }
      zipio::EntryOptions options = file_entry_options(item.modified, item.size, DEFAULT_EDIT_LEVEL, request.password,
                                                              small_entry_limit);
      options.modified = stamp;
      options.mode = item.mode;
      ItemResult result = write_file_entry(writer, name, options, *item.source, buffer, flag,
                                           [&](std::uint64_t n, bool first) {
                                             done += n;
                                             if (progress) {
                                               progress(ProgressInfo::make(
                                                   first ? std::optional<std::string>(name) : std::nullopt, done,
                                                   total));
                                             }
                                           });
      if (std::holds_alternative<Canceled>(result)) return canceled_report();
      if (auto* error = std::get_if<ArchiveError>(&result)) return std::unexpected(std::move(*error));
    }
    if (auto finished = writer.finish(); !finished) {
      return std::unexpected(archive_error_from_zip(finished.error(), false));
    }
  }
  if (auto closed = sink.close_file(); !closed) {
    return std::unexpected(
        archive_error<Message::FinishFailed>(closed.error().text));
  }
  // The archive is not held open while it is replaced.
  source.reset();
  auto placed = std::move(sink).finish();
  if (!placed) return std::unexpected(std::move(placed.error()));
  if (progress) progress(ProgressInfo{std::nullopt, total, total, 100});
  return OperationReport::from_warnings(std::move(set.warnings));
}

}  // namespace boxhaven
