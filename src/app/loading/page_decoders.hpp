#pragma once

// The page loader's ImageMagick and JPEG XL decoders: bytes in, a picture or
// the user text out. Kept apart from load_page.cpp so the decoders' headers
// stay out of it.

#include <cstdint>
#include <span>
#include <string_view>

#include "app/load_page.hpp"

namespace quillmere {

DecodeResult magick_decode_page(std::span<const std::uint8_t> bytes, std::string_view coder);
DecodeResult jxl_decode_page(std::span<const std::uint8_t> bytes, GrowingImage* growing = nullptr);

}  // namespace quillmere
