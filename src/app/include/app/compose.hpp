#pragma once

// Composing the spread the next page step will show, on a worker, while
// the user looks at the current one.

#include <cstdint>
#include <memory>

#include "app/app_event.hpp"
#include "app/decode_worker.hpp"
#include "app/event_proxy.hpp"
#include "app/worker.hpp"

namespace quillmere {

struct ComposeJob {
  EventLoopProxy proxy;
  SharedImage left;  // already in reading order
  SharedImage right;
  std::uint64_t generation = 0;
  std::uint64_t start = 0;
  float slot_aspect = 0;
  float gutter_ratio = 0;
  DualMode mode = DualMode::Single;
  std::shared_ptr<DecodeSlot> slot{};  // set when the compose starts
};

// Thread body: one SpreadComposed, with no image when composing failed.
void compose_worker(ComposeJob job);

// Starts the compose thread; false (with a warning) when no thread could start.
bool start_compose_thread(ComposeJob job, const WorkerSpawner& spawner);

}  // namespace quillmere
