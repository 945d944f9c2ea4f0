#pragma once

// Byte buffers that ZIP creation's threads hand to each other. A big block
// malloc'd on one thread and freed on another goes back to the first
// thread's arena, and glibc then raises its mmap threshold, so every later
// block of that size stays in an arena: a run's memory grew with its thread
// count. Buffers of one size are reused; buffers of any size live in pages
// of their own, which go back to the system when freed.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "zipio/zip_writer.hpp"

namespace boxhaven {

// Bytes in an anonymous mapping of their own.
class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(PageBuffer&& other) noexcept { swap(other); }
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    PageBuffer gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~PageBuffer();

  // False when the system gives no memory; the bytes held stay as they are.
  bool reserve(std::size_t capacity);
  // New bytes read as zero.
  bool resize(std::size_t size);
  // Writes `bytes` at `position`, the buffer growing to hold them.
  bool write_at(std::size_t position, std::span<const std::uint8_t> bytes);
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::uint8_t* data() { return data_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void swap(PageBuffer& other) noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The ZIP writer's output into a PageBuffer, as its own memory sink has it.
class PageSink final : public zipio::ZipSink {
 public:
  IoStatus write_all(std::span<const std::uint8_t> bytes) override;
  IoStatus seek_to(std::uint64_t offset) override;
  IoStatus truncate(std::uint64_t size) override;
  PageBuffer& buffer() { return buffer_; }

 private:
  PageBuffer buffer_;
  std::size_t position_ = 0;
};

// Buffers of one size, kept for reuse.
class BufferRecycler {
 public:
  // Spares kept: at most `keep_bytes` of capacity in all, none larger than
  // `largest` (an odd big one is freed, not held for ever).
  BufferRecycler(std::size_t keep_bytes, std::size_t largest) : keep_bytes_(keep_bytes), largest_(largest) {}

  // An empty buffer: the smallest spare that holds `wanted` bytes, else a
  // new one.
  std::vector<std::uint8_t> take(std::size_t wanted);
  void give(std::vector<std::uint8_t> buffer);

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t spare_bytes_ = 0;
  std::size_t keep_bytes_;
  std::size_t largest_;
};

}  // namespace boxhaven
