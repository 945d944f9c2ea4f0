#include <webp/decode.h>
#include <webp/demux.h>

#include "base/lazy_library.hpp"
#include "base/mapped_file.hpp"

#include "codec_impl.hpp"
#include "vp8l.hpp"
#include "webp_frames.hpp"

namespace quillmere::codec {

namespace {

// libwebp and its demuxer are opened with the first WebP, not at every
// start; the demuxer's handle also finds the decoder's symbols. The
// header's inline wrappers pass their ABI version to these.
#define WEBP_CALLS(X)                                                                              \
  X(WebPGetFeaturesInternal) X(WebPDecodeRGBAInto) X(WebPDemuxInternal) X(WebPDemuxGetChunk)      \
  X(WebPDemuxReleaseChunkIterator) X(WebPDemuxDelete) X(WebPDemuxGetI) X(WebPDemuxGetFrame)       \
  X(WebPDemuxReleaseIterator) X(WebPINewRGB) X(WebPIUpdate) X(WebPIDecGetRGB) X(WebPIDelete)
struct LibWebP {
  QM_LIBRARY_CALLS(WEBP_CALLS)
};
constinit const LazyLibrary<LibWebP> libwebp{soname::LIBWEBPDEMUX};

// Only once an open has found the library loaded.
const LibWebP& webp() { return *libwebp; }

VP8StatusCode get_features(std::span<const std::uint8_t> bytes, WebPBitstreamFeatures* features) {
  return webp().WebPGetFeaturesInternal(bytes.data(), bytes.size(), features, WEBP_DECODER_ABI_VERSION);
}

const char* vp8_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough WebP data";
    default: return "WebP error";
  }
}

std::optional<std::vector<std::uint8_t>> webp_chunk(std::span<const std::uint8_t> bytes, const char fourcc[5]) {
  WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = webp().WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION);
  if (!demux) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  WebPChunkIterator it;
  if (webp().WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
    out.emplace(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    webp().WebPDemuxReleaseChunkIterator(&it);
  }
  webp().WebPDemuxDelete(demux);
  return out;
}

// The lossless bitstream of a still WebP: the first image chunk's payload
// (as much of it as the file holds), or the bytes themselves when they are a
// bare VP8L stream; empty when the first image chunk is not lossless.
std::span<const std::uint8_t> lossless_stream(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && bytes[0] == 0x2f) return bytes;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
    return {};
  std::size_t end = bytes.size();
  if (const std::uint32_t riff = le32(bytes.data() + 4); riff >= 12 && std::uint64_t(riff) + 8 < end) end = riff + 8;
  for (std::size_t pos = 12; pos + 8 <= end;) {
    const std::uint8_t* chunk = bytes.data() + pos;
    const std::uint64_t size = le32(chunk + 4), payload = pos + 8;
    if (std::memcmp(chunk, "VP8L", 4) == 0) return bytes.subspan(payload, std::min<std::uint64_t>(size, end - payload));
    if (std::memcmp(chunk, "VP8 ", 4) == 0) return {};
    const std::uint64_t next = payload + size + (size & 1);
    if (next > end) break;
    pos = std::size_t(next);
  }
  return {};
}

class WebPDecoder final : public ImageDecoder {
 public:
  WebPDecoder(std::span<const std::uint8_t> bytes, CodecLimits limits) : bytes_(bytes), limits_(limits) {}

  std::expected<void, CodecError> open() {
    if (const auto& loaded = libwebp.get(); !loaded) return library_failed(loaded.error());
    WebPBitstreamFeatures features;
    const VP8StatusCode status = get_features(bytes_, &features);
    if (status == VP8_STATUS_UNSUPPORTED_FEATURE) return unsupported(vp8_status_text(status));
    if (status != VP8_STATUS_OK) return fail(vp8_status_text(status));
    width_ = std::uint32_t(features.width);
    height_ = std::uint32_t(features.height);
    animated_ = features.has_animation;
    has_alpha_ = features.has_alpha;
    color_ = (features.has_alpha || animated_) ? ColorType::Rgba8 : ColorType::Rgb8;
    // The animation's canvas, and a frame of its size at the most.
    if (animated_) return check_limits(width_, height_, 8, limits_);
    // A lossless image streams through our own decoder's window and
    // sub-images; libwebp writes a lossy one's RGBA into the buffer the page
    // keeps, with its alpha in a plane besides.
    lossless_ = features.format == 2;
    const std::uint64_t area = std::uint64_t(width_) * height_;
    const std::uint64_t work = lossless_ ? vp8l::work_bytes(width_, height_) : features.has_alpha ? area : 0;
    return check_image(width_, height_, work, limits_);
  }

  // Rows are final as the decoder ends them (those with alpha once premultiplied).
  bool grow_into(GrowingImage* image) override {
    growing_ = animated_ ? nullptr : image;
    return growing_ != nullptr;
  }

  RasterFormat format() const override { return RasterFormat::WebP; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }

  std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> icc_profile() override {
    return webp_chunk(bytes_, "ICCP");
  }

  std::optional<std::vector<std::uint8_t>> exif() override {
    auto block = webp_chunk(bytes_, "EXIF");
    // Some writers keep the JPEG-style "Exif\0\0" header in front of the TIFF structure.
    if (block && block->size() >= 6 && std::memcmp(block->data(), "Exif\0\0", 6) == 0)
      block->erase(block->begin(), block->begin() + 6);
    return block;
  }

  std::expected<RasterImage, CodecError> decode() override {
    if (animated_) {
      WebPFrames frames;
      if (auto ok = frames.open(bytes_, limits_); !ok) return std::unexpected(ok.error());
      auto frame = frames.next();
      if (!frame) return std::unexpected(frame.error());
      if (!*frame) return fail("WebP animation holds no frame");
      return RasterImage{ColorType::Rgba8, frames.take_pixels(), frames.width(), frames.height()};
    }
    // Both decoders write RGBA (alpha 255 where the image has none) straight
    // into the final buffer, every byte of it, or fail.
    const std::size_t stride = std::size_t(width_) * 4;
    auto data = alloc_samples_uninit(std::uint64_t(stride) * height_);
    if (!data) return std::unexpected(data.error());
    // Fed a piece at a time whether or not its rows are shown, so that a
    // mapped file is held a few megabytes at a time either way.
    GrowingRows growing(growing_);
    growing.start(data->data(), width_, height_, has_alpha_);
    if (lossless_) {
      if (auto ok = decode_lossless(data->data(), stride, growing); !ok) return std::unexpected(ok.error());
    } else if (!decode_growing(data->data(), data->size(), int(stride), growing)) {
      return fail("WebP bitstream error");
    }
    growing.finish();
    RasterImage out{color_, std::move(*data), width_, height_};
    out.rgba8 = true;
    return out;
  }

 private:
  std::expected<void, CodecError> decode_lossless(std::uint8_t* out, std::size_t stride, GrowingRows& growing) {
    const std::span<const std::uint8_t> stream = lossless_stream(bytes_);
    const auto header = vp8l::read_header(stream);
    if (!header || header->width != width_ || header->height != height_) return fail("WebP bitstream error");
    const std::size_t at = std::size_t(stream.data() - bytes_.data());
    vp8l::Output output;
    output.rgba = out;
    output.stride = stride;
    // An image that says it has no alpha is opaque, whatever its pixels carry.
    output.opaque = !has_alpha_;
    output.table_budget = limits_.work_limit();
    output.progress = [&](std::uint32_t rows, std::size_t consumed) {
      growing.rows_done(rows);
      read_past(bytes_, at + consumed);
    };
    switch (vp8l::decode(stream, output)) {
      case vp8l::Status::Ok: return {};
      case vp8l::Status::Bitstream: return fail("WebP bitstream error");
      case vp8l::Status::TooMuchWork:
        return unsupported(
            fmt::format("image of {}x{} needs more memory than the decoder may allocate", width_, height_));
      case vp8l::Status::OutOfMemory: break;
    }
    return fail("out of memory");
  }

  // libwebp's incremental decoder, handed the bytes a piece more at a time
  // (the same buffer, not copied): its rows are published as it ends them.
  bool decode_growing(std::uint8_t* out, std::size_t size, int stride, GrowingRows& growing) {
    struct Delete {
      void operator()(WebPIDecoder* d) const { webp().WebPIDelete(d); }
    };
    std::unique_ptr<WebPIDecoder, Delete> idec(webp().WebPINewRGB(MODE_RGBA, out, size, stride));
    if (!idec) return false;
    // Pieces small enough that rows show early and often, few enough that
    // the decoder's pauses cost nothing.
    const std::size_t piece = std::max<std::size_t>(bytes_.size() / 64, 4096);
    for (std::size_t given = 0; given < bytes_.size();) {
      given = std::min(bytes_.size(), given + piece);
      const VP8StatusCode status = webp().WebPIUpdate(idec.get(), bytes_.data(), given);
      if (status == VP8_STATUS_OK) {
        growing.rows_done(height_);
        return true;
      }
      if (status != VP8_STATUS_SUSPENDED) return false;
      // A suspended decode takes up again from a little before the end of
      // what it was given: the pages well before that are behind it.
      read_past(bytes_, given > 2 * piece ? given - 2 * piece : 0);
      int last_y = 0;
      if (webp().WebPIDecGetRGB(idec.get(), &last_y, nullptr, nullptr, nullptr) && last_y > 0)
        growing.rows_done(std::uint32_t(std::min<int>(last_y, int(height_))));
    }
    return false;  // every byte given, and the image not done
  }

  std::span<const std::uint8_t> bytes_;
  CodecLimits limits_;
  std::uint32_t width_ = 0, height_ = 0;
  bool has_alpha_ = false;
  GrowingImage* growing_ = nullptr;
  bool animated_ = false;
  bool lossless_ = false;
  ColorType color_ = ColorType::Rgb8;
};

// A frame's unpremultiplied pixels over the canvas in libwebp's own
// animation decoder's integer arithmetic, so that a frame shows the very
// levels libwebp's tools show.
void blend_over_as_libwebp(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, dst += 4, src += 4) {
    const std::uint32_t sa = src[3];
    if (sa == 255) {
      std::memcpy(dst, src, 4);
      continue;
    }
    if (sa == 0) continue;
    const std::uint32_t da = (dst[3] * (256 - sa)) >> 8;
    const std::uint32_t oa = sa + da;  // below 256
    const std::uint32_t scale = (1u << 24) / oa;
    for (int c = 0; c < 3; ++c) dst[c] = std::uint8_t(((src[c] * sa + dst[c] * da) * scale) >> 24);
    dst[3] = std::uint8_t(oa);
  }
}

}  // namespace

WebPFrames::~WebPFrames() {
  if (demux_) webp().WebPDemuxDelete(demux_);
}

std::expected<void, CodecError> WebPFrames::open(std::span<const std::uint8_t> bytes, const CodecLimits& limits) {
  if (const auto& loaded = libwebp.get(); !loaded) return library_failed(loaded.error());
  WebPBitstreamFeatures features;
  if (get_features(bytes, &features) != VP8_STATUS_OK) return fail("WebP bitstream error");
  // The canvas, and a frame of its size at the most.
  const std::uint64_t w = std::uint64_t(features.width), h = std::uint64_t(features.height);
  if (auto ok = check_limits(w, h, 8, limits); !ok) return ok;
  // What no frame covers is the background, coded by no byte: a canvas far
  // beyond what the file's frames can cover is refused as such.
  if (auto ok = bound_by_bytes({"WebP", w, h, w * h, best_ratio::UNBOUNDED, UNCODED_PIXELS}, bytes.size()); !ok)
    return ok;
  WebPData data{bytes.data(), bytes.size()};
  demux_ = webp().WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION);
  if (!demux_) return fail("cannot parse the WebP animation");
  width_ = webp().WebPDemuxGetI(demux_, WEBP_FF_CANVAS_WIDTH);
  height_ = webp().WebPDemuxGetI(demux_, WEBP_FF_CANVAS_HEIGHT);
  frames_ = int(webp().WebPDemuxGetI(demux_, WEBP_FF_FRAME_COUNT));
  return check_limits(width_, height_, 8, limits);
}

std::expected<std::optional<ComposedFrame>, CodecError> WebPFrames::next() {
  if (frame_ >= frames_) return std::optional<ComposedFrame>{};
  WebPIterator it;
  if (!webp().WebPDemuxGetFrame(demux_, frame_ + 1, &it)) return fail("WebP frame could not be decoded");
  struct Release {
    WebPIterator* it;
    ~Release() { webp().WebPDemuxReleaseIterator(it); }
  } release{&it};
  const std::uint32_t x = std::uint32_t(std::max(it.x_offset, 0)), y = std::uint32_t(std::max(it.y_offset, 0));
  const std::uint32_t w = std::uint32_t(std::max(it.width, 0)), h = std::uint32_t(std::max(it.height, 0));
  if (w == 0 || h == 0 || std::uint64_t(x) + w > width_ || std::uint64_t(y) + h > height_)
    return fail("WebP frame lies outside the canvas");
  if (canvas_.empty()) {
    auto canvas = alloc_samples(std::uint64_t(width_) * height_ * 4);
    if (!canvas) return std::unexpected(canvas.error());
    canvas_ = std::move(*canvas);
  }
  // The frame's own bitstream, at the size the frame says.
  const std::span<const std::uint8_t> coded(it.fragment.bytes, it.fragment.size);
  WebPBitstreamFeatures features;
  if (get_features(coded, &features) != VP8_STATUS_OK || std::uint32_t(features.width) != w ||
      std::uint32_t(features.height) != h)
    return fail("WebP frame could not be decoded");
  const std::size_t stride = std::size_t(w) * 4;
  try {
    region_.resize(stride * h);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  if (!webp().WebPDecodeRGBAInto(coded.data(), coded.size(), region_.data(), region_.size(), int(stride)))
    return fail("WebP frame could not be decoded");

  // The previous frame's disposal to the transparent background, now that
  // it has been shown; then this frame replaces or blends over its rectangle.
  for (std::uint32_t row = 0; row < disposed_.height; ++row)
    std::memset(&canvas_[(std::size_t(disposed_.y + row) * width_ + disposed_.x) * 4], 0,
                std::size_t(disposed_.width) * 4);
  const FrameRect drawn{x, y, w, h};
  ComposedFrame frame;
  frame.changed = frame_ == 0 ? FrameRect{0, 0, width_, height_} : rect_union(disposed_, drawn);
  // As libwebp's animation decoder: a frame over a canvas it clears (the
  // first, one after a cleared whole) and the pixels over the rectangle
  // just cleared are copied, not blended; the two differ at partial alpha.
  const bool full = w == width_ && h == height_;
  const bool key = frame_ == 0 || (full && (!it.has_alpha || it.blend_method != WEBP_MUX_BLEND)) ||
                   (disposed_.width != 0 && (last_full_ || last_key_));
  const bool blend = it.blend_method == WEBP_MUX_BLEND && !key;
  for (std::uint32_t row = 0; row < h; ++row) {
    std::uint8_t* dst = &canvas_[(std::size_t(y + row) * width_ + x) * 4];
    const std::uint8_t* src = &region_[row * stride];
    if (!blend) {
      std::memcpy(dst, src, stride);
      continue;
    }
    // The columns of this row that the frame before cleared.
    std::uint32_t from = w, to = w;
    if (y + row >= disposed_.y && y + row < disposed_.y + disposed_.height) {
      from = std::clamp<std::int64_t>(std::int64_t(disposed_.x) - x, 0, w);
      to = std::clamp<std::int64_t>(std::int64_t(disposed_.x) + disposed_.width - x, from, w);
    }
    blend_over_as_libwebp(dst, src, from);
    std::memcpy(dst + std::size_t(from) * 4, src + std::size_t(from) * 4, std::size_t(to - from) * 4);
    blend_over_as_libwebp(dst + std::size_t(to) * 4, src + std::size_t(to) * 4, w - to);
  }
  last_key_ = key;
  last_full_ = full;
  disposed_ = it.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND ? drawn : FrameRect{};
  ++frame_;
  frame.delay_num = std::uint32_t(std::max(it.duration, 0));
  return std::optional<ComposedFrame>(std::move(frame));
}

bool webp_is_animated(std::span<const std::uint8_t> bytes) {
  if (!libwebp.get()) return false;
  WebPBitstreamFeatures features;
  return get_features(bytes, &features) == VP8_STATUS_OK && features.has_animation;
}

DecoderResult open_webp(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  auto decoder = std::make_unique<WebPDecoder>(bytes, limits);
  if (auto ok = decoder->open(); !ok) return std::unexpected(ok.error());
  return decoder;
}

}  // namespace quillmere::codec
