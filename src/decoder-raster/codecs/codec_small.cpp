// TGA and QOI, simple enough to read here, straight into the 8-bit RGBA
// buffer the page keeps. TGA is read as stb_image reads it, which the tests
// hold it to, except that its origin may be on the right as well as at the
// top, as the format says (stb_image ignores the right).

#include <cstring>

#include "codec_impl.hpp"

namespace quillmere::codec {

namespace {

// The TGA header's fields, and how a pixel is stored.
struct TgaHeader {
  std::uint32_t id_length = 0, image_type = 0, palette_start = 0, palette_length = 0;
  std::uint32_t width = 0, height = 0, bits = 0;
  bool indexed = false, rle = false, bottom_up = true, right_to_left = false, rgb16 = false;
  std::uint32_t comp = 0;  // stored components: 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA
};

// Components of a pixel of `bits`; 15 and 16 bits (not gray) are 5-5-5 RGB.
std::uint32_t tga_comp(std::uint32_t bits, bool gray, bool* rgb16) {
  *rgb16 = false;
  switch (bits) {
    case 8: return 1;
    case 16:
      if (gray) return 2;
      [[fallthrough]];
    case 15: *rgb16 = true; return 3;
    case 24:
    case 32: return bits / 8;
    default: return 0;
  }
}

std::optional<TgaHeader> parse_tga(std::span<const std::uint8_t> b) {
  if (b.size() < 18) return std::nullopt;
  TgaHeader h;
  const std::uint32_t map_type = b[1], palette_bits = b[7];
  h.id_length = b[0];
  h.image_type = b[2];
  h.palette_start = le16(&b[3]);
  h.palette_length = le16(&b[5]);
  h.width = le16(&b[12]);
  h.height = le16(&b[14]);
  h.bits = b[16];
  if (map_type > 1 || h.width == 0 || h.height == 0) return std::nullopt;
  const auto depth_ok = [](std::uint32_t v) { return v == 8 || v == 15 || v == 16 || v == 24 || v == 32; };
  if (map_type == 1) {
    if ((h.image_type != 1 && h.image_type != 9) || !depth_ok(palette_bits) || (h.bits != 8 && h.bits != 16))
      return std::nullopt;
  } else if (h.image_type != 2 && h.image_type != 3 && h.image_type != 10 && h.image_type != 11) {
    return std::nullopt;
  }
  if (!depth_ok(h.bits)) return std::nullopt;
  h.rle = h.image_type >= 8;
  const std::uint32_t type = h.rle ? h.image_type - 8 : h.image_type;
  h.indexed = map_type == 1;
  // The image descriptor: bit 4 puts the first pixel of a row on the right,
  // bit 5 the first row at the top.
  h.right_to_left = (b[17] >> 4) & 1;
  h.bottom_up = !((b[17] >> 5) & 1);
  h.comp = h.indexed ? tga_comp(palette_bits, false, &h.rgb16) : tga_comp(h.bits, type == 3, &h.rgb16);
  if (!h.comp) return std::nullopt;
  return h;
}

class TgaDecoder final : public ImageDecoder {
 public:
  TgaDecoder(std::span<const std::uint8_t> bytes, TgaHeader h) : bytes_(bytes), h_(h) {}

  RasterFormat format() const override { return RasterFormat::Tga; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {h_.width, h_.height}; }

  std::expected<RasterImage, CodecError> decode() override {
    const std::uint32_t w = h_.width, h = h_.height;
    const std::uint64_t area = std::uint64_t(w) * h;
    // A plain image holds every pixel; a run-length packet codes 128 at
    // most. (Checked here, not when opened: a size probe has the head alone.)
    const std::uint64_t pixel_bytes = h_.indexed ? (h_.bits == 8 ? 1 : 2) : (h_.bits + 7) / 8;
    const std::uint64_t have = bytes_.size() - std::min<std::uint64_t>(bytes_.size(), 18 + h_.id_length);
    const std::uint64_t least = h_.rle ? (area + 127) / 128 * (1 + pixel_bytes) : area * pixel_bytes;
    if (auto ok = check_data("TGA", w, h, have, least); !ok) return std::unexpected(ok.error());

    std::size_t pos = 18 + h_.id_length;
    // The palette, as RGB(A) in stored order (BGR for 24 and 32 bits);
    // stb_image skips "first entry" bytes before it, and so does this.
    std::vector<std::uint8_t> palette;
    if (h_.indexed) {
      if (h_.palette_length == 0) return fail("TGA palette is empty");
      pos += h_.palette_start;
      palette.resize(std::size_t(h_.palette_length) * h_.comp);
      for (std::uint32_t i = 0; i < h_.palette_length; ++i)
        if (!read_pixel(pos, h_.rgb16, &palette[std::size_t(i) * h_.comp])) return fail("TGA palette is truncated");
    }

    auto data = alloc_samples_uninit(area * 4);  // every pixel written below, or the decode fails
    if (!data) return std::unexpected(data.error());
    const pixel_memory::FaultAhead ahead(data->data(), data->size());
    std::uint8_t raw[4] = {};
    std::uint32_t run = 0;
    bool repeating = false;
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t* row = data->data() + std::size_t(h_.bottom_up ? h - 1 - y : y) * w * 4;
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* out = row + std::size_t(h_.right_to_left ? w - 1 - x : x) * 4;
        bool read = true;
        if (h_.rle) {
          if (run == 0) {
            if (pos >= bytes_.size()) return fail("TGA pixel data is truncated");
            const std::uint8_t packet = bytes_[pos++];
            run = 1 + (packet & 127);
            repeating = packet >> 7;
          } else {
            read = !repeating;
          }
          --run;
        }
        if (read) {
          if (h_.indexed) {
            const std::size_t size = h_.bits == 8 ? 1 : 2;
            if (pos > bytes_.size() || bytes_.size() - pos < size) return fail("TGA pixel data is truncated");
            std::uint32_t index = size == 1 ? bytes_[pos] : le16(&bytes_[pos]);
            pos += size;
            if (index >= h_.palette_length) index = 0;
            std::memcpy(raw, &palette[std::size_t(index) * h_.comp], h_.comp);
          } else if (!read_pixel(pos, h_.rgb16, raw)) {
            return fail("TGA pixel data is truncated");
          }
        }
        put(raw, out);
      }
    }
    static constexpr ColorType types[] = {ColorType::L8, ColorType::La8, ColorType::Rgb8, ColorType::Rgba8};
    RasterImage image{types[h_.comp - 1], std::move(*data), w, h};
    image.rgba8 = true;
    return image;
  }

 private:
  // One stored pixel of `comp` components (5-5-5 expanded to RGB).
  bool read_pixel(std::size_t& pos, bool rgb16, std::uint8_t* raw) const {
    const std::size_t size = rgb16 ? 2 : h_.comp;
    if (pos > bytes_.size() || bytes_.size() - pos < size) return false;
    if (rgb16) {
      const std::uint32_t v = le16(&bytes_[pos]);
      raw[0] = std::uint8_t(((v >> 10) & 31) * 255 / 31);
      raw[1] = std::uint8_t(((v >> 5) & 31) * 255 / 31);
      raw[2] = std::uint8_t((v & 31) * 255 / 31);
    } else {
      std::memcpy(raw, &bytes_[pos], size);
    }
    pos += size;
    return true;
  }

  void put(const std::uint8_t* raw, std::uint8_t* out) const {
    switch (h_.comp) {
      case 1: out[0] = out[1] = out[2] = raw[0], out[3] = 255; break;
      case 2: out[0] = out[1] = out[2] = raw[0], out[3] = raw[1]; break;
      case 3:
        if (h_.rgb16) out[0] = raw[0], out[1] = raw[1], out[2] = raw[2];
        else out[0] = raw[2], out[1] = raw[1], out[2] = raw[0];
        out[3] = 255;
        break;
      default: out[0] = raw[2], out[1] = raw[1], out[2] = raw[0], out[3] = raw[3]; break;
    }
  }

  std::span<const std::uint8_t> bytes_;
  TgaHeader h_;
};

class QoiDecoder final : public ImageDecoder {
 public:
  QoiDecoder(std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h, int channels)
      : bytes_(bytes), width_(w), height_(h), channels_(channels) {}
  RasterFormat format() const override { return RasterFormat::Qoi; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }

  std::expected<RasterImage, CodecError> decode() override {
    const std::uint64_t count = std::uint64_t(width_) * height_;
    // One byte codes 62 pixels at the most.
    if (auto ok = check_data("QOI", width_, height_, bytes_.size() - 14, (count + 61) / 62); !ok)
      return std::unexpected(ok.error());
    auto data = alloc_samples_uninit(count * 4);  // every pixel written below, or the decode fails
    if (!data) return std::unexpected(data.error());
    pixel_memory::FaultAhead ahead(data->data(), data->size());
    std::uint8_t* out = data->data();
    // The stream ends with seven zeros and a one, which no pixel reads.
    const std::size_t end = bytes_.size() - 8;
    std::size_t pos = 14;
    std::uint8_t index[64][4] = {};
    std::uint8_t px[4] = {0, 0, 0, 255};
    const bool alpha = channels_ == 4;
    std::uint64_t i = 0, reported = 0;
    while (i < count) {
      if (pos >= end) return fail("QOI pixel data is truncated");
      const std::uint8_t op = bytes_[pos++];
      std::uint64_t run = 1;
      if (op == 0xfe || op == 0xff) {
        const std::size_t n = op == 0xfe ? 3 : 4;
        if (end - pos < n) return fail("QOI pixel data is truncated");
        std::memcpy(px, &bytes_[pos], n);
        pos += n;
      } else if ((op >> 6) == 0) {
        std::memcpy(px, index[op], 4);
      } else if ((op >> 6) == 1) {
        px[0] = std::uint8_t(px[0] + ((op >> 4) & 3) - 2);
        px[1] = std::uint8_t(px[1] + ((op >> 2) & 3) - 2);
        px[2] = std::uint8_t(px[2] + (op & 3) - 2);
      } else if ((op >> 6) == 2) {
        if (pos >= end) return fail("QOI pixel data is truncated");
        const std::uint8_t next = bytes_[pos++];
        const int dg = (op & 0x3f) - 32;
        px[0] = std::uint8_t(px[0] + dg - 8 + (next >> 4));
        px[1] = std::uint8_t(px[1] + dg);
        px[2] = std::uint8_t(px[2] + dg - 8 + (next & 15));
      } else {
        run = std::min<std::uint64_t>((op & 0x3f) + 1, count - i);
      }
      std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
      const std::uint8_t a = alpha ? px[3] : 255;
      for (std::uint64_t k = 0; k < run; ++k, ++i, out += 4) out[0] = px[0], out[1] = px[1], out[2] = px[2], out[3] = a;
      if (i >= reported + (1 << 16)) ahead.produced(std::size_t(reported = i) * 4);
    }
    RasterImage image{alpha ? ColorType::Rgba8 : ColorType::Rgb8, std::move(*data), width_, height_};
    image.rgba8 = true;
    return image;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint32_t width_, height_;
  int channels_;
};

}  // namespace

DecoderResult open_tga(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  const auto header = parse_tga(bytes);
  if (!header) return unsupported("not a TGA file");
  if (auto ok = check_image(header->width, header->height, 0, limits); !ok) return std::unexpected(ok.error());
  return std::make_unique<TgaDecoder>(bytes, *header);
}

DecoderResult open_qoi(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  if (bytes.size() < 22 || std::memcmp(bytes.data(), "qoif", 4) != 0) return unsupported("not a QOI file");
  const std::uint32_t w = be32(&bytes[4]), h = be32(&bytes[8]);
  const int channels = bytes[12];
  if (w == 0 || h == 0) return fail("QOI image has no size");
  if (channels != 3 && channels != 4) return fail("invalid QOI channel count");
  if (auto ok = check_image(w, h, 0, limits); !ok) return std::unexpected(ok.error());
  // The format's own bound, which its writers keep to.
  if (std::uint64_t(w) * h >= 400000000) return fail("QOI image is too large");
  return std::make_unique<QoiDecoder>(bytes, w, h, channels);
}

}  // namespace quillmere::codec
