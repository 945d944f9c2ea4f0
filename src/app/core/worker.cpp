/*
 * Starts a function on a detached thread and returns the error if the thread cannot be created.
 */
#include "app/worker.hpp"

#include "vlib/thread.hpp"

namespace quillmere {

std::expected<void, vlib::VLibError> spawn_worker(std::function<void()> work) {
  auto handle = vlib::spawn_thread(std::string(), WORKER_STACK_SIZE, std::move(work));
  if (!handle) return std::unexpected(handle.error());
  handle->detach();
  return {};
}

}  // namespace quillmere
