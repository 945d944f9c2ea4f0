// BMP and DIB (1/4/8/16/24/32 bits, RLE4/RLE8, bitfields, top-down rows) and
// ICO, whose entries are either such a DIB with an AND mask or a whole PNG.

#include <array>
#include <bit>

#include "codec_impl.hpp"

namespace quillmere::codec {

namespace {

constexpr int BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// One colour channel described by a bit mask.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Mask(std::uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m >> shift);
    if (bits > 16) {  // only the top 16 bits matter for an 8-bit result
      shift += bits - 16;
      bits = 16;
    }
  }
  std::uint8_t get(std::uint32_t v) const {
    if (!mask) return 0;
    const std::uint32_t max = (1u << bits) - 1;
    const std::uint32_t x = (v >> shift) & max;
    return std::uint8_t((x * 255 + max / 2) / max);
  }
};

// The parsed DIB header and where its parts lie in the buffer.
struct Dib {
  std::uint32_t width = 0, height = 0;
  bool top_down = false;
  int bpp = 0;
  int compression = BI_RGB;
  Mask r, g, b, a;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::size_t pixels_at = 0;  // offset of the pixel data
};

std::expected<Dib, CodecError> parse_dib(std::span<const std::uint8_t> bytes, std::size_t at, bool icon,
                                         std::optional<std::size_t> pixels_at) {
  Dib dib;
  if (at + 4 > bytes.size()) return fail("BMP header is truncated");
  const std::uint32_t header = le32(&bytes[at]);
  if (header != 12 && header < 40) return unsupported("unsupported BMP header");
  if (std::uint64_t(at) + header > bytes.size()) return fail("BMP header is truncated");
  const std::uint8_t* h = &bytes[at];
  std::int64_t w, ht;
  if (header == 12) {
    w = le16(h + 4);
    ht = std::int16_t(le16(h + 6));
    dib.bpp = le16(h + 10);
  } else {
    w = std::int32_t(le32(h + 4));
    ht = std::int32_t(le32(h + 8));
    dib.bpp = le16(h + 14);
    dib.compression = int(le32(h + 16));
  }
  if (w <= 0 || ht == 0) return fail("BMP image has no size");
  if (ht < 0) {
    if (dib.compression == BI_RLE4 || dib.compression == BI_RLE8) return fail("top-down RLE BMP is invalid");
    dib.top_down = true;
    ht = -ht;
  }
  if (icon) ht /= 2;  // the XOR image and the AND mask share the height
  if (ht == 0) return fail("BMP image has no size");
  dib.width = std::uint32_t(w);
  dib.height = std::uint32_t(ht);

  switch (dib.compression) {
    case BI_RGB:
      if (dib.bpp != 1 && dib.bpp != 4 && dib.bpp != 8 && dib.bpp != 16 && dib.bpp != 24 && dib.bpp != 32)
        return unsupported(fmt::format("unsupported BMP bit depth {}", dib.bpp));
      break;
    case BI_RLE8:
      if (dib.bpp != 8) return fail("RLE8 BMP must have 8 bits per pixel");
      break;
    case BI_RLE4:
      if (dib.bpp != 4) return fail("RLE4 BMP must have 4 bits per pixel");
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
      if (dib.bpp != 16 && dib.bpp != 32) return fail("bitfield BMP must have 16 or 32 bits per pixel");
      break;
    default: return unsupported(fmt::format("unsupported BMP compression {}", dib.compression));
  }

  std::size_t after = at + header;
  if (dib.compression == BI_BITFIELDS || dib.compression == BI_ALPHABITFIELDS) {
    // V4 and V5 headers hold the masks; a plain 40-byte header is followed by them.
    const std::size_t masks_at = header >= 52 ? at + 40 : after;
    const std::size_t count = dib.compression == BI_ALPHABITFIELDS || header >= 56 ? 4 : 3;
    if (masks_at + count * 4 > bytes.size()) return fail("BMP bit masks are truncated");
    dib.r = Mask(le32(&bytes[masks_at]));
    dib.g = Mask(le32(&bytes[masks_at + 4]));
    dib.b = Mask(le32(&bytes[masks_at + 8]));
    if (count == 4) dib.a = Mask(le32(&bytes[masks_at + 12]));
    if (header == 40) after += count == 4 ? 16 : 12;
  } else if (dib.bpp == 16) {
    dib.r = Mask(0x7c00), dib.g = Mask(0x03e0), dib.b = Mask(0x001f);
  } else if (dib.bpp == 24 || dib.bpp == 32) {
    dib.r = Mask(0xff0000), dib.g = Mask(0xff00), dib.b = Mask(0xff);
    // Plain 32-bit rows often carry alpha; it is used when any pixel has some.
    if (dib.bpp == 32) dib.a = Mask(0xff000000);
  }

  if (dib.bpp <= 8) {
    std::uint32_t used = header >= 40 ? le32(h + 32) : 0;
    const std::uint32_t max = 1u << dib.bpp;
    if (used == 0 || used > max) used = max;
    const std::size_t entry = header == 12 ? 3 : 4;
    // A short palette is allowed: missing entries are black.
    dib.palette.assign(max, {0, 0, 0});
    for (std::uint32_t i = 0; i < used; ++i) {
      const std::size_t p = after + i * entry;
      if (p + 3 > bytes.size()) break;
      dib.palette[i] = {bytes[p + 2], bytes[p + 1], bytes[p]};
    }
    after += std::size_t(used) * entry;
  }
  dib.pixels_at = pixels_at.value_or(after);
  if (dib.pixels_at > bytes.size()) return fail("BMP pixel data is missing");
  return dib;
}

class BmpDecoder final : public ImageDecoder {
 public:
  BmpDecoder(std::span<const std::uint8_t> bytes, Dib dib, bool icon, RasterFormat format)
      : bytes_(bytes), dib_(std::move(dib)), icon_(icon), format_(format) {}

  RasterFormat format() const override { return format_; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {dib_.width, dib_.height}; }

  // Colour type the pixels will be delivered in, known from the header.
  ColorType color() const { return (icon_ || dib_.a.mask) ? ColorType::Rgba8 : ColorType::Rgb8; }

  std::expected<RasterImage, CodecError> decode() override {
    const std::uint32_t w = dib_.width, h = dib_.height;
    // The pixel data is checked against the claim before anything is
    // allocated: plain rows must all be there; a run-length stream needs its
    // end code at the least, and codes 255 pixels in two bytes at best. What
    // it leaves (skips, rows after an early end) takes palette entry 0, and
    // only so many pixels may be left so.
    const std::size_t left = bytes_.size() - dib_.pixels_at;
    const bool rle = dib_.compression == BI_RLE8 || dib_.compression == BI_RLE4;
    if (rle ? left < 2 : ((std::uint64_t(w) * dib_.bpp + 31) / 32) * 4 * h > left)
      return fail(rle ? "BMP RLE data is truncated" : "BMP pixel data is truncated");
    if (rle) {
      const Claim claim{"BMP RLE", w, h, std::uint64_t(w) * h, BestRatio{255, 2}, UNCODED_PIXELS};
      if (auto ok = bound_by_bytes(claim, left); !ok) return std::unexpected(ok.error());
    }
    // 8-bit RGBA straight into the buffer the page keeps; every byte of it
    // is written below or the decode fails.
    auto data = alloc_samples_uninit(std::uint64_t(w) * h * 4);
    if (!data) return std::unexpected(data.error());
    pixel_memory::FaultAhead ahead(data->data(), data->size());
    // Plain rows are all in the file, which proves the buffer; a run-length
    // stream may end at any point, so nothing is faulted in ahead of it.
    if (!rle) ahead.produced(data->size());
    std::uint8_t* out = data->data();
    if (rle) {
      if (auto ok = decode_rle(out); !ok) return std::unexpected(ok.error());
    } else {
      decode_rows(out);
    }
    if (icon_) apply_and_mask(out);

    const ColorType type = color();
    if (type == ColorType::Rgba8 && !icon_) {
      // Alpha that is zero everywhere means the writer did not use it.
      bool any = false;
      for (std::size_t i = 3; i < data->size(); i += 4) any |= (*data)[i] != 0;
      if (!any)
        for (std::size_t i = 3; i < data->size(); i += 4) (*data)[i] = 255;
    }
    RasterImage image{type, std::move(*data), w, h};
    image.rgba8 = true;
    return image;
  }

 private:
  std::uint8_t* row_out(std::uint8_t* out, std::uint32_t stored_row) const {
    const std::uint32_t y = dib_.top_down ? stored_row : dib_.height - 1 - stored_row;
    return out + std::size_t(y) * dib_.width * 4;
  }

  // The rows are in the file: open_dib checked.
  void decode_rows(std::uint8_t* out) const {
    const std::uint32_t w = dib_.width, h = dib_.height;
    const std::uint64_t stride = ((std::uint64_t(w) * dib_.bpp + 31) / 32) * 4;
    const bool alpha = dib_.a.mask != 0;
    for (std::uint32_t row = 0; row < h; ++row) {
      const std::uint8_t* src = bytes_.data() + dib_.pixels_at + stride * row;
      std::uint8_t* dst = row_out(out, row);
      for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
        if (dib_.bpp <= 8) {
          const std::uint32_t bit = x * std::uint32_t(dib_.bpp);
          const std::uint32_t index = (src[bit / 8] >> (8 - dib_.bpp - bit % 8)) & ((1u << dib_.bpp) - 1);
          const auto& c = dib_.palette[index];
          dst[0] = c[0], dst[1] = c[1], dst[2] = c[2], dst[3] = 255;
          continue;
        }
        std::uint32_t v;
        if (dib_.bpp == 16) v = le16(src + x * 2);
        else if (dib_.bpp == 24) v = std::uint32_t(src[x * 3]) | src[x * 3 + 1] << 8 | src[x * 3 + 2] << 16;
        else v = le32(src + x * 4);
        dst[0] = dib_.r.get(v), dst[1] = dib_.g.get(v), dst[2] = dib_.b.get(v);
        dst[3] = alpha ? dib_.a.get(v) : 255;
      }
    }
  }

  // Pixels the stream skips keep palette entry 0. Rows are given it as the
  // stream reaches them, so data cut short costs only the rows it reached.
  std::expected<void, CodecError> decode_rle(std::uint8_t* out) const {
    const std::uint32_t w = dib_.width, h = dib_.height;
    const auto& p0 = dib_.palette[0];
    std::uint32_t filled = 0;  // stored rows given entry 0 so far
    auto reach = [&](std::uint32_t last) {
      for (; filled <= last && filled < h; ++filled) {
        std::uint8_t* dst = row_out(out, filled);
        for (std::uint32_t x = 0; x < w; ++x) dst[x * 4] = p0[0], dst[x * 4 + 1] = p0[1], dst[x * 4 + 2] = p0[2], dst[x * 4 + 3] = 255;
      }
    };
    const bool four = dib_.compression == BI_RLE4;
    std::size_t pos = dib_.pixels_at;
    std::uint32_t x = 0, row = 0;
    auto put = [&](std::uint32_t index) {
      if (x < w && row < h) {
        reach(row);
        const auto& c = dib_.palette[index];
        std::uint8_t* d = row_out(out, row) + std::size_t(x) * 4;
        d[0] = c[0], d[1] = c[1], d[2] = c[2];
      }
      ++x;
    };
    while (row < h) {
      if (pos + 2 > bytes_.size()) return fail("BMP RLE data is truncated");
      const std::uint8_t count = bytes_[pos], value = bytes_[pos + 1];
      pos += 2;
      if (count > 0) {
        for (std::uint32_t i = 0; i < count; ++i) put(four ? (i & 1 ? value & 15 : value >> 4) : value);
        continue;
      }
      if (value == 0) {  // end of line
        x = 0;
        ++row;
      } else if (value == 1) {  // end of bitmap
        break;
      } else if (value == 2) {  // delta
        if (pos + 2 > bytes_.size()) return fail("BMP RLE data is truncated");
        x += bytes_[pos];
        row += bytes_[pos + 1];
        pos += 2;
      } else {  // absolute run, padded to 16 bits
        const std::size_t length = four ? (value + 1) / 2 : value;
        if (pos + length > bytes_.size()) return fail("BMP RLE data is truncated");
        for (std::uint32_t i = 0; i < value; ++i) {
          const std::uint8_t b = bytes_[pos + (four ? i / 2 : i)];
          put(four ? (i & 1 ? b & 15 : b >> 4) : b);
        }
        pos += length + (length & 1);
      }
    }
    reach(h - 1);
    return {};
  }

  // The AND mask follows the XOR rows; a set bit is a transparent pixel. A
  // 32-bit entry with alpha of its own ignores the mask.
  void apply_and_mask(std::uint8_t* out) const {
    const std::uint32_t w = dib_.width, h = dib_.height;
    if (dib_.bpp == 32) {
      for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        if (out[i * 4 + 3] != 0) return;
    }
    const std::uint64_t xor_stride = ((std::uint64_t(w) * dib_.bpp + 31) / 32) * 4;
    const std::uint64_t and_stride = ((std::uint64_t(w) + 31) / 32) * 4;
    const std::uint64_t at = dib_.pixels_at + xor_stride * h;
    const bool have = at + and_stride * h <= bytes_.size();
    for (std::uint32_t row = 0; row < h; ++row) {
      std::uint8_t* dst = row_out(out, row);
      const std::uint8_t* mask = have ? bytes_.data() + at + and_stride * row : nullptr;
      for (std::uint32_t x = 0; x < w; ++x) dst[x * 4 + 3] = (mask && (mask[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
    }
  }

  std::span<const std::uint8_t> bytes_;
  Dib dib_;
  bool icon_;
  RasterFormat format_;
};

std::expected<std::unique_ptr<BmpDecoder>, CodecError> open_dib(std::span<const std::uint8_t> bytes, std::size_t at,
                                                                bool icon, std::optional<std::size_t> pixels_at,
                                                                RasterFormat format, const CodecLimits& limits) {
  auto dib = parse_dib(bytes, at, icon, pixels_at);
  if (!dib) return std::unexpected(dib.error());
  // The decoder writes 8-bit RGBA whatever the file holds.
  if (auto ok = check_image(dib->width, dib->height, 0, limits); !ok) return std::unexpected(ok.error());
  return std::make_unique<BmpDecoder>(bytes, std::move(*dib), icon, format);
}

// An ICO entry that is a PNG: the PNG decoder under the ICO name.
class IcoPngDecoder final : public ImageDecoder {
 public:
  explicit IcoPngDecoder(std::unique_ptr<ImageDecoder> png) : png_(std::move(png)) {}
  RasterFormat format() const override { return RasterFormat::Ico; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return png_->dimensions(); }
  std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> icc_profile() override {
    return png_->icc_profile();
  }
  std::expected<RasterImage, CodecError> decode() override { return png_->decode(); }

 private:
  std::unique_ptr<ImageDecoder> png_;
};

}  // namespace

DecoderResult open_bmp(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  if (bytes.size() < 18 || bytes[0] != 'B' || bytes[1] != 'M') return unsupported("not a BMP file");
  const std::uint32_t offset = le32(&bytes[10]);
  auto decoder = open_dib(bytes, 14, false, offset ? std::optional<std::size_t>(offset) : std::nullopt,
                          RasterFormat::Bmp, limits);
  if (!decoder) return std::unexpected(decoder.error());
  return std::unique_ptr<ImageDecoder>(std::move(*decoder));
}

DecoderResult open_ico(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  if (bytes.size() < 6 || le16(&bytes[0]) != 0 || le16(&bytes[2]) != 1) return fail("not an ICO file");
  const std::uint32_t count = le16(&bytes[4]);
  if (count == 0) return fail("ICO holds no image");
  if (6 + std::uint64_t(count) * 16 > bytes.size()) return fail("ICO directory is truncated");
  // The largest entry, the deepest among equals.
  std::size_t best = 0;
  std::uint64_t best_area = 0;
  int best_bpp = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &bytes[6 + i * 16];
    const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const int bpp = le16(e + 6);
    if (w * h > best_area || (w * h == best_area && bpp > best_bpp)) {
      best = i;
      best_area = w * h;
      best_bpp = bpp;
    }
  }
  const std::uint8_t* e = &bytes[6 + best * 16];
  const std::uint64_t size = le32(e + 8), offset = le32(e + 12);
  if (offset + size > bytes.size() || size < 8) return fail("ICO entry lies outside the file");
  const auto entry = bytes.subspan(std::size_t(offset), std::size_t(size));
  if (std::memcmp(entry.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    auto png = open_png(entry, limits);
    if (!png) return std::unexpected(png.error());
    return std::make_unique<IcoPngDecoder>(std::move(*png));
  }
  auto decoder = open_dib(entry, 0, true, std::nullopt, RasterFormat::Ico, limits);
  if (!decoder) return std::unexpected(decoder.error());
  return std::unique_ptr<ImageDecoder>(std::move(*decoder));
}

}  // namespace quillmere::codec
