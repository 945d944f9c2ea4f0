#pragma once

// The image codec collection: format recognition, and one decoder per format
// over a byte buffer, with limits. A decoder parses its header when opened and
// answers size, orientation, ICC profile and EXIF block without decoding
// pixels; decode() then delivers the raster in the codec's own layout.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoder-raster/raster.hpp"

namespace quillmere {
class GrowingImage;
}

namespace quillmere {

// A codec's own English message, and what kind of failure it is.
struct CodecError {
  std::string text;
  DecodeError::Fault fault = DecodeError::Fault::Data;
  // Set when the image is refused for its size: the reader is told so.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> too_large{};

  // The shared decoder error: TooLarge for a refused size, else the text.
  DecodeError decode_error() const;
};

struct CodecLimits {
  std::uint32_t max_width = UINT32_MAX;
  std::uint32_t max_height = UINT32_MAX;
  std::uint64_t max_alloc = DECODE_ALLOC_LIMIT;
  // What a codec may use for its own work beyond the decoded pixels (libjpeg's
  // memory manager); max_alloc when unset.
  std::optional<std::uint64_t> work_alloc;
  // When set, a codec that writes its pixels straight into one buffer bounds
  // that buffer by this pixel count instead of max_alloc: the image limits,
  // not the allocation limit, then decide which images it takes.
  std::optional<std::uint64_t> max_pixels;

  std::uint64_t work_limit() const { return work_alloc.value_or(max_alloc); }

  // The raster road's limits: sides of 32768 and the allocation limit.
  static CodecLimits road() { return {MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, DECODE_ALLOC_LIMIT, {}, {}}; }
  // The road's still decode: the same, but the pixel buffer of such a codec
  // may be as large as the image limits allow.
  static CodecLimits still() {
    return {MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, DECODE_ALLOC_LIMIT, DECODE_ALLOC_LIMIT, MAX_IMAGE_PIXELS};
  }
  // Probes and thumbnails: the allocation limit alone.
  static CodecLimits alloc_only() { return {UINT32_MAX, UINT32_MAX, DECODE_ALLOC_LIMIT, {}, {}}; }
};

// Recognises a format from the first bytes of content (16 are enough).
std::optional<RasterFormat> detect_format(std::span<const std::uint8_t> head);
// The format a file-name extension names (case-insensitive), if any.
std::optional<RasterFormat> format_from_extension(const std::filesystem::path& path);
// The same for an archive member's name: the text after its last '.', or
// the whole name when it has none (as the page loader picks its decoder).
std::optional<RasterFormat> format_from_name(std::string_view name);

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;

  virtual RasterFormat format() const = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> dimensions() const = 0;
  // The EXIF Orientation value (1..8); 1 when the file carries none.
  virtual std::expected<std::uint8_t, CodecError> orientation();
  virtual std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> icc_profile() {
    return std::optional<std::vector<std::uint8_t>>{};
  }
  // The raw EXIF block, a TIFF structure starting "II" or "MM".
  virtual std::optional<std::vector<std::uint8_t>> exif() { return std::nullopt; }
  // Decodes the pixels; a decoder decodes once.
  virtual std::expected<RasterImage, CodecError> decode() = 0;
  // Asks decode() to publish its rows as it writes them, where the codec
  // writes RGBA8 rows into its output that no later step changes (straight
  // alpha is premultiplied as each row is published, and not again);
  // false (and nothing published) where it does not. Rows are published
  // as a count from the top: a row shows once it and every row above it
  // are final.
  virtual bool grow_into(GrowingImage*) { return false; }
};

// Opens the decoder for a format over bytes that outlive the decoder.
std::expected<std::unique_ptr<ImageDecoder>, CodecError> open_decoder(RasterFormat format,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      CodecLimits limits);

// Format by content, else by the fallback hint; then open_decoder.
std::expected<std::unique_ptr<ImageDecoder>, CodecError> open_decoder_for(std::span<const std::uint8_t> bytes,
                                                                          std::optional<RasterFormat> fallback,
                                                                          CodecLimits limits);

// Tag 274 of IFD0 in a TIFF structure; none when absent, unreadable or out of 1..8.
std::optional<std::uint8_t> exif_orientation(std::span<const std::uint8_t> tiff);

}  // namespace quillmere
