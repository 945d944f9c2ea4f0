#include "decoder-jxl/jxl.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>


#include <fmt/format.h>
#include <jxl/decode.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/processors.hpp"
#include "base/lazy_library.hpp"
#include "base/regular_file.hpp"
#include "decoder-raster/growing_image.hpp"
#include "decoder-raster/lcms.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// libjxl, with Highway and Brotli behind it, is opened with the first JPEG XL
// page: linked, their relocations and Highway's start-up timing loop cost
// every start-up its time.
#define JXL_CALLS(X)                                                                                \
  X(JxlDecoderCreate) X(JxlDecoderDestroy) X(JxlDecoderSubscribeEvents)                             \
  X(JxlDecoderSetUnpremultiplyAlpha) X(JxlDecoderSetInput) X(JxlDecoderCloseInput)                  \
  X(JxlDecoderProcessInput) X(JxlSignatureCheck) X(JxlDecoderGetBasicInfo)                          \
  X(JxlDecoderSetPreferredColorProfile) X(JxlDecoderGetColorAsEncodedProfile)                       \
  X(JxlDecoderGetICCProfileSize) X(JxlDecoderGetColorAsICCProfile) X(JxlDecoderImageOutBufferSize)  \
  X(JxlDecoderSetImageOutBuffer) X(JxlDecoderSetMultithreadedImageOutCallback) X(JxlDecoderSetParallelRunner)
struct LibJxl {
  QM_LIBRARY_CALLS(JXL_CALLS)
};
constinit const LazyLibrary<LibJxl> libjxl{soname::LIBJXL};

constexpr const char* HEADER_TEXT = "reader ended before parsing image header";

JxlColorEncoding srgb_encoding(bool gray) {
  JxlColorEncoding e{};
  e.color_space = gray ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  e.white_point = JXL_WHITE_POINT_D65;
  e.primaries = JXL_PRIMARIES_SRGB;
  e.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  e.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
  return e;
}

bool is_srgb(const JxlColorEncoding& e, bool gray) {
  if (e.transfer_function != JXL_TRANSFER_FUNCTION_SRGB || e.white_point != JXL_WHITE_POINT_D65) return false;
  if (gray) return e.color_space == JXL_COLOR_SPACE_GRAY;
  return e.color_space == JXL_COLOR_SPACE_RGB && e.primaries == JXL_PRIMARIES_SRGB;
}

struct LcmsContext {
  const LibLcms* lib = liblcms();
  cmsContext context = lib ? lib->cmsCreateContext(nullptr, nullptr) : nullptr;
  LcmsContext() {
    // Messages would only go to a global handler; the outcome is what counts.
    if (context) lib->cmsSetLogErrorHandlerTHR(context, [](cmsContext, cmsUInt32Number, const char*) {});
  }
  ~LcmsContext() {
    if (context) lib->cmsDeleteContext(context);
  }
};

cmsHPROFILE make_srgb_profile(const LibLcms& lib, cmsContext context, bool gray) {
  if (!gray) return lib.cmsCreate_sRGBProfileTHR(context);
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = lib.cmsBuildParametricToneCurve(context, 4, params);
  if (!curve) return nullptr;
  cmsHPROFILE profile = lib.cmsCreateGrayProfileTHR(context, lib.cmsD50_xyY(), curve);
  lib.cmsFreeToneCurve(curve);
  return profile;
}

// libjxl 0.7 has no colour management: samples kept in their original profile
// are converted here, in place. Alpha is not a transform channel, so it stays.
// Without a usable profile the samples are left as they are.
class SrgbConversion {
 public:
  SrgbConversion(std::span<const std::uint8_t> icc, std::uint32_t channels) : channels_(channels) {
    const auto log = log::get("quillmere_decoder_jxl");
    const bool gray = channels <= 2;
    if (!lcms_.context) return;
    source_ = lcms_.lib->cmsOpenProfileFromMemTHR(lcms_.context, icc.data(), cmsUInt32Number(icc.size()));
    if (!source_) {
      log.debug("JPEG XL ICC 프로파일을 읽지 못했습니다 — 원본을 그대로 씁니다");
      return;
    }
    const cmsColorSpaceSignature space = lcms_.lib->cmsGetColorSpace(source_);
    if (space != (gray ? cmsSigGrayData : cmsSigRgbData)) {
      log.debug("JPEG XL ICC 프로파일의 색공간이 채널과 맞지 않습니다 — 원본을 그대로 씁니다", {{"channels", channels}});
      return;
    }
    static constexpr cmsUInt32Number FORMATS[] = {TYPE_GRAY_8, TYPE_GRAYA_8, TYPE_RGB_8, TYPE_RGBA_8};
    const cmsUInt32Number format = FORMATS[channels - 1];
    target_ = make_srgb_profile(*lcms_.lib, lcms_.context, gray);
    transform_ = target_ ? lcms_.lib->cmsCreateTransformTHR(lcms_.context, source_, format, target_, format,
                                                            INTENT_PERCEPTUAL, 0)
                         : nullptr;
    if (!transform_) log.debug("JPEG XL ICC 변환을 만들지 못했습니다 — 원본을 그대로 씁니다");
  }
  ~SrgbConversion() {
    if (transform_) lcms_.lib->cmsDeleteTransform(transform_);
    if (target_) lcms_.lib->cmsCloseProfile(target_);
    if (source_) lcms_.lib->cmsCloseProfile(source_);
  }
  SrgbConversion(const SrgbConversion&) = delete;
  SrgbConversion& operator=(const SrgbConversion&) = delete;

  void apply(std::uint8_t* p, std::uint64_t pixels) const {
    if (!transform_) return;
    for (std::uint64_t left = pixels; left > 0;) {
      // cmsDoTransform counts pixels in 32 bits.
      const auto n = std::uint32_t(std::min<std::uint64_t>(left, 1u << 30));
      lcms_.lib->cmsDoTransform(transform_, p, p, n);
      p += std::size_t(n) * channels_;
      left -= n;
    }
  }

 private:
  LcmsContext lcms_;
  std::uint32_t channels_;
  cmsHPROFILE source_ = nullptr;
  cmsHPROFILE target_ = nullptr;
  cmsHTRANSFORM transform_ = nullptr;
};

// Gray or RGB samples, with alpha or without (opaque), to RGBA.
void expand_to_rgba(const std::uint8_t* s, std::uint8_t* d, std::uint64_t pixels, std::uint32_t channels) {
  for (std::uint64_t i = 0; i < pixels; ++i, s += channels, d += 4) {
    if (channels <= 2) {
      d[0] = d[1] = d[2] = s[0];
      d[3] = channels == 2 ? s[1] : 255;
    } else {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = channels == 4 ? s[3] : 255;
    }
  }
}

const char* pixel_format_label(std::uint32_t channels) {
  switch (channels) {
    case 1: return "Gray8";
    case 2: return "GrayA16";
    case 3: return "RGB24";
    default: return "RGBA32";
  }
}

// libjxl's groups spread over threads of the decode's own, so that a huge
// page decodes at the machine's pace rather than one core's. libjxl gives
// the same pixels however its groups are spread. Threads are started with
// the first task of more than one group and end with the decode.
class GroupRunner {
 public:
  GroupRunner() = default;
  GroupRunner(const GroupRunner&) = delete;
  GroupRunner& operator=(const GroupRunner&) = delete;
  ~GroupRunner() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  static JxlParallelRetCode run(void* runner, void* opaque, JxlParallelRunInit init, JxlParallelRunFunction func,
                                std::uint32_t start, std::uint32_t end) {
    auto* self = static_cast<GroupRunner*>(runner);
    if (start > end) return -1;
    const std::uint32_t count = end - start;
    if (count > 1) self->start_workers();
    const std::size_t used = std::min<std::size_t>(self->workers_.size() + 1, std::max<std::uint32_t>(count, 1));
    if (const JxlParallelRetCode ok = init(opaque, used); ok != 0) return ok;
    if (count == 0) return 0;
    if (used == 1) {
      for (std::uint32_t v = start; v < end; ++v) func(opaque, v, 0);
      return 0;
    }
    {
      std::lock_guard lock(self->mutex_);
      self->task_ = Task{func, opaque, end};
      self->task_.next.store(start, std::memory_order_relaxed);
      self->used_ = used;
      self->busy_ = used - 1;
      ++self->generation_;
    }
    self->wake_.notify_all();
    self->task_.drain(0);
    std::unique_lock lock(self->mutex_);
    self->done_.wait(lock, [self] { return self->busy_ == 0; });
    return 0;
  }

 private:
  struct Task {
    JxlParallelRunFunction func = nullptr;
    void* opaque = nullptr;
    std::uint64_t end = 0;
    std::atomic<std::uint64_t> next{0};
    Task() = default;
    Task(JxlParallelRunFunction f, void* o, std::uint64_t e) : func(f), opaque(o), end(e) {}
    Task& operator=(const Task& t) {
      func = t.func, opaque = t.opaque, end = t.end;
      return *this;
    }
    void drain(std::size_t id) {
      for (std::uint64_t v; (v = next.fetch_add(1, std::memory_order_relaxed)) < end;) func(opaque, std::uint32_t(v), id);
    }
  };

  void start_workers() {
    if (started_) return;
    started_ = true;
    const unsigned want = std::min(usable_processors(), 16u);
    try {
      while (workers_.size() + 1 < want) {
        const std::size_t id = workers_.size() + 1;
        workers_.emplace_back([this, id] { work(id); });
      }
    } catch (const std::system_error&) {
      // Fewer threads: the groups still all run.
    }
  }

  void work(std::size_t id) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      if (id >= used_) continue;
      lock.unlock();
      task_.drain(id);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  Task task_;
  std::uint64_t generation_ = 0;
  std::size_t used_ = 0, busy_ = 0;
  bool quit_ = false;
};

// libjxl's output taken a run of pixels at a time, made sRGB and RGBA as the
// whole image would be, straight into the page's buffer; a row is published
// (premultiplied there, where it has alpha) once it and every row above it
// are whole.
// The calls come from libjxl's threads at once, each on pixels of its own.
struct RowsOut {
  std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0, height = 0, channels = 0;
  const SrgbConversion* conversion = nullptr;
  std::vector<std::vector<std::uint8_t>> runs;             // one run's samples, for each thread
  std::unique_ptr<std::atomic<std::uint32_t>[]> filled;  // pixels written in each row
  std::mutex publishing;
  std::uint32_t done = 0;  // under publishing
  GrowingImage* growing = nullptr;

  void start(std::uint8_t* into, std::uint32_t w, std::uint32_t h, std::uint32_t ch, const SrgbConversion* conv,
             GrowingImage* image) {
    pixels = into, width = w, height = h, channels = ch, conversion = conv, growing = image;
    filled = std::make_unique<std::atomic<std::uint32_t>[]>(h);
    done = 0;
  }

  static void* init(void* opaque, std::size_t threads, std::size_t pixels_per_call) {
    auto* self = static_cast<RowsOut*>(opaque);
    try {
      self->runs.assign(threads, std::vector<std::uint8_t>(pixels_per_call * self->channels));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return self;
  }
  static void destroy(void*) {}

  static void write(void* opaque, std::size_t thread, std::size_t x, std::size_t y, std::size_t count,
                    const void* samples) {
    auto* self = static_cast<RowsOut*>(opaque);
    if (y >= self->height || x >= self->width || count > self->width - x || thread >= self->runs.size() ||
        count * self->channels > self->runs[thread].size())
      return;
    // libjxl's own 8-bit output: clamped, scaled, rounded to nearest even
    // (adding 1.5 * 2^23 rounds so, and keeps the loop vectorisable).
    const auto* f = static_cast<const float*>(samples);
    std::uint8_t* s = self->runs[thread].data();
    for (std::size_t i = 0; i < count * self->channels; ++i) {
      float v = f[i] > 0.0f ? f[i] : 0.0f;
      v = v < 1.0f ? v : 1.0f;
      s[i] = std::uint8_t(int((v * 255.0f + 12582912.0f) - 12582912.0f));
    }
    if (self->conversion) self->conversion->apply(s, count);
    expand_to_rgba(s, self->pixels + (y * self->width + x) * 4, count, self->channels);
    // Release: the row's pixels are written before it counts as whole.
    if (self->filled[y].fetch_add(std::uint32_t(count), std::memory_order_acq_rel) + count < self->width) return;
    std::lock_guard lock(self->publishing);
    std::uint32_t done = self->done;
    while (done < self->height && self->filled[done].load(std::memory_order_acquire) >= self->width) ++done;
    if (done == self->done) return;
    self->done = done;
    if (self->growing) self->growing->rows_done(done);
  }
};

// Ends a failed decode's growing image before the buffer it shows goes.
struct GrowingEnd {
  GrowingImage* image = nullptr;
  GrowingEnd() = default;
  GrowingEnd(const GrowingEnd&) = delete;
  GrowingEnd& operator=(const GrowingEnd&) = delete;
  ~GrowingEnd() {
    if (image) image->end(false);
  }
};

std::expected<DecodedImage, JxlError> decode(std::span<const std::uint8_t> data, GrowingImage* growing) {
  const auto& loaded = libjxl.get();
  if (!loaded) return std::unexpected(JxlError::decode(loaded.error()));
  const LibJxl& jxl = **loaded;
  struct Destroy {
    const LibJxl* jxl;
    void operator()(JxlDecoder* d) const { jxl->JxlDecoderDestroy(d); }
  };
  // Made before the decoder, so that its threads outlive every call of it.
  GroupRunner runner;
  std::unique_ptr<JxlDecoder, Destroy> decoder(jxl.JxlDecoderCreate(nullptr), Destroy{&jxl});
  JxlDecoder* dec = decoder.get();
  if (!dec) return std::unexpected(JxlError::decode("cannot create the decoder"));
  if (jxl.JxlDecoderSetParallelRunner(dec, &GroupRunner::run, &runner) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      // Straight alpha out, so that from_rgba8 premultiplies exactly once.
      jxl.JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS)
    return std::unexpected(JxlError::decode("cannot set up the decoder"));
  jxl.JxlDecoderCloseInput(dec);

  bool have_info = false;
  std::uint32_t width = 0, height = 0, channels = 0;
  PixelBuffer samples;  // libjxl writes every byte
  std::vector<std::uint8_t> data_icc;  // set when the output is not sRGB
  JxlPixelFormat format{};
  PixelBuffer rgba;
  std::optional<SrgbConversion> conversion;
  RowsOut rows_out;
  std::uint32_t final_rows = 0;  // premultiplied as they were published
  GrowingEnd ending;  // after the buffers: ends first

  for (;;) {
    const JxlDecoderStatus status = jxl.JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
      if (!have_info) {
        // The input is closed, so a cut-off header shows up as an error too.
        if (jxl.JxlSignatureCheck(data.data(), data.size()) == JXL_SIG_INVALID)
          return std::unexpected(JxlError::decode("not a JPEG XL file"));
        return std::unexpected(JxlError::decode(HEADER_TEXT));
      }
      return std::unexpected(JxlError::decode(status == JXL_DEC_NEED_MORE_INPUT
                                                  ? "image data ended early"
                                                  : "corrupt image data"));
    }
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (jxl.JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
        return std::unexpected(JxlError::decode(HEADER_TEXT));
      have_info = true;
      // The stored size; orientations 5 to 8 transpose the image.
      const bool transposed = info.orientation >= JXL_ORIENT_TRANSPOSE;
      width = transposed ? info.ysize : info.xsize;
      height = transposed ? info.xsize : info.ysize;
      if (auto ok = check_image_limits(width, height); !ok) return std::unexpected(JxlError::raster(ok.error()));
      channels = std::min<std::uint32_t>(info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0), 4);
      if (channels == 0) channels = 1;
      format = {channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      const bool gray = channels <= 2;
      const JxlColorEncoding want = srgb_encoding(gray);
      // Only honoured for images not kept in their original profile.
      jxl.JxlDecoderSetPreferredColorProfile(dec, &want);
      JxlColorEncoding got{};
      const bool encoded =
          jxl.JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &got) == JXL_DEC_SUCCESS;
      if (!encoded || !is_srgb(got, gray)) {
        std::size_t size = 0;
        if (jxl.JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
            size > 0) {
          data_icc.resize(size);
          if (jxl.JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, data_icc.data(), size) !=
              JXL_DEC_SUCCESS)
            data_icc.clear();
        }
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      std::size_t size = 0;
      if (jxl.JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS ||
          size != std::size_t(width) * height * channels)
        return std::unexpected(JxlError::decode("unexpected output buffer size"));
      // Converted and made RGBA a run at a time straight into the page's
      // buffer, and grows.
      if (growing) {
        if (!data_icc.empty()) conversion.emplace(data_icc, channels);
        rgba.resize(std::size_t(width) * height * 4);
        rows_out.start(rgba.data(), width, height, channels, conversion ? &*conversion : nullptr, growing);
        // libjxl streams its rows to a callback only in native floats; any
        // other callback waits for a whole frame of its own.
        const JxlPixelFormat floats{channels, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
        if (jxl.JxlDecoderSetMultithreadedImageOutCallback(dec, &floats, &RowsOut::init, &RowsOut::write,
                                                           &RowsOut::destroy, &rows_out) != JXL_DEC_SUCCESS)
          return std::unexpected(JxlError::decode("cannot set the output buffer"));
        ending.image = growing;
        growing->start(rgba.data(), width, height,
                       channels % 2 == 0 ? GrowingImage::Alpha::Straight : GrowingImage::Alpha::Final);
        continue;
      }
      samples.resize(size);
      if (jxl.JxlDecoderSetImageOutBuffer(dec, &format, samples.data(), samples.size()) != JXL_DEC_SUCCESS)
        return std::unexpected(JxlError::decode("cannot set the output buffer"));
    } else if (status == JXL_DEC_FULL_IMAGE) {
      break;  // the first shown frame; later frames are not rendered
    } else if (status == JXL_DEC_SUCCESS) {
      return std::unexpected(JxlError::decode("image has no frame"));
    }
  }
  decoder.reset();

  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (!data_icc.empty() && !ending.image) SrgbConversion(data_icc, channels).apply(samples.data(), pixels);

  if (ending.image) {
    // Every row written: libjxl ends the frame only once all of it is out.
    if (rows_out.done != height) return std::unexpected(JxlError::decode("corrupt image data"));
    // Ended here: the buffer moves on below, its rows premultiplied already.
    ending.image->end(true);
    final_rows = ending.image->final_rows();
    ending.image = nullptr;
  } else if (channels == 4) {
    rgba = std::move(samples);
  } else {
    rgba.resize(pixels * 4);
    expand_to_rgba(samples.data(), rgba.data(), pixels, channels);
    PixelBuffer().swap(samples);
  }

  auto image = DecodedImage::from_rgba8(width, height, std::move(rgba), final_rows);
  if (!image) return std::unexpected(JxlError::raster(image.error()));
  return DecodedImage::with_info(std::move(*image),
                                 SourceInfo{"JPEG XL", pixel_format_label(channels), false, Compression::Unknown});
}

}  // namespace

std::string JxlError::message() const {
  return std::visit(Overload{
                        [](const Decode& e) { return fmt::format("{}: {}", tr("error.jxlDecode"), e.text); },
                        [](const Raster& e) { return e.error.message(); },
                    },
                    value);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jxl_size(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t CODESTREAM[] = {0xff, 0x0a};
  static constexpr std::uint8_t CONTAINER[] = {0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a};
  auto starts = [&](std::span<const std::uint8_t> sig) {
    return head.size() >= sig.size() && std::equal(sig.begin(), sig.end(), head.begin());
  };
  if (!starts(CODESTREAM) && !starts(CONTAINER)) return std::nullopt;
  const auto& loaded = libjxl.get();
  if (!loaded) return std::nullopt;
  const LibJxl& jxl = **loaded;
  struct Destroy {
    const LibJxl* jxl;
    void operator()(JxlDecoder* d) const { jxl->JxlDecoderDestroy(d); }
  };
  std::unique_ptr<JxlDecoder, Destroy> decoder(jxl.JxlDecoderCreate(nullptr), Destroy{&jxl});
  JxlDecoder* dec = decoder.get();
  if (!dec || jxl.JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSetInput(dec, head.data(), head.size()) != JXL_DEC_SUCCESS)
    return std::nullopt;
  jxl.JxlDecoderCloseInput(dec);
  JxlBasicInfo info{};
  if (jxl.JxlDecoderProcessInput(dec) != JXL_DEC_BASIC_INFO || jxl.JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS ||
      info.xsize == 0 || info.ysize == 0)
    return std::nullopt;
  // Orientations 5 to 8 transpose the image.
  if (info.orientation >= JXL_ORIENT_TRANSPOSE) return std::pair{info.ysize, info.xsize};
  return std::pair{info.xsize, info.ysize};
}

std::expected<DecodedImage, JxlError> decode_jxl(std::span<const std::uint8_t> data, GrowingImage* growing) try {
  return decode(data, growing);
} catch (const std::bad_alloc&) {
  return std::unexpected(JxlError::decode("out of memory"));
}

}  // namespace quillmere
