#pragma once

// JPEG XL pages: the first frame, upright, in sRGB, as one DecodedImage.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

struct JxlError {
  struct Decode {
    std::string text;  // libjxl has no error strings: our own short texts
  };
  struct Raster {
    DecodeError error;
  };

  std::variant<Decode, Raster> value;

  static JxlError decode(std::string text) { return {Decode{std::move(text)}}; }
  static JxlError raster(DecodeError e) { return {Raster{std::move(e)}}; }

  // User text in CURRENT_LANGUAGE.
  std::string message() const;
};

// The largest JPEG XL file read into memory (512 MiB).
inline constexpr std::uint64_t JXL_FILE_LIMIT = 536870912;

class GrowingImage;

// `growing`, when given, is handed the page's rows as they decode, each
// in its final form (premultiplied where it has alpha).
std::expected<DecodedImage, JxlError> decode_jxl(std::span<const std::uint8_t> data, GrowingImage* growing = nullptr);

// (width, height) as shown, from the header in the file's first bytes; none
// when they are not a JPEG XL header (libjxl is opened only for one).
std::optional<std::pair<std::uint32_t, std::uint32_t>> jxl_size(std::span<const std::uint8_t> head);

}  // namespace quillmere
