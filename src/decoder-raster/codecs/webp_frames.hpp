#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "gif_frames.hpp"

struct WebPAnimDecoder;

namespace quillmere::codec {

// An animated WebP through libwebp's animation decoder, which composes every
// frame onto the canvas, read in place; the rectangle each frame changed
// comes from the demuxer, delays from the timestamp differences.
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
  // The canvas as the last frame left it, straight RGBA8, the decoder's own.
  std::span<const std::uint8_t> pixels() const { return {pixels_, std::size_t(width_) * height_ * 4}; }

 private:
  WebPAnimDecoder* decoder_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  int last_timestamp_ = 0;
  const std::uint8_t* pixels_ = nullptr;
  int frame_ = 0;  // the demuxer's number of the frame last composed
  FrameRect disposed_;  // what the frame before clears after it is shown
};

// True when the WebP header announces an animation.
bool webp_is_animated(std::span<const std::uint8_t> bytes);

}  // namespace quillmere::codec
