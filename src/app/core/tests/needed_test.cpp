// The libraries the viewer names in its dynamic section are loaded before
// main, whether the first frame uses them or not: everything else (the
// Vulkan loader, ImageMagick, the PDF library, librsvg, libjxl, libcurl,
// the 7-Zip engine, libexif ...) is opened when first used.

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/sonames.hpp"

namespace quillmere {
namespace needed_test {

template <class Ehdr, class Shdr, class Dyn>
std::vector<std::string> needed_of(const std::vector<char>& file) {
  std::vector<std::string> names;
  Ehdr eh;
  if (file.size() < sizeof eh) return names;
  std::memcpy(&eh, file.data(), sizeof eh);
  auto section = [&](std::size_t i) {
    Shdr sh{};
    const std::size_t at = eh.e_shoff + i * sizeof(Shdr);
    if (i < eh.e_shnum && at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Shdr dynamic = section(i);
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    const Shdr strings = section(dynamic.sh_link);
    for (std::size_t at = dynamic.sh_offset; at + sizeof(Dyn) <= dynamic.sh_offset + dynamic.sh_size; at += sizeof(Dyn)) {
      Dyn d;
      if (at + sizeof d > file.size()) break;
      std::memcpy(&d, file.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag != DT_NEEDED || d.d_un.d_val >= strings.sh_size) continue;
      const std::size_t name = strings.sh_offset + d.d_un.d_val;
      if (name >= file.size()) continue;
      names.emplace_back(file.data() + name, strnlen(file.data() + name, file.size() - name));
    }
  }
  return names;
}

std::vector<std::string> needed_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return {};
  if (file[EI_CLASS] == ELFCLASS64) return needed_of<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(file);
  return needed_of<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(file);
}

// "libQt6Core.so.6" -> "Qt6Core"; "ld-linux-x86-64.so.2" -> "ld-linux-x86-64".
std::string stem(std::string_view soname) {
  if (soname.starts_with("lib")) soname.remove_prefix(3);
  return std::string(soname.substr(0, soname.find(".so")));
}

// What the first frame needs, by soname stem (versions and the dynamic
// loader's name differ between systems).
constexpr std::array FIRST_FRAME = {
    // the C and C++ runtimes
    "c", "m", "stdc++", "gcc_s",
    // the toolkit and its window, the display mode, the desktop's settings
    "Qt6Core", "Qt6Gui", "Qt6Widgets", "Qt6DBus", "xcb", "xcb-randr", "xkbcommon", "glib-2.0",
    // the logs
    "spdlog", "fmt",
    // the first page: JPEG and PNG, ZIP and 7z/xz books, EXIF texts
    "jpeg", "png16", "z", "lzma", "icuuc",
    // the window's own texts
    "harfbuzz", "fontconfig", "freetype"};

bool first_frame_needs(const std::string& soname) {
  const std::string s = stem(soname);
  if (s.starts_with("ld-linux") || s.starts_with("ld64")) return true;
  return std::find(FIRST_FRAME.begin(), FIRST_FRAME.end(), s) != FIRST_FRAME.end();
}

// binutils' reading of the same list.
std::vector<std::string> readelf_needed(const char* path) {
  std::vector<std::string> names;
  FILE* out = ::popen((std::string("readelf -dW '") + path + "'").c_str(), "r");
  if (!out) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    const std::string_view l(line);
    const auto open = l.find("Shared library: [");
    if (l.find("(NEEDED)") == std::string_view::npos || open == std::string_view::npos) continue;
    const auto from = open + 17;
    names.emplace_back(l.substr(from, l.find(']', from) - from));
  }
  ::pclose(out);
  return names;
}

TEST(Needed, TheViewerLinksOnlyWhatTheFirstFrameNeeds) {
#if defined(__SANITIZE_ADDRESS__)
  // Linked without --as-needed, a sanitizer build names every library it
  // was given, the toolkit's OpenGL among them: the release build is the one
  // that starts as users start it.
  GTEST_SKIP() << "a sanitizer build";
#endif
  const std::vector<std::string> needed = needed_of(QUILLMERE_EXE);
  ASSERT_FALSE(needed.empty()) << QUILLMERE_EXE;
  EXPECT_EQ(needed, readelf_needed(QUILLMERE_EXE));
  for (const std::string& name : needed) EXPECT_TRUE(first_frame_needs(name)) << name << " is linked";
}

TEST(Needed, LibrariesOpenedOnFirstUseAreRefused) {
  for (const char* name : {soname::LIBVULKAN, soname::LIBMAGICKWAND, "libpdfium.so", soname::LIBRSVG, soname::LIBJXL,
                           soname::LIBCURL, soname::LIBEXIF, soname::LIBGIO, soname::LIBTIFF, soname::LIBGIF, soname::LIBWEBPDEMUX,
                           soname::LIBLCMS2, soname::LIBARCHIVE, soname::LIBNETTLE, soname::LIBBZ2, soname::LIBFRIBIDI,
                           "libQt6Svg.so.6"})
    EXPECT_FALSE(first_frame_needs(name)) << name;
  for (const char* name : {"libQt6Core.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "libspdlog.so.1.10"})
    EXPECT_TRUE(first_frame_needs(name)) << name;
}

}  // namespace needed_test
}  // namespace quillmere
