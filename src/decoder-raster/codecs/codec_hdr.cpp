// Radiance HDR (RGBE, flat or run-length scanlines). Read here rather than by
// stb_image 2.27, whose run-length reader never ends on a zero-length run.

#include <cmath>

#include "codec_impl.hpp"

namespace quillmere::codec {

namespace {

class HdrDecoder final : public ImageDecoder {
 public:
  HdrDecoder(std::span<const std::uint8_t> bytes, std::size_t data_at, std::uint32_t w, std::uint32_t h)
      : bytes_(bytes), data_at_(data_at), width_(w), height_(h) {}

  RasterFormat format() const override { return RasterFormat::Hdr; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }

  // Each scanline goes to float and on to 8-bit RGBA in the buffer the page
  // keeps, as the standard conversion would take the float image.
  std::expected<RasterImage, CodecError> decode() override {
    const std::size_t n = std::size_t(width_) * height_;
    // A run-length scanline codes 127 values in two bytes at best, after
    // its four-byte start; a flat one takes four bytes a pixel.
    const std::uint64_t flat = std::uint64_t(width_) * 4;
    const std::uint64_t least_line =
        (width_ >= 8 && width_ < 0x8000) ? std::min<std::uint64_t>(flat, 4 + 4 * 2 * ((width_ + 126) / 127)) : flat;
    if (auto ok = bound_by_bytes({"HDR", width_, height_, least_line * height_}, bytes_.size() - data_at_); !ok)
      return std::unexpected(ok.error());
    auto data = alloc_samples_uninit(std::uint64_t(n) * 4);  // every row written below, or the decode fails
    if (!data) return std::unexpected(data.error());
    pixel_memory::FaultAhead ahead(data->data(), data->size());
    std::vector<std::uint8_t> line(std::size_t(width_) * 4);
    std::vector<float> row(std::size_t(width_) * 3);
    std::size_t pos = data_at_;
    for (std::uint32_t y = 0; y < height_; ++y) {
      if (auto ok = read_line(pos, line); !ok) return std::unexpected(ok.error());
      for (std::uint32_t x = 0; x < width_; ++x) {
        const std::uint8_t* p = &line[std::size_t(x) * 4];
        float rgb[3] = {0, 0, 0};
        if (p[3] != 0) {
          const float f = std::ldexp(1.0f, int(p[3]) - (128 + 8));
          rgb[0] = float(p[0]) * f, rgb[1] = float(p[1]) * f, rgb[2] = float(p[2]) * f;
        }
        std::memcpy(&row[std::size_t(x) * 3], rgb, sizeof rgb);
      }
      convert_to_rgba8(ColorType::Rgb32F, reinterpret_cast<const std::uint8_t*>(row.data()),
                       data->data() + std::size_t(y) * width_ * 4, width_);
      ahead.produced((std::size_t(y) + 1) * width_ * 4);
    }
    RasterImage image{ColorType::Rgb32F, std::move(*data), width_, height_};
    image.rgba8 = true;
    return image;
  }

 private:
  std::expected<void, CodecError> read_line(std::size_t& pos, std::vector<std::uint8_t>& line) const {
    const std::size_t size = bytes_.size();
    const bool rle_width = width_ >= 8 && width_ < 0x8000;
    if (rle_width && pos + 4 <= size && bytes_[pos] == 2 && bytes_[pos + 1] == 2 && !(bytes_[pos + 2] & 0x80)) {
      if ((std::uint32_t(bytes_[pos + 2]) << 8 | bytes_[pos + 3]) != width_)
        return fail("HDR scanline length does not match the width");
      pos += 4;
      // Each of the four components is coded on its own.
      for (int c = 0; c < 4; ++c) {
        std::uint32_t x = 0;
        while (x < width_) {
          if (pos >= size) return fail("HDR pixel data is truncated");
          std::uint32_t count = bytes_[pos++];
          if (count > 128) {
            count -= 128;
            if (count > width_ - x || pos >= size) return fail("bad run-length data in HDR");
            const std::uint8_t v = bytes_[pos++];
            for (std::uint32_t i = 0; i < count; ++i) line[std::size_t(x++) * 4 + c] = v;
          } else {
            if (count == 0 || count > width_ - x || count > size - pos) return fail("bad run-length data in HDR");
            for (std::uint32_t i = 0; i < count; ++i) line[std::size_t(x++) * 4 + c] = bytes_[pos++];
          }
        }
      }
      return {};
    }
    const std::size_t need = line.size();
    if (need > size - std::min(pos, size)) return fail("HDR pixel data is truncated");
    std::memcpy(line.data(), bytes_.data() + pos, need);
    pos += need;
    return {};
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t data_at_;
  std::uint32_t width_, height_;
};

}  // namespace

DecoderResult open_hdr(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  std::size_t pos = 0;
  // One header line, without its line break; none past the end.
  auto next_line = [&]() -> std::optional<std::string_view> {
    const std::size_t start = pos;
    while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
    if (pos >= bytes.size()) return std::nullopt;
    std::string_view line(reinterpret_cast<const char*>(bytes.data()) + start, pos - start);
    ++pos;
    return line;
  };
  const auto magic = next_line();
  if (!magic || (*magic != "#?RADIANCE" && *magic != "#?RGBE")) return unsupported("not a Radiance HDR file");
  bool rgbe = false;
  for (;;) {
    const auto line = next_line();
    if (!line) return fail("HDR header is truncated");
    if (line->empty()) break;
    if (line->starts_with("FORMAT=")) {
      if (*line != "FORMAT=32-bit_rle_rgbe") return unsupported("unsupported HDR pixel format");
      rgbe = true;
    }
  }
  (void)rgbe;  // files without FORMAT are taken as RGBE
  const auto size_line = next_line();
  if (!size_line) return fail("HDR size line is missing");
  unsigned long h = 0, w = 0;
  char tail = 0;
  const std::string size_text(*size_line);
  if (std::sscanf(size_text.c_str(), "-Y %lu +X %lu%c", &h, &w, &tail) != 2)
    return unsupported("unsupported HDR orientation");
  if (w == 0 || h == 0 || w > 0xffffffffu || h > 0xffffffffu) return fail("HDR image has no size");
  if (auto ok = check_image(w, h, std::uint64_t(w) * 16, limits); !ok) return std::unexpected(ok.error());
  return std::make_unique<HdrDecoder>(bytes, pos, std::uint32_t(w), std::uint32_t(h));
}

}  // namespace quillmere::codec
