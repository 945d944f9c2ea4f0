#pragma once

// One thread per started page decode: load it, send PageDecoded, end.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/event_proxy.hpp"
#include "app/load_page.hpp"
#include "app/worker.hpp"

namespace quillmere {

// Page decodes run at once on as many threads as the machine has (a decode
// that cannot be stopped keeps its slot to the end), never fewer than
// three; a page out of view takes any slot but the last, so that the
// current page never waits behind neighbours. What they hold is bounded by
// the look-ahead, which the cache's budget bounds.
inline constexpr std::uint32_t MIN_PAGE_DECODES = 3;

// One running decode counted in a shared tally: released when the decode has
// its result (before the result is sent), or when the work is dropped unrun.
class DecodeSlot {
 public:
  explicit DecodeSlot(std::shared_ptr<std::atomic<std::uint32_t>> running);
  ~DecodeSlot() { release(); }
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;
  void release();

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> running_;
  std::atomic<bool> released_{false};
};

struct DecodeRequest {
  EventLoopProxy proxy;
  std::string name;
  PageSource source;
  std::uint64_t generation = 0;
  std::uint64_t index = 0;
  DecodeTarget target;
  bool still_only = false;
  // A page read ahead at full size is not decoded when its pixels would
  // exceed this many bytes (0: no bound); the answer says it was declined.
  std::uint64_t keep_max_bytes = 0;
  std::shared_ptr<DecodeSlot> slot{};  // set when the decode starts
  DecodeStop stop{};                   // set when the decode starts
  // The page in view publishes its rows here as they decode (see decode_raster).
  std::shared_ptr<GrowingImage> growing{};
};

void decode_thread_main(DecodeRequest request);

// Starts the decode thread; false (with a warning) when no thread could start.
bool start_decode_thread(DecodeRequest request, const WorkerSpawner& spawner);

}  // namespace quillmere
