/*
 * Compresses one file on several threads into a single raw deflate entry. The calling thread reads
 * chunks and runs the CRC, the compressors take chunks in turn and compress each one on its own,
 * and one writer thread puts the results into the archive in sequence order. A count of chunks in
 * flight, raised by the reader and lowered by the writer, bounds the memory. The end travels by
 * closing: dropping the chunk sender ends the compressors, and their dropped result senders end
 * the writer. After the joins the calling thread completes the entry or abandons it.
 */
#include "backend/unzip/deflate_pipeline.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

#include "backend/unzip/create_buffers.hpp"
#include "backend/unzip/parallel_pool.hpp"
#include "base/regular_file.hpp"
#include "boxhaven-archive/messages.hpp"
#include "vlib/thread.hpp"

namespace boxhaven {

namespace {

constexpr std::size_t OUTPUT_SLACK = 65536;

struct Chunk {
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> data;
};

// Room for a chunk, or for its compressed form once the output has grown
// once by the rule below (deflate's worst case for a chunk fits).
constexpr std::size_t BUFFER_CAPACITY = CHUNK_SIZE + 2 * OUTPUT_SLACK;

// The buffers of one run, chunks and compressed chunks alike, passed from
// thread to thread and reused: a chunk holds one, two while it is being
// compressed. `made` counts the ones allocated.
struct RunBuffers {
  // At most `count` buffers of the standard capacity are kept, and one that has grown beyond it is
  // freed when given back.
  explicit RunBuffers(std::uint64_t count)
      : recycler(static_cast<std::size_t>(count) * BUFFER_CAPACITY, BUFFER_CAPACITY) {}
  std::vector<std::uint8_t> take() {
    std::vector<std::uint8_t> buffer = recycler.take(BUFFER_CAPACITY);
    // The recycler returns a vector without capacity when it has no spare, so only real
    // allocations are counted.
    if (buffer.capacity() < BUFFER_CAPACITY) {
      buffer.reserve(BUFFER_CAPACITY);
      made.fetch_add(1);
    }
    return buffer;
  }
  void give(std::vector<std::uint8_t> buffer) { recycler.give(std::move(buffer)); }
  BufferRecycler recycler;
  std::atomic<std::uint64_t> made{0};
};

struct CompressedChunk {
  std::uint64_t seq = 0;
  std::variant<std::vector<std::uint8_t>, ArchiveError> result;
};

using ChunkQueue = Channel<Chunk>;
using ResultQueue = Channel<CompressedChunk>;

// The single receiving end of the chunk queue, taken in turns.
struct SharedChunkReceiver {
  explicit SharedChunkReceiver(ChunkQueue::Receiver r) : receiver(std::move(r)) {}
  std::mutex mutex;
  ChunkQueue::Receiver receiver;
};

// `count` is the number of chunks that hold a slot, from just before they are sent until they are
// written, so results waiting for their turn count too. Slots are taken in sequence order, so the
// chunk the writer needs next already has one and a full limit cannot block it. The mutex guards
// `count` and `peak`.
struct InFlightLimit {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
  std::uint64_t limit = 0;
  std::uint64_t peak = 0;
};

struct WriterResult {
  std::uint64_t bytes_written = 0;
  std::uint64_t chunks_written = 0;
};

// What the writer left: nothing when it ended abnormally.
struct WriterOutcome {
  std::optional<std::variant<WriterResult, ArchiveError>> value;
};

ArchiveError engine_ended() { return archive_error<Message::WorkerEnded>(); }

ArchiveError writer_failure(const zipio::ZipError& error) {
  return archive_error<Message::ZipWriteFailed>(writer_error_text(error));
}

// The hook runs on the compressor threads for Compress and on the reading thread for the other
// steps. ReaderWaits is called with the in-flight mutex held, so a hook that waits there for the
// writer to free a slot would deadlock.
void call_hook(const PipelineSettings& settings, PipelineStep step, std::uint64_t seq) {
  if (settings.hook) settings.hook(step, seq);
}

// One chunk as a raw deflate stream ending in a sync flush, no final block.
std::variant<std::vector<std::uint8_t>, ArchiveError> compress_one(const std::vector<std::uint8_t>& input,
                                                                  std::uint8_t level, RunBuffers& buffers) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate without header or trailer, as ZIP stores it. A
  // new stream for each chunk means no chunk refers back to another, so they can be compressed in
  // any order and joined afterwards.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return output_write_error(IoError::other("deflate could not start"));
  }
  std::vector<std::uint8_t> out = buffers.take();
  // For a full chunk, this size doubled once is CHUNK_SIZE + 2 * OUTPUT_SLACK, which is
  // BUFFER_CAPACITY, so the first growth below needs no reallocation.
  out.resize(input.size() / 2 + OUTPUT_SLACK, 0);
  std::size_t length = 0;
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  int flush = Z_NO_FLUSH;
  for (;;) {
    // Gives each deflate call at least 65536 bytes of room.
    if (out.size() - length <= 65535) out.resize(std::max(out.size() * 2, length + OUTPUT_SLACK), 0);
    const std::size_t room = out.size() - length;
    z.next_out = out.data() + length;
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, flush);
    // Z_BUF_ERROR only says that this call could make no progress; the stream is still good.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string text = z.msg ? z.msg : "deflate failed";
      deflateEnd(&z);
      return output_write_error(IoError::other(std::move(text)));
    }
    const std::size_t produced = room - z.avail_out;
    length += produced;
    // The input is consumed first, then the flush begins. Output that fills all the room may have
    // more behind it, so the flush is complete only when some room is left over.
    if (flush == Z_SYNC_FLUSH) {
      if (produced < room) break;
    } else if (z.avail_in == 0) {
      flush = Z_SYNC_FLUSH;
    }
  }
  deflateEnd(&z);
  out.resize(length);
  return out;
}

void compress_chunks(ResultQueue::Sender results, std::shared_ptr<SharedChunkReceiver> chunks, std::uint8_t level,
                     const PipelineSettings& settings, RunBuffers& buffers) {
  for (;;) {
    std::optional<Chunk> chunk;
    {
      // The lock is held while waiting for a chunk but not while compressing it: idle compressors
      // queue here and the busy ones run in parallel.
      std::lock_guard lock(chunks->mutex);
      chunk = chunks->receiver.receive();
    }
    // The queue is closed and drained. Returning drops this thread's result sender.
    if (!chunk) return;
    CompressedChunk done{chunk->seq, {}};
    // An exception becomes a result with this sequence number, so the writer gets an error to
    // report instead of a missing chunk.
    try {
      call_hook(settings, PipelineStep::Compress, chunk->seq);
      done.result = compress_one(chunk->data, level, buffers);
    } catch (...) {
      done.result = engine_ended();
    }
    // Given back before the send, so from here on the chunk holds just its compressed buffer.
    buffers.give(std::move(chunk->data));
    chunk.reset();
    // Fails once the writer has dropped its receiver; more compressing would be of no use.
    if (!results.send(std::move(done))) return;
  }
}

// Chunks go into the entry in sequence order, through the archive's own
// output buffer.
std::variant<WriterResult, ArchiveError> write_chunks_in_order(ResultQueue::Receiver& results, zipio::ZipWriter& writer,
                                                               InFlightLimit& limit, RunBuffers& buffers) {
  // Results that arrived ahead of their turn. If 1 and 2 come before 0, both wait here; 0 then
  // releases all three and `next` becomes 3.
  std::map<std::uint64_t, std::vector<std::uint8_t>> waiting;
  std::uint64_t next = 0;
  std::uint64_t bytes_written = 0;
  while (auto message = results.receive()) {
    // Slots still held are not released on this path; the reader is woken by the writer thread's
    // ending instead.
    if (auto* error = std::get_if<ArchiveError>(&message->result)) return std::move(*error);
    waiting.insert_or_assign(message->seq, std::move(std::get<std::vector<std::uint8_t>>(message->result)));
    for (auto found = waiting.find(next); found != waiting.end(); found = waiting.find(next)) {
      if (auto written = writer.write_deflated(found->second); !written) return writer_failure(written.error());
      {
        // The slot is freed only after the write, so a slow output holds the reader back.
        std::lock_guard lock(limit.mutex);
        if (limit.count > 0) --limit.count;
      }
      limit.changed.notify_all();
      bytes_written += found->second.size();
      buffers.give(std::move(found->second));
      waiting.erase(found);
      ++next;
    }
  }
  // The results ended while a later chunk was still waiting for an earlier one.
  if (!waiting.empty()) return engine_ended();
  return WriterResult{bytes_written, next};
}

// The pipeline always deflates, so level 0 becomes 1, and 12 becomes 9.
std::uint8_t clamp_level(std::uint8_t level) { return std::clamp<std::uint8_t>(level, 1, 9); }

}  // namespace

// Zero compressors count as one, and the product is capped at IN_FLIGHT_MAX.
std::uint64_t in_flight_limit(std::uint64_t compressors) {
  return std::min(IN_FLIGHT_PER_WORKER * std::max<std::uint64_t>(compressors, 1), IN_FLIGHT_MAX);
}

ArchiveError output_write_error(const IoError& error) {
  return archive_error<Message::ZipWriteFailed>(error.text);
}

bool pipeline_may_outgrow(std::uint64_t size, std::uint8_t level, std::uint64_t limit) {
  z_stream probe{};
  // Without a bound from zlib the answer is yes, since a ZIP64 entry can hold small sizes as well.
  if (deflateInit2(&probe, clamp_level(level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return true;
  // Each chunk is its own stream ending in a sync flush (an empty stored
  // block, with the bits before it padded out); the last block follows.
  constexpr std::uint64_t SYNC_FLUSH = 6;
  // Two full chunks and 10 bytes over give 2 + 2 * (bound of a chunk + 6) + (bound of 10 bytes +
  // 6), the leading 2 being the final block. This relies on the reader filling every chunk but the
  // last.
  const std::uint64_t full = size / CHUNK_SIZE;
  const std::uint64_t rest = size % CHUNK_SIZE;
  std::uint64_t worst = 2 + full * (deflateBound(&probe, CHUNK_SIZE) + SYNC_FLUSH);
  if (rest > 0) worst += deflateBound(&probe, static_cast<uLong>(rest)) + SYNC_FLUSH;
  deflateEnd(&probe);
  // 0xFFFFFFFF itself is the mark of a size kept in the ZIP64 field.
  return worst >= std::min<std::uint64_t>(limit, 0xFFFFFFFF);
}

std::pair<std::uint16_t, std::uint16_t> entry_dos_time(const std::optional<FileTime>& modified) {
  if (modified) {
    if (auto dos = local_dos_datetime(*modified)) return *dos;
  }
  // The first day DOS dates can hold, 1980-01-01 at midnight: 0 * 512 + 1 * 32 + 1 = 33 = 0x0021.
  return {0x0021, 0};
}

// Fallback means the entry was taken back out because the file's length was not the expected one
// or the output reached the size limit. `done` grows with each chunk sent and is not lowered again
// on Fallback, cancel or error.
Result<PipelineOutcome> run_deflate_pipeline(const PipelineRun& run, zipio::ZipWriter& writer,
                                             const ProgressCallback& progress, std::uint64_t& done,
                                             const CancelFlag& cancel, const PipelineSettings& settings) {
  auto opened = quillmere::open_regular_file(run.source);
  if (!opened) {
    return std::unexpected(archive_error<Message::SourceOpenFailed>(IoError::from_errno(opened.error().code).text));
  }
  UniqueFd source = std::move(*opened);
  // Decided before anything is compressed, so no output is ever redone.
  const bool zip64 = pipeline_may_outgrow(run.expected_size, run.level, settings.csize_limit);
  const std::uint8_t level = clamp_level(run.level);
  const auto [dos_date, dos_time] = entry_dos_time(run.modified);
  zipio::EntryOptions options;
  options.level = level;
  options.modified = {dos_date, dos_time};
  options.large_file = zip64;
  options.mode = run.mode;
  if (auto started = writer.start_deflated(run.entry_name, options); !started) {
    return std::unexpected(writer_failure(started.error()));
  }
  // Every way out but a written entry takes the entry's bytes back out.
  const auto leave = [&](Result<PipelineOutcome> outcome) -> Result<PipelineOutcome> {
    // If abandoning fails, that error replaces a Canceled or Fallback outcome, but an error
    // already on its way out is kept.
    if (auto abandoned = writer.abandon_entry(); !abandoned && outcome) {
      return std::unexpected(writer_failure(abandoned.error()));
    }
    return outcome;
  };

  const std::uint64_t compressors = std::max<std::uint64_t>(run.compressors, 1);
  auto chunk_channel = std::make_shared<ChunkQueue>(static_cast<std::size_t>(compressors));
  auto result_channel = std::make_shared<ResultQueue>(0);
  // The channel ends sit in optionals so that each can be dropped at a chosen moment, which is how
  // the other side learns of the end.
  std::optional<ChunkQueue::Sender> chunk_sender(std::in_place, chunk_channel);
  auto chunk_receiver = std::make_shared<SharedChunkReceiver>(ChunkQueue::Receiver(chunk_channel));
  std::optional<ResultQueue::Sender> result_sender(std::in_place, result_channel);
  std::optional<ResultQueue::Receiver> result_receiver(std::in_place, result_channel);

  InFlightLimit limit;
  limit.limit = in_flight_limit(compressors);
  // Declared before the threads that use them, so they outlive every join.
  RunBuffers buffers(2 * limit.limit + 1);
  std::atomic<bool> writer_alive{true};
  WriterOutcome writer_outcome;
  std::vector<vlib::ThreadHandle> threads;
  bool started = true;

  for (std::uint64_t i = 0; i < compressors && started; ++i) {
    auto thread = vlib::spawn_thread("", WORKER_STACK_SIZE,
                                     [results = *result_sender, chunks = chunk_receiver, level, &settings,
                                      &buffers]() mutable {
                                       compress_chunks(std::move(results), std::move(chunks), level, settings,
                                                       buffers);
                                     });
    if (thread) {
      threads.push_back(std::move(*thread));
    } else {
      started = false;
    }
  }
  // Each compressor has its own copy. If this one stayed, the results would never close and the
  // writer would wait for ever.
  result_sender.reset();
  // From here only the compressors hold the receiving end, so once all of them have ended the
  // reader's send fails instead of waiting.
  chunk_receiver.reset();

  // Until it is joined the writer thread alone touches `writer`.
  std::optional<vlib::ThreadHandle> writer_thread;
  if (started) {
    auto thread = vlib::spawn_thread("", WORKER_STACK_SIZE, [&] {
      try {
        writer_outcome.value = write_chunks_in_order(*result_receiver, writer, limit, buffers);
      } catch (...) {
        writer_outcome.value.reset();
      }
      // No more results can be taken: compressors see their sends fail.
      result_receiver.reset();
      {
        // Changed under the mutex because the reader tests the flag and starts its wait under the
        // same lock; otherwise the notification could fall between the two and be lost.
        std::lock_guard lock(limit.mutex);
        writer_alive.store(false);
      }
      limit.changed.notify_all();
    });
    if (thread) {
      writer_thread.emplace(std::move(*thread));
    } else {
      started = false;
    }
  }
  if (!writer_thread) {
    // Unblocks every compressor started: none of them can ever deliver.
    result_receiver.reset();
    // Closes the chunk queue, so compressors blocked in receive return and can be joined.
    chunk_sender.reset();
    for (vlib::ThreadHandle& t : threads) t.join();
    return leave(std::unexpected(engine_ended()));
  }

  std::uint32_t crc = 0;  // zlib's running form of the ZIP CRC-32
  std::uint64_t total_read = 0;
  std::uint64_t chunks_sent = 0;
  std::optional<ArchiveError> reader_error;
  std::optional<PipelineOutcome> status;
  for (;;) {
    if (is_canceled(cancel)) {
      status = Canceled{};
      break;
    }
    std::vector<std::uint8_t> data = buffers.take();
    data.resize(CHUNK_SIZE, 0);
    std::size_t filled = 0;
    // A read may return less than asked, so it is repeated until the chunk is full or the file
    // ends.
    while (filled < CHUNK_SIZE) {
      const ssize_t n = ::read(source.get(), data.data() + filled, CHUNK_SIZE - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        reader_error =
            archive_error<Message::SourceReadFailed>(IoError::from_errno(errno).text);
        break;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (reader_error || filled == 0) break;
    total_read += filled;
    // The file has grown since it was listed. ZIP64 was decided from the expected size, so the run
    // stops before this chunk is sent.
    if (total_read > run.expected_size) {
      status = Fallback{};
      break;
    }
    bool slot = false;
    {
      std::unique_lock lock(limit.mutex);
      // Both conditions are tested again after every wake-up, which comes with each written chunk
      // and with the writer's end.
      while (!is_canceled(cancel) && writer_alive.load()) {
        if (limit.count < limit.limit) {
          ++limit.count;
          limit.peak = std::max(limit.peak, limit.count);
          slot = true;
          break;
        }
        call_hook(settings, PipelineStep::ReaderWaits, chunks_sent);
        limit.changed.wait(lock);
      }
    }
    // Without a cancel, no slot means the writer has ended; `status` stays empty and the writer's
    // outcome is reported after the joins.
    if (!slot) {
      if (is_canceled(cancel)) status = Canceled{};
      break;
    }
    data.resize(filled);
    // The CRC covers the uncompressed bytes in file order, so it is taken here, before the chunk
    // is moved to a compressor.
    crc = static_cast<std::uint32_t>(::crc32(crc, data.data(), static_cast<uInt>(filled)));
    if (!chunk_sender->send(Chunk{chunks_sent, std::move(data)})) {
      reader_error = engine_ended();
      break;
    }
    call_hook(settings, PipelineStep::ChunkSent, chunks_sent);
    ++chunks_sent;
    done += filled;
    if (progress) {
      progress(ProgressInfo::make(chunks_sent == 1 ? std::optional<std::string>(run.entry_name) : std::nullopt,
                                  done, run.total));
    }
  }

  // The order matters: closing the queue lets the compressors finish, and their ending closes the
  // results, which lets the writer finish. After the joins `writer`, `limit` and the outcome
  // belong to this thread alone.
  chunk_sender.reset();
  for (vlib::ThreadHandle& t : threads) t.join();
  writer_thread->join();
  source.reset();
  if (settings.stats) *settings.stats = {limit.peak, buffers.made.load()};

  // A read or send error comes first, then cancel or fallback, and only then what the writer
  // reported.
  if (reader_error) return leave(std::unexpected(std::move(*reader_error)));
  if (status) return leave(std::move(*status));
  if (!writer_outcome.value) return leave(std::unexpected(engine_ended()));
  if (auto* error = std::get_if<ArchiveError>(&*writer_outcome.value)) return leave(std::unexpected(std::move(*error)));
  const WriterResult& written = std::get<WriterResult>(*writer_outcome.value);
  // Catches a lost tail, which the writer cannot see as a gap: with 5 chunks sent and the last one
  // missing, it ends normally with 4.
  if (written.chunks_written != chunks_sent) return leave(std::unexpected(engine_ended()));
  // Longer files have left already, so this one came out shorter than expected.
  if (total_read != run.expected_size) return leave(Fallback{});
  // An empty deflate block marked as the last. A sync flush ends on a byte boundary, so it can
  // follow the chunks directly; for an empty file it is the whole entry data.
  static constexpr std::array<std::uint8_t, 2> FINAL_BLOCK = {0x03, 0x00};
  const std::uint64_t csize = written.bytes_written + FINAL_BLOCK.size();
  // Past its worst case: never, but written whole on one thread it is still right.
  if (!zip64 && csize >= std::min<std::uint64_t>(settings.csize_limit, 0xFFFFFFFF)) return leave(Fallback{});
  if (auto appended = writer.write_deflated(FINAL_BLOCK); !appended) {
    return leave(std::unexpected(writer_failure(appended.error())));
  }
  if (auto ended = writer.end_deflated(crc, run.expected_size); !ended) {
    return leave(std::unexpected(writer_failure(ended.error())));
  }
  return Written{};
}

}  // namespace boxhaven
