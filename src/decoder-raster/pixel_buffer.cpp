#include "decoder-raster/pixel_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

namespace quillmere::pixel_memory {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer checks heap blocks only: pooled blocks stay heap blocks there.
constexpr bool MAP_BLOCKS = false;
#else
constexpr bool MAP_BLOCKS = true;
#endif

constexpr std::size_t PAGE = 4096;
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

struct Block {
  void* p;
  std::size_t capacity;
};

struct Pool {
  Pool() { idle.reserve(POOL_MOST_BLOCKS); }
  std::mutex mutex;
  std::vector<Block> idle;  // oldest first
  std::size_t idle_bytes = 0;
  std::size_t max_blocks = POOL_MAX_BLOCKS;
  std::size_t max_bytes = POOL_MAX_BYTES;
  struct Live {
    std::size_t capacity;
    bool fresh;  // mapped for this taker and not yet looked at by clear_taken
  };
  std::unordered_map<void*, Live> live;  // pooled-size blocks in use
};

// Never destroyed: a buffer may be given back by a static's destructor at exit.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

std::atomic<int> fill_byte{-1};
std::atomic<std::size_t> idle_bytes_seen{0};
std::atomic<std::size_t> idle_blocks_seen{0};
std::atomic<std::size_t> mapped_count{0};

// The kernel's setting for transparent huge pages: "always", "madvise" or "never".
const std::string& huge_page_mode() {
  static const std::string mode = [] {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('['), close = line.find(']');
    return open < close && close != std::string::npos ? line.substr(open + 1, close - open - 1) : std::string();
  }();
  return mode;
}

bool huge_pages_offered() { return huge_page_mode() == "always"; }

// Where huge pages are only given on request, they are asked for the blocks
// FaultAhead fills: a fault then clears 2 MiB instead of 4 KiB, and the
// kernel's work for a large image falls several times over. Where the host
// of a virtual machine took the memory back it is slower to touch first
// either way; FaultAhead's threads share that out.
bool huge_pages_asked(std::size_t bytes) {
  return MAP_BLOCKS && bytes >= FAULT_AHEAD_MIN_BYTES && huge_page_mode() == "madvise";
}

std::size_t round_up(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

bool wants_huge(std::size_t bytes) { return MAP_BLOCKS && bytes >= HUGE_MIN_BYTES && huge_pages_offered(); }

std::size_t capacity_for(std::size_t bytes) { return round_up(bytes, wants_huge(bytes) ? HUGE_PAGE : PAGE); }

void* new_block(std::size_t capacity) {
  if (!MAP_BLOCKS) return ::operator new(capacity);
  const bool asked = huge_pages_asked(capacity);
  const bool huge = asked || wants_huge(capacity);
  // Huge pages need 2 MiB alignment: map a little more and trim both ends.
  const std::size_t extra = huge ? HUGE_PAGE : 0;
  void* raw = ::mmap(nullptr, capacity + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<char*>(raw);
  if (huge) {
    auto* aligned = reinterpret_cast<char*>(round_up(reinterpret_cast<std::uintptr_t>(start), HUGE_PAGE));
    const std::size_t head = std::size_t(aligned - start);
    if (head) ::munmap(start, head);
    if (extra - head) ::munmap(aligned + capacity, extra - head);
    start = aligned;
  }
  // Only whole huge pages: the tail stays in small pages, so a block holds
  // no more memory than its bytes need.
  if (asked) (void)::madvise(start, capacity / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
  // Every producer writes the whole block: faulted in by one call, under one
  // hold of the address-space lock, it no longer waits for that lock page by
  // page while another thread maps libraries (a first page decoded beside
  // the toolkit's start). Older kernels refuse it and fault as before. A
  // large block is left to FaultAhead, which clears it beside its producer,
  // or to its producer's own faults, a huge page at a time where given.
  if (capacity < FAULT_AHEAD_MIN_BYTES) (void)::madvise(start, capacity, MADV_POPULATE_WRITE);
  return start;
}

void free_block(void* p, std::size_t capacity) noexcept {
  if (!MAP_BLOCKS) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, capacity);
}

void publish(const Pool& pl) {
  idle_bytes_seen.store(pl.idle_bytes, std::memory_order_relaxed);
  idle_blocks_seen.store(pl.idle.size(), std::memory_order_relaxed);
}

using Gone = std::array<Block, POOL_MOST_BLOCKS>;

// Moves the oldest idle blocks into `gone` until the pool is within `blocks`
// and `bytes`; the caller frees them outside the lock.
std::size_t shed_oldest(Pool& pl, std::size_t blocks, std::size_t bytes, Gone& gone) {
  std::size_t count = 0;
  while (!pl.idle.empty() && (pl.idle.size() > blocks || pl.idle_bytes > bytes)) {
    gone[count++] = pl.idle.front();
    pl.idle_bytes -= pl.idle.front().capacity;
    pl.idle.erase(pl.idle.begin());
  }
  return count;
}

}  // namespace

static void* take_block(std::size_t bytes);

void* take(std::size_t bytes) {
  void* p = bytes < POOL_MIN_BYTES ? ::operator new(bytes) : take_block(bytes);
  if (const int fill = fill_byte.load(std::memory_order_relaxed); fill >= 0) std::memset(p, fill, bytes);
  return p;
}

static void* take_block(std::size_t bytes) {
  Pool& pl = pool();
  {
    std::lock_guard lock(pl.mutex);
    // The smallest idle block that fits without wasting more than a quarter.
    auto best = pl.idle.end();
    for (auto it = pl.idle.begin(); it != pl.idle.end(); ++it)
      if (it->capacity >= bytes && it->capacity - bytes <= it->capacity / 4 &&
          (best == pl.idle.end() || it->capacity < best->capacity))
        best = it;
    if (best != pl.idle.end()) {
      const Block b = *best;
      pl.idle.erase(best);
      pl.idle_bytes -= b.capacity;
      pl.live.emplace(b.p, Pool::Live{b.capacity, false});
      publish(pl);
      return b.p;
    }
  }
  const std::size_t capacity = capacity_for(bytes);
  void* p = new_block(capacity);
  mapped_count.fetch_add(1, std::memory_order_relaxed);
  try {
    std::lock_guard lock(pl.mutex);
    // Fresh mappings are zero; heap blocks (sanitizer builds) are not.
    pl.live.emplace(p, Pool::Live{capacity, MAP_BLOCKS});
  } catch (...) {
    free_block(p, capacity);
    throw;
  }
  return p;
}

void give(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < POOL_MIN_BYTES) {
    ::operator delete(p);
    return;
  }
  Pool& pl = pool();
  // No allocation here: this runs in destructors.
  Gone gone{};
  std::size_t gone_count = 0;
  std::size_t capacity = 0;
  {
    std::lock_guard lock(pl.mutex);
    auto it = pl.live.find(p);
    if (it == pl.live.end()) return;  // not ours: cannot happen with matching take/give
    capacity = it->second.capacity;
    pl.live.erase(it);
    if (capacity <= pl.max_bytes) {
      // Room for the newest block first: older sizes are the less likely to come back.
      gone_count = shed_oldest(pl, pl.max_blocks - 1, pl.max_bytes - capacity, gone);
      pl.idle.push_back({p, capacity});  // within the reserved capacity
      pl.idle_bytes += capacity;
      p = nullptr;
    }
    publish(pl);
  }
  if (p) free_block(p, capacity);
  for (std::size_t i = 0; i < gone_count; ++i) free_block(gone[i].p, gone[i].capacity);
}

std::size_t idle_bytes() noexcept { return idle_bytes_seen.load(std::memory_order_relaxed); }
std::size_t idle_blocks() noexcept { return idle_blocks_seen.load(std::memory_order_relaxed); }
std::size_t blocks_mapped() noexcept { return mapped_count.load(std::memory_order_relaxed); }

void trim_idle(std::size_t keep) noexcept {
  Pool& pl = pool();
  Gone gone{};
  std::size_t count = 0;
  {
    std::lock_guard lock(pl.mutex);
    count = shed_oldest(pl, POOL_MOST_BLOCKS, keep, gone);
    publish(pl);
  }
  for (std::size_t i = 0; i < count; ++i) free_block(gone[i].p, gone[i].capacity);
}

void set_idle_room(std::size_t blocks, std::size_t block_bytes) noexcept {
  blocks = std::min(blocks, POOL_MOST_BLOCKS);
  // Sizes no block can have mean no bound on the bytes.
  const std::size_t bytes =
      block_bytes > (SIZE_MAX >> 8) ? SIZE_MAX : blocks * capacity_for(block_bytes);
  Pool& pl = pool();
  Gone gone{};
  std::size_t count = 0;
  {
    std::lock_guard lock(pl.mutex);
    pl.max_blocks = std::max(POOL_MAX_BLOCKS, blocks);
    pl.max_bytes = std::max(POOL_MAX_BYTES, bytes);
    count = shed_oldest(pl, pl.max_blocks, pl.max_bytes, gone);
    publish(pl);
  }
  for (std::size_t i = 0; i < count; ++i) free_block(gone[i].p, gone[i].capacity);
}

void clear_taken(void* p, std::size_t bytes) noexcept {
  bool fresh = false;
  if (bytes >= POOL_MIN_BYTES && fill_byte.load(std::memory_order_relaxed) < 0) {
    Pool& pl = pool();
    std::lock_guard lock(pl.mutex);
    if (auto it = pl.live.find(p); it != pl.live.end()) {
      fresh = it->second.fresh;
      it->second.fresh = false;
    }
  }
  if (!fresh) std::memset(p, 0, bytes);
}

void fill_handed_out(int byte) noexcept { fill_byte.store(byte, std::memory_order_relaxed); }

FaultAhead::FaultAhead(void* data, std::size_t bytes) {
  if (bytes < FAULT_AHEAD_MIN_BYTES) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  begin_ = round_up(at, PAGE);
  end_ = (at + bytes) / PAGE * PAGE;
  limit_.store(begin_, std::memory_order_relaxed);
}

void FaultAhead::produced(std::size_t bytes) noexcept {
  if (end_ <= begin_) return;
  const std::uintptr_t limit = std::min(end_, begin_ + bytes + FAULT_AHEAD_WINDOW);
  if (limit <= limit_.load(std::memory_order_relaxed)) return;
  limit_.store(limit);
  if (!started_) {
    started_ = true;
    notified_ = limit;
    start();
  } else if (limit >= notified_ + HUGE_PAGE && waiting_.exchange(false)) {
    // A waiting thread is woken a step at a time, not for every row.
    notified_ = limit;
    limit_.notify_all();
  }
}

void FaultAhead::start() noexcept {
  // Steps on huge-page boundaries, taken in order by whichever thread is free:
  // together they stay ahead of the producer where one alone would not.
  const auto work = [this] {
    const std::uintptr_t base = begin_ / HUGE_PAGE * HUGE_PAGE;
    while (!stop_.load(std::memory_order_relaxed)) {
      const std::uintptr_t step = next_.fetch_add(1, std::memory_order_relaxed);
      const std::uintptr_t from = std::max(begin_, base + step * HUGE_PAGE);
      if (from >= end_) break;
      const std::uintptr_t to = std::min(end_, base + (step + 1) * HUGE_PAGE);
      // No further ahead of the producer than the window.
      for (std::uintptr_t limit = limit_.load(); to > limit && !stop_.load();
           limit = limit_.load()) {
        waiting_.store(true);
        limit_.wait(limit);
      }
      if (stop_.load(std::memory_order_relaxed)) break;
      if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) break;
    }
  };
  try {
    for (std::thread& t : threads_) t = std::thread(work);
  } catch (const std::system_error&) {
    // Fewer threads, or none: the producer faults the rest in itself.
  }
}

FaultAhead::~FaultAhead() {
  stop_.store(true, std::memory_order_relaxed);
  // Wakes a thread waiting for the producer.
  limit_.fetch_add(1, std::memory_order_release);
  limit_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void release_idle() noexcept { trim_idle(0); }

}  // namespace quillmere::pixel_memory
