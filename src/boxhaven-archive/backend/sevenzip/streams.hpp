#pragma once

// Input and output streams handed to the 7-Zip engine.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "boxhaven-archive/volumes.hpp"
#include "com.hpp"

namespace boxhaven::sz {

inline constexpr std::uint64_t STREAM_MEMORY_LIMIT = 268435456;

struct InStreamVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*Read)(void* self, void* data, std::uint32_t size, std::uint32_t* processed);
  HRESULT (*Seek)(void* self, std::int64_t offset, std::uint32_t origin, std::uint64_t* new_position);
};
struct SequentialInStreamVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*Read)(void* self, void* data, std::uint32_t size, std::uint32_t* processed);
};
struct StreamGetSizeVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*GetSize)(void* self, std::uint64_t* size);
};
struct OutStreamVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*Write)(void* self, const void* data, std::uint32_t size, std::uint32_t* processed);
  HRESULT (*Seek)(void* self, std::int64_t offset, std::uint32_t origin, std::uint64_t* new_position);
  HRESULT (*SetSize)(void* self, std::uint64_t size);
};
struct SequentialOutStreamVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*Write)(void* self, const void* data, std::uint32_t size, std::uint32_t* processed);
};

// An owned descriptor, closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  ~OwnedFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct FileSource {
  OwnedFd fd;
};
struct VolumePart {
  OwnedFd fd;
  std::uint64_t length = 0;
};
struct VolumeSource {
  std::vector<VolumePart> parts;
  std::uint64_t total = 0;
  std::uint64_t position = 0;
};
using ArchiveSource = std::variant<FileSource, VolumeSource>;

VolumeSource make_volume_source(std::vector<VolumePart> parts);

// Bytes read a second time, counted against an allowance. Records that
// share stored bytes are inflated by reading the same bytes over and over;
// an engine whose reads outrun the allowance is stopped, so what it can
// inflate stays bounded by what the file's bytes hold.
class RereadBudget {
 public:
  explicit RereadBudget(std::uint64_t allowance) : allowance_(allowance) {}
  // Records a read of [start, start + size); false once the bytes read again
  // exceed the allowance.
  bool take(std::uint64_t start, std::uint64_t size);
  std::uint64_t read_again() const { return again_; }

 private:
  std::map<std::uint64_t, std::uint64_t> seen_;  // start -> end, disjoint, not touching
  std::uint64_t allowance_;
  std::uint64_t again_ = 0;
};

// The allowance for an archive of `size` bytes: one more reading of all of
// it and some headers; an honest reading stays far below it.
std::uint64_t reread_allowance(std::uint64_t size);

class InStream : public ComObject<InStream, 3> {
 public:
  static const void* const vtbls[3];
  static constexpr Guid iids[3] = {IID_IInStream, IID_ISequentialInStream, IID_IStreamGetSize};

  // A new stream with one reference, owned by the caller; with a budget,
  // reads past it fail.
  static InStream* create(ArchiveSource source, std::optional<RereadBudget> budget = std::nullopt);
  void* in_stream() { return interface_ptr(0); }
  void* sequential() { return interface_ptr(1); }

  HRESULT read(void* data, std::uint32_t size, std::uint32_t* processed);
  HRESULT seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* new_position);
  HRESULT get_size(std::uint64_t* size);
  std::optional<std::filesystem::path> file_path();

 private:
  struct State {
    ArchiveSource source;
    std::optional<RereadBudget> budget;
  };
  explicit InStream(State state) : source_(std::move(state)) {}
  friend struct ComObject<InStream, 3>;
  PoisonLock<State> source_;
};

// The file one of our InStreams reads, when it reads a single file: the
// name the system has for it now. Nothing for any other stream (a volume
// set, someone else's stream, a file since deleted).
std::optional<std::filesystem::path> in_stream_file_path(void* in_stream);

// A sink that takes every byte it is given or fails.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write_all(std::span<const std::uint8_t> bytes) = 0;
};

using SharedBuffer = PoisonLock<std::vector<std::uint8_t>>;
using CrcRegister = PoisonLock<std::uint32_t>;

// Computes the CRC-32 of ZIP and PNG into a register shared with its maker.
class CrcSink final : public ByteSink {
 public:
  explicit CrcSink(std::shared_ptr<CrcRegister> reg) : reg_(std::move(reg)) {}
  bool write_all(std::span<const std::uint8_t> bytes) override;
  static std::shared_ptr<CrcRegister> new_register() { return std::make_shared<CrcRegister>(0xFFFFFFFFu); }
  static std::uint32_t value(CrcRegister& reg) { return ~*reg.lock(); }

 private:
  std::shared_ptr<CrcRegister> reg_;
};

struct FileSink {
  OwnedFd fd;
};
struct MemorySink {
  std::shared_ptr<SharedBuffer> buffer;
  CancelFlag cancel;  // once set, the next write aborts the engine's run
};
struct WriterSink {
  std::unique_ptr<ByteSink> writer;
};
// A split output shared with the operation that finishes it.
using SharedVolumes = PoisonLock<VolumeWriter>;
struct VolumesSink {
  std::shared_ptr<SharedVolumes> volumes;
};
using OutputSink = std::variant<FileSink, MemorySink, WriterSink, VolumesSink>;

class OutStream : public ComObject<OutStream, 2> {
 public:
  static const void* const vtbls[2];
  static constexpr Guid iids[2] = {IID_IOutStream, IID_ISequentialOutStream};

  static OutStream* over_file(OwnedFd fd);
  static OutStream* over_memory(std::shared_ptr<SharedBuffer> buffer, std::uint64_t limit, CancelFlag cancel = {});
  static OutStream* over_writer(std::unique_ptr<ByteSink> writer);
  static OutStream* over_volumes(std::shared_ptr<SharedVolumes> volumes);

  void* out_stream() { return interface_ptr(0); }
  void* sequential() { return interface_ptr(1); }

  HRESULT write(const void* data, std::uint32_t size, std::uint32_t* processed);
  HRESULT seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* new_position);
  HRESULT set_size(std::uint64_t size);

 private:
  struct State {
    OutputSink sink;
    std::uint64_t position = 0;
    std::uint64_t limit = STREAM_MEMORY_LIMIT;
  };
  explicit OutStream(State s) : state_(std::move(s)) {}
  friend struct ComObject<OutStream, 2>;
  PoisonLock<State> state_;
};

}  // namespace boxhaven::sz
