#pragma once

// How many processors this process may run on: the ones its affinity mask
// allows (taskset, cgroup cpusets), not every core the machine has. Workers
// sized by the machine's count would queue on the few cores they are given,
// in front of the window's own work.

namespace quillmere {

// At least 1.
unsigned usable_processors();

}  // namespace quillmere
