#pragma once

// Byte buffers that ZIP creation's threads hand to each other, kept for
// reuse. A big block malloc'd on one thread and freed on another goes back
// to the first thread's arena, and glibc then raises its mmap threshold, so
// every later block of that size stays in an arena: a run's memory grew with
// its thread count. Reused buffers keep it at the most the run holds at once.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace boxhaven {

class BufferRecycler {
 public:
  // Spares kept: at most `keep_bytes` of capacity in all, none larger than
  // `largest` (an odd big one is freed, not held for ever).
  BufferRecycler(std::size_t keep_bytes, std::size_t largest) : keep_bytes_(keep_bytes), largest_(largest) {}

  // An empty buffer: the smallest spare that holds `wanted` bytes, else a
  // new one.
  std::vector<std::uint8_t> take(std::size_t wanted);
  void give(std::vector<std::uint8_t> buffer);
  std::size_t spare_bytes();

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t spare_bytes_ = 0;
  std::size_t keep_bytes_;
  std::size_t largest_;
};

}  // namespace boxhaven
