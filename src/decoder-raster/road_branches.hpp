#pragma once

// The two branches of the raster road that may answer before the still decode.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "decoder-raster/raster.hpp"

namespace quillmere {

// An animation, or none (not animated, fewer than two frames, or failed: the
// road then decodes a still image), or the error the still decode would
// meet the same way (a GIF that fails before its first frame is whole).
std::expected<std::optional<DecodedImage>, DecodeError> try_animation(RasterFormat hint,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      std::span<const std::uint8_t> head);

}  // namespace quillmere
