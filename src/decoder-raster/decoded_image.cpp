/*
 * Builds the decode errors and their reader-facing texts, and turns raw RGBA buffers into
 * DecodedImage values. A buffer entering from_rgba8 is checked against the image limits, then
 * against its expected byte count, and is premultiplied only after both pass. Errors are one
 * variant: message() turns the held alternative into translated text, while second_chance() sorts
 * them by kind and fault.
 */
#include "decoder-raster/decoded_image.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/replace.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

// Merges the lambdas' call operators into one overload set, so std::visit picks by the held type
// and an alternative without a handler fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// clang before 17 does not deduce aggregate templates by itself.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string DecodeTarget::debug_text() const {
  if (kind == Kind::Full) return "Full";
  return fmt::format("Fit {{ width: {}, height: {} }}", width, height);
}

DecodeError DecodeError::image(std::string text, Fault fault) {
  // Library texts may end in a line break, which would leave an empty line.
  text.resize(trim_end_space(text).size());
  return {Image{std::move(text), fault}};
}

// True for Io and for an Image marked Unsupported, which includes a file too big to read; TooLarge
// and PixelCount give false.
bool DecodeError::second_chance() const {
  if (const auto* image = std::get_if<Image>(&value)) return image->fault == Fault::Unsupported;
  return std::holds_alternative<Io>(value);
}

DecodeError DecodeError::file_read(const FileReadError& e) {
  // Too big to read here is not a fault of the data.
  if (e.too_big()) {
    // The Korean note is the log's; the reader gets the table's words.
    log::get("quillmere_decoder_raster").debug(fmt::format("파일이 너무 큽니다: {}바이트", e.size));
    return image(std::string(tr("error.tooLarge")), Fault::Unsupported);
  }
  return io(e.code);
}

std::string DecodeError::message() const {
  return std::visit(
      Overload{
          [](const Image& e) { return fmt::format("{}: {}", tr("error.decode"), e.text); },
          [](const Io& e) { return fmt::format("{}: {}", tr("error.io"), os_error_text(e.code)); },
          [](const TooLarge& e) {
            return fmt::format("{}: {}\u00D7{}", tr("error.tooLarge"), e.width, e.height);
          },
          [](const PixelCount& e) {
            std::string text(tr("error.pixelCount"));
            replace_all(text, "{got}", fmt::to_string(e.got));
            replace_all(text, "{want}", fmt::to_string(e.want));
            return text;
          },
      },
      value);
}

std::expected<void, DecodeError> check_image_limits(std::uint32_t width, std::uint32_t height) {
  // The product needs 64 bits: 65536 x 65536 would wrap to 0 in 32. A zero side passes.
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
      std::uint64_t(width) * std::uint64_t(height) > MAX_IMAGE_PIXELS)
    return std::unexpected(DecodeError::too_large(width, height));
  return {};
}

void premultiply_rgba8(std::span<std::uint8_t> pixels) {
  std::uint8_t* p = pixels.data();
  // Drops a trailing partial pixel, so the step of four lands exactly on end.
  std::uint8_t* end = p + (pixels.size() & ~std::size_t(3));
  for (; p != end; p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    p[0] = std::uint8_t((p[0] * a + 127) / 255);
    p[1] = std::uint8_t((p[1] * a + 127) / 255);
    p[2] = std::uint8_t((p[2] * a + 127) / 255);
  }
}

std::expected<DecodedImage, DecodeError> DecodedImage::from_rgba8(std::uint32_t width, std::uint32_t height,
                                                                  PixelBuffer&& pixels, std::uint32_t final_rows) {
  PixelBuffer owned = std::move(pixels);
  if (auto ok = check_image_limits(width, height); !ok) return std::unexpected(ok.error());
  const std::uint64_t want = std::uint64_t(width) * height * 4;
  if (owned.size() != want) return std::unexpected(DecodeError::pixel_count(owned.size(), want));
  // The first final_rows rows are left as they are, since premultiplying twice would darken them.
  // With width 10 and final_rows 1, work starts at byte 40. The clamp to height keeps the offset
  // inside the buffer.
  premultiply_rgba8(std::span(owned).subspan(std::size_t(std::min(final_rows, height)) * width * 4));
  DecodedImage image;
  image.pixels = std::move(owned);
  image.width = image.full_width = width;
  image.height = image.full_height = height;
  return image;
}

DecodedImage DecodedImage::with_info(DecodedImage image, SourceInfo info) {
  image.info = std::move(info);
  return image;
}

}  // namespace quillmere
