#pragma once

// Every worker of the viewer starts here: unnamed, detached, 2 MiB of stack.

#include <cstddef>
#include <expected>
#include <functional>

#include "vlib/basics.hpp"

namespace quillmere {

inline constexpr std::size_t WORKER_STACK_SIZE = 2 * 1024 * 1024;

// A failed start comes back as an error; the program goes on.
std::expected<void, vlib::VLibError> spawn_worker(std::function<void()> work);

// What App uses to start workers; tests put in one that fails or records.
using WorkerSpawner = std::function<std::expected<void, vlib::VLibError>(std::function<void()>)>;

}  // namespace quillmere
