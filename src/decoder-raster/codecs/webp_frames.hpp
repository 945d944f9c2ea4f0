#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "gif_frames.hpp"

struct WebPAnimDecoder;

namespace quillmere::codec {

// An animated WebP through libwebp's animation decoder, which composes every
// frame onto the canvas; delays come from the timestamp differences.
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

 private:
  WebPAnimDecoder* decoder_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  int last_timestamp_ = 0;
};

// True when the WebP header announces an animation.
bool webp_is_animated(std::span<const std::uint8_t> bytes);

}  // namespace quillmere::codec
