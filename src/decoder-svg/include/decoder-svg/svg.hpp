#pragma once

// SVG and SVGZ pages rendered at the size they are shown at (at most 4096
// pixels on the longer side), through librsvg and cairo.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

struct SvgError {
  struct Io {
    int code = 0;  // errno
  };
  struct Parse {
    std::string text;
  };
  struct BadSize {
    float width = 0;
    float height = 0;
  };
  struct Alloc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct Raster {
    DecodeError error;
  };

  std::variant<Io, Parse, BadSize, Alloc, Raster> value;

  // User text in CURRENT_LANGUAGE.
  std::string message() const;
};

// Settings shared by every render, made once per process.
struct SvgSettings {
  double dpi = 96;
  std::size_t font_faces = 0;  // faces fontconfig found on the first render
};

// Prepares the system fonts on the first call; later calls return at once.
const SvgSettings& svg_font_database();

// Plain or gzip-compressed SVG bytes. External files are never loaded.
std::expected<DecodedImage, SvgError> render_svg(std::span<const std::uint8_t> data, DecodeTarget target);

// The largest SVG file read into memory (512 MiB).
inline constexpr std::uint64_t SVG_FILE_LIMIT = 536870912;
// Reads through read_regular_file within SVG_FILE_LIMIT.
std::expected<DecodedImage, SvgError> render_svg_file(const std::filesystem::path& path, DecodeTarget target);

}  // namespace quillmere
