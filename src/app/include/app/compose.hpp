#pragma once

// Composing the spread the next page step will show, on a worker, while
// the user looks at the current one.

#include <cstdint>

#include "app/app_event.hpp"
#include "app/event_proxy.hpp"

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
};

// Thread body: one SpreadComposed, with no image when composing failed.
void compose_worker(ComposeJob job);

}  // namespace quillmere
