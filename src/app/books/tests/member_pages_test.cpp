// Pages inside a comic book decode as the same files do alone, their names
// hinting at their formats; pages our codecs leave to ImageMagick open there.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/load_page.hpp"
#include "fixtures.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace member_pages {

namespace fs = std::filesystem;
using namespace testing_support;
using Bytes = std::string;

constexpr const char* CONVERT = "/usr/bin/convert";

void put_be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(char(v >> (8 * i)));
}

// 3 x 2 pixels of distinct colours, opaque.
constexpr std::uint8_t PIXELS[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                       {255, 255, 0, 255}, {0, 255, 255, 255}, {40, 80, 120, 255}};

Bytes qoi() {
  Bytes out = "qoif";
  put_be32(out, 3);
  put_be32(out, 2);
  out += {4, 0};
  for (const auto& p : PIXELS) out += {char(0xff), char(p[0]), char(p[1]), char(p[2]), char(p[3])};
  out += Bytes(7, '\0') + '\1';
  return out;
}

Bytes farbfeld() {
  Bytes out = "farbfeld";
  put_be32(out, 3);
  put_be32(out, 2);
  for (const auto& p : PIXELS)
    for (int c = 0; c < 4; ++c) out += {char(p[c]), char(p[c])};
  return out;
}

// The decoded page, or a failure naming `what` and the page's error.
DecodedImage loaded(const PageSource& source, const std::string& what) {
  auto page = load_page(source, what, false, DecodeTarget::full());
  if (!page) {
    ADD_FAILURE() << what << ": " << page.error();
    return {};
  }
  return std::move(*page);
}

void expect_same(const DecodedImage& a, const DecodedImage& b, const std::string& what) {
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_TRUE(std::equal(a.pixels.begin(), a.pixels.end(), b.pixels.begin(), b.pixels.end())) << what;
  EXPECT_EQ(a.info, b.info) << what;
}

class MemberPages : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language(0); }
  TempDir dir;
  fs::path book() const { return dir / "book.cbz"; }
  // The named files of the folder, zipped as the book.
  void zip(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += " " + testing_support::quoted(n);
    ASSERT_TRUE(
        run("cd " + testing_support::quoted(dir.path()) + " && zip -q -0 " + testing_support::quoted(book()) + list));
  }
};

TEST_F(MemberPages, EveryOwnFormatShowsInABookAsItDoesAlone) {
  const fs::path base = dir / "base.png";
  ASSERT_TRUE(run(fmt::format("{} -size 7x5 gradient:red-blue {}", CONVERT, testing_support::quoted(base))));
  std::vector<std::string> names;
  for (const char* ext : {"png", "jpg", "gif", "tif", "bmp", "ico", "tga", "pgm", "ppm", "pbm", "pam", "hdr", "exr"}) {
    const std::string name = fmt::format("page.{}", ext);
    ASSERT_TRUE(
        run(fmt::format("{} {} {}", CONVERT, testing_support::quoted(base), testing_support::quoted(dir / name))))
        << name;
    names.push_back(name);
  }
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, std::string>>{{"rle-top-right.tga", "-orient TopRight -compress RLE"},
                                                        {"gray.tga", "-colorspace Gray"},
                                                        {"lab.tif", "-colorspace Lab"}}) {
    ASSERT_TRUE(run(
        fmt::format("{} {} {} {}", CONVERT, testing_support::quoted(base), args, testing_support::quoted(dir / name))))
        << name;
    names.push_back(name);
  }
  ASSERT_TRUE(run(fmt::format("cwebp -quiet -lossless {} -o {}", testing_support::quoted(base),
                              testing_support::quoted(dir / "page.webp"))));
  names.push_back("page.webp");
  write_file(dir / "page.qoi", qoi());
  write_file(dir / "page.ff", farbfeld());
  names.insert(names.end(), {"page.qoi", "page.ff"});
  // The case that was seen: a TGA between two PNGs.
  for (const char* n : {"p1.png", "p3.png"}) fs::copy_file(dir / "page.png", dir / n);
  fs::copy_file(dir / "page.tga", dir / "p2.tga");
  names.insert(names.end(), {"p1.png", "p2.tga", "p3.png"});
  zip(names);

  for (const std::string& name : names) {
    const DecodedImage alone = loaded(FileSource{dir / name}, name);
    const DecodedImage member = loaded(ArchiveMemberSource{book(), name}, "member " + name);
    ASSERT_GT(alone.width, 0u) << name;
    ASSERT_TRUE(alone.info) << name;  // decoded by our own codec, not the second chance
    expect_same(alone, member, name);
  }
}

// What ImageMagick reads from `source`, upright, as RGBA.
Bytes magick_rgba(const std::string& source, const TempDir& dir) {
  const fs::path out = dir / "magick.rgba";
  EXPECT_TRUE(run(fmt::format("{} {} -auto-orient -depth 8 rgba:{}", CONVERT, source, testing_support::quoted(out))));
  return read_file(out);
}

// A 4x4 GIF whose LZW data starts at `code_size` bits: each pixel a literal
// after a clear code, so no code widens.
Bytes gif(unsigned code_size, bool colour_table) {
  Bytes out = "GIF89a";
  out += {4, 0, 4, 0, char(colour_table ? 0x80 : 0), 0, 0};
  if (colour_table) out += {0, 0, 0, char(255), char(255), char(255)};
  out += {',', 0, 0, 0, 0, 4, 0, 4, 0, 0, char(code_size)};
  const unsigned width = code_size + 1, clear = 1u << code_size;
  Bytes data;
  std::uint64_t bits = 0;
  unsigned count = 0;
  auto put = [&](unsigned code) {
    bits |= std::uint64_t(code) << count;
    for (count += width; count >= 8; count -= 8) data.push_back(char(bits)), bits >>= 8;
  };
  for (int i = 0; i < 16; ++i) put(clear), put(i & 1);
  put(clear + 1);
  if (count) data.push_back(char(bits));
  out.push_back(char(data.size()));  // under 255 bytes
  out += data;
  out += {0, ';'};
  return out;
}

TEST_F(MemberPages, WhatOurCodecsDoNotReadOpensThroughImageMagick) {
  write_file(dir / "wide-codes.gif", gif(11, true));
  write_file(dir / "no-colours.gif", gif(2, false));
  ASSERT_TRUE(run(fmt::format("{} -size 6x4 gradient:red-blue -colorspace CMYK -depth 16 -compress None {}", CONVERT,
                              testing_support::quoted(dir / "cmyk16.tif"))));
  ASSERT_TRUE(run(fmt::format("{} -size 6x4 gradient:red-blue -colorspace CMYK {}", CONVERT,
                              testing_support::quoted(dir / "cmyk.pam"))));
  // A true-colour TGA that carries an unused colour map: not read by our
  // codec; ImageMagick knows it by its name alone.
  Bytes tga = {0, 1, 2, 0, 0, 2, 0, 24, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x20};
  tga += Bytes(6, char(0x77));
  for (const auto& p : PIXELS) tga += {char(p[2]), char(p[1]), char(p[0])};
  write_file(dir / "mapped.tga", tga);
  const std::vector<std::string> names = {"wide-codes.gif", "no-colours.gif", "cmyk16.tif", "cmyk.pam",
                                          "mapped.tga"};
  zip(names);
  for (const std::string& name : names) {
    const DecodedImage alone = loaded(FileSource{dir / name}, name);
    EXPECT_FALSE(alone.info) << name << " was decoded by our own codec";
    const std::string source = (name.ends_with(".tga") ? "tga:" : "") + (dir / name).string();
    EXPECT_EQ(Bytes(alone.pixels.begin(), alone.pixels.end()), magick_rgba(source, dir)) << name;
    expect_same(alone, loaded(ArchiveMemberSource{book(), name}, "member " + name), name);
  }
}

TEST_F(MemberPages, ImageMagickIsToldTheFormatANameSays) {
  // The TGA above, which our codec does not read, under two names.
  Bytes tga = {0, 1, 2, 0, 0, 2, 0, 24, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x20};
  tga += Bytes(6, char(0x77));
  for (const auto& p : PIXELS) tga += {char(p[2]), char(p[1]), char(p[0])};
  for (const char* name : {"mapped.tga", "mapped.bin"}) write_file(dir / name, tga);
  zip({"mapped.tga", "mapped.bin"});
  std::vector<std::string> coders;
  set_magick_decoder([&](std::span<const std::uint8_t>, std::string_view coder) -> DecodeResult {
    coders.emplace_back(coder);
    return DecodedImage::from_rgba8(1, 1, {1, 2, 3, 255}).value();
  });
  EXPECT_TRUE(load_page(FileSource{dir / "mapped.tga"}, "f", false, DecodeTarget::full()));
  EXPECT_TRUE(load_page(ArchiveMemberSource{book(), "mapped.tga"}, "m", false, DecodeTarget::full()));
  EXPECT_EQ(coders, (std::vector<std::string>{"TGA", "TGA"}));
  // A name that says no format gives ImageMagick nothing to go by.
  EXPECT_FALSE(load_page(FileSource{dir / "mapped.bin"}, "f", false, DecodeTarget::full()));
  EXPECT_FALSE(load_page(ArchiveMemberSource{book(), "mapped.bin"}, "m", false, DecodeTarget::full()));
  EXPECT_EQ(coders.size(), 2u);
  set_magick_decoder({});
}

}  // namespace member_pages

}  // namespace
}  // namespace quillmere
