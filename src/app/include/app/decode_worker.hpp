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

// At most this many page decodes run at once, each holding a page's source
// and pixels (a decode that cannot be stopped keeps its slot to the end);
// a page out of view starts only while fewer than MAX_NEIGHBOUR_DECODES run,
// so that the current page never waits behind neighbours.
inline constexpr std::uint32_t MAX_PAGE_DECODES = 3;
inline constexpr std::uint32_t MAX_NEIGHBOUR_DECODES = 2;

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
  std::shared_ptr<DecodeSlot> slot{};  // set when the decode starts
  DecodeStop stop{};                   // set when the decode starts
};

void decode_thread_main(DecodeRequest request);

// Starts the decode thread; false (with a warning) when no thread could start.
bool start_decode_thread(DecodeRequest request, const WorkerSpawner& spawner);

}  // namespace quillmere
