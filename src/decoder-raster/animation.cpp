/*
 * Turns an animated PNG, GIF or WebP into one image: a full first frame plus, for each later
 * frame, the rectangle that changed. try_animation picks and opens a frame source, and
 * collect_animation drains it within a byte budget; an empty optional from either means the file
 * should be decoded as a still. Pixels are premultiplied as they are collected, so AnimationCanvas
 * can rebuild a frame by plain copying, in order, onto the first one.
 */
#include "decoder-raster/animation.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/log.hpp"
#include "codecs/gif_frames.hpp"
#include "codecs/png_chunks.hpp"
#include "codecs/webp_frames.hpp"
#include "road_branches.hpp"

namespace quillmere {

namespace {

// GIF and WebP compose onto a canvas of their own, read in place.
template <class Frames>
class CanvasSource final : public FrameSource {
 public:
  // Must succeed before next() is called; open_canvas_source sees to that and hands out no source
  // that failed to open.
  std::expected<void, CodecError> open(std::span<const std::uint8_t> bytes, const CodecLimits& limits) {
    return frames_.open(bytes, limits);
  }
  std::expected<std::optional<SourceFrame>, CodecError> next() override {
    auto frame = frames_.next();
    if (!frame) return std::unexpected(frame.error());
    // The end of the animation is a success holding an empty optional, distinct from an error.
    if (!*frame) return std::optional<SourceFrame>{};
    return SourceFrame{frames_.width(), frames_.height(), (*frame)->changed, (*frame)->delay_num, (*frame)->delay_den};
  }
  std::span<const std::uint8_t> pixels() const override { return frames_.pixels(); }
  // Known once the file is open, which lets try_animation turn down a huge canvas before it asks
  // for a frame.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas() const override {
    return std::pair{frames_.width(), frames_.height()};
  }

 private:
  Frames frames_;
};

template <class Frames>
std::expected<std::unique_ptr<FrameSource>, CodecError> open_canvas_source(std::span<const std::uint8_t> bytes,
                                                                           const CodecLimits& limits) {
  auto source = std::make_unique<CanvasSource<Frames>>();
  if (auto ok = source->open(bytes, limits); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<FrameSource>(std::move(source));
}

}  // namespace

// The delay is num/den milliseconds, and anything under 20 ms is replaced by 100 ms: 10/1 becomes
// 100 ms, 20/1 stays, 100/3 gives 33333333 ns. A zero denominator counts as 1. The 64-bit product
// cannot overflow, being at most about 4.3e15.
FrameDelay normalise_delay(std::uint32_t num, std::uint32_t den) {
  if (den == 0) den = 1;
  const std::uint64_t ns = std::uint64_t(num) * 1000000u / den;
  if (ns < 20000000u) return std::chrono::milliseconds(100);
  return FrameDelay(ns);
}

// An empty rectangle adds nothing, not even its corner. For {10, 10, 5, 5} and {20, 0, 10, 8} the
// edges are 10, 0, 30 and 15, giving {10, 0, 20, 15}. The right and bottom sums are 32-bit, so
// both rectangles must lie within a canvas.
FrameRect rect_union(const FrameRect& a, const FrameRect& b) {
  if (a.width == 0 || a.height == 0) return b;
  if (b.width == 0 || b.height == 0) return a;
  const std::uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  const std::uint32_t right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return {x, y, right - x, bottom - y};
}

namespace {

// Copies rectangle `r` of a canvas `from_width` pixels wide to (to_x, to_y)
// of one `to_width` wide.
void copy_rect(std::span<const std::uint8_t> from, std::uint32_t from_width, const FrameRect& r, std::uint8_t* to,
               std::uint32_t to_width, std::uint32_t to_x, std::uint32_t to_y) {
  // Four bytes a pixel. Nothing here checks bounds: the caller must have made sure that the
  // rectangle fits both canvases.
  const std::size_t row = std::size_t(r.width) * 4;
  for (std::uint32_t y = 0; y < r.height; ++y)
    std::memcpy(to + (std::size_t(to_y + y) * to_width + to_x) * 4,
                from.data() + (std::size_t(r.y + y) * from_width + r.x) * 4, row);
}

}  // namespace

std::expected<std::optional<DecodedImage>, DecodeError> collect_animation(std::unique_ptr<FrameSource> source,
                                                                          SourceInfo info) {
  DecodedImage image;
  Animation animation;
  std::uint64_t total = 0;
  std::size_t kept = 0;
  // Tells an animation cut short from one that ended by itself. Either way the frames kept so far
  // are used.
  bool stopped = false;
  try {
    for (;;) {
      auto next = source->next();
      // A source error discards the frames already collected; try_animation then decides about a
      // still.
      if (!next) return std::unexpected(next.error().decode_error());
      if (!*next) break;
      const SourceFrame& frame = **next;
      const std::span<const std::uint8_t> canvas = source->pixels();
      const FrameDelay delay = normalise_delay(frame.delay_num, frame.delay_den);
      // The first frame is stored whole, whatever rectangle it reports, and its size becomes the
      // one later frames are held to.
      if (kept == 0) {
        if (auto ok = check_image_limits(frame.width, frame.height); !ok) return std::unexpected(ok.error());
        const std::uint64_t want = std::uint64_t(frame.width) * frame.height * 4;
        if (canvas.size() != want) return std::unexpected(DecodeError::pixel_count(canvas.size(), want));
        image.pixels.assign(canvas.begin(), canvas.end());
        premultiply_rgba8(image.pixels);
        image.width = image.full_width = frame.width;
        image.height = image.full_height = frame.height;
        animation.first_delay = delay;
        total = want;
        kept = 1;
        continue;
      }
      const FrameRect& r = frame.changed;
      // A frame of another size, or a rectangle reaching outside the canvas, ends the animation
      // here; copy_rect relies on this check. The sums are 64-bit so that a large offset cannot
      // wrap round and pass.
      if (frame.width != image.width || frame.height != image.height ||
          canvas.size() != std::uint64_t(image.width) * image.height * 4 || std::uint64_t(r.x) + r.width > image.width ||
          std::uint64_t(r.y) + r.height > image.height) {
        stopped = true;
        break;
      }
      // What is kept is what changed, and the record that holds it.
      total += std::uint64_t(r.width) * r.height * 4 + sizeof(AnimationFrame);
      // Checked before the buffer is allocated. As the record's own size is counted too, even a
      // long run of frames that change nothing reaches the budget.
      if (total > ANIMATION_BYTE_BUDGET) {
        stopped = true;
        break;
      }
      // The buffer holds the rectangle alone, so its rows are r.width pixels long and the copy
      // starts at its corner.
      AnimationFrame kept_frame{PixelBuffer(std::size_t(r.width) * r.height * 4), r.x, r.y, r.width, r.height, delay};
      copy_rect(canvas, image.width, r, kept_frame.pixels.data(), r.width, 0, 0);
      premultiply_rgba8(kept_frame.pixels);
      animation.frames.push_back(std::move(kept_frame));
      ++kept;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(DecodeError::image("out of memory", DecodeError::Fault::Unsupported));
  }
  // Lets go of the decoder and its working canvas; the kept frames are copies.
  source.reset();
  if (stopped) log::get("quillmere_decoder_raster").debug("애니메이션을 여기서 끊습니다", {{"frames", kept}});
  // A single frame is no animation, and the still decode takes over.
  if (kept < 2) return std::optional<DecodedImage>{};
  image.animation = std::move(animation);
  image.info = std::move(info);
  return std::optional<DecodedImage>(std::move(image));
}

// shown_ counts the stored frames already applied, and picture n needs the first n of them. Going
// from 3 to 5 applies frames[3] and frames[4]; going back to 2 starts again from the first
// picture. An index past the end gives the first picture. The span may point into canvas_, which a
// later call redraws.
std::span<const std::uint8_t> AnimationCanvas::frame(const DecodedImage& image, std::size_t index) {
  const std::size_t frames = image.animation ? image.animation->frames.size() : 0;
  if (index == 0 || index > frames) {
    // The first frame is the image's own pixels; the next step rebuilds.
    image_ = nullptr;
    return image.pixels;
  }
  // The image is recognised by its address, so reset() is needed before another image may take the
  // same place in memory.
  if (image_ != &image || shown_ > index) {
    canvas_.assign(image.pixels.begin(), image.pixels.end());
    image_ = &image;
    shown_ = 0;
  }
  for (; shown_ < index; ++shown_) {
    const AnimationFrame& f = image.animation->frames[shown_];
    copy_rect(f.pixels, f.width, {0, 0, f.width, f.height}, canvas_.data(), image.width, f.x, f.y);
  }
  return canvas_;
}

void AnimationCanvas::reset() {
  image_ = nullptr;
  shown_ = 0;
  // Swapping with an empty buffer gives the memory back, where clear() would keep the capacity.
  PixelBuffer().swap(canvas_);
}

std::expected<std::unique_ptr<FrameSource>, CodecError> open_gif_frames(std::span<const std::uint8_t> bytes,
                                                                        CodecLimits limits) {
  return open_canvas_source<codec::GifFrames>(bytes, limits);
}

std::expected<std::unique_ptr<FrameSource>, CodecError> open_webp_frames(std::span<const std::uint8_t> bytes,
                                                                         CodecLimits limits) {
  return open_canvas_source<codec::WebPFrames>(bytes, limits);
}

namespace {

// Counts the frames a source has handed out.
class CountedSource final : public FrameSource {
 public:
  // The counter is held by reference and must outlive the source.
  CountedSource(std::unique_ptr<FrameSource> inner, std::size_t& count) : inner_(std::move(inner)), count_(count) {}
  std::expected<std::optional<SourceFrame>, CodecError> next() override {
    auto frame = inner_->next();
    // Neither an error nor the end of the animation counts as a frame.
    if (frame && *frame) ++count_;
    return frame;
  }
  std::span<const std::uint8_t> pixels() const override { return inner_->pixels(); }

 private:
  std::unique_ptr<FrameSource> inner_;
  std::size_t& count_;
};

}  // namespace

std::expected<std::optional<DecodedImage>, DecodeError> try_animation(RasterFormat hint,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      std::span<const std::uint8_t> head) {
  // A placeholder: each case below either assigns a source or returns.
  std::expected<std::unique_ptr<FrameSource>, CodecError> source = std::unexpected(CodecError{});
  bool apng = false;
  switch (hint) {
    case RasterFormat::Png:
      if (!codec::png_has_animation(bytes)) return std::nullopt;
      apng = true;
      source = open_apng_frames(bytes, CodecLimits::road());
      break;
    // No test for animation here: a GIF of one frame comes back empty from collect_animation.
    case RasterFormat::Gif: source = open_gif_frames(bytes, CodecLimits::road()); break;
    case RasterFormat::WebP:
      if (!codec::webp_is_animated(bytes)) return std::nullopt;
      source = open_webp_frames(bytes, CodecLimits::road());
      break;
    default: return std::nullopt;
  }
  if (!source) return std::nullopt;
  // A canvas too large for the source's working canvas and the kept first
  // frame within the budget can never animate: the still decode is the
  // answer, without a first pass over the image.
  if (const auto canvas = (*source)->canvas();
      canvas && std::uint64_t(canvas->first) * canvas->second * 4 * 2 > ANIMATION_BYTE_BUDGET)
    return std::nullopt;
  std::size_t frames = 0;
  // Wrapped after the canvas check above, since CountedSource does not pass canvas() on.
  auto counted = std::make_unique<CountedSource>(std::move(*source), frames);
  auto collected = collect_animation(std::move(counted), raster_source_info(hint, ColorType::Rgba8, head, apng));
  // With no frame out of a GIF, a still decode would fail the same way, so the error is final.
  // Once a frame has come out, the still can succeed.
  if (!collected) {
    // The still decode of a GIF is its first frame read by the same code.
    if (hint == RasterFormat::Gif && frames == 0) return std::unexpected(std::move(collected.error()));
    log::get("quillmere_decoder_raster")
        .debug("애니메이션 디코딩 실패 — 정지 이미지로 다시 시도합니다", {{"error", collected.error().message()}});
    return std::nullopt;
  }
  return std::move(*collected);
}

}  // namespace quillmere
