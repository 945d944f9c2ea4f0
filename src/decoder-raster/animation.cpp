#include "road_branches.hpp"

namespace quillmere {

std::optional<DecodedImage> try_animation(RasterFormat, std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
  return std::nullopt;
}

}  // namespace quillmere
