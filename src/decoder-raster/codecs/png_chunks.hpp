#pragma once

#include <cstdint>
#include <span>

namespace quillmere::codec {

// True when a PNG stream carries an animation control chunk before its image data.
bool png_has_animation(std::span<const std::uint8_t> bytes);

}  // namespace quillmere::codec
