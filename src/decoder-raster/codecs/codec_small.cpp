// TGA through stb_image, which allocates for itself, so the size and the
// data are checked from the header first; QOI, simple enough, read here
// straight into the buffer the page keeps.

#include <climits>
#include <cstdlib>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 24)
#include <stb/stb_image.h>


#include "codec_impl.hpp"

namespace quillmere::codec {

namespace {

struct MallocFree {
  void operator()(void* p) const { std::free(p); }
};

// stb's samples as 8-bit RGBA in a buffer of ours.
std::expected<PixelBuffer, CodecError> take(void* pixels, ColorType color, std::uint64_t count) {
  std::unique_ptr<void, MallocFree> owned(pixels);
  auto data = alloc_samples_uninit(count * 4);  // written whole below
  if (!data) return std::unexpected(data.error());
  convert_to_rgba8(color, static_cast<const std::uint8_t*>(owned.get()), data->data(), std::size_t(count));
  return data;
}

std::string stb_error(const char* what) {
  const char* reason = stbi_failure_reason();
  return reason ? fmt::format("{}: {}", what, reason) : std::string(what);
}

class StbDecoder final : public ImageDecoder {
 public:
  StbDecoder(std::span<const std::uint8_t> bytes, RasterFormat format, int w, int h, int channels)
      : bytes_(bytes), format_(format), width_(std::uint32_t(w)), height_(std::uint32_t(h)), channels_(channels) {}

  RasterFormat format() const override { return format_; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }

  std::expected<RasterImage, CodecError> decode() override {
    // stb reads past the end as zeros: the data must be there for the
    // claim. A plain image holds every pixel; a run-length packet codes 128
    // at most. (Checked here, not when opened: a size probe has the head alone.)
    const std::uint64_t area = std::uint64_t(width_) * height_;
    const std::uint32_t type = bytes_[2], pixel_bytes = (std::uint32_t(bytes_[16]) + 7) / 8;
    const std::uint64_t map_bytes = bytes_[1] ? std::uint64_t(le16(&bytes_[5])) * ((bytes_[7] + 7u) / 8) : 0;
    const std::uint64_t data_at = 18 + std::uint64_t(bytes_[0]) + map_bytes;
    const std::uint64_t have = bytes_.size() > data_at ? bytes_.size() - data_at : 0;
    const std::uint64_t least = type >= 9 ? (area + 127) / 128 * (1 + pixel_bytes) : area * pixel_bytes;
    if (auto ok = check_data("TGA", width_, height_, have, least); !ok) return std::unexpected(ok.error());
    int w = 0, h = 0, n = 0;
    const int size = int(bytes_.size());
    stbi_uc* px = stbi_load_from_memory(bytes_.data(), size, &w, &h, &n, 0);
    if (!px) return fail(stb_error("cannot decode the TGA image"));
    if (std::uint32_t(w) != width_ || std::uint32_t(h) != height_ || n < 1 || n > 4) {
      std::free(px);
      return fail("unexpected TGA layout");
    }
    static constexpr ColorType types[] = {ColorType::L8, ColorType::La8, ColorType::Rgb8, ColorType::Rgba8};
    auto data = take(px, types[n - 1], std::uint64_t(w) * h);
    if (!data) return std::unexpected(data.error());
    RasterImage image{types[n - 1], std::move(*data), width_, height_};
    image.rgba8 = true;
    return image;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  RasterFormat format_;
  std::uint32_t width_, height_;
  int channels_;
};

DecoderResult open_stb(std::span<const std::uint8_t> bytes, RasterFormat format, const CodecLimits& limits) {
  if (bytes.size() > std::size_t(INT_MAX)) return fail("image file is too large");
  if (bytes.size() < 18) return unsupported("not a TGA file");
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n) || w <= 0 || h <= 0)
    return unsupported(stb_error("not a TGA file"));
  // stb keeps the whole decoded image in its own buffer besides ours.
  const std::uint64_t area = std::uint64_t(w) * std::uint64_t(h);
  if (auto ok = check_image(std::uint32_t(w), std::uint32_t(h), area * std::uint64_t(std::max(n, 1)), limits); !ok)
    return std::unexpected(ok.error());
  return std::make_unique<StbDecoder>(bytes, format, w, h, n);
}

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
    const pixel_memory::FaultAhead ahead(data->data(), data->size());
    std::uint8_t* out = data->data();
    // The stream ends with seven zeros and a one, which no pixel reads.
    const std::size_t end = bytes_.size() - 8;
    std::size_t pos = 14;
    std::uint8_t index[64][4] = {};
    std::uint8_t px[4] = {0, 0, 0, 255};
    const bool alpha = channels_ == 4;
    std::uint64_t i = 0;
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
  return open_stb(bytes, RasterFormat::Tga, limits);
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
