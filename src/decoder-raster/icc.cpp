#include "icc.hpp"

#include <string>

#include <lcms2.h>

#include "base/log.hpp"

namespace quillmere {

namespace {

struct IccErrors {
  std::string first;
  bool any = false;
};

void on_lcms_error(cmsContext context, cmsUInt32Number, const char* text) {
  auto* errors = static_cast<IccErrors*>(cmsGetContextUserData(context));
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
  IccErrors errors;
  // A context per call keeps the captured error text to this decode.
  cmsContext context = cmsCreateContext(nullptr, &errors);
  if (!context) {
    log.debug("ICC 프로파일을 읽지 못했습니다 — sRGB 로 봅니다", {{"error", "cannot create a colour context"}});
    return;
  }
  cmsSetLogErrorHandlerTHR(context, on_lcms_error);

  cmsHPROFILE source = cmsOpenProfileFromMemTHR(context, profile.data(), cmsUInt32Number(profile.size()));
  if (!source) {
    log.debug("ICC 프로파일을 읽지 못했습니다 — sRGB 로 봅니다", {{"error", error_or(errors, "invalid ICC profile")}});
    cmsDeleteContext(context);
    return;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
  cmsHTRANSFORM transform =
      srgb ? cmsCreateTransformTHR(context, source, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0) : nullptr;
  if (!transform) {
    log.debug("ICC 변환을 만들지 못했습니다 — sRGB 로 봅니다",
              {{"error", error_or(errors, "cannot create the colour transform")}});
  } else {
    errors = {};
    // In place: alpha is not an output channel of the transform, so it stays.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels <= rgba.size() / 4) {
      std::uint8_t* p = rgba.data();
      std::uint64_t left = pixels;
      // cmsDoTransform counts pixels in 32 bits.
      while (left > 0) {
        const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(left, 1u << 30));
        cmsDoTransform(transform, p, p, n);
        p += std::size_t(n) * 4;
        left -= n;
      }
    } else {
      errors.any = true;
      errors.first = "pixel buffer shorter than the image";
    }
    if (errors.any)
      log.debug("ICC 변환에 실패했습니다 — 원본을 그대로 씁니다", {{"error", error_or(errors, "colour transform failed")}});
    cmsDeleteTransform(transform);
  }
  if (srgb) cmsCloseProfile(srgb);
  cmsCloseProfile(source);
  cmsDeleteContext(context);
}

}  // namespace quillmere
