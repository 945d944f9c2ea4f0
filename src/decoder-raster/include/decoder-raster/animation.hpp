#pragma once

// Animated GIF, APNG and WebP: frames from a frame source gathered into one
// DecodedImage whose own pixels are the first frame.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "decoder-raster/codec.hpp"
#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

// The most pixel bytes an animation keeps, the first frame included.
inline constexpr std::uint64_t ANIMATION_BYTE_BUDGET = 201326592;

// One full-canvas frame, straight RGBA8, its delay in milliseconds as num / den.
struct SourceFrame {
  PixelBuffer rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t delay_num = 0;
  std::uint32_t delay_den = 1;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame, none at the end, or the codec's error.
  virtual std::expected<std::optional<SourceFrame>, CodecError> next() = 0;
  // The canvas every frame has, where known before the first frame.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas() const { return std::nullopt; }
};

// A delay under 20 ms (0 included) becomes 100 ms; the ratio is kept to the nanosecond.
FrameDelay normalise_delay(std::uint32_t num, std::uint32_t den);

// An animated DecodedImage, none (fewer than two frames kept), or an error.
// Stops quietly at a frame of another size or when the byte budget is reached.
std::expected<std::optional<DecodedImage>, DecodeError> collect_animation(std::unique_ptr<FrameSource> source,
                                                                          SourceInfo info);

// The frame sources of the animated formats over bytes that outlive them.
std::expected<std::unique_ptr<FrameSource>, CodecError> open_gif_frames(std::span<const std::uint8_t> bytes,
                                                                        CodecLimits limits);
std::expected<std::unique_ptr<FrameSource>, CodecError> open_apng_frames(std::span<const std::uint8_t> bytes,
                                                                         CodecLimits limits);
std::expected<std::unique_ptr<FrameSource>, CodecError> open_webp_frames(std::span<const std::uint8_t> bytes,
                                                                         CodecLimits limits);

}  // namespace quillmere
