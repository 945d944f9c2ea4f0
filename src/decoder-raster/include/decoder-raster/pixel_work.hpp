#pragma once

// CPU pixel work shared by the preview and the spread composer: the sRGB
// transfer tables, row work split over a few threads, and a gamma-correct
// downscaler.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

inline constexpr std::uint32_t MAX_WORKER_THREADS = 8;
// Written pixels from which the downscaler splits its rows over threads.
inline constexpr std::uint64_t PARALLEL_MIN_PIXELS = 262144;

namespace detail {
struct SrgbTables {
  std::array<float, 256> to_linear;
  std::array<std::uint8_t, 4097> to_srgb;
};
// Built once, on first use, for the whole process.
const SrgbTables& srgb_tables();
// Processor count parallel_rows uses instead of asking the system; 0 asks.
// For tests that compare threaded and serial runs.
extern std::atomic<unsigned> processor_count_override;
}  // namespace detail

// 8-bit sRGB channel to linear light in 0..1.
struct SrgbToLinearTable {
  const std::array<float, 256>& table() const { return detail::srgb_tables().to_linear; }
  float operator[](std::uint8_t i) const { return table()[i]; }
  std::size_t size() const { return 256; }
};
// Linear light in steps of 1/4096 to an 8-bit sRGB channel; entry 4096 is 1.0.
struct LinearToSrgbTable {
  const std::array<std::uint8_t, 4097>& table() const { return detail::srgb_tables().to_srgb; }
  std::uint8_t operator[](std::size_t i) const { return table()[i]; }
  std::size_t size() const { return 4097; }
};
inline constexpr SrgbToLinearTable SRGB_TO_LINEAR{};
inline constexpr LinearToSrgbTable LINEAR_TO_SRGB{};

// Encoding through a table already at hand, for inner loops.
inline std::uint8_t encode_srgb(const std::array<std::uint8_t, 4097>& table, float v) {
  const float f = v * 4096.0f + 0.5f;
  std::uint32_t index;
  if (!(f > 0.0f)) index = 0;  // negative and NaN
  else if (f >= 4096.0f) index = 4096;
  else index = std::uint32_t(f);
  return table[index];
}
inline std::uint8_t encode_srgb(float v) { return encode_srgb(LINEAR_TO_SRGB.table(), v); }

// Calls row_fn(r, bytes of row r) once for every r in 0..rows-1. When parallel
// and the machine has more than one processor, consecutive chunks of rows run
// on up to MAX_WORKER_THREADS scoped threads while the caller waits; a chunk
// whose thread cannot start runs on the caller.
void parallel_rows(std::uint32_t rows, const std::function<std::span<std::uint8_t>(std::uint32_t)>& row_bytes,
                   const std::function<void(std::uint32_t, std::span<std::uint8_t>)>& row_fn, bool parallel);

// The pyramid the downscaler builds and which levels it samples.
struct DownscalePlan {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;  // level 0 first
  std::uint32_t a = 0, b = 0;                                   // the two levels sampled
  float t = 0;                                                  // weight of level b
};
DownscalePlan downscale_plan(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t width, std::uint32_t height);

// Premultiplied RGBA8 of exactly max(width,1) x max(height,1) pixels: 2x2 box
// halving, then a bilinear sample of the two nearest levels blended by the
// fractional level, all in linear light. Only the first frame is used.
std::vector<std::uint8_t> downscale_rgba(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace quillmere
