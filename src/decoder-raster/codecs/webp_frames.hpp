#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "gif_frames.hpp"


struct WebPDemuxer;

namespace quillmere::codec {

// An animated WebP read frame by frame from the demuxer: each frame is
// decoded at its own size and composed onto one canvas with its blend and
// the previous frame's disposal, so a frame costs its rectangle, not the
// canvas. Read in place, with the rectangle each frame changed.
class WebPFrames {
 public:
  WebPFrames() = default;
  ~WebPFrames();
  WebPFrames(const WebPFrames&) = delete;
  WebPFrames& operator=(const WebPFrames&) = delete;

  std::expected<void, CodecError> open(std::span<const std::uint8_t> bytes, const CodecLimits& limits);
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::expected<std::optional<ComposedFrame>, CodecError> next();
  // The canvas as the last frame left it, straight RGBA8.
  std::span<const std::uint8_t> pixels() const { return canvas_; }
  PixelBuffer take_pixels() { return std::move(canvas_); }

 private:
  WebPDemuxer* demux_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  int frames_ = 0;
  int frame_ = 0;  // frames composed so far
  PixelBuffer canvas_;
  PixelBuffer region_;  // the frame being decoded
  FrameRect disposed_;  // what the frame before clears once it is shown
  // Whether the frame before started from a clear canvas and covered it all:
  // libwebp then draws the next frame without blending.
  bool last_key_ = false, last_full_ = false;
};

// True when the WebP header announces an animation.
bool webp_is_animated(std::span<const std::uint8_t> bytes);

}  // namespace quillmere::codec
