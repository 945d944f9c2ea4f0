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
  // The next call of kind `inject_at` (submit, wait, acquire or present;
  // Any: whichever comes first) returns this VkResult instead (0: none).
  enum Call : std::int32_t { Any = 0, Submit = 1, Wait = 2, Acquire = 3, Present = 4 };
  std::atomic<std::int32_t> inject_result{0};
  std::atomic<std::int32_t> inject_at{Any};
  // Creation: this icon table (8320 bytes) instead of the embedded icons' (null: none).
  std::atomic<const std::uint8_t*> icon_table{nullptr};
  // A later memory allocation fails with this VkResult (0: none).
  std::atomic<std::int32_t> inject_alloc_result{0};
  std::atomic<std::int32_t> inject_alloc_skip{0};  // allocations let through first
  // Bytes per half of the upload staging ring instead of 32 MiB (0: none).
  std::atomic<std::uint64_t> staging_limit{0};
  // Pages go up through staging even where the device could read their rows in place.
  std::atomic<bool> no_in_place_rows{false};
  // Pages whose rows the device read in place, so far.
  std::atomic<std::uint32_t> in_place_uploads{0};
  // Validation-layer messages of warning level and above seen so far.
  std::atomic<std::uint32_t> validation_messages{0};
};

Hooks& hooks();
}  // namespace quillmere::renderer_test
