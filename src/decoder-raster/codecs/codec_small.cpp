// TGA through stb_image, QOI through qoi.h. Both libraries
// allocate for themselves, so the size is checked from the header first.

#include <climits>
#include <cstdlib>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 24)
#include <stb/stb_image.h>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "codec_impl.hpp"

namespace quillmere::codec {

namespace {

struct MallocFree {
  void operator()(void* p) const { std::free(p); }
};

std::expected<PixelBuffer, CodecError> take(void* pixels, std::uint64_t size) {
  std::unique_ptr<void, MallocFree> owned(pixels);
  auto data = alloc_samples_uninit(size);  // copied over whole below
  if (!data) return std::unexpected(data.error());
  std::memcpy(data->data(), owned.get(), std::size_t(size));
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
    int w = 0, h = 0, n = 0;
    const int size = int(bytes_.size());
    stbi_uc* px = stbi_load_from_memory(bytes_.data(), size, &w, &h, &n, 0);
    if (!px) return fail(stb_error("cannot decode the TGA image"));
    if (std::uint32_t(w) != width_ || std::uint32_t(h) != height_ || n < 1 || n > 4) {
      std::free(px);
      return fail("unexpected TGA layout");
    }
    static constexpr ColorType types[] = {ColorType::L8, ColorType::La8, ColorType::Rgb8, ColorType::Rgba8};
    auto data = take(px, std::uint64_t(w) * h * n);
    if (!data) return std::unexpected(data.error());
    return RasterImage{types[n - 1], std::move(*data), width_, height_};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  RasterFormat format_;
  std::uint32_t width_, height_;
  int channels_;
};

DecoderResult open_stb(std::span<const std::uint8_t> bytes, RasterFormat format, const CodecLimits& limits) {
  if (bytes.size() > std::size_t(INT_MAX)) return fail("image file is too large");
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n) || w <= 0 || h <= 0)
    return fail(stb_error("not a TGA file"));
  // stb keeps the whole decoded image in its own buffer besides ours.
  if (auto ok = check_limits(std::uint32_t(w), std::uint32_t(h), std::uint64_t(std::max(n, 1)) * 2, limits);
      !ok)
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
    qoi_desc desc{};
    void* px = qoi_decode(bytes_.data(), int(bytes_.size()), &desc, channels_);
    if (!px) return fail("cannot decode the QOI image");
    auto data = take(px, std::uint64_t(width_) * height_ * channels_);
    if (!data) return std::unexpected(data.error());
    return RasterImage{channels_ == 4 ? ColorType::Rgba8 : ColorType::Rgb8, std::move(*data), width_, height_};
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
  if (bytes.size() < 22 || std::memcmp(bytes.data(), "qoif", 4) != 0) return fail("not a QOI file");
  if (bytes.size() > std::size_t(INT_MAX)) return fail("image file is too large");
  const std::uint32_t w = be32(&bytes[4]), h = be32(&bytes[8]);
  const int channels = bytes[12];
  if (w == 0 || h == 0) return fail("QOI image has no size");
  if (channels != 3 && channels != 4) return fail("invalid QOI channel count");
  if (auto ok = check_limits(w, h, std::uint64_t(channels) * 2, limits); !ok) return std::unexpected(ok.error());
  // qoi.h refuses more than 400 million pixels itself.
  if (std::uint64_t(w) * h >= QOI_PIXELS_MAX) return fail("QOI image is too large");
  return std::make_unique<QoiDecoder>(bytes, w, h, channels);
}

}  // namespace quillmere::codec
