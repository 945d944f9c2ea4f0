#include <gif_lib.h>

#include "base/lazy_library.hpp"
#include "base/mapped_file.hpp"

#include "codec_impl.hpp"
#include "gif_frames.hpp"

namespace quillmere::codec {

namespace {

// giflib is opened with the first GIF, not at every start.
#define GIF_CALLS(X)                                                                                   \
  X(GifErrorString) X(DGifOpen) X(DGifCloseFile) X(DGifGetRecordType) X(DGifGetExtension)             \
  X(DGifGetExtensionNext) X(DGifGetImageDesc) X(DGifGetLine)
struct LibGif {
  QM_LIBRARY_CALLS(GIF_CALLS)
};
constinit const LazyLibrary<LibGif> libgif{soname::LIBGIF};

// An LZW code is 3 bits at the least and stands for 4096 pixels at the most.
constexpr BestRatio LZW_PIXELS{4096 * 8, 3};

// Only once GifFrames::open has found the library loaded.
const LibGif& gif() { return *libgif; }

std::string gif_error_text(int code) {
  const char* text = gif().GifErrorString(code);
  return text ? text : "GIF error";
}

}  // namespace

GifFrames::~GifFrames() {
  if (gif_) {
    int err = 0;
    gif().DGifCloseFile(gif_, &err);
  }
}

int GifFrames::read(GifFileType* gif, unsigned char* out, int length) {
  auto* self = static_cast<GifFrames*>(gif->UserData);
  const std::size_t left = self->bytes_.size() - self->pos_;
  const std::size_t n = std::min<std::size_t>(left, std::size_t(std::max(length, 0)));
  std::memcpy(out, self->bytes_.data() + self->pos_, n);
  self->pos_ += n;
  read_past(self->bytes_, self->pos_);
  return int(n);
}

std::expected<void, CodecError> GifFrames::open(std::span<const std::uint8_t> bytes, const CodecLimits& limits) {
  bytes_ = bytes;
  if (const auto& loaded = libgif.get(); !loaded) return library_failed(loaded.error());
  int err = 0;
  gif_ = gif().DGifOpen(this, &GifFrames::read, &err);
  if (!gif_) return fail(gif_error_text(err));
  width_ = std::uint32_t(std::max(gif_->SWidth, 0));
  height_ = std::uint32_t(std::max(gif_->SHeight, 0));
  if (width_ == 0 || height_ == 0) return fail("GIF screen has no size");
  // The screen is the one buffer the still decode keeps.
  return check_image(width_, height_, 0, limits);
}

std::optional<unsigned> GifFrames::lzw_code_size() const {
  // The image descriptor (9 bytes, its separator read already), its own
  // colour table, then the code size.
  if (bytes_.size() - pos_ < 10) return std::nullopt;
  const std::uint8_t flags = bytes_[pos_ + 8];
  const std::size_t table = (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0;
  if (bytes_.size() - pos_ - 9 <= table) return std::nullopt;
  return bytes_[pos_ + 9 + table];
}

std::expected<std::optional<ComposedFrame>, CodecError> GifFrames::next(bool last) {
  if (ended_) return std::optional<ComposedFrame>{};
  int disposal = 0, transparent = -1;
  std::uint32_t delay_cs = 0;
  for (;;) {
    GifRecordType record;
    if (gif().DGifGetRecordType(gif_, &record) == GIF_ERROR) return fail(gif_error_text(gif_->Error));
    if (record == TERMINATE_RECORD_TYPE) {
      ended_ = true;
      return std::optional<ComposedFrame>{};
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (gif().DGifGetExtension(gif_, &code, &ext) == GIF_ERROR) return fail(gif_error_text(gif_->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        disposal = (ext[1] >> 2) & 7;
        delay_cs = std::uint32_t(ext[2] | ext[3] << 8);
        transparent = (ext[1] & 1) ? ext[4] : -1;
      }
      while (ext) {
        if (gif().DGifGetExtensionNext(gif_, &ext) == GIF_ERROR) return fail(gif_error_text(gif_->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    // giflib takes LZW codes of 8 bits' start at the most, while the format
    // allows codes of up to 12 bits: a larger start is valid data it cannot
    // read, 12 and more is beyond what any code may hold.
    if (const auto size = lzw_code_size(); size && *size > 8) {
      if (*size < 12) return unsupported(fmt::format("GIF LZW code size {} is not supported", *size));
      return fail(fmt::format("GIF LZW code size {} is invalid", *size));
    }
    if (gif().DGifGetImageDesc(gif_) == GIF_ERROR) return fail(gif_error_text(gif_->Error));
    const GifImageDesc& desc = gif_->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
    // The format leaves the colours of such an image to the reader.
    if (!map || !map->Colors) return unsupported("GIF image has no colour table");
    if (desc.Width <= 0 || desc.Height <= 0) return fail("GIF image has no size");
    // Data shorter than LZW's best allows cannot hold the image.
    const std::uint64_t area = std::uint64_t(desc.Width) * std::uint64_t(desc.Height);
    if (auto ok = bound_by_bytes({"GIF", std::uint64_t(desc.Width), std::uint64_t(desc.Height), area, LZW_PIXELS},
                                 bytes_.size() - pos_);
        !ok)
      return std::unexpected(ok.error());
    // The screen comes with the first image: fresh memory, zero already.
    // What no image covers is left transparent, uncoded: a screen far
    // beyond what the file's images can cover is refused as such.
    if (canvas_.empty()) {
      if (auto ok = bound_by_bytes({"GIF", width_, height_, std::uint64_t(width_) * height_, LZW_PIXELS,
                                    UNCODED_PIXELS},
                                   bytes_.size());
          !ok)
        return std::unexpected(ok.error());
      auto canvas = alloc_samples(std::uint64_t(width_) * height_ * 4);
      if (!canvas) return std::unexpected(canvas.error());
      canvas_ = std::move(*canvas);
      // Opaque or transparent black: premultiplying leaves every pixel as it is.
      if (growing_) growing_->start(canvas_.data(), width_, height_, false);
    } else {
      growing_ = nullptr;  // only the first image is drawn on a screen nothing else has touched
    }

    // The previous frame's disposal, now that it has been shown.
    const FrameRect prev{prev_x_, prev_y_, prev_w_, prev_h_};
    const bool disposed = pending_disposal_ == 2 || (pending_disposal_ == 3 && !saved_.empty());
    if (pending_disposal_ == 2) {
      for (std::uint32_t y = prev_y_; y < prev_y_ + prev_h_; ++y)
        std::memset(&canvas_[(std::size_t(y) * width_ + prev_x_) * 4], 0, std::size_t(prev_w_) * 4);
    } else if (pending_disposal_ == 3 && !saved_.empty()) {
      for (std::uint32_t y = 0; y < prev_h_; ++y)
        std::memcpy(&canvas_[(std::size_t(prev_y_ + y) * width_ + prev_x_) * 4], &saved_[std::size_t(y) * prev_w_ * 4],
                    std::size_t(prev_w_) * 4);
    }

    const std::uint32_t fx = std::uint32_t(std::max(desc.Left, 0)), fy = std::uint32_t(std::max(desc.Top, 0));
    const std::uint32_t fw = std::uint32_t(desc.Width), fh = std::uint32_t(desc.Height);
    // The part of the image on the screen: all that drawing it can change.
    const std::uint32_t cx = std::min(fx, width_), cy = std::min(fy, height_);
    const FrameRect drawn{cx, cy, std::min(fw, width_ - cx), std::min(fh, height_ - cy)};
    // Restoring to the previous frame needs only the rectangle this one covers.
    saved_.clear();
    if (disposal == 3 && !last) {
      try {
        saved_.resize(std::size_t(drawn.width) * drawn.height * 4);
      } catch (const std::bad_alloc&) {
        return fail("out of memory");
      }
      for (std::uint32_t y = 0; y < drawn.height; ++y)
        std::memcpy(&saved_[std::size_t(y) * drawn.width * 4], &canvas_[(std::size_t(cy + y) * width_ + cx) * 4],
                    std::size_t(drawn.width) * 4);
    }

    std::vector<GifPixelType> line(fw);
    auto draw_row = [&](std::uint32_t row) {
      const std::uint32_t y = fy + row;
      if (y >= height_) return;
      for (std::uint32_t x = 0; x < fw && fx + x < width_; ++x) {
        const int index = line[x];
        if (index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* p = &canvas_[(std::size_t(y) * width_ + fx + x) * 4];
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    };
    // Screen rows above the image are final (transparent) from the start;
    // an interlaced image's rows are final once its last pass reaches them.
    auto shown = [&](std::uint32_t rows) {
      if (growing_) growing_->rows_done(std::min(fy + rows, height_));
    };
    if (desc.Interlace) {
      static constexpr std::uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      // The pass that finishes rows: the last one holding any.
      const int last_pass = fh > 1 ? 3 : 0;
      for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t row = start[pass]; row < fh; row += step[pass]) {
          if (gif().DGifGetLine(gif_, line.data(), int(fw)) == GIF_ERROR) return fail(gif_error_text(gif_->Error));
          draw_row(row);
          if (pass == last_pass) shown(row + 1);
        }
    } else {
      shown(0);
      for (std::uint32_t row = 0; row < fh; ++row) {
        if (gif().DGifGetLine(gif_, line.data(), int(fw)) == GIF_ERROR) return fail(gif_error_text(gif_->Error));
        draw_row(row);
        shown(row + 1);
      }
    }
    if (growing_) growing_->rows_done(height_);
    growing_ = nullptr;
    pending_disposal_ = disposal;
    prev_x_ = drawn.x;
    prev_y_ = drawn.y;
    prev_w_ = drawn.width;
    prev_h_ = drawn.height;
    if (last) ended_ = true;

    ComposedFrame frame;
    frame.changed = disposed ? rect_union(prev, drawn) : drawn;
    frame.delay_num = delay_cs * 10;
    return std::optional<ComposedFrame>(std::move(frame));
  }
}

namespace {

class GifDecoder final : public ImageDecoder {
 public:
  explicit GifDecoder(std::span<const std::uint8_t> bytes, CodecLimits limits) : bytes_(bytes), limits_(limits) {}
  std::expected<void, CodecError> open() { return frames_.open(bytes_, limits_); }
  RasterFormat format() const override { return RasterFormat::Gif; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {frames_.width(), frames_.height()}; }
  std::expected<RasterImage, CodecError> decode() override {
    // Ended before a failure frees the screen, which the frames keep.
    GrowingRows growing(growing_);
    if (growing) frames_.grow_into(&growing);
    auto frame = frames_.next(true);
    frames_.grow_into(nullptr);
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) return fail("GIF holds no image");
    growing.finish();
    return RasterImage{ColorType::Rgba8, frames_.take_pixels(), frames_.width(), frames_.height()};
  }

  // Every pixel of the first image is opaque or transparent black, which
  // premultiplying leaves as it is: rows are final as drawn.
  bool grow_into(GrowingImage* image) override {
    growing_ = image;
    return image != nullptr;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  CodecLimits limits_;
  GifFrames frames_;
  GrowingImage* growing_ = nullptr;
};

}  // namespace

DecoderResult open_gif(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  auto decoder = std::make_unique<GifDecoder>(bytes, limits);
  if (auto ok = decoder->open(); !ok) return std::unexpected(ok.error());
  return decoder;
}

}  // namespace quillmere::codec
