#pragma once

// The one sizing rule of vector sources (SVG documents, PDF pages): render at
// the size shown, bounded on the longer side.

#include <cstdint>
#include <string>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

inline constexpr std::uint32_t VECTOR_MAX_SIDE = 4096;
inline constexpr std::uint32_t VECTOR_MIN_SIDE = 64;

struct RenderSize {
  std::uint32_t width = 1;  // the size to render now
  std::uint32_t height = 1;
  std::uint32_t full_width = 1;  // the size with the longer side at VECTOR_MAX_SIDE
  std::uint32_t full_height = 1;

  bool operator==(const RenderSize&) const = default;
};

// Natural size in the source's own units (CSS pixels, points). Callers pass
// positive finite sizes; anything else still yields sides of at least 1.
RenderSize vector_render_size(float natural_width, float natural_height, DecodeTarget target);

// The shortest decimal text that reads back as the same float, never in
// exponent form: 0, 0.5, 842, NaN, inf, -inf.
std::string shortest_float_text(float value);

}  // namespace quillmere
