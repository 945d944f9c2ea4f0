#pragma once

// One large file compressed on several threads: the calling thread reads it
// in 1 MiB chunks and keeps the CRC, compressor threads deflate the chunks
// independently (each ends with a sync flush and no final block, so the
// chunks in order form one stream), and a writer thread puts them in order
// straight into the entry of the archive being created. Nothing is written
// twice: the archive's own atomic rename is the commit.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "boxhaven-archive/archive.hpp"
#include "backend/unzip/create.hpp"
#include "backend/unzip/create_inputs.hpp"
#include "boxhaven-archive/outfile.hpp"

namespace boxhaven {

inline constexpr std::size_t CHUNK_SIZE = 1048576;
inline constexpr std::uint64_t IN_FLIGHT_PER_WORKER = 3;
// Chunks in flight whatever the compressor count: more compressors share
// them, they do not add memory (at most 2 * 14 + 1 buffers of 1.125 MiB).
inline constexpr std::uint64_t IN_FLIGHT_MAX = 14;
inline constexpr std::uint64_t PIPELINE_CSIZE_LIMIT = 4294967296;

// A queue between threads. A send fails once no receiver is left; the queue
// reads as closed once its last sender is gone and it is empty. Capacity 0
// is unbounded.
template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  class Sender {
   public:
    explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }
    Sender(const Sender& other) : Sender(other.channel_) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (channel_) channel_->drop_sender();
    }
    bool send(T value) { return channel_->send(std::move(value)); }

   private:
    std::shared_ptr<Channel> channel_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) { channel_->add_receiver(); }
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (channel_) channel_->drop_receiver();
    }
    // Nothing once the queue is closed and empty.
    std::optional<T> receive() { return channel_->receive(); }

   private:
    std::shared_ptr<Channel> channel_;
  };

 private:
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    changed_.notify_all();
  }
  void drop_receiver() {
    {
      std::lock_guard lock(mutex_);
      --receivers_;
    }
    changed_.notify_all();
  }
  bool send(T value) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return receivers_ == 0 || capacity_ == 0 || items_.size() < capacity_; });
      if (receivers_ == 0) return false;
      items_.push_back(std::move(value));
    }
    changed_.notify_all();
    return true;
  }
  std::optional<T> receive() {
    std::optional<T> value;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
      if (items_.empty()) return std::nullopt;
      value.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    changed_.notify_all();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  std::size_t receivers_ = 0;
};

// The entry is in the archive, complete.
struct Written {};
// The entry is not in the archive (the writer is back where it began), and
// the caller writes it the ordinary way.
struct Fallback {};
using PipelineOutcome = std::variant<Written, Fallback, Canceled>;

// Where a thread of the pipeline stands, for the test hook.
enum class PipelineStep : std::uint8_t {
  Compress,     // a compressor took chunk `seq`
  ReaderWaits,  // the reader waits for an in-flight slot (the limit's lock held)
  ChunkSent,    // the reader sent chunk `seq`
};

// The chunks read and not yet written, at most, for `compressors` threads.
std::uint64_t in_flight_limit(std::uint64_t compressors);

// What one run held, for tests.
struct PipelineStats {
  std::uint64_t in_flight_peak = 0;  // chunks read and not yet written at once
  std::uint64_t buffers = 0;         // buffers allocated (the rest reused)
};

// What tests change; production uses the defaults.
struct PipelineSettings {
  std::uint64_t csize_limit = PIPELINE_CSIZE_LIMIT;
  // Called on the stepping thread; may block or throw.
  std::function<void(PipelineStep, std::uint64_t seq)> hook;
  PipelineStats* stats = nullptr;  // filled when the run returns
};

struct PipelineRun {
  std::filesystem::path source;
  std::uint64_t expected_size = 0;
  std::optional<FileTime> modified;
  std::uint32_t mode = 0;  // st_mode of the source; 0 when unknown
  std::uint8_t level = 6;
  std::uint64_t compressors = 2;
  std::string entry_name;  // the entry's name in the archive
  std::uint64_t total = 0;
};

// Whether the pipeline's output for `size` bytes may reach `limit` (the most
// an entry without ZIP64 holds): deflate's worst case for every chunk.
bool pipeline_may_outgrow(std::uint64_t size, std::uint8_t level, std::uint64_t limit = PIPELINE_CSIZE_LIMIT);

// (DOS date, DOS time) of a modification time; 1980-01-01 00:00 without one.
std::pair<std::uint16_t, std::uint16_t> entry_dos_time(const std::optional<FileTime>& modified);

ArchiveError output_write_error(const IoError& error);

// Writes the file as the next entry of `writer`, which nothing else touches
// during the run. Every outcome but Written, errors included, leaves the
// writer where it was before the entry.
Result<PipelineOutcome> run_deflate_pipeline(const PipelineRun& run, zipio::ZipWriter& writer,
                                             const ProgressCallback& progress, std::uint64_t& done,
                                             const CancelFlag& cancel, const PipelineSettings& settings = {});

}  // namespace boxhaven
