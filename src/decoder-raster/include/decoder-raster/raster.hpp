#pragma once

// The raster road: bytes of a raster page in, a DecodedImage out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

class GrowingImage;

// The most the codecs may allocate for one decode, probe or thumbnail decode.
inline constexpr std::uint64_t DECODE_ALLOC_LIMIT = 536870912;

// The largest page file the road reads into memory (512 MiB).
inline constexpr std::uint64_t PAGE_FILE_LIMIT = 536870912;

// Layout in which a codec delivered its samples; the value is the index the
// info panel's label table uses.
enum class ColorType : std::uint8_t {
  L8 = 0,
  La8 = 1,
  Rgb8 = 2,
  Rgba8 = 3,
  L16 = 4,
  La16 = 5,
  Rgb16 = 6,
  Rgba16 = 7,
  Rgb32F = 8,
  Rgba32F = 9,
};

std::string_view color_type_label(ColorType type);
std::uint32_t channel_count(ColorType type);
std::uint32_t bytes_per_pixel(ColorType type);

// A decoded raster in the codec's own layout: rows top to bottom, tightly
// packed, samples in native byte order.
struct RasterImage {
  ColorType color = ColorType::Rgba8;  // what the codec decoded (the info panel's label)
  PixelBuffer data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The codec wrote 8-bit RGBA itself: `data` holds 4 bytes a pixel whatever
  // `color` names, and needs no conversion.
  bool rgba8 = false;
  // Every alpha byte is 255 although `color` may name an alpha channel (a
  // JPEG written as RGBA): premultiplication has nothing to do.
  bool opaque = false;
  // Rows from the top already in the page's final form (8-bit RGBA,
  // premultiplied as they were shown while the decode grew).
  std::uint32_t final_rows = 0;

  // The layout of `data`.
  ColorType layout() const { return rgba8 ? ColorType::Rgba8 : color; }
};

enum class RasterFormat : std::uint8_t {
  Png = 0,
  Jpeg = 1,
  Gif = 2,
  WebP = 3,
  Pnm = 4,
  Tiff = 5,
  Tga = 6,
  Dds = 7,
  Bmp = 8,
  Ico = 9,
  Hdr = 10,
  OpenExr = 11,
  Farbfeld = 12,
  Avif = 13,
  Qoi = 14,
  Pcx = 15,
};

// An archive member's bytes, lent, with the member's name, which hints at
// its format as a file's extension does.
struct NamedBytes {
  std::span<const std::uint8_t> bytes;
  std::string_view name;
};

// A page's bytes: a file on disk or an archive member already in memory,
// handed over or lent (the caller keeps it, for a second decoder, and it
// must outlive the call). Bytes without a name are known by content alone.
using RasterSource =
    std::variant<std::filesystem::path, std::vector<std::uint8_t>, std::span<const std::uint8_t>, NamedBytes>;

// With `growing`, a still decode whose rows are final as the codec writes
// them (no colour transform, upright already) publishes them there as it
// goes; any other decode leaves it unstarted.
std::expected<DecodedImage, DecodeError> decode_raster(RasterSource source, DecodeTarget target, bool spread,
                                                      GrowingImage* growing = nullptr);

// Size limits, conversion to RGBA8, ICC conversion, premultiplication.
std::expected<DecodedImage, DecodeError> finish_raster(RasterImage image, std::optional<std::vector<std::uint8_t>> icc,
                                                      std::optional<SourceInfo> info);

// `head` is the first bytes of the source (at most 1024 are looked at).
SourceInfo raster_source_info(RasterFormat format, ColorType color, std::span<const std::uint8_t> head,
                              bool animated_png);

// The standard conversion: gray spread to RGB, missing alpha 255, 16-bit
// samples rounded to 8, floats scaled by 255 and clamped. Consumes the image.
PixelBuffer to_rgba8(RasterImage&& image);
// The same for `pixels` samples of `color` at `src` (native byte order),
// written to `dst` as 8-bit RGBA: for a codec that converts as it decodes.
void convert_to_rgba8(ColorType color, const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

// EXIF orientation 1..8; 5..8 swap width and height. Other values do nothing.
void apply_orientation(RasterImage& image, std::uint8_t orientation);

}  // namespace quillmere
