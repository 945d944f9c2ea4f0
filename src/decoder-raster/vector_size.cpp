/*
 * Picks the pixel sizes a vector page is drawn at, using one scale for both sides so the aspect
 * ratio holds up to rounding, and writes floats in short fixed form for messages.
 */
#include "decoder-raster/vector_size.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quillmere {

namespace {

// Halves away from zero, saturated to u32 (negative and NaN give 0), then at least 1.
std::uint32_t to_side(float value) {
  const float r = std::round(value);
  std::uint32_t side = 0;
  // As a float this literal is 2^32, so whatever reaches the cast below fits in u32.
  if (r >= 4294967295.0f)
    side = std::numeric_limits<std::uint32_t>::max();
  else if (r > 0.0f)
    side = static_cast<std::uint32_t>(r);
  return std::max<std::uint32_t>(side, 1);
}

}  // namespace

RenderSize vector_render_size(float w, float h, DecodeTarget target) {
  const float longer = std::max(w, h);
  const float cap = float(VECTOR_MAX_SIDE) / longer;
  float scale = cap;
  if (target.is_fit() && target.width != 0 && target.height != 0) {
    const float fit = std::min(float(target.width) / w, float(target.height) / h);
    scale = std::min(fit, cap);
  }
  // A 100x50 page in an 800x600 target gets min(8, 12) = 8, so 800x400; a tiny fit is raised to
  // VECTOR_MIN_SIDE, but not past the cap.
  scale = std::max(scale, float(VECTOR_MIN_SIDE) / longer);
  scale = std::min(scale, cap);
  return RenderSize{to_side(w * scale), to_side(h * scale), to_side(w * cap), to_side(h * cap)};
}

std::string shortest_float_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";  // cannot happen: 64 bytes hold every float in fixed form
  return std::string(buf, end);
}

}  // namespace quillmere
