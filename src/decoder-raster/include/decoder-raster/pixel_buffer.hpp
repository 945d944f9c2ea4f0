#pragma once

// The byte buffer decoded pixels live in. Two things differ from a plain
// std::vector<std::uint8_t>:
//  - growing it leaves the new bytes uninitialised: every producer writes all
//    of them (a codec, a conversion), so zero-filling first would only cost a
//    second pass over memory; `assign(n, 0)` still zero-fills when wanted;
//  - large buffers come from a small process-wide pool of blocks that earlier
//    pages gave back, so a page turn reuses memory the kernel already handed
//    over instead of faulting in fresh pages for every decode. Blocks of a few
//    MiB and more are aligned to huge pages where the kernel backs memory with
//    them unasked; where it gives them only on request, they are asked for
//    only for the large blocks that FaultAhead fills.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere {

namespace pixel_memory {

// Below this a buffer is plain heap memory and never pooled.
inline constexpr std::size_t POOL_MIN_BYTES = std::size_t(1) << 20;
// From this size on a block is aligned for huge pages, where the kernel gives them.
inline constexpr std::size_t HUGE_MIN_BYTES = std::size_t(4) << 20;
// At most this many idle blocks, holding at most this many bytes together,
// unless a budget's owner makes room for more (set_idle_room).
inline constexpr std::size_t POOL_MAX_BLOCKS = 4;
inline constexpr std::size_t POOL_MAX_BYTES = std::size_t(64) << 20;
// The most idle blocks any room allows.
inline constexpr std::size_t POOL_MOST_BLOCKS = 16;

// Throws std::bad_alloc when no memory can be had.
void* take(std::size_t bytes);
void give(void* p, std::size_t bytes) noexcept;

// Bytes in idle blocks right now; callers that keep a memory budget count them.
std::size_t idle_bytes() noexcept;
std::size_t idle_blocks() noexcept;
// Hands every idle block back to the system.
void release_idle() noexcept;
// Hands idle blocks back, the oldest first, until at most `keep` bytes stay idle.
void trim_idle(std::size_t keep) noexcept;
// Room for `blocks` idle blocks of `block_bytes` each beside the limits above
// (never below them, never beyond POOL_MOST_BLOCKS): a cache that counts idle
// blocks in its own budget keeps one ready for every decode that may run at
// once. (0, 0) goes back to the limits above; idle blocks beyond the room go.
void set_idle_room(std::size_t blocks, std::size_t block_bytes) noexcept;
// Blocks mapped fresh from the system so far, which the kernel clears when
// first touched; a block taken from the idle ones is not counted.
std::size_t blocks_mapped() noexcept;

// Zeroes a buffer just taken unless it is fresh from the system, and so
// zero already: a large zeroed buffer then costs only the pages its
// producer writes.
void clear_taken(void* p, std::size_t bytes) noexcept;

// Checks that no producer leaves a byte unwritten: from now on every buffer
// handed out is first filled with `byte` (-1 turns that off again).
void fill_handed_out(int byte) noexcept;
// From this size on a fresh buffer is worth faulting in ahead of its producer.
inline constexpr std::size_t FAULT_AHEAD_MIN_BYTES = std::size_t(8) << 20;

// Faults a large buffer's pages in on two threads of its own, from the start,
// while a producer writes it from the start: the kernel then clears those
// pages beside the producer rather than inside its writes. It starts only
// once the producer reports data written (`produced`), and keeps no more than
// FAULT_AHEAD_WINDOW beyond it: a claim the data does not bear out costs what
// the data produced, not the buffer. Smaller buffers, and kernels without the
// request, are left alone. Joined when it goes, so it must go before the
// buffer does.
inline constexpr std::size_t FAULT_AHEAD_WINDOW = std::size_t(64) << 20;

class FaultAhead {
 public:
  FaultAhead(void* data, std::size_t bytes);
  ~FaultAhead();
  FaultAhead(const FaultAhead&) = delete;
  FaultAhead& operator=(const FaultAhead&) = delete;

  // The producer has written the buffer's first `bytes`; called from its thread.
  void produced(std::size_t bytes) noexcept;

 private:
  void start() noexcept;

  std::atomic<bool> stop_{false};
  std::atomic<std::uintptr_t> next_{0};  // the next huge-page step to fault in
  std::atomic<std::uintptr_t> limit_{0};  // faulting stops short of this address
  std::atomic<bool> waiting_{false};
  std::uintptr_t begin_ = 0, end_ = 0;
  bool started_ = false;
  std::uintptr_t notified_ = 0;  // the limit the waiting threads were last woken for
  std::thread threads_[2];
};

}  // namespace pixel_memory

template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() noexcept = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(pixel_memory::take(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { pixel_memory::give(p, n * sizeof(T)); }

  // Default-initialisation: new elements of a trivial type keep whatever the
  // memory held.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }

  friend bool operator==(const PixelAllocator&, const PixelAllocator&) noexcept { return true; }
};

using PixelBuffer = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// A buffer of `size` bytes whose contents are left to the caller to write.
inline PixelBuffer uninitialised_pixels(std::size_t size) { return PixelBuffer(size); }

// A buffer of `size` zero bytes, left untouched where the memory is fresh.
inline PixelBuffer zeroed_pixels(std::size_t size) {
  PixelBuffer out(size);
  if (size) pixel_memory::clear_taken(out.data(), size);
  return out;
}

inline PixelBuffer pixels_of(std::span<const std::uint8_t> bytes) { return PixelBuffer(bytes.begin(), bytes.end()); }

// Buffers compare by their bytes with plain byte vectors (expected pixels).
inline bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace quillmere
