#pragma once

// The window's background grey, one value for every road that paints it: the
// shell's fill before the GPU draws, the renderer's clear, the backdrop of the
// navigator's copy. Apart, they drifted into three spellings of one grey.

#include <cstdint>

namespace quillmere {

// sRGB, the same on every channel.
inline constexpr std::uint8_t BACKGROUND_GREY = 20;
// Opaque 0xAARRGGBB (Qt's RGB32 and ARGB32 pixels).
inline constexpr std::uint32_t BACKGROUND_ARGB = 0xff000000u | BACKGROUND_GREY * 0x010101u;
// Linear light, what the renderer writes to its sRGB targets (sRGB's decode
// of BACKGROUND_GREY / 255).
inline constexpr float BACKGROUND_LINEAR = 0.006995410187265387f;

}  // namespace quillmere
