#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/formats.hpp"
#include "decoder-magick/magick.hpp"
#include "decoder-pdf/pdf.hpp"
#include "test_dir.hpp"

namespace quillmere {
namespace {

bool mapped_in_this_process(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The build puts vendor/magick and vendor/pdfium beside the viewer, and so
// beside this test binary: both are there, and neither is loaded to say so.
TEST(BackendProbe, LibrariesBesideTheExecutableLoad) {
  // Another test in this process may have opened them already.
  const bool magick_before = mapped_in_this_process("libMagickWand");
  const bool pdf_before = mapped_in_this_process("libpdfium");
  EXPECT_TRUE(backend_available(BackendKind::Magick));
  EXPECT_TRUE(backend_available(BackendKind::Pdf));
  EXPECT_TRUE(is_supported_image("psd"));
  EXPECT_TRUE(is_supported_image("jp2"));
  EXPECT_EQ(mapped_in_this_process("libMagickWand"), magick_before);
  EXPECT_EQ(mapped_in_this_process("libpdfium"), pdf_before);
  // The first use loads them.
  EXPECT_TRUE(magick_available());
  EXPECT_TRUE(mapped_in_this_process("libMagickWand"));
}

// Only a regular file named as the load expects counts.
TEST(BackendProbe, AFolderWithoutTheLibraryFileHasNoBackend) {
  testing_support::TempDir dir;
  EXPECT_FALSE(magick_library_present(dir.path()));
  EXPECT_FALSE(pdf_library_present(dir.path()));
  std::filesystem::create_directory(dir / soname::LIBMAGICKWAND);
  ASSERT_EQ(::mkfifo((dir / "libpdfium.so").c_str(), 0600), 0);
  EXPECT_FALSE(magick_library_present(dir.path()));
  EXPECT_FALSE(pdf_library_present(dir.path()));
  std::filesystem::remove(dir / soname::LIBMAGICKWAND);
  testing_support::write_file(dir / soname::LIBMAGICKWAND, "not a library");
  EXPECT_TRUE(magick_library_present(dir.path()));  // one that will not load fails its first page instead
}

}  // namespace
}  // namespace quillmere
