#include "icc.hpp"

#include <string>

#include "base/log.hpp"
#include "decoder-raster/lcms.hpp"

namespace quillmere {

namespace {
constinit const LazyLibrary<LibLcms> lcms{soname::LIBLCMS2};
}  // namespace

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

struct IccErrors {
  std::string first;
  bool any = false;
};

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
    errors = {};
    // In place: alpha is not an output channel of the transform, so it stays.
    const std::uint64_t pixels = std::uint64_t(width) * height;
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
    if (errors.any)
      log.debug("ICC 변환에 실패했습니다 — 원본을 그대로 씁니다", {{"error", error_or(errors, "colour transform failed")}});
    lcms->cmsDeleteTransform(transform);
  }
  if (srgb) lcms->cmsCloseProfile(srgb);
  lcms->cmsCloseProfile(source);
  lcms->cmsDeleteContext(context);
}

}  // namespace quillmere
