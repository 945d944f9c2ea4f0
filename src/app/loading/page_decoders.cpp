/*
 * Adapts two decoders to the loader's one result type, moving a decoded image out and flattening a
 * typed error to its message.
 */
#include "page_decoders.hpp"

#include "decoder-jxl/jxl.hpp"
#include "decoder-magick/magick.hpp"

namespace quillmere {

DecodeResult magick_decode_page(std::span<const std::uint8_t> bytes, std::string_view coder) {
  auto image = decode_magick(bytes, coder);
  if (!image) return std::unexpected(image.error().message());
  return std::move(*image);
}

DecodeResult jxl_decode_page(std::span<const std::uint8_t> bytes, GrowingImage* growing) {
  auto image = decode_jxl(bytes, growing);
  // Only the text survives, so callers cannot branch on the kind of failure.
  if (!image) return std::unexpected(image.error().message());
  return std::move(*image);
}

}  // namespace quillmere
