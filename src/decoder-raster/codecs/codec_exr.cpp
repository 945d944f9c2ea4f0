// OpenEXR through the RGBA interface over the bytes in memory.

#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <exception>
#include <mutex>

#include "codec_impl.hpp"

namespace quillmere::codec {

namespace {

class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > bytes_.size() || std::uint64_t(n) > bytes_.size() - pos_)
      throw std::runtime_error("unexpected end of the OpenEXR data");
    std::memcpy(c, bytes_.data() + pos_, std::size_t(n));
    pos_ += std::uint64_t(n);
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

class ExrDecoder final : public ImageDecoder {
 public:
  explicit ExrDecoder(std::span<const std::uint8_t> bytes) : stream_(bytes) {}

  std::expected<void, CodecError> open(const CodecLimits& limits) {
    // The library sizes its chunk tables from the header before we see it;
    // absurd headers are refused there, the real limits are checked below.
    static std::once_flag bounded;
    std::call_once(bounded, [] {
      Imf::Header::setMaxImageSize(1 << 20, 1 << 20);
      Imf::Header::setMaxTileSize(1 << 16, 1 << 16);
    });
    try {
      file_ = std::make_unique<Imf::RgbaInputFile>(stream_, 0);
      const Imath::Box2i dw = file_->dataWindow();
      const std::int64_t w = std::int64_t(dw.max.x) - dw.min.x + 1, h = std::int64_t(dw.max.y) - dw.min.y + 1;
      if (w <= 0 || h <= 0) return fail("OpenEXR image has no size");
      width_ = std::uint32_t(std::min<std::int64_t>(w, 0xffffffff));
      height_ = std::uint32_t(std::min<std::int64_t>(h, 0xffffffff));
      min_x_ = dw.min.x, min_y_ = dw.min.y;
      alpha_ = (file_->channels() & Imf::WRITE_A) != 0;
      // Half-float RGBA from the library plus our float samples.
      return check_limits(width_, height_, 8 + (alpha_ ? 16 : 12), limits);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }

  RasterFormat format() const override { return RasterFormat::OpenExr; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }

  std::expected<RasterImage, CodecError> decode() override {
    const std::size_t n = std::size_t(width_) * height_;
    const std::uint32_t channels = alpha_ ? 4 : 3;
    auto data = alloc_samples(std::uint64_t(n) * channels * 4);
    if (!data) return std::unexpected(data.error());
    try {
      std::vector<Imf::Rgba> half(n);
      // The frame buffer is addressed in data-window coordinates.
      Imf::Rgba* base = half.data() - std::ptrdiff_t(min_x_) - std::ptrdiff_t(min_y_) * std::ptrdiff_t(width_);
      file_->setFrameBuffer(base, 1, width_);
      file_->readPixels(min_y_, min_y_ + int(height_) - 1);
      float* out = reinterpret_cast<float*>(data->data());
      for (std::size_t i = 0; i < n; ++i) {
        float v[4] = {float(half[i].r), float(half[i].g), float(half[i].b), float(half[i].a)};
        std::memcpy(out + i * channels, v, channels * sizeof(float));
      }
    } catch (const std::bad_alloc&) {
      return fail("out of memory");
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return RasterImage{alpha_ ? ColorType::Rgba32F : ColorType::Rgb32F, std::move(*data), width_, height_};
  }

 private:
  MemoryStream stream_;
  std::unique_ptr<Imf::RgbaInputFile> file_;
  std::uint32_t width_ = 0, height_ = 0;
  int min_x_ = 0, min_y_ = 0;
  bool alpha_ = false;
};

}  // namespace

DecoderResult open_exr(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "\x76\x2f\x31\x01", 4) != 0) return fail("not an OpenEXR file");
  auto decoder = std::make_unique<ExrDecoder>(bytes);
  if (auto ok = decoder->open(limits); !ok) return std::unexpected(ok.error());
  return decoder;
}

}  // namespace quillmere::codec
