#pragma once

// GIF read record by record: each image composed onto the logical screen with
// its disposal and transparency, handed out as a full-canvas straight RGBA frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "decoder-raster/codec.hpp"

struct GifFileType;

namespace quillmere::codec {

class GrowingRows;

struct ComposedFrame {
  PixelBuffer rgba;  // straight alpha, canvas size
  std::uint32_t delay_num = 0;     // delay in milliseconds as num / den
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
  // The next frame, or none at the end of the stream. The last frame
  // asked for takes the canvas itself rather than a copy.
  std::expected<std::optional<ComposedFrame>, CodecError> next(bool last = false);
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
  PixelBuffer saved_;
  bool ended_ = false;
  GrowingRows* growing_ = nullptr;
};

}  // namespace quillmere::codec
