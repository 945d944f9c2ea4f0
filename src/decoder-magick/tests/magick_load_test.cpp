// Each test here runs in a process of its own (see CMakeLists.txt): loading
// the library is final for the process.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "decoder-magick/magick.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

std::filesystem::path env_dir() {
  const char* dir = std::getenv("QUILLMERE_MAGICK_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string load_text(const std::string& detail) { return fmt::format("{}: {}", tr("error.magickLoad"), detail); }

std::vector<std::uint8_t> garbage() { return {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e', 1, 2, 3}; }

TEST(MagickLoad, FromExecutableFolder) {
  ASSERT_EQ(std::getenv("QUILLMERE_MAGICK_DIR"), nullptr);
  log::CaptureSink capture;
  auto api = magick_api();
  ASSERT_TRUE(api.has_value()) << api.error().message();
  EXPECT_TRUE(magick_available());
  EXPECT_TRUE(env("MAGICK_CODER_MODULE_PATH").ends_with("/vendor/magick/modules/coders"))
      << env("MAGICK_CODER_MODULE_PATH");
  EXPECT_TRUE(env("MAGICK_CONFIGURE_PATH").ends_with("/vendor/magick")) << env("MAGICK_CONFIGURE_PATH");
  EXPECT_EQ(api->get().srgb, 13u);  // sRGBColorspace
  EXPECT_TRUE(capture.contains("quillmere_decoder_magick", {"ImageMagick 준비됨", "srgb=13", "vendor/magick"}));
}

TEST(MagickLoad, MissingLibrary) {
  const std::filesystem::path library = env_dir() / soname::LIBMAGICKWAND;
  EXPECT_FALSE(magick_available());
  auto first = magick_api();
  ASSERT_FALSE(first.has_value());
  const std::string text = first.error().message();
  const std::string prefix = load_text(library.string() + ": dlopen failed (");
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_EQ(text.back(), ')');
  // The environment is set even though loading failed.
  EXPECT_EQ(env("MAGICK_CONFIGURE_PATH"), env_dir().string());
  EXPECT_EQ(env("MAGICK_CODER_MODULE_PATH"), (env_dir() / "modules" / "coders").string());

  // Every later use gets the same detail.
  EXPECT_EQ(magick_api().error().message(), text);
  auto image = decode_magick(garbage());
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().message(), text);
}

TEST(MagickLoad, FolderWithoutCoders) {
#if defined(__SANITIZE_ADDRESS__)
  // ImageMagick keeps a little of its start-up state after its shutdown, and
  // the library is unloaded: leak checking could not name its frames.
  __lsan_disable();
#endif
  auto api = magick_api();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  ASSERT_FALSE(api.has_value());
  // The library's own reason; the Korean note is the log's.
  const std::string prefix = load_text("");
  const std::string text = api.error().message();
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  EXPECT_NE(text.find("no decode delegate for this image format `PNG'"), std::string::npos) << text;
  EXPECT_FALSE(magick_available());
}

TEST(MagickLoad, MissingEntryPoint) {
  auto api = magick_api();
  ASSERT_FALSE(api.has_value());
  // The library was unloaded again.
  const std::filesystem::path library = env_dir() / soname::LIBMAGICKWAND;
  EXPECT_EQ(api.error().message(), load_text(library.string() + ": \"MagickGetException\\0\": dlsym failed"));
  EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(MagickLoad, NoExceptionText) {
  // The stand-in reads only the probe and never has an exception text.
  ASSERT_TRUE(magick_available());
  auto image = decode_magick(garbage());
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().message(), fmt::format("{}: {}", tr("error.magickRead"), tr("error.unknownCause")));
}

}  // namespace
}  // namespace quillmere
