#pragma once

// GIF read record by record: each image composed onto the logical screen with
// its disposal and transparency; the screen is read in place, with the
// rectangle each frame changed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "decoder-raster/animation.hpp"
#include "decoder-raster/codec.hpp"

struct GifFileType;

namespace quillmere::codec {

class GrowingRows;

struct ComposedFrame {
  FrameRect changed;            // outside it the canvas is the frame before's
  std::uint32_t delay_num = 0;  // delay in milliseconds as num / den
  std::uint32_t delay_den = 1;
};

class GifFrames {
 public:
  GifFrames() = default;
  ~GifFrames();
  GifFrames(const GifFrames&) = delete;
  GifFrames& operator=(const GifFrames&) = delete;

  std::expected<void, CodecError> open(std::span<const std::uint8_t> bytes, const CodecLimits& limits);
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Composes the next frame onto the canvas, or none at the end of the
  // stream. With `last` nothing is kept for a later frame's disposal.
  std::expected<std::optional<ComposedFrame>, CodecError> next(bool last = false);
  // The screen as the last frame left it, straight RGBA8.
  std::span<const std::uint8_t> pixels() const { return canvas_; }
  PixelBuffer take_pixels() { return std::move(canvas_); }
  // The first image's rows on the screen are published as they are drawn.
  void grow_into(GrowingRows* rows) { growing_ = rows; }

 private:
  static int read(GifFileType* gif, unsigned char* out, int length);
  // The LZW code size of the image whose descriptor comes next, where the
  // data holds it.
  std::optional<unsigned> lzw_code_size() const;

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  GifFileType* gif_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  PixelBuffer canvas_;
  // What the previous frame's disposal asks for before the next frame is drawn.
  int pending_disposal_ = 0;
  std::uint32_t prev_x_ = 0, prev_y_ = 0, prev_w_ = 0, prev_h_ = 0;
  PixelBuffer saved_;  // what the previous frame's rectangle held before it was drawn
  bool ended_ = false;
  GrowingRows* growing_ = nullptr;
};

}  // namespace quillmere::codec
