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

// The same at the coarsest scale that still covers the box itself, for a
// first look while the decode above runs; none unless that is coarser than
// the one decode_jpeg_scaled would pick.
std::optional<std::expected<DecodedImage, DecodeError>> decode_jpeg_covering(std::span<const std::uint8_t> bytes,
                                                                             DecodeTarget target,
                                                                             std::span<const std::uint8_t> head);

}  // namespace quillmere
