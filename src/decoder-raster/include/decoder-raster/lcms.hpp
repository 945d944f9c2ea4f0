#pragma once

// Little CMS, opened with the first colour profile to convert rather than
// linked: most pictures carry none, and every start-up would pay for it.

#include <lcms2.h>

namespace quillmere {

#define QM_LCMS_CALLS(X)                                                                              \
  X(cmsCreateContext) X(cmsDeleteContext) X(cmsGetContextUserData) X(cmsSetLogErrorHandlerTHR)        \
  X(cmsOpenProfileFromMemTHR) X(cmsCreate_sRGBProfileTHR) X(cmsCreateGrayProfileTHR) X(cmsD50_xyY)    \
  X(cmsBuildParametricToneCurve) X(cmsFreeToneCurve) X(cmsGetColorSpace) X(cmsCreateTransformTHR)     \
  X(cmsDoTransform) X(cmsDeleteTransform) X(cmsCloseProfile)
#define QM_LCMS_MEMBER(name) decltype(&::name) name = nullptr;
struct LibLcms {
  QM_LCMS_CALLS(QM_LCMS_MEMBER)
};
#undef QM_LCMS_MEMBER

// The library, or none when it cannot be loaded (the reason is logged once);
// tried once for the run.
const LibLcms* liblcms();

}  // namespace quillmere
