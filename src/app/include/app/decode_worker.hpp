#pragma once

// One thread per requested page: load it, send PageDecoded, end.

#include <cstdint>
#include <string>

#include "app/event_proxy.hpp"
#include "app/worker.hpp"

namespace quillmere {

struct DecodeRequest {
  EventLoopProxy proxy;
  std::string name;
  PageSource source;
  std::uint64_t generation = 0;
  std::uint64_t index = 0;
  DecodeTarget target;
  bool still_only = false;
};

void decode_thread_main(DecodeRequest request);

// Starts the decode thread; false (with a warning) when no thread could start.
bool start_decode_thread(DecodeRequest request, const WorkerSpawner& spawner);

}  // namespace quillmere
