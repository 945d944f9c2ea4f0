#pragma once

// Little CMS, opened with the first colour profile to convert rather than
// linked: most pictures carry none, and every start-up would pay for it.

#include <lcms2.h>

#include "base/lazy_library.hpp"

namespace quillmere {

#define QM_LCMS_CALLS(X)                                                                              \
  X(cmsCreateContext) X(cmsDeleteContext) X(cmsGetContextUserData) X(cmsSetLogErrorHandlerTHR)        \
  X(cmsOpenProfileFromMemTHR) X(cmsCreate_sRGBProfileTHR) X(cmsCreateGrayProfileTHR) X(cmsD50_xyY)    \
  X(cmsBuildParametricToneCurve) X(cmsFreeToneCurve) X(cmsGetColorSpace) X(cmsCreateTransformTHR)     \
  X(cmsDoTransform) X(cmsDeleteTransform) X(cmsCloseProfile) X(cmsCreateLab4ProfileTHR)
struct LibLcms {
  QM_LIBRARY_CALLS(QM_LCMS_CALLS)
};

// The library, or none when it cannot be loaded (the reason is logged once);
// tried once for the run.
const LibLcms* liblcms();

}  // namespace quillmere
