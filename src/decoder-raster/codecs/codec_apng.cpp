// APNG: Debian's libpng reads only the default image, so the animation chunks
// (acTL, fcTL, fdAT) are read here. Each frame's data is rebuilt as a small PNG
// stream of its own, decoded by libpng, and composed onto the canvas with the
// frame's blend and dispose operations.

#include <zlib.h>

#include "codec_impl.hpp"
#include "decoder-raster/animation.hpp"

namespace quillmere {

namespace {

using codec::be16;
using codec::be32;
using codec::fail;

struct ApngFrame {
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  std::uint16_t delay_num = 0, delay_den = 0;
  std::uint8_t dispose = 0, blend = 0;
  std::vector<std::span<const std::uint8_t>> data;  // IDAT payloads, or fdAT payloads after their sequence number
};

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
  put_be32(out, std::uint32_t(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

class ApngFrames final : public FrameSource {
 public:
  ApngFrames(std::span<const std::uint8_t> bytes, CodecLimits limits) : bytes_(bytes), limits_(limits) {}
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas() const override {
    return std::pair{width_, height_};
  }

  std::expected<void, CodecError> open() {
    if (bytes_.size() < 8 || std::memcmp(bytes_.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return fail("not a PNG file");
    std::size_t pos = 8;
    bool seen_idat = false;
    ApngFrame* current = nullptr;
    // The frame controls and frame data share one sequence from 0, and the
    // control chunk says how many frames there are: a file that breaks
    // either is shown as its default image, as the format asks of a reader.
    std::uint32_t sequence = 0;
    std::optional<std::uint32_t> declared;
    std::uint32_t controls = 0;
    const auto in_sequence = [&](std::span<const std::uint8_t> data) { return be32(data.data()) == sequence++; };
    while (pos + 12 <= bytes_.size()) {
      const std::uint64_t length = be32(&bytes_[pos]);
      const char* type = reinterpret_cast<const char*>(&bytes_[pos + 4]);
      if (pos + 12 + length > bytes_.size()) return fail("PNG chunk lies past the end of the file");
      const auto data = bytes_.subspan(pos + 8, std::size_t(length));
      pos += std::size_t(12 + length);
      if (std::memcmp(type, "IHDR", 4) == 0) {
        if (length != 13) return fail("invalid PNG header");
        ihdr_ = data;
        width_ = be32(data.data());
        height_ = be32(data.data() + 4);
        if (!width_ || !height_) return fail("PNG image has no size");
        if (auto ok = codec::check_limits(width_, height_, 8, limits_); !ok) return ok;
      } else if (std::memcmp(type, "PLTE", 4) == 0) {
        plte_ = data;
      } else if (std::memcmp(type, "tRNS", 4) == 0) {
        trns_ = data;
      } else if (std::memcmp(type, "acTL", 4) == 0) {
        if (length != 8) return fail("invalid APNG animation control");
        if (!declared) declared = be32(data.data());
      } else if (std::memcmp(type, "fcTL", 4) == 0) {
        if (length != 26) return fail("invalid APNG frame control");
        if (!in_sequence(data)) return fail("APNG sequence numbers are out of order");
        ++controls;
        ApngFrame f;
        f.width = be32(data.data() + 4);
        f.height = be32(data.data() + 8);
        f.x = be32(data.data() + 12);
        f.y = be32(data.data() + 16);
        f.delay_num = be16(data.data() + 20);
        f.delay_den = be16(data.data() + 22);
        f.dispose = data[24];
        f.blend = data[25];
        frames_.push_back(f);
        current = &frames_.back();
      } else if (std::memcmp(type, "IDAT", 4) == 0) {
        // The default image is a frame only when an fcTL came before it.
        if (current && !seen_idat) current->data.push_back(data);
        seen_idat = true;
      } else if (std::memcmp(type, "fdAT", 4) == 0) {
        if (!current || length < 4) return fail("APNG frame data without frame control");
        if (!in_sequence(data)) return fail("APNG sequence numbers are out of order");
        current->data.push_back(data.subspan(4));
      } else if (std::memcmp(type, "IEND", 4) == 0) {
        break;
      }
    }
    if (ihdr_.empty()) return fail("PNG header is missing");
    if (declared != controls) return fail("APNG frame count does not match its frames");
    // Frames without data (a frame control at the very end) are dropped.
    std::erase_if(frames_, [](const ApngFrame& f) { return f.data.empty(); });
    return {};
  }

  std::expected<std::optional<SourceFrame>, CodecError> next() override {
    if (index_ >= frames_.size()) return std::optional<SourceFrame>{};
    const ApngFrame& f = frames_[index_];
    // Checked as each frame comes, so that a bad frame is an error of the animation.
    if (f.width == 0 || f.height == 0 || std::uint64_t(f.x) + f.width > width_ ||
        std::uint64_t(f.y) + f.height > height_)
      return fail("APNG frame lies outside the canvas");
    if (f.dispose > 2 || f.blend > 1) return fail("invalid APNG frame operation");
    if (canvas_.empty()) {
      auto canvas = codec::alloc_samples(std::uint64_t(width_) * height_ * 4);
      if (!canvas) return std::unexpected(canvas.error());
      canvas_ = std::move(*canvas);
    }
    auto region = decode_region(f);
    if (!region) return std::unexpected(region.error());

    // The previous frame's disposal, now that it has been shown.
    const FrameRect drawn{f.x, f.y, f.width, f.height};
    FrameRect changed = drawn;
    if (index_ > 0) {
      const ApngFrame& prev = frames_[index_ - 1];
      if (prev.dispose != 0) changed = rect_union({prev.x, prev.y, prev.width, prev.height}, drawn);
      dispose(prev);
    }
    // Restoring the previous canvas needs only the rectangle this frame
    // covers; a first frame that asks for it restores to empty.
    if (f.dispose == 2 && !copy_rect(f, true)) return fail("out of memory");
    compose(f, *region);
    ++index_;

    SourceFrame out;
    out.width = width_;
    out.height = height_;
    out.changed = index_ == 1 ? FrameRect{0, 0, width_, height_} : changed;
    // Seconds as num / den (den 0 means 100), given in milliseconds.
    out.delay_num = std::uint32_t(f.delay_num) * 1000;
    out.delay_den = f.delay_den ? f.delay_den : 100;
    return std::optional<SourceFrame>(std::move(out));
  }

  std::span<const std::uint8_t> pixels() const override { return canvas_; }

 private:
  std::expected<PixelBuffer, CodecError> decode_region(const ApngFrame& f) const {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header(ihdr_.begin(), ihdr_.end());
    for (int i = 0; i < 4; ++i) header[i] = std::uint8_t(f.width >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) header[4 + i] = std::uint8_t(f.height >> (24 - 8 * i));
    put_chunk(png, "IHDR", header);
    if (!plte_.empty()) put_chunk(png, "PLTE", plte_);
    if (!trns_.empty()) put_chunk(png, "tRNS", trns_);
    for (auto part : f.data) put_chunk(png, "IDAT", part);
    put_chunk(png, "IEND", {});
    auto decoder = open_decoder(RasterFormat::Png, png, limits_);
    if (!decoder) return std::unexpected(decoder.error());
    auto raster = (*decoder)->decode();
    if (!raster) return std::unexpected(raster.error());
    if (raster->width != f.width || raster->height != f.height) return fail("APNG frame has the wrong size");
    return to_rgba8(std::move(*raster));
  }

  void dispose(const ApngFrame& f) {
    if (f.dispose == 1) {
      for (std::uint32_t y = f.y; y < f.y + f.height; ++y)
        std::memset(&canvas_[(std::size_t(y) * width_ + f.x) * 4], 0, std::size_t(f.width) * 4);
    } else if (f.dispose == 2 && !saved_.empty()) {
      copy_rect(f, false);
      saved_.clear();
    }
  }

  // Saves the frame's rectangle of the canvas, or puts it back.
  bool copy_rect(const ApngFrame& f, bool save) {
    const std::size_t row = std::size_t(f.width) * 4;
    if (save) {
      try {
        saved_.resize(row * f.height);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    for (std::uint32_t y = 0; y < f.height; ++y) {
      std::uint8_t* at = &canvas_[(std::size_t(f.y + y) * width_ + f.x) * 4];
      if (save) std::memcpy(&saved_[y * row], at, row);
      else std::memcpy(at, &saved_[y * row], row);
    }
    return true;
  }

  // Source replaces the region; over blends straight alpha onto it.
  void compose(const ApngFrame& f, const PixelBuffer& region) {
    for (std::uint32_t y = 0; y < f.height; ++y) {
      std::uint8_t* dst = &canvas_[(std::size_t(f.y + y) * width_ + f.x) * 4];
      const std::uint8_t* src = &region[std::size_t(y) * f.width * 4];
      if (f.blend == 0) std::memcpy(dst, src, std::size_t(f.width) * 4);
      else codec::blend_over(dst, src, f.width);
    }
  }

  std::span<const std::uint8_t> bytes_;
  CodecLimits limits_;
  std::span<const std::uint8_t> ihdr_, plte_, trns_;
  std::uint32_t width_ = 0, height_ = 0;
  std::vector<ApngFrame> frames_;
  std::size_t index_ = 0;
  PixelBuffer canvas_, saved_;
};

}  // namespace

std::expected<std::unique_ptr<FrameSource>, CodecError> open_apng_frames(std::span<const std::uint8_t> bytes,
                                                                         CodecLimits limits) {
  auto source = std::make_unique<ApngFrames>(bytes, limits);
  if (auto ok = source->open(); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<FrameSource>(std::move(source));
}

}  // namespace quillmere
