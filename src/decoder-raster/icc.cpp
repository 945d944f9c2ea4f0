/*
 * Brings decoded pixels to sRGB with Little CMS, along two separate paths. One converts RGBA8 in
 * place from an embedded ICC profile and, when a step fails, logs it and returns with no error.
 * The other is an object built once by make() and then used for float Lab rows; its failures go
 * back to the caller as text. Both get the library's function table from liblcms(), which may be
 * null, so each checks it before creating a context. Every profile and transform belongs to such a
 * context, which is deleted last.
 */
#include "icc.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "decoder-raster/lcms.hpp"

namespace quillmere {

namespace {
constinit const LazyLibrary<LibLcms> lcms{soname::LIBLCMS2};
}  // namespace

// Null when the library cannot be loaded. The result sits in a function-local static, so loading
// is tried once, even with concurrent callers, and a failure stays for the life of the process.
const LibLcms* liblcms() {
  // The reason is logged with the first use only.
  static const LibLcms* const loaded = [] {
    const auto& opened = lcms.get();
    if (!opened) log::get("quillmere_decoder_raster").warn("색 관리 라이브러리를 불러오지 못했습니다: " + opened.error());
    return opened.value_or(nullptr);
  }();
  return loaded;
}

namespace {

// `any` is separate from the text because an error can arrive with a null or empty message.
struct IccErrors {
  std::string first;
  bool any = false;
};

// The context's user data is the IccErrors given to cmsCreateContext. Only the first message is
// kept; later ones are dropped.
void on_lcms_error(cmsContext context, cmsUInt32Number, const char* text) {
  auto* errors = static_cast<IccErrors*>(liblcms()->cmsGetContextUserData(context));
  if (!errors) return;
  if (!errors->any) errors->first = text ? text : "";
  errors->any = true;
}

std::string error_or(const IccErrors& errors, const char* fallback) {
  return errors.any && !errors.first.empty() ? errors.first : std::string(fallback);
}

}  // namespace

void convert_icc_to_srgb(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> profile) {
  const auto log = log::get("quillmere_decoder_raster");
  const LibLcms* lcms = liblcms();
  if (!lcms) {
    log.debug("ICC 프로파일을 읽지 못했습니다 — sRGB 로 봅니다", {{"error", "no colour management library"}});
    return;
  }
  // The context holds this object's address, so it must live until cmsDeleteContext.
  IccErrors errors;
  // A context per call keeps the captured error text to this decode.
  cmsContext context = lcms->cmsCreateContext(nullptr, &errors);
  if (!context) {
    log.debug("ICC 프로파일을 읽지 못했습니다 — sRGB 로 봅니다", {{"error", "cannot create a colour context"}});
    return;
  }
  lcms->cmsSetLogErrorHandlerTHR(context, on_lcms_error);

  cmsHPROFILE source = lcms->cmsOpenProfileFromMemTHR(context, profile.data(), cmsUInt32Number(profile.size()));
  if (!source) {
    log.debug("ICC 프로파일을 읽지 못했습니다 — sRGB 로 봅니다", {{"error", error_or(errors, "invalid ICC profile")}});
    lcms->cmsDeleteContext(context);
    return;
  }
  cmsHPROFILE srgb = lcms->cmsCreate_sRGBProfileTHR(context);
  cmsHTRANSFORM transform =
      srgb ? lcms->cmsCreateTransformTHR(context, source, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0) : nullptr;
  if (!transform) {
    log.debug("ICC 변환을 만들지 못했습니다 — sRGB 로 봅니다",
              {{"error", error_or(errors, "cannot create the colour transform")}});
  } else {
    // Messages left from opening the profile or building the transform would otherwise count as a
    // failed conversion below.
    errors = {};
    // In place: alpha is not an output channel of the transform, so it stays.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    // Compared in pixels because width * height fits 64 bits but four times that may not: a 2x2
    // image passes with 16 bytes, as 4 <= 16 / 4.
    if (pixels <= rgba.size() / 4) {
      std::uint8_t* p = rgba.data();
      std::uint64_t left = pixels;
      // cmsDoTransform counts pixels in 32 bits.
      while (left > 0) {
        const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(left, 1u << 30));
        lcms->cmsDoTransform(transform, p, p, n);
        p += std::size_t(n) * 4;
        left -= n;
      }
    } else {
      errors.any = true;
      errors.first = "pixel buffer shorter than the image";
    }
    // cmsDoTransform returns nothing, so a failure shows only through the error handler.
    if (errors.any)
      log.debug("ICC 변환에 실패했습니다 — 원본을 그대로 씁니다", {{"error", error_or(errors, "colour transform failed")}});
    lcms->cmsDeleteTransform(transform);
  }
  if (srgb) lcms->cmsCloseProfile(srgb);
  lcms->cmsCloseProfile(source);
  lcms->cmsDeleteContext(context);
}

namespace {

constexpr float D50[3] = {0.9642f, 1.0f, 0.8249f};
constexpr float BRADFORD[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f};
constexpr float BRADFORD_INVERSE[9] = {0.9869929f, -0.1470543f, 0.1599627f, 0.4323053f, 0.5183603f,
                                       0.0492912f, -0.0085287f, 0.0400428f, 0.9684867f};

// Row-major 3x3 matrix times vector; `out` must not overlap `v`, which is still read after out[0]
// is written.
void apply(const float* m, const float* v, float* out) {
  for (int i = 0; i < 3; ++i) out[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
}

// The CIE Lab curve: a cube root, with a straight line near zero. The two meet at t = (6/29)^3,
// where both give 6/29.
float lab_f(float t) {
  constexpr float d = 6.0f / 29.0f;
  return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0f / 29.0f;
}
float lab_f_inverse(float t) {
  constexpr float d = 6.0f / 29.0f;
  return t > d ? t * t * t : 3 * d * d * (t - 4.0f / 29.0f);
}

}  // namespace

std::expected<LabToSrgb, std::string> LabToSrgb::make(std::optional<std::pair<float, float>> white) {
  const LibLcms* lcms = liblcms();
  if (!lcms) return std::unexpected(std::string("no colour management library"));
  LabToSrgb made;
  if (white && white->second > 0) {
    // Chromaticity to XYZ at Y = 1: x 0.3127, y 0.3290 gives about 0.9505, 1, 1.0891. A y of zero
    // or less never reaches this division and is treated as D50.
    const float w[3] = {white->first / white->second, 1.0f, (1 - white->first - white->second) / white->second};
    // The tolerance absorbs rounding in a stated D50: 0.3457, 0.3585 gives about 0.9643 and
    // 0.8251, so no adaptation is set up.
    if (std::fabs(w[0] - D50[0]) > 1e-3f || std::fabs(w[2] - D50[2]) > 1e-3f) {
      made.adapt_ = true;
      std::copy(w, w + 3, made.white_);
      float cone_w[3], cone_d50[3];
      apply(BRADFORD, w, cone_w);
      apply(BRADFORD, D50, cone_d50);
      // Binv * diag(d50 / w) * B
      float scaled[9];
      // Scales each cone response by the ratio of the two whites, so the source white lands on
      // D50.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) scaled[i * 3 + j] = BRADFORD[i * 3 + j] * cone_d50[i] / cone_w[i];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          made.matrix_[i * 3 + j] = BRADFORD_INVERSE[i * 3] * scaled[j] + BRADFORD_INVERSE[i * 3 + 1] * scaled[3 + j] +
                                    BRADFORD_INVERSE[i * 3 + 2] * scaled[6 + j];
    }
  }
  cmsContext context = lcms->cmsCreateContext(nullptr, nullptr);
  if (!context) return std::unexpected(std::string("cannot create a colour context"));
  // Stored at once so that the destructor frees the context if a later step returns an error.
  made.context_ = context;
  // A null white point is D50, the connection space's own.
  cmsHPROFILE lab = lcms->cmsCreateLab4ProfileTHR(context, nullptr);
  cmsHPROFILE srgb = lcms->cmsCreate_sRGBProfileTHR(context);
  if (lab && srgb)
    made.transform_ = lcms->cmsCreateTransformTHR(context, lab, TYPE_Lab_FLT, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
  // A finished transform no longer needs its profiles.
  if (lab) lcms->cmsCloseProfile(lab);
  if (srgb) lcms->cmsCloseProfile(srgb);
  if (!made.transform_) return std::unexpected(std::string("cannot create the Lab transform"));
  return made;
}

// The source is left with null handles, so its destructor frees nothing.
LabToSrgb::LabToSrgb(LabToSrgb&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      transform_(std::exchange(other.transform_, nullptr)),
      adapt_(other.adapt_) {
  std::copy(other.white_, other.white_ + 3, white_);
  std::copy(other.matrix_, other.matrix_ + 9, matrix_);
}

LabToSrgb::~LabToSrgb() {
  if (transform_) liblcms()->cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  if (context_) liblcms()->cmsDeleteContext(static_cast<cmsContext>(context_));
}

void LabToSrgb::convert(float* lab, std::uint8_t* rgba, std::size_t pixels) const {
  if (adapt_) {
    for (std::size_t i = 0; i < pixels; ++i) {
      float* v = lab + i * 3;
      // Lab to XYZ under the source white, then back to Lab under D50. White stays white: 100, 0,
      // 0 gives fy = 1, hence white_ itself, which matrix_ takes to D50 and so to 100, 0, 0 again.
      const float fy = (v[0] + 16) / 116, fx = fy + v[1] / 500, fz = fy - v[2] / 200;
      const float xyz[3] = {white_[0] * lab_f_inverse(fx), white_[1] * lab_f_inverse(fy),
                            white_[2] * lab_f_inverse(fz)};
      float d50[3];
      apply(matrix_, xyz, d50);
      const float gx = lab_f(d50[0] / D50[0]), gy = lab_f(d50[1] / D50[1]), gz = lab_f(d50[2] / D50[2]);
      v[0] = 116 * gy - 16, v[1] = 500 * (gx - gy), v[2] = 200 * (gy - gz);
    }
  }
  // The output's fourth channel is an extra one, which the transform skips.
  while (pixels > 0) {
    // The pixel count is a 32-bit argument, so large inputs go in pieces of at most 2^30 pixels.
    const std::uint32_t n = std::uint32_t(std::min<std::size_t>(pixels, 1u << 30));
    liblcms()->cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), lab, rgba, n);
    lab += std::size_t(n) * 3;
    rgba += std::size_t(n) * 4;
    pixels -= n;
  }
}

}  // namespace quillmere
