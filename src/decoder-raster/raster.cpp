/*
 * Turns what a codec decoded into the finished page: 8-bit RGBA, sRGB, premultiplied, with a
 * description of its source. apply_orientation works on the codec's own pixel layout and so comes
 * before finish_raster, which checks the sizes, widens the pixels through to_rgba8, applies a
 * colour profile and premultiplies last. Pixel sizes, channel counts and labels come from one
 * table indexed by colour type. raster_source_info stands apart from the pixels and needs just the
 * formats and the first bytes of the file.
 */
#include "decoder-raster/raster.hpp"

#include <cmath>
#include <cstring>

#include "decoder-raster/format_table.hpp"
#include "icc.hpp"

namespace quillmere {

namespace {

// `channels` counts samples and `bytes` the whole pixel; the number in the label is bits per
// pixel, as in RGB48 with 3 channels and 6 bytes.
struct ColorRow {
  const char* label;
  std::uint8_t channels;
  std::uint8_t bytes;
};

// Indexed by the numeric value of ColorType, so the rows must keep the order of that enum and a
// new type needs its row at the same place.
constexpr ColorRow COLOR_ROWS[] = {
    {"Gray8", 1, 1},   {"GrayA16", 2, 2}, {"RGB24", 3, 3},  {"RGBA32", 4, 4},   {"Gray16", 1, 2},
    {"GrayA32", 2, 4}, {"RGB48", 3, 6},   {"RGBA64", 4, 8}, {"RGB96F", 3, 12}, {"RGBA128F", 4, 16},
};

// Walks the RIFF chunks until the first VP8 or VP8L chunk, which settles the answer. A head that
// ends before one is found gives Unknown.
Compression webp_compression(std::span<const std::uint8_t> head) {
  if (head.size() > 1024) head = head.first(1024);
  if (head.size() < 20 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WEBP", 4) != 0)
    return Compression::Unknown;
  // 64-bit offsets: a size field near 2^32 must not wrap the walk around.
  std::uint64_t pos = 12;
  while (pos + 8 <= head.size()) {
    const std::uint8_t* chunk = head.data() + pos;
    const std::uint64_t size = std::uint64_t(chunk[4]) | std::uint64_t(chunk[5]) << 8 |
                               std::uint64_t(chunk[6]) << 16 | std::uint64_t(chunk[7]) << 24;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) return Compression::Lossy;
    if (std::memcmp(chunk, "VP8L", 4) == 0) return Compression::Lossless;
    // Steps over the 8-byte chunk header and 16 bytes of frame fields to land on the chunks inside
    // the frame. Other chunks are skipped whole with their padding to an even length: size 5 moves
    // 8 + 5 + 1 = 14 bytes.
    if (std::memcmp(chunk, "ANMF", 4) == 0) pos += 24;
    else pos += 8 + size + (size & 1);
  }
  return Compression::Unknown;
}

std::uint8_t clamp_float(float v) {
  // Tested first because NaN fails both comparisons below and would reach the integer conversion,
  // which is undefined for it. Infinities are caught by those comparisons.
  if (std::isnan(v)) return 0;
  const float scaled = std::round(v * 255.0f);  // halves away from zero
  if (scaled <= 0.0f) return 0;
  if (scaled >= 255.0f) return 255;
  return std::uint8_t(scaled);
}

// Rounds to nearest instead of dropping the low byte: 128 gives 0, 129 gives 1 and 65535 gives
// 255. The product fits in 32 bits.
inline std::uint8_t narrow16(std::uint16_t v) { return std::uint8_t((std::uint32_t(v) * 255 + 32767) / 65535); }

}  // namespace

std::string_view color_type_label(ColorType type) { return COLOR_ROWS[std::size_t(type)].label; }
std::uint32_t channel_count(ColorType type) { return COLOR_ROWS[std::size_t(type)].channels; }
std::uint32_t bytes_per_pixel(ColorType type) { return COLOR_ROWS[std::size_t(type)].bytes; }

SourceInfo raster_source_info(RasterFormat format, ColorType color, std::span<const std::uint8_t> head,
                              bool animated_png) {
  const FileFormat& row = format_row(format);
  SourceInfo info;
  info.format = (format == RasterFormat::Png && animated_png) ? "APNG" : std::string(row.info_name);
  info.pixel_format = std::string(color_type_label(color));
  info.vector = false;
  // A WebP file may be lossy or lossless, so its bytes decide; other formats take the fixed value
  // of their table row.
  info.compression = format == RasterFormat::WebP ? webp_compression(head) : row.compression;
  return info;
}

// Reads pixels packed without padding and writes pixels * 4 bytes; the two buffers must not
// overlap. Alpha is carried over unmultiplied, and a type without alpha gets 255.
void convert_to_rgba8(ColorType color, const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  const std::uint32_t channels = channel_count(color);
  // Places one pixel of 8-bit samples: one or two channels mean grey, repeated into R, G and B,
  // with the second as alpha.
  auto put = [dst, channels](std::size_t i, const std::uint8_t* v) {
    std::uint8_t* p = dst + i * 4;
    if (channels <= 2) {
      p[0] = p[1] = p[2] = v[0];
      p[3] = channels == 2 ? v[1] : 255;
    } else {
      p[0] = v[0], p[1] = v[1], p[2] = v[2];
      p[3] = channels == 4 ? v[3] : 255;
    }
  };
  std::uint8_t v[4] = {};
  switch (color) {
    case ColorType::L8:
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = dst + i * 4;
        p[0] = p[1] = p[2] = src[i];
        p[3] = 255;
      }
      break;
    case ColorType::Rgb8:
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = dst + i * 4;
        const std::uint8_t* s3 = src + i * 3;
        p[0] = s3[0], p[1] = s3[1], p[2] = s3[2], p[3] = 255;
      }
      break;
    case ColorType::La8:
      for (std::size_t i = 0; i < pixels; ++i) put(i, src + i * 2);
      break;
    case ColorType::L16:
    case ColorType::La16:
    case ColorType::Rgb16:
    case ColorType::Rgba16:
      for (std::size_t i = 0; i < pixels; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
          std::uint16_t s16;
          // Copied out because a byte buffer need not be aligned for 16-bit reads; the samples are
          // in the machine's byte order.
          std::memcpy(&s16, src + (i * channels + c) * 2, 2);
          v[c] = narrow16(s16);
        }
        put(i, v);
      }
      break;
    case ColorType::Rgb32F:
    case ColorType::Rgba32F:
      for (std::size_t i = 0; i < pixels; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
          float f;
          std::memcpy(&f, src + (i * channels + c) * 4, 4);
          v[c] = clamp_float(f);
        }
        put(i, v);
      }
      break;
    case ColorType::Rgba8: std::memcpy(dst, src, pixels * 4); break;
  }
}

PixelBuffer to_rgba8(RasterImage&& image) {
  // layout() tells how the buffer is stored, which may already be RGBA8 while `color` names
  // another type; the buffer is then handed on without a copy.
  if (image.layout() == ColorType::Rgba8) return std::move(image.data);
  const std::size_t pixels = std::size_t(image.width) * image.height;
  // Every byte is written below.
  PixelBuffer out = uninitialised_pixels(pixels * 4);
  convert_to_rgba8(image.color, image.data.data(), out.data(), pixels);
  PixelBuffer().swap(image.data);  // freed now, not with the record
  return out;
}

// Values 2 to 4 are done in place, 5 to 8 into a new buffer, and anything else leaves the image as
// it is. image.data must hold width * height pixels of the current layout.
void apply_orientation(RasterImage& image, std::uint8_t orientation) {
  if (orientation < 2 || orientation > 8) return;
  const std::size_t bpp = bytes_per_pixel(image.layout());
  const std::size_t w = image.width, h = image.height;
  std::uint8_t* data = image.data.data();
  auto px = [&](std::size_t x, std::size_t y) { return data + (y * w + x) * bpp; };
  // Holds the largest pixel in COLOR_ROWS, RGBA128F; a wider type would need more room.
  std::uint8_t tmp[16];
  auto swap_px = [&](std::uint8_t* a, std::uint8_t* b) {
    std::memcpy(tmp, a, bpp);
    std::memcpy(a, b, bpp);
    std::memcpy(b, tmp, bpp);
  };
  auto mirror_rows = [&] {
    // Half the width is enough since each swap settles two pixels: width 5 swaps 0 with 4 and 1
    // with 3, and column 2 stays.
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w / 2; ++x) swap_px(px(x, y), px(w - 1 - x, y));
  };
  auto flip_rows = [&] {
    const std::size_t row = w * bpp;
    std::vector<std::uint8_t> line(row);
    for (std::size_t y = 0; y < h / 2; ++y) {
      std::memcpy(line.data(), px(0, y), row);
      std::memcpy(px(0, y), px(0, h - 1 - y), row);
      std::memcpy(px(0, h - 1 - y), line.data(), row);
    }
  };
  switch (orientation) {
    case 2: mirror_rows(); return;
    // Mirroring and then flipping together make a half turn.
    case 3: mirror_rows(); flip_rows(); return;
    case 4: flip_rows(); return;
    default: break;
  }
  // 5..8 turn by a quarter: a new buffer with width and height swapped,
  // every pixel of it written below.
  PixelBuffer out = uninitialised_pixels(image.data.size());
  const std::size_t nw = h, nh = w;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // Target position of source pixel (x, y). For a 3x2 image and orientation 6, (0, 0) goes to
      // (1, 0), the top right of the 2x3 result, and (2, 1) goes to (0, 2), its bottom left.
      std::size_t dx, dy;
      switch (orientation) {
        case 5: dx = y, dy = x; break;                    // transpose
        case 6: dx = h - 1 - y, dy = x; break;            // 90 degrees clockwise
        case 7: dx = h - 1 - y, dy = w - 1 - x; break;    // transverse
        default: dx = y, dy = w - 1 - x; break;           // 8: 90 degrees counter-clockwise
      }
      std::memcpy(out.data() + (dy * nw + dx) * bpp, px(x, y), bpp);
    }
  }
  // Replaced only after the loops, because px reads through the old buffer and the old width.
  image.data = std::move(out);
  image.width = std::uint32_t(nw);
  image.height = std::uint32_t(nh);
}

std::expected<DecodedImage, DecodeError> finish_raster(RasterImage image, std::optional<std::vector<std::uint8_t>> icc,
                                                      std::optional<SourceInfo> info) {
  if (auto ok = check_image_limits(image.width, image.height); !ok) return std::unexpected(ok.error());
  const std::uint64_t want = std::uint64_t(image.width) * image.height * bytes_per_pixel(image.layout());
  // The match must be exact, since the conversion below trusts the dimensions and not the buffer's
  // length.
  if (image.data.size() != want) return std::unexpected(DecodeError::pixel_count(image.data.size(), want));
  const std::uint32_t width = image.width, height = image.height;
  // Without an alpha channel every alpha byte is 255 (the ICC step keeps
  // alpha): premultiplying would only read the whole buffer once more.
  const std::uint32_t channels = channel_count(image.color);
  // Judged by `color`, not by the layout, so an RGB source already stored as RGBA still skips
  // premultiplying.
  const bool opaque = image.opaque || channels == 1 || channels == 3;
  const std::uint32_t final_rows = image.final_rows;
  PixelBuffer rgba = to_rgba8(std::move(image));
  // The profile is applied before premultiplying, while colours are still independent of alpha.
  if (icc) {
    convert_icc_to_srgb(rgba, width, height, *icc);
    icc.reset();
  }
  // Rows shown while the decode grew are premultiplied already (a page
  // with a profile does not grow).
  const std::size_t done = std::size_t(std::min(final_rows, height)) * width * 4;
  if (!opaque) premultiply_rgba8(std::span(rgba).subspan(done));
  DecodedImage out;
  out.pixels = std::move(rgba);
  out.width = out.full_width = width;
  out.height = out.full_height = height;
  out.info = std::move(info);
  return out;
}

}  // namespace quillmere
