#pragma once

// What the per-format decoders share; private to the codec collection.

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <fmt/format.h>

#include "decoder-raster/claim_bound.hpp"
#include "decoder-raster/codec.hpp"
#include "decoder-raster/growing_image.hpp"

namespace quillmere::codec {

using DecoderResult = std::expected<std::unique_ptr<ImageDecoder>, CodecError>;

inline std::unexpected<CodecError> fail(std::string text, DecodeError::Fault fault = DecodeError::Fault::Data) {
  return std::unexpected(CodecError{std::move(text), fault});
}
// An image refused for its size, whatever the limit that refused it: final,
// as every decoder keeps the viewer's image limits.
inline std::unexpected<CodecError> too_large(std::string text, std::uint64_t width, std::uint64_t height) {
  return std::unexpected(CodecError{std::move(text), DecodeError::Fault::Limit, std::pair{width, height}});
}
// What this collection does not decode: another decoder may.
inline std::unexpected<CodecError> unsupported(std::string text) {
  return fail(std::move(text), DecodeError::Fault::Unsupported);
}
// The format's library could not be loaded: final, with the loader's text.
inline std::unexpected<CodecError> library_failed(std::string text) {
  return fail(std::move(text), DecodeError::Fault::Library);
}

// `src` drawn over `dst`, `pixels` straight RGBA8 each, rounded to nearest:
// how APNG and WebP frames blend onto their canvas.
void blend_over(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels);

// Side limits and the allocation limit for a buffer of w x h x bpp bytes,
// checked from the header before anything is allocated.
std::expected<void, CodecError> check_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                                             const CodecLimits& limits);

// For a codec that writes 8-bit RGBA straight into the buffer the page
// keeps: the side limits, then that buffer bound by the image limits where
// the caller gives them (max_pixels), else by the allocation limit; and
// `work_bytes`, what the codec needs besides, held to the work limit; under
// the image limits a copy of the image more may go with it: work worked out
// from the sides follows the image those limits admitted, nothing a file
// chooses.
std::expected<void, CodecError> check_image(std::uint64_t width, std::uint64_t height, std::uint64_t work_bytes,
                                            const CodecLimits& limits);

// The bound by the bytes with the least coded bytes worked out by the caller.
inline std::expected<void, CodecError> check_data(std::string_view format, std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t have, std::uint64_t least) {
  return bound_by_bytes({format, width, height, least, best_ratio::RAW}, have);
}

inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Whether rows of this layout carry alpha that the page premultiplies.
inline bool has_alpha(ColorType color) { return channel_count(color) % 2 == 0; }

// The rows a decode has finished, published where the road asked the codec
// to grow. Made after the pixel buffer, so that it ends the image (whole only
// once finish() was called) before a failed decode frees that buffer.
class GrowingRows {
 public:
  explicit GrowingRows(GrowingImage* image) : image_(image) {}
  ~GrowingRows() {
    if (image_) image_->end(whole_);
  }
  GrowingRows(const GrowingRows&) = delete;
  GrowingRows& operator=(const GrowingRows&) = delete;

  explicit operator bool() const { return image_ != nullptr; }
  // With `straight_alpha` the rows are premultiplied as they are published,
  // as the page keeps them; without it they are final as written (opaque).
  void start(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool straight_alpha) {
    height_ = height;
    if (image_)
      image_->start(pixels, width, height, straight_alpha ? GrowingImage::Alpha::Straight : GrowingImage::Alpha::Final);
  }
  // Rows [0, rows) are final; a count below one given before is ignored.
  void rows_done(std::uint32_t rows) {
    if (!image_ || rows <= done_) return;
    done_ = rows;
    image_->rows_done(rows);
  }
  // Every row is final: those not published yet are now.
  void finish() {
    rows_done(height_);
    whole_ = true;
  }

 private:
  GrowingImage* image_;
  std::uint32_t height_ = 0;
  std::uint32_t done_ = 0;
  bool whole_ = false;
};

DecoderResult open_png(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_jpeg(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_gif(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_webp(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_tiff(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_bmp(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_ico(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_pnm(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_farbfeld(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_tga(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_hdr(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_qoi(std::span<const std::uint8_t> bytes, CodecLimits limits);
DecoderResult open_exr(std::span<const std::uint8_t> bytes, CodecLimits limits);
// A TIFF's strips against its claim, whatever its layout (the bound by the bytes).
std::expected<void, CodecError> bound_tiff_claim(std::span<const std::uint8_t> bytes);

// Allocates a zeroed sample buffer, turning an allocation failure into a
// codec error. Fresh memory is left untouched (it is zero already).
std::expected<PixelBuffer, CodecError> alloc_samples(std::uint64_t size);
// The same without zeroing, for a codec that writes every byte or fails.
std::expected<PixelBuffer, CodecError> alloc_samples_uninit(std::uint64_t size);

}  // namespace quillmere::codec
