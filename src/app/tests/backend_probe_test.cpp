#include <gtest/gtest.h>

#include "app/formats.hpp"

namespace quillmere {
namespace {

// The build puts vendor/magick and vendor/pdfium beside the viewer, and so
// beside this test binary: both libraries load from there.
TEST(BackendProbe, LibrariesBesideTheExecutableLoad) {
  EXPECT_TRUE(backend_available(BackendKind::Magick));
  EXPECT_TRUE(backend_available(BackendKind::Pdf));
  EXPECT_TRUE(is_supported_image("psd"));
  EXPECT_TRUE(is_supported_image("jp2"));
}

}  // namespace
}  // namespace quillmere
