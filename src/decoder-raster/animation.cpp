#include "decoder-raster/animation.hpp"

#include "base/log.hpp"
#include "codecs/gif_frames.hpp"
#include "codecs/png_chunks.hpp"
#include "codecs/webp_frames.hpp"
#include "road_branches.hpp"

namespace quillmere {

namespace {

// GIF and WebP hand out canvas-sized frames of their own type.
template <class Frames>
class CanvasSource final : public FrameSource {
 public:
  std::expected<void, CodecError> open(std::span<const std::uint8_t> bytes, const CodecLimits& limits) {
    return frames_.open(bytes, limits);
  }
  std::expected<std::optional<SourceFrame>, CodecError> next() override {
    auto frame = frames_.next();
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) return std::optional<SourceFrame>{};
    return SourceFrame{std::move((*frame)->rgba), frames_.width(), frames_.height(), (*frame)->delay_num,
                       (*frame)->delay_den};
  }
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

FrameDelay normalise_delay(std::uint32_t num, std::uint32_t den) {
  if (den == 0) den = 1;
  const std::uint64_t ns = std::uint64_t(num) * 1000000u / den;
  if (ns < 20000000u) return std::chrono::milliseconds(100);
  return FrameDelay(ns);
}

std::expected<std::optional<DecodedImage>, DecodeError> collect_animation(std::unique_ptr<FrameSource> source,
                                                                          SourceInfo info) {
  DecodedImage image;
  Animation animation;
  std::uint64_t total = 0;
  std::size_t kept = 0;
  bool stopped = false;
  for (;;) {
    auto next = source->next();
    if (!next) return std::unexpected(next.error().decode_error());
    if (!*next) break;
    SourceFrame& frame = **next;
    const FrameDelay delay = normalise_delay(frame.delay_num, frame.delay_den);
    premultiply_rgba8(frame.rgba);
    if (kept == 0) {
      if (auto ok = check_image_limits(frame.width, frame.height); !ok) return std::unexpected(ok.error());
      const std::uint64_t want = std::uint64_t(frame.width) * frame.height * 4;
      if (frame.rgba.size() != want) return std::unexpected(DecodeError::pixel_count(frame.rgba.size(), want));
      image.pixels = std::move(frame.rgba);
      image.width = image.full_width = frame.width;
      image.height = image.full_height = frame.height;
      animation.first_delay = delay;
      total = want;
      kept = 1;
      continue;
    }
    if (frame.width != image.width || frame.height != image.height) {
      stopped = true;
      break;
    }
    total += frame.rgba.size();
    if (total > ANIMATION_BYTE_BUDGET) {
      stopped = true;
      break;
    }
    animation.frames.push_back(AnimationFrame{std::move(frame.rgba), delay});
    ++kept;
  }
  source.reset();
  if (stopped) log::get("quillmere_decoder_raster").debug("애니메이션을 여기서 끊습니다", {{"frames", kept}});
  if (kept < 2) return std::optional<DecodedImage>{};
  image.animation = std::move(animation);
  image.info = std::move(info);
  return std::optional<DecodedImage>(std::move(image));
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
  CountedSource(std::unique_ptr<FrameSource> inner, std::size_t& count) : inner_(std::move(inner)), count_(count) {}
  std::expected<std::optional<SourceFrame>, CodecError> next() override {
    auto frame = inner_->next();
    if (frame && *frame) ++count_;
    return frame;
  }

 private:
  std::unique_ptr<FrameSource> inner_;
  std::size_t& count_;
};

}  // namespace

std::expected<std::optional<DecodedImage>, DecodeError> try_animation(RasterFormat hint,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      std::span<const std::uint8_t> head) {
  std::expected<std::unique_ptr<FrameSource>, CodecError> source = std::unexpected(CodecError{});
  bool apng = false;
  switch (hint) {
    case RasterFormat::Png:
      if (!codec::png_has_animation(bytes)) return std::nullopt;
      apng = true;
      source = open_apng_frames(bytes, CodecLimits::road());
      break;
    case RasterFormat::Gif: source = open_gif_frames(bytes, CodecLimits::road()); break;
    case RasterFormat::WebP:
      if (!codec::webp_is_animated(bytes)) return std::nullopt;
      source = open_webp_frames(bytes, CodecLimits::road());
      break;
    default: return std::nullopt;
  }
  if (!source) return std::nullopt;
  // A canvas too large for two frames within the budget can never animate:
  // the still decode is the answer, without a first pass over the image.
  if (const auto canvas = (*source)->canvas();
      canvas && std::uint64_t(canvas->first) * canvas->second * 4 * 2 > ANIMATION_BYTE_BUDGET)
    return std::nullopt;
  std::size_t frames = 0;
  auto counted = std::make_unique<CountedSource>(std::move(*source), frames);
  auto collected = collect_animation(std::move(counted), raster_source_info(hint, ColorType::Rgba8, head, apng));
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
