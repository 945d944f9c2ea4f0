#include "decoder-raster/jpeg_scaled.hpp"

namespace quillmere {

std::optional<std::expected<DecodedImage, DecodeError>> decode_jpeg_scaled(std::span<const std::uint8_t>, DecodeTarget,
                                                                           std::span<const std::uint8_t>) {
  return std::nullopt;
}

}  // namespace quillmere
