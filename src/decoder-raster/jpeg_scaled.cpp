/*
 * Decodes a JPEG at 1/2, 1/4 or 1/8 size by letting libjpeg scale while it decodes, for a box much
 * smaller than the picture. Both entry points read the header first, pick a reduction from its
 * size, and then share one path: scaled RGBA rows, EXIF orientation, and the common finishing step
 * with the ICC profile. An empty optional means no reduced picture was made and leaves the choice
 * of another decode to the caller, while an error inside the optional comes from the finishing
 * step. No libjpeg state outlives a call, so the header is parsed again for the pixels.
 */
#include "decoder-raster/jpeg_scaled.hpp"

#include <climits>
#include <cmath>
#include <new>

#include "codecs/jpeg_common.hpp"
#include "decoder-raster/codec.hpp"

namespace quillmere {

namespace {

using codec::JpegErrors;

struct JpegHeader {
  std::uint32_t width = 0, height = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
};

// libjpeg leaves through longjmp: nothing in these frames has a destructor
// that a jump could skip.
bool read_header(std::span<const std::uint8_t> bytes, JpegHeader& out) {
  // Zeroed, so that jpeg_destroy_decompress finds a null memory manager and does nothing if an
  // error jumps back before one exists.
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  codec::jpeg_create_with_errors(cinfo, errors);
  codec::jpeg_span_src(cinfo, bytes);
  jpeg_read_header(&cinfo, TRUE);
  // A claim the bytes cannot hold is left to the still decode to refuse.
  if (!bound_by_bytes(codec::jpeg_claim(cinfo), codec::jpeg_bytes_left(cinfo))) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  out.space = cinfo.jpeg_color_space;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The rows, with a jump target of its own: the frame above holds a
// FaultAhead, whose destructor a jump must not skip.
bool read_rows(jpeg_decompress_struct& cinfo, JpegErrors& errors, std::uint8_t* out, std::size_t row, bool& complete,
               pixel_memory::FaultAhead& ahead) {
  if (setjmp(errors.jump)) return false;
  // A stream cut short mid-scan is only a warning; libjpeg fills the rest.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW target = out + std::size_t(cinfo.output_scanline) * row;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
    // output_scanline has already moved past the row just read, so this counts finished bytes
    // only.
    ahead.produced(std::size_t(cinfo.output_scanline) * row);
  }
  complete = cinfo.output_scanline == cinfo.output_height;
  // An error raised here still jumps to the setjmp above and returns false, even though complete
  // is already set.
  if (complete) jpeg_finish_decompress(&cinfo);
  return true;
}

bool decode_scaled(std::span<const std::uint8_t> bytes, unsigned denominator, PixelBuffer& out,
                   std::uint32_t& width, std::uint32_t& height) {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  // Catches errors up to the start of the decompression; read_rows then points errors.jump at its
  // own frame.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  codec::jpeg_create_with_errors(cinfo, errors);
  cinfo.mem->max_memory_to_use = long(std::min<std::uint64_t>(DECODE_ALLOC_LIMIT, LONG_MAX));
  codec::jpeg_span_src(cinfo, bytes);
  jpeg_read_header(&cinfo, TRUE);
  // The scale is given in eighths: denominator 8 gives 1/8, 4 gives 2/8 and 2 gives 4/8.
  cinfo.scale_num = 8 / denominator;
  cinfo.scale_denom = 8;
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  // The output size is known only after jpeg_start_decompress, which applies the scale.
  const std::size_t row = std::size_t(cinfo.output_width) * 4;
  if (cinfo.output_components != 4 || !cinfo.output_width || !cinfo.output_height) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  try {
    // libjpeg writes every byte: RGBA straight into the final buffer.
    out = uninitialised_pixels(row * cinfo.output_height);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  bool rows_read = false, complete = false;
  {
    // The inner scope ends the helper, whose destructor joins its threads, before the buffer can
    // be returned or dropped.
    pixel_memory::FaultAhead ahead(out.data(), out.size());
    rows_read = read_rows(cinfo, errors, out.data(), row, complete, ahead);
  }
  if (rows_read) {
    width = cinfo.output_width;
    height = cinfo.output_height;
  }
  jpeg_destroy_decompress(&cinfo);
  return rows_read && complete;
}

// The coarsest of 1/8, 1/4 and 1/2 that still leaves `times` the box on
// both axes; 0 for none.
unsigned reduction(std::uint32_t w, std::uint32_t h, DecodeTarget target, float times) {
  auto times_saturated = [times](std::uint32_t v) {
    const float f = float(v) * times;
    // Converting a float beyond the 32-bit range is undefined, so it saturates; ceil keeps a
    // fractional need from being rounded away.
    return f >= 4294967295.0f ? UINT32_MAX : std::uint32_t(std::ceil(f));
  };
  const std::uint32_t tw = times_saturated(target.width), th = times_saturated(target.height);
  // Coarsest first, so the first match wins. The division rounds down, so a side is never
  // overestimated.
  for (unsigned candidate : {8u, 4u, 2u})
    if (w / candidate >= tw && h / candidate >= th) return candidate;
  return 0;
}

// The header, when the picture can be decoded reduced for this box at all.
std::optional<JpegHeader> reducible(std::span<const std::uint8_t> bytes, DecodeTarget target) {
  JpegHeader header;
  if (bytes.empty() || !read_header(bytes, header)) return std::nullopt;
  // libjpeg has no conversion from CMYK or YCCK to RGB output.
  if (header.space == JCS_CMYK || header.space == JCS_YCCK) return std::nullopt;
  if (header.width == 0 || header.height == 0 || !target.is_fit() || target.width == 0 || target.height == 0)
    return std::nullopt;
  // The limits apply to the full size, not to the reduced one.
  if (check_image_limits(header.width, header.height).has_value() == false) return std::nullopt;
  return header;
}

std::optional<std::expected<DecodedImage, DecodeError>> decode_reduced(std::span<const std::uint8_t> bytes,
                                                                       JpegHeader header, unsigned d,
                                                                       std::span<const std::uint8_t> head) {
  std::uint32_t w = header.width, h = header.height;
  PixelBuffer pixels;
  std::uint32_t ow = 0, oh = 0;
  if (!decode_scaled(bytes, d, pixels, ow, oh)) return std::nullopt;
  if (pixels.size() != std::size_t(ow) * oh * 4) return std::nullopt;
  RasterImage raster{ColorType::Rgba8, std::move(pixels), ow, oh};
  raster.opaque = true;  // JCS_EXT_RGBA sets every alpha byte to 255

  // Orientation and profile from the collection's metadata reader; no pixels.
  std::uint8_t orientation = 1;
  std::optional<std::vector<std::uint8_t>> icc;
  // If no decoder opens, the picture stays as stored and is finished without a profile.
  if (auto decoder = open_decoder_for(bytes, std::nullopt, CodecLimits::alloc_only())) {
    orientation = (*decoder)->orientation().value_or(1);
    if (auto profile = (*decoder)->icc_profile()) icc = std::move(*profile);
  }
  apply_orientation(raster, orientation);
  // w and h are still the stored size; they must turn with the pixels, so 4000x3000 with
  // orientation 6 is reported as 3000x4000.
  if (orientation >= 5 && orientation <= 8) std::swap(w, h);

  SourceInfo info = raster_source_info(RasterFormat::Jpeg, ColorType::Rgba8, head, false);
  auto image = finish_raster(std::move(raster), std::move(icc), std::move(info));
  if (image) {
    image->full_width = w;
    image->full_height = h;
  }
  return image;
}

}  // namespace

// Asks for at least twice the box on both axes, which leaves the later downscale pixels to
// average.
std::optional<std::expected<DecodedImage, DecodeError>> decode_jpeg_scaled(std::span<const std::uint8_t> bytes,
                                                                           DecodeTarget target,
                                                                           std::span<const std::uint8_t> head) {
  const auto header = reducible(bytes, target);
  if (!header) return std::nullopt;
  const unsigned d = reduction(header->width, header->height, target, 2.0f);
  if (d == 0) return std::nullopt;
  return decode_reduced(bytes, *header, d, head);
}

// Accepts a picture that merely covers the box, and only where that permits a coarser step than
// the twofold rule. For 4000x3000 in a 400x300 box, covering allows 8 and the twofold rule 4, so
// it decodes at 1/8; where both give the same step it returns nothing.
std::optional<std::expected<DecodedImage, DecodeError>> decode_jpeg_covering(std::span<const std::uint8_t> bytes,
                                                                             DecodeTarget target,
                                                                             std::span<const std::uint8_t> head) {
  const auto header = reducible(bytes, target);
  if (!header) return std::nullopt;
  const unsigned d = reduction(header->width, header->height, target, 1.0f);
  if (d == 0 || d <= reduction(header->width, header->height, target, 2.0f)) return std::nullopt;
  return decode_reduced(bytes, *header, d, head);
}

}  // namespace quillmere
