#pragma once

// Knobs for the renderer's own tests and benchmarks; the program never sets them.

#include <atomic>
#include <cstdint>
#include <string>

#include "renderer/renderer.hpp"

namespace quillmere::renderer_test {

struct Hooks {
  // Creation: pretend the adapter lacks dual-source blending.
  std::atomic<bool> disable_dual_source{false};
  // Creation: use this largest texture side instead of the device's (0: none).
  std::atomic<std::uint32_t> max_tile_override{0};
  // The next submit, wait, acquire or present returns this VkResult instead (0: none).
  std::atomic<std::int32_t> inject_result{0};
  // The next memory allocation for a page or layer fails with this VkResult (0: none).
  std::atomic<std::int32_t> inject_alloc_result{0};
  // Validation-layer messages of warning level and above seen so far.
  std::atomic<std::uint32_t> validation_messages{0};
};

Hooks& hooks();
}  // namespace quillmere::renderer_test
