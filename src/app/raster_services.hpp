#pragma once

// Header-only facts of an image the viewer needs before decoding it: the
// size a header declares and the JPEG thumbnail in an EXIF block. The
// decoders' own versions are used when the build has them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "decoder-raster/codec.hpp"

namespace quillmere {

// (width, height) as shown, after EXIF orientation; none for an unreadable
// header or a zero side.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::span<const std::uint8_t> bytes);

// The thumbnail of IFD1 (tags 513 and 514) when it looks like a JPEG.
std::optional<std::span<const std::uint8_t>> exif_thumbnail(std::span<const std::uint8_t> exif);

// A JPEG decoded within the allocation limit.
std::expected<RasterImage, CodecError> decode_thumbnail(std::span<const std::uint8_t> jpeg);

}  // namespace quillmere
