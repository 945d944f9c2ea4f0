/*
 * Builds a new ZIP archive from the gathered inputs, writing entries in input order through a
 * single writer while compression may happen on other threads. create_zip_with prepares the
 * output, the plan and an optional worker pool, then passes each item to a Creation, which writes
 * it directly, merges a worker's result or runs the pipeline. Both parallel routes drop back to
 * the direct one when a source changed meanwhile. All routes share one byte count for progress.
 * The end has a fixed order: pool shut down, writer finished and destroyed, then the sink
 * finished, which puts the archive in place.
 */
#include "backend/unzip/create.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>

#include "backend/unzip/parallel_pool.hpp"
#include "backend/unzip/zip_engine.hpp"
#include "base/regular_file.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/volumes.hpp"

namespace boxhaven {

IoStatus ArchiveZipSink::seek_to(std::uint64_t offset) {
  auto moved = sink_.seek(SeekFrom::start(offset));
  if (!moved) return std::unexpected(std::move(moved.error()));
  return {};
}

std::string entry_name_of(const InputItem& item) { return item.name; }

// A cancel is a successful Result whose status says so, not an error; callers must check the
// status before treating the archive as made.
OperationReport canceled_report() {
  OperationReport report;
  report.status = std::string(codes::CANCELED);
  return report;
}

std::string writer_error_text(const zipio::ZipError& error) {
  return error.kind == zipio::ZipError::Kind::Io ? error.text : error.describe();
}

// Leaves the entry as it stands when it returns early, with its start already written. The
// creation loop therefore stops at any outcome but success and drops the output.
ItemResult write_file_entry(zipio::ZipWriter& writer, const std::string& name, const zipio::EntryOptions& options,
                            const std::filesystem::path& source, std::span<std::uint8_t> buffer,
                            const CancelFlag& cancel,
                            const std::function<void(std::uint64_t bytes, bool first)>& chunk) {
  if (auto started = writer.start_file(name, options); !started) {
    return archive_error_from_zip(started.error(), false);
  }
  // The walk looked at the input before; what is opened now may differ.
  auto opened = quillmere::open_regular_file(source);
  if (!opened) {
    return archive_error<Message::SourceOpenFailed>(IoError::from_errno(opened.error().code).text);
  }
  UniqueFd file = std::move(*opened);
  bool first = true;
  for (;;) {
    // Tested before each chunk, so even a very large file stops within one buffer's length.
    if (is_canceled(cancel)) return Canceled{};
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal arrived before any data was read; the same read is simply repeated.
      if (errno == EINTR) continue;
      return archive_error<Message::SourceReadFailed>(IoError::from_errno(errno).text);
    }
    // End of file. An empty source arrives here at once: its entry exists, but `chunk` was never
    // called for it.
    if (n == 0) return {};
    if (auto written = writer.write(buffer.first(static_cast<std::size_t>(n))); !written) {
      return archive_error<Message::ZipWriteFailed>(writer_error_text(written.error()));
    }
    // Called after the write, so the caller's count covers just bytes the writer accepted. `first`
    // lets it show the entry's name once instead of with every chunk.
    chunk(static_cast<std::uint64_t>(n), first);
    first = false;
  }
}

namespace {

enum class Route { Sequential, Pool, Pipeline };

// A worker's archive, read where it lies.
class ViewSource final : public zipio::Source {
 public:
  // Keeps a view, not a copy: the bytes have to outlive the source. merge() meets this, because
  // the worker's result stays alive in write_pooled until the merge has returned.
  explicit ViewSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= bytes_.size()) return 0;
    // Clamped to what is left: 64 bytes asked for at offset 80 of 100 yield 20. The minimum is
    // taken in 64 bits, before narrowing. The check above keeps the subtraction from wrapping.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The pipeline's threads never run beside live pool workers.
Route route_of(const CreatePlan& plan, std::size_t index, const InputItem& item, const EntryPool* pool) {
  // The binary search needs `pool_list` in ascending order, which input order provides. Pool
  // membership is decided first, so an item given to the workers is always collected from them.
  if (std::binary_search(plan.pool_list.begin(), plan.pool_list.end(), index)) return Route::Pool;
  // Both size bounds are inclusive. A file in that range still goes the sequential way while any
  // pool worker is active, so the route of the same file can differ between runs.
  if (plan.pipeline_enabled && item.size >= PIPELINE_MIN_SIZE && item.size <= PIPELINE_MAX_SIZE &&
      (!pool || pool->active_workers() == 0)) {
    return Route::Pipeline;
  }
  return Route::Sequential;
}

// State of one creation run: the writer, the copy buffer and the running byte count that each
// route advances. It keeps references to the request, callback, flag and settings, so all of them
// must outlive it.
class Creation {
 public:
  Creation(const CreateRequest& request, const ProgressCallback& progress, const CancelFlag& cancel,
           std::uint64_t total, ArchiveSink& sink, EntryPool* pool, const PipelineSettings& pipeline,
           std::uint64_t small_entry_limit)
      : request_(request), progress_(progress), cancel_(cancel), total_(total), small_entry_limit_(small_entry_limit),
        zip_sink_(sink), writer_(zip_sink_, small_entry_limit), buffer_(COPY_BUFFER_SIZE, 0), pool_(pool),
        pipeline_(pipeline) {}

  zipio::ZipWriter& writer() { return writer_; }

  // An empty name means more progress on the entry already announced.
  void report(std::optional<std::string> name) {
    if (progress_) progress_(ProgressInfo::make(std::move(name), done_, total_));
  }

  // `size` shapes the entry's options, such as whether it needs the large-file form; it does not
  // limit how much of the source is read.
  ItemResult write_sequential(const InputItem& item, const std::string& name, std::uint64_t size) {
    zipio::EntryOptions options =
        file_entry_options(item.modified, size, request_.level, request_.password, small_entry_limit_);
    options.mode = item.mode;
    return write_file_entry(writer_, name, options, *item.source, buffer_, cancel_, [&](std::uint64_t n, bool first) {
      done_ += n;
      report(first ? std::optional<std::string>(name) : std::nullopt);
    });
  }

  ItemResult write_item(const CreatePlan& plan, std::size_t index, const InputItem& item) {
    const std::string name = entry_name_of(item);
    // Folders bypass the routes: they have no data, add nothing to the byte count and send no
    // progress.
    if (item.is_dir) {
      zipio::EntryOptions folder = folder_entry_options(item.modified, request_.level);
      folder.mode = item.mode;
      if (auto added = writer_.add_folder(name, folder); !added) {
        return archive_error_from_zip(added.error(), false);
      }
      return {};
    }
    switch (route_of(plan, index, item, pool_)) {
      case Route::Pool:
        return write_pooled(index, item, name);
      case Route::Pipeline:
        return write_piped(plan, item, name);
      case Route::Sequential:
        break;
    }
    return write_sequential(item, name, item.size);
  }

 private:
  // The larger of the file's length now and its gathered size.
  static std::uint64_t size_now(const InputItem& item) {
    // Example: gathered at 10 bytes and now 25 gives 25, shrunk to 4 gives 10. Taking the larger
    // keeps the large-file decision on the cautious side, and if the length cannot be read the
    // gathered size stands.
    std::error_code ec;
    const std::uintmax_t now = std::filesystem::file_size(*item.source, ec);
    return ec ? item.size : std::max<std::uint64_t>(now, item.size);
  }

  ItemResult write_piped(const CreatePlan& plan, const InputItem& item, const std::string& name) {
    // The pipeline advances `done_` by reference while it runs. Without this saved value, a file
    // that falls back would be counted twice.
    const std::uint64_t done_before = done_;
    // The entry's limit without ZIP64 is the writer's own.
    PipelineSettings settings = pipeline_;
    // Changes a copy, because `pipeline_` refers to the caller's settings, which serve the other
    // items too.
    settings.csize_limit = std::min(settings.csize_limit, small_entry_limit_ + 1);
    auto outcome = run_deflate_pipeline({.source = *item.source,
                                         .expected_size = item.size,
                                         .modified = item.modified,
                                         .mode = item.mode,
                                         .level = std::min<std::uint8_t>(request_.level, 9),
                                         .compressors = plan.workers,
                                         .entry_name = name,
                                         .total = total_},
                                        writer_, progress_, done_, cancel_, settings);
    if (!outcome) return std::move(outcome.error());
    if (std::holds_alternative<Canceled>(*outcome)) return Canceled{};
    if (std::holds_alternative<Fallback>(*outcome)) {
      // The file changed while it was read, or would not fit: written here,
      // whole, and counted once.
      done_ = done_before;
      return write_sequential(item, name, size_now(item));
    }
    return {};
  }

  ItemResult write_pooled(std::size_t index, const InputItem& item, const std::string& name) {
    // Two layers of outcome: the pool itself may report a cancel or an error, and inside a
    // delivered result the job may have failed, found its file changed, or compressed it.
    EntryPool::Taken taken = pool_->take_result(index);
    if (std::holds_alternative<Canceled>(taken)) return Canceled{};
    if (auto* error = std::get_if<ArchiveError>(&taken)) return std::move(*error);
    JobResult& result = std::get<JobResult>(taken);
    if (auto* failed = std::get_if<Failed>(&result)) return std::move(failed->error);
    // Needs no reset of `done_`, unlike the pipeline's fallback: a pooled item is counted after
    // its merge and not before.
    if (std::holds_alternative<Changed>(result)) {
      // The file grew while a worker read it: written here, whole.
      return write_sequential(item, name, size_now(item));
    }
    if (auto merged = merge(std::get<Compressed>(result).bytes.bytes(), name); !merged) {
      return archive_error_from_zip(merged.error(), false);
    }
    // Counted in one step, so progress for a pooled item jumps by its whole gathered size.
    done_ += item.size;
    report(name);
    return {};
  }

  // Copies the only entry of a worker's in-memory archive as it is stored.
  zipio::ZipResult<void> merge(std::span<const std::uint8_t> bytes, const std::string& name) {
    // Opens the worker's bytes as a ZIP archive of its own. Entry 0 is its only entry, and copying
    // it raw avoids compressing the data a second time.
    auto archive = zipio::ZipArchive::open(std::make_unique<ViewSource>(bytes));
    if (!archive) return std::unexpected(std::move(archive.error()));
    return writer_.raw_copy(*archive, 0, name);
  }

  const CreateRequest& request_;
  const ProgressCallback& progress_;
  const CancelFlag& cancel_;
  std::uint64_t total_;
  std::uint64_t small_entry_limit_;
  std::uint64_t done_ = 0;
  // Must stay declared before `writer_`: members are built in this order, and the writer is
  // constructed on this sink.
  ArchiveZipSink zip_sink_;
  zipio::ZipWriter writer_;
  std::vector<std::uint8_t> buffer_;
  EntryPool* pool_;
  const PipelineSettings& pipeline_;
};

// Shuts the pool down on every way out of the creation.
struct PoolGuard {
  std::optional<EntryPool> pool;
  ~PoolGuard() {
    // Also runs after the explicit shutdown in create_zip_with, so shutdown() has to tolerate a
    // second call.
    if (pool) pool->shutdown();
  }
};

}  // namespace

Result<OperationReport> create_zip(const CreateRequest& request, const ProgressCallback& progress,
                                   CancelFlag cancel) {
  return create_zip_with(request, progress, std::move(cancel), PoolSettings{});
}

Result<OperationReport> create_zip_with(const CreateRequest& request, const ProgressCallback& progress,
                                        CancelFlag cancel, const PoolSettings& settings) {
  const ArchiveError no_input = archive_error<Message::NothingToCreate>();
  if (request.inputs.empty()) return std::unexpected(no_input);
  InputSet set = gather_inputs(request.inputs);
  // Inputs may be named and still yield no items, so the check is repeated after gathering, before
  // any output is created.
  if (set.items.empty()) return std::unexpected(no_input);

  // Nothing reaches the target name before the very end: a plain archive is
  // a temporary file beside it, a split one temporary volumes.
  std::optional<ArchiveSink> sink;
  if (!request.split_size) {
    auto output = AtomicOutputFile::create(request.output);
    if (!output) return std::unexpected(std::move(output.error()));
    sink.emplace(ArchiveSink::plain(std::move(*output), COPY_BUFFER_SIZE));
  } else if (*request.split_size == 0) {
    // Refused before a volume writer exists, since volumes of zero bytes could hold nothing.
    return std::unexpected(archive_error<Message::ZeroSplit>());
  } else {
    sink.emplace(ArchiveSink::volumes(VolumeWriter(request.output, *request.split_size), COPY_BUFFER_SIZE));
  }

  std::uint64_t total = 0;
  // Sizes as gathered. A file that grows later can push the running count past this total.
  for (const InputItem& item : set.items) total += item.size;
  // A worker count in the settings replaces the one plan_strategy would work out.
  const CreatePlan plan =
      settings.workers ? plan_for_workers(*settings.workers, set.items, request.level, request.password, total)
                       : plan_strategy(set.items, request.level, request.password, total);
  // Declared after the inputs, the plan and the sink, so it is destroyed before them: on an early
  // return the pool is shut down while the items it was started with still exist.
  PoolGuard guard;
  if (!plan.pool_list.empty()) {
    auto started = EntryPool::start(set.items, plan, request.level, cancel, settings);
    if (!started) return std::unexpected(std::move(started.error()));
    guard.pool.emplace(std::move(*started));
  }

  {
    // The writer goes before the sink it writes to; dropping the sink
    // without finishing it deletes every temporary file of the run.
    Creation creation(request, progress, cancel, total, *sink, guard.pool ? &*guard.pool : nullptr,
                      settings.pipeline, settings.small_entry_limit);
    for (std::size_t i = 0; i < set.items.size(); ++i) {
      if (is_canceled(cancel)) return canceled_report();
      ItemResult result = creation.write_item(plan, i, set.items[i]);
      // A canceled item returns without finishing the sink, just like a cancel noticed between
      // items, so no archive appears under the target name.
      if (std::holds_alternative<Canceled>(result)) return canceled_report();
      if (auto* error = std::get_if<ArchiveError>(&result)) return std::unexpected(std::move(*error));
    }
    // Each pooled result has been taken by now, so the workers are stopped before the archive is
    // completed.
    if (guard.pool) guard.pool->shutdown();
    // A ZIP archive keeps its directory at the end; before this call succeeds, the output is not a
    // readable archive.
    if (auto finished = creation.writer().finish(); !finished) {
      return std::unexpected(archive_error_from_zip(finished.error(), false));
    }
  }
  // Runs once the block above has destroyed the writer that refers to the sink. Errors of the
  // final placing surface here, so success cannot be reported earlier.
  auto placed = std::move(*sink).finish();
  if (!placed) return std::unexpected(std::move(placed.error()));
  // Sent after the archive has its final name, so this closing report never precedes a failure.
  if (progress) progress(ProgressInfo{std::nullopt, total, total, 100});
  return OperationReport::from_warnings(std::move(set.warnings));
}

}  // namespace boxhaven
