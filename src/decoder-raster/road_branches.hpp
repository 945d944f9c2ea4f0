#pragma once

// The two branches of the raster road that may answer before the still decode.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "decoder-raster/raster.hpp"

namespace quillmere {

// An animation, or none (not animated, fewer than two frames, or failed: the
// road then decodes a still image).
std::optional<DecodedImage> try_animation(RasterFormat hint, std::span<const std::uint8_t> bytes,
                                          std::span<const std::uint8_t> head);

}  // namespace quillmere
