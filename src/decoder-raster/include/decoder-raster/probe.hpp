#pragma once

// Facts read from an image's first bytes without decoding it: the displayed
// size, and the JPEG thumbnail a camera keeps in the EXIF block.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "decoder-raster/codec.hpp"

namespace quillmere {

// (width, height) as shown, after EXIF orientation; none when the header
// cannot be read or declares a zero side. `hint` (from the file's extension
// or the member's name) names the format where the content does not.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_size(std::span<const std::uint8_t> bytes,
                                                                  std::optional<RasterFormat> hint = std::nullopt);

// The JPEG thumbnail of IFD1 (tags 513 and 514), as a view into the block.
std::optional<std::span<const std::uint8_t>> find_exif_thumbnail(std::span<const std::uint8_t> exif);

// Decodes JPEG bytes (the format is not guessed) within DECODE_ALLOC_LIMIT.
std::expected<RasterImage, CodecError> decode_with_limits(std::span<const std::uint8_t> jpeg);

}  // namespace quillmere
