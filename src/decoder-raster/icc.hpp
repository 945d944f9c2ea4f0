#pragma once

#include <cstdint>
#include <span>

namespace quillmere {

// Converts straight RGBA8 pixels from an embedded profile to sRGB in place.
// Never fails the decode: every problem is a debug event and leaves the pixels
// as decoded.
void convert_icc_to_srgb(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> profile);

}  // namespace quillmere
