#pragma once

// JPEG XL pages: the first frame, upright, in sRGB, as one DecodedImage.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

struct JxlError {
  struct Io {
    int code = 0;  // errno
  };
  struct Decode {
    std::string text;  // libjxl has no error strings: our own short texts
  };
  struct Raster {
    DecodeError error;
  };

  std::variant<Io, Decode, Raster> value;

  static JxlError io(int code) { return {Io{code}}; }
  static JxlError decode(std::string text) { return {Decode{std::move(text)}}; }
  static JxlError raster(DecodeError e) { return {Raster{std::move(e)}}; }

  // User text in CURRENT_LANGUAGE.
  std::string message() const;
};

std::expected<DecodedImage, JxlError> decode_jxl(std::span<const std::uint8_t> data);
std::expected<DecodedImage, JxlError> decode_jxl_file(const std::filesystem::path& path);

}  // namespace quillmere
