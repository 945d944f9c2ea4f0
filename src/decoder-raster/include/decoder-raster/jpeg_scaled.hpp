#pragma once

// JPEG decoded straight at 1/2, 1/4 or 1/8 of its size for a page shown in a window.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "decoder-raster/raster.hpp"

namespace quillmere {

// None when the reduction is not worth doing or not possible; the caller then
// decodes in full. `head` is the first bytes of the source.
std::optional<std::expected<DecodedImage, DecodeError>> decode_jpeg_scaled(std::span<const std::uint8_t> bytes,
                                                                           DecodeTarget target,
                                                                           std::span<const std::uint8_t> head);

}  // namespace quillmere
