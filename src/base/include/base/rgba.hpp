#pragma once

// RGBA8 pixel records shared by the text overlay, the platform helpers and
// the renderer, none of which should need another's library for them.

#include <cstdint>
#include <span>
#include <vector>

namespace quillmere {

// RGBA8 pixels, rows top to bottom, tightly packed. Whether the colour is
// premultiplied is the producer's to say.
struct RgbaBitmap {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Borrowed RGBA8 pixels.
struct RgbaView {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace quillmere
