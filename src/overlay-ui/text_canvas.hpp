#pragma once

// Canvases that glyphs are merged into by maximum: coverage never adds up
// where glyphs overlap.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

namespace quillmere {

// Merges a w x h block of values at (left, top) into a W x H canvas of
// `channels` values per pixel; what falls outside the canvas is dropped.
template <class T>
void merge_max(std::span<T> canvas, std::uint32_t canvas_w, std::uint32_t canvas_h, std::span<const T> block,
               std::int64_t left, std::int64_t top, std::uint32_t w, std::uint32_t h, unsigned channels = 1) {
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::int64_t cy = top + y;
    if (cy < 0 || cy >= canvas_h) continue;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::int64_t cx = left + x;
      if (cx < 0 || cx >= canvas_w) continue;
      for (unsigned c = 0; c < channels; ++c) {
        T& dst = canvas[(static_cast<std::size_t>(cy) * canvas_w + static_cast<std::size_t>(cx)) * channels + c];
        dst = std::max(dst, block[(static_cast<std::size_t>(y) * w + x) * channels + c]);
      }
    }
  }
}

// ceil(v) as an unsigned size, saturated, at least 1.
inline std::uint32_t canvas_side(double v) {
  if (!(v > 1.0)) return 1;  // also NaN
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(std::ceil(v));
}

}  // namespace quillmere
