#include "base/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quillmere {

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    // A mask wider than cpu_set_t's 1024 bits fails above; one this counts
    // is never more than the machine has online.
    if (allowed > 0) return std::min<unsigned>(unsigned(allowed), std::max(std::thread::hardware_concurrency(), 1u));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace quillmere
