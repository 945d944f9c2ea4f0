// OpenEXR through the RGBA interface over the bytes in memory. OpenEXR lives
// in libquillmere_exr.so beside the viewer (vendor/exr), opened with the
// first OpenEXR page: linked, its C++ libraries were the largest share of
// every start-up's relocations.

#include <algorithm>
#include <cstring>
#include <string>

#include "base/lazy_library.hpp"
#include "codec_impl.hpp"
#include "../exr_module/exr_module.h"

namespace quillmere::codec {

namespace {

#define EXR_CALLS(X) X(qm_exr_open) X(qm_exr_read) X(qm_exr_close)
struct ExrModule {
  QM_LIBRARY_CALLS(EXR_CALLS)
};
std::string exr_module_path() {
  return bundled_library_path(bundled_library_folder("QUILLMERE_EXR_DIR", "exr"), "libquillmere_exr.so").string();
}
constinit const LazyLibrary<ExrModule> exr_module{exr_module_path};

class ExrDecoder final : public ImageDecoder {
 public:
  ExrDecoder(std::span<const std::uint8_t> bytes, const ExrModule& exr) : bytes_(bytes), exr_(exr) {}
  ~ExrDecoder() override {
    if (file_) exr_.qm_exr_close(file_);
  }

  std::expected<void, CodecError> open(const CodecLimits& limits) {
    char error[256] = {};
    QmExrInfo info{};
    file_ = exr_.qm_exr_open(bytes_.data(), bytes_.size(), &info, error, sizeof error);
    if (!file_) return fail(error);
    if (info.width <= 0 || info.height <= 0) return fail("OpenEXR image has no size");
    width_ = std::uint32_t(std::min<std::int64_t>(info.width, 0xffffffff));
    height_ = std::uint32_t(std::min<std::int64_t>(info.height, 0xffffffff));
    alpha_ = info.alpha != 0;
    // Half-float RGBA from the library plus our float samples. A claim past
    // that which its bytes cannot hold either is a data error, not a file
    // for a decoder with more memory.
    auto ok = check_limits(width_, height_, 8 + (alpha_ ? 16 : 12), limits);
    if (!ok && ok.error().fault == DecodeError::Fault::Unsupported) {
      if (auto bound = bound_exr_claim(bytes_); !bound) return bound;
    }
    return ok;
  }

  RasterFormat format() const override { return RasterFormat::OpenExr; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }

  std::expected<RasterImage, CodecError> decode() override {
    // (Checked here, not when opened: a size probe has the head alone.)
    if (auto bound = bound_exr_claim(bytes_); !bound) return std::unexpected(bound.error());
    const std::size_t n = std::size_t(width_) * height_;
    const std::uint32_t channels = alpha_ ? 4 : 3;
    auto data = alloc_samples(std::uint64_t(n) * channels * 4);
    if (!data) return std::unexpected(data.error());
    char error[256] = {};
    if (!exr_.qm_exr_read(file_, reinterpret_cast<float*>(data->data()), error, sizeof error)) return fail(error);
    return RasterImage{alpha_ ? ColorType::Rgba32F : ColorType::Rgb32F, std::move(*data), width_, height_};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  const ExrModule& exr_;
  void* file_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  bool alpha_ = false;
};

}  // namespace

DecoderResult open_exr(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "\x76\x2f\x31\x01", 4) != 0) return fail("not an OpenEXR file");
  const auto& exr = exr_module.get();
  if (!exr) return library_failed(exr.error());
  auto decoder = std::make_unique<ExrDecoder>(bytes, **exr);
  if (auto ok = decoder->open(limits); !ok) return std::unexpected(ok.error());
  return decoder;
}

}  // namespace quillmere::codec
