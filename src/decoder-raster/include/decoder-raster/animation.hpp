#pragma once

// Animated GIF, APNG and WebP: frames from a frame source gathered into one
// DecodedImage whose own pixels are the first frame.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decoder-raster/codec.hpp"
#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

// The most bytes an animation keeps: the first frame, and each later
// frame's change with its record.
inline constexpr std::uint64_t ANIMATION_BYTE_BUDGET = 201326592;

// A rectangle of the canvas.
struct FrameRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The smallest rectangle holding both (an empty one holds nothing).
FrameRect rect_union(const FrameRect& a, const FrameRect& b);

// What a frame source composed: the canvas's size, the rectangle outside
// which its pixels are those of the frame before (the whole canvas for the
// first frame), and the delay in milliseconds as num / den.
struct SourceFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FrameRect changed;
  std::uint32_t delay_num = 0;
  std::uint32_t delay_den = 1;
};

// A source keeps one working canvas and composes each frame onto it; the
// collector copies out only what changed, so no source hands out a copy
// of the canvas per frame.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Composes the next frame: none at the end, or the codec's error.
  virtual std::expected<std::optional<SourceFrame>, CodecError> next() = 0;
  // The canvas as the last next() left it, straight RGBA8, width * height * 4.
  virtual std::span<const std::uint8_t> pixels() const = 0;
  // The canvas every frame has, where known before the first frame.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas() const { return std::nullopt; }
};

// A delay under 20 ms (0 included) becomes 100 ms; the ratio is kept to the nanosecond.
FrameDelay normalise_delay(std::uint32_t num, std::uint32_t den);

// An animated DecodedImage, none (fewer than two frames kept), or an error.
// Stops quietly at a frame of another size, a change outside the canvas, or
// when the kept bytes (the first frame and every change) reach the budget.
std::expected<std::optional<DecodedImage>, DecodeError> collect_animation(std::unique_ptr<FrameSource> source,
                                                                          SourceInfo info);

// The frame sources of the animated formats over bytes that outlive them.
std::expected<std::unique_ptr<FrameSource>, CodecError> open_gif_frames(std::span<const std::uint8_t> bytes,
                                                                        CodecLimits limits);
std::expected<std::unique_ptr<FrameSource>, CodecError> open_apng_frames(std::span<const std::uint8_t> bytes,
                                                                         CodecLimits limits);
std::expected<std::unique_ptr<FrameSource>, CodecError> open_webp_frames(std::span<const std::uint8_t> bytes,
                                                                         CodecLimits limits);

// Shows an animation's frames on a canvas of its own: each step forward
// lays one frame's change over the frame before, so a small change costs
// its rectangle; any other step, a loop back to the start included,
// rebuilds from the first frame.
class AnimationCanvas {
 public:
  // The pixels of frame `index` (0 is the image's own) of `image`'s
  // animation, valid until the next call or reset().
  std::span<const std::uint8_t> frame(const DecodedImage& image, std::size_t index);
  // Gives the canvas back; the next frame is rebuilt.
  void reset();

 private:
  const DecodedImage* image_ = nullptr;
  std::size_t shown_ = 0;  // the frame the canvas holds, while image_ is set
  PixelBuffer canvas_;
};

}  // namespace quillmere
