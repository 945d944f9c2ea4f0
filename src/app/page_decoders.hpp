#pragma once

// The page loader's ImageMagick and JPEG XL decoders: bytes in, a picture or
// the user text out. Kept apart from load_page.cpp so the decoders' headers
// stay out of it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

// DecodeResult, spelled out: load_page.hpp and the ImageMagick header both
// name the file limit.
std::expected<DecodedImage, std::string> magick_decode_page(std::span<const std::uint8_t> bytes);
std::expected<DecodedImage, std::string> jxl_decode_page(std::span<const std::uint8_t> bytes);

}  // namespace quillmere
