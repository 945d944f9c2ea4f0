// What a decode means: the pixels of files real tools wrote (TGA origins,
// CIELab TIFFs), which errors are final and which leave the page to
// another decoder, and the hint a member's name gives.

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "decoder-raster/codec.hpp"
#include "decoder-raster/probe.hpp"
#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

namespace meaning {

using Bytes = std::vector<std::uint8_t>;
using test::CONVERT;
using test::q;
using test::read_bytes;
using test::run;
using test::ScratchDir;

// Straight RGBA of the image (the road premultiplies; these are opaque).
Bytes pixels_of(const DecodedImage& image) { return Bytes(image.pixels.begin(), image.pixels.end()); }

// What ImageMagick reads, upright, as 8-bit RGBA.
Bytes magick_rgba(const std::string& source) {
  ScratchDir dir;
  EXPECT_TRUE(run(fmt::format("{} {} -auto-orient -depth 8 rgba:{}", CONVERT, source, q(dir / "out.rgba"))));
  return read_bytes(dir / "out.rgba");
}

// The largest difference of a sample, and the mean over all of them.
std::pair<int, double> difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return {256, 256};
  int most = 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    most = std::max(most, d);
    sum += d;
  }
  return {most, sum / double(a.size())};
}

TEST(Meaning, TgaOriginsShowAsTheToolMeantThem) {
  ScratchDir dir;
  // Asymmetric, so that a mirrored or flipped read shows.
  const auto base = dir / "base.png";
  ASSERT_TRUE(
      run(fmt::format("{} -size 13x7 gradient:red-blue \\( -size 13x7 gradient:lime-black -rotate 90 -resize 13x7! \\) "
                      "-compose screen -composite {}",
                      CONVERT, q(base))));
  for (const char* origin : {"TopLeft", "TopRight", "BottomLeft", "BottomRight"}) {
    for (const char* coding : {"None", "RLE"}) {
      const auto file = dir / fmt::format("{}-{}.tga", origin, coding);
      ASSERT_TRUE(run(fmt::format("{} {} -orient {} -compress {} {}", CONVERT, q(base), origin, coding, q(file))));
      auto image = decode_raster(file, DecodeTarget::full(), false);
      ASSERT_TRUE(image) << file << ": " << image.error().message();
      EXPECT_EQ(pixels_of(*image), magick_rgba("tga:" + file.string())) << origin << " " << coding;
    }
  }
}

// ImageMagick writes the Lab of a D65 white and names it; a file naming
// none is read as D50, as Photoshop writes it and Little CMS reads it.
TEST(Meaning, LabTiffsComeOutAsTheirRgb) {
  ScratchDir dir;
  const auto base = dir / "base.png";
  // Colours away from the gamut's edges, where sRGB levels are steep.
  ASSERT_TRUE(run(fmt::format("{} -seed 4 -size 32x16 plasma:fractal -blur 0x2 +level 20%,80% {}", CONVERT, q(base))));
  const Bytes want = magick_rgba(base.string());
  for (const char* depth : {"8", "16"}) {
    const auto file = dir / fmt::format("lab{}.tif", depth);
    ASSERT_TRUE(run(fmt::format("{} {} -depth {} -colorspace Lab {}", CONVERT, q(base), depth, q(file))));
    auto image = decode_raster(file, DecodeTarget::full(), false);
    ASSERT_TRUE(image) << image.error().message();
    // ImageMagick's reading within a few levels (it rounds on the way);
    // 16-bit Lab holds the picture it was made from, 8-bit steps are coarse.
    const auto [most, mean] = difference(pixels_of(*image), magick_rgba(file.string()));
    EXPECT_LE(most, 6) << depth << "-bit";
    EXPECT_LE(mean, 1.0) << depth << "-bit";
    if (std::string_view(depth) == "16") {
      EXPECT_LE(difference(pixels_of(*image), want).first, 2);
    }
  }
}

// An uncompressed CIELab TIFF of these L*, a*, b* values, stored at 8 or
// 16 bits as the format encodes them, naming no white point.
Bytes lab_tiff(const std::vector<std::array<double, 3>>& lab, unsigned bits) {
  Bytes pixels;
  auto put16 = [](Bytes& out, std::uint32_t v) { out.push_back(std::uint8_t(v)), out.push_back(std::uint8_t(v >> 8)); };
  for (const auto& v : lab) {
    if (bits == 8) {
      pixels.push_back(std::uint8_t(std::lround(v[0] * 255 / 100)));
      pixels.push_back(std::uint8_t(std::int8_t(std::lround(v[1]))));
      pixels.push_back(std::uint8_t(std::int8_t(std::lround(v[2]))));
    } else {
      put16(pixels, std::uint32_t(std::lround(v[0] * 65535 / 100)));
      put16(pixels, std::uint16_t(std::int16_t(std::lround(v[1] * 256))));
      put16(pixels, std::uint16_t(std::int16_t(std::lround(v[2] * 256))));
    }
  }
  const std::uint32_t width = std::uint32_t(lab.size()), entries = 10;
  const std::uint32_t ifd = 8, bits_at = ifd + 2 + entries * 12 + 4, data_at = bits_at + 6;
  Bytes out = {'I', 'I', 42, 0};
  auto put32 = [&](std::uint32_t v) { put16(out, v & 0xffff), put16(out, v >> 16); };
  put32(ifd);
  put16(out, entries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put16(out, tag), put16(out, type), put32(count), put32(value);
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, 1);
  entry(258, 3, 3, bits_at);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 8);  // CIELab
  entry(273, 4, 1, data_at);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, 1);
  entry(279, 4, 1, std::uint32_t(pixels.size()));
  entry(284, 3, 1, 1);
  put32(0);
  for (int i = 0; i < 3; ++i) put16(out, bits);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

TEST(Meaning, LabWithoutAWhitePointIsD50AsLittleCmsReadsIt) {
  const std::vector<std::array<double, 3>> lab = {{50, 20, -30}, {80, -40, 60}, {20, 10, 10},
                                                  {95, 0, 0},    {35, 60, -90}, {65, -20, -25}};
  // Little CMS itself on the values as stored: Lab of a D50 white to sRGB.
  cmsHPROFILE lab_profile = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(lab_profile, TYPE_Lab_DBL, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  ASSERT_TRUE(transform);
  for (unsigned bits : {8u, 16u}) {
    auto image = decode_raster(lab_tiff(lab, bits), DecodeTarget::full(), false);
    ASSERT_TRUE(image) << bits << ": " << image.error().message();
    for (std::size_t i = 0; i < lab.size(); ++i) {
      // The stored value, as the file rounds it.
      cmsCIELab stored = bits == 8 ? cmsCIELab{std::lround(lab[i][0] * 255 / 100) * 100.0 / 255,
                                               double(std::lround(lab[i][1])), double(std::lround(lab[i][2]))}
                                   : cmsCIELab{lab[i][0], lab[i][1], lab[i][2]};
      std::uint8_t want[3];
      cmsDoTransform(transform, &stored, want, 1);
      const auto got = test::pixel(*image, std::uint32_t(i), 0);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1) << bits << "-bit pixel " << i << " channel " << c;
      EXPECT_EQ(got[3], 255);
    }
  }
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab_profile);
}

// A GIF of one 4x4 image, its LZW data written with the given minimum code
// size: every pixel a literal after a clear code (so that codes never
// widen past size + 1 bits), then the end code; LSB first.
Bytes gif(unsigned code_size, bool colour_table) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, std::uint8_t(colour_table ? 0x80 : 0), 0, 0};
  if (colour_table)
    for (std::uint8_t b : {0, 0, 0, 255, 255, 255}) out.push_back(b);
  for (int b : {int(','), 0, 0, 0, 0, 4, 0, 4, 0, 0}) out.push_back(std::uint8_t(b));
  out.push_back(std::uint8_t(code_size));
  const unsigned width = code_size + 1, clear = 1u << code_size;
  Bytes data;
  std::uint64_t bits = 0;
  unsigned count = 0;
  auto put = [&](unsigned code) {
    bits |= std::uint64_t(code) << count;
    count += width;
    while (count >= 8) data.push_back(std::uint8_t(bits)), bits >>= 8, count -= 8;
  };
  for (int i = 0; i < 16; ++i) put(clear), put(i & 1);
  put(clear + 1);
  if (count) data.push_back(std::uint8_t(bits));
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
  }
  out.push_back(0);
  out.push_back(';');
  return out;
}

TEST(Meaning, OnlyDataProvenWrongIsFinal) {
  ScratchDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
    bool final;
  };
  std::vector<Case> cases;
  // Valid, but not read here: another decoder may.
  cases.push_back({"code size 11.gif", gif(11, true), false});
  cases.push_back({"no colour table.gif", gif(2, false), false});
  ASSERT_TRUE(run(fmt::format("{} -size 16x8 plasma:fractal -colorspace CMYK -depth 16 -compress None {}", CONVERT,
                              q(dir / "cmyk16.tif"))));
  cases.push_back({"16-bit CMYK.tif", read_bytes(dir / "cmyk16.tif"), false});
  for (const char* alpha : {"off", "on"}) {
    const auto pam = dir / fmt::format("cmyk-{}.pam", alpha);
    ASSERT_TRUE(run(fmt::format("{} -size 16x8 plasma:fractal -colorspace CMYK -alpha {} {}", CONVERT, alpha, q(pam))));
    cases.push_back({pam.filename().string(), read_bytes(pam), false});
  }
  // Proven wrong.
  cases.push_back({"code size 12.gif", gif(12, true), true});
  Bytes cut = gif(2, true);
  cut.erase(cut.end() - 6, cut.end());
  cases.push_back({"cut.gif", cut, true});
  Bytes bad_code = gif(2, true);
  bad_code[bad_code.size() - 5] = 0xff;  // a code past the table
  cases.push_back({"bad code.gif", bad_code, true});
  ASSERT_TRUE(run(fmt::format("{} -size 16x8 plasma:fractal {}", CONVERT, q(dir / "whole.png"))));
  Bytes crc = read_bytes(dir / "whole.png");
  for (std::size_t at = 8; at + 12 <= crc.size();) {
    const std::size_t length = std::size_t(crc[at]) << 24 | crc[at + 1] << 16 | crc[at + 2] << 8 | crc[at + 3];
    if (std::memcmp(&crc[at + 4], "IDAT", 4) == 0) {
      crc[at + 8 + length] ^= 0x55;  // the image data's checksum
      break;
    }
    at += 12 + length;
  }
  cases.push_back({"checksum.png", crc, true});

  // The control: the same code size 2 GIF whole is read here.
  auto whole = decode_raster(gif(2, true), DecodeTarget::full(), false);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(test::pixel(*whole, 1, 0), (std::vector<int>{255, 255, 255, 255}));
  for (const Case& c : cases) {
    auto result = decode_raster(c.bytes, DecodeTarget::full(), false);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(!result.error().second_chance(), c.final) << c.name << ": " << result.error().message();
  }
}

// Bilevel TIFFs, read a row at a time, come out as ImageMagick reads them:
// fax codings, either photometric, either fill order, several strips.
TEST(Meaning, BilevelTiffsComeOutAsTheToolWroteThem) {
  ScratchDir dir;
  const char* base = "-size 333x217 plasma:fractal -colorspace gray -threshold 50% -depth 1";
  const std::pair<const char*, const char*> made[] = {
      {"g4.tif", "-compress Group4"},
      {"g4-lsb.tif", "-define tiff:fill-order=lsb -compress Group4"},
      {"fax3-strips.tif", "-define tiff:rows-per-strip=7 -compress Fax"},
      {"black-zero.tif", "-define tiff:photometric=min-is-black -compress None"},
      {"lzw.tif", "-compress LZW"},
  };
  for (const auto& [name, args] : made) {
    const auto tif = dir / name, gray = dir / fmt::format("{}.gray", name);
    ASSERT_TRUE(run(fmt::format("{} {} {} {}", CONVERT, base, args, q(tif)))) << name;
    ASSERT_TRUE(run(fmt::format("{} {} -depth 8 gray:{}", CONVERT, q(tif), q(gray)))) << name;
    const Bytes want = read_bytes(gray);
    auto image = decode_raster(read_bytes(tif), DecodeTarget::full(), false);
    ASSERT_TRUE(image) << name << ": " << image.error().message();
    ASSERT_EQ(std::size_t(image->width) * image->height, want.size()) << name;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
      wrong += image->pixels[i * 4] != want[i] || image->pixels[i * 4 + 3] != 255;
    EXPECT_EQ(wrong, 0u) << name;
  }
}

// A valid progressive JPEG whose coefficients pass the work libjpeg may
// take: a limit, not a fault, so another decoder may read it.
TEST(Meaning, AProgressiveJpegPastTheWorkLimitIsNotFinal) {
  ScratchDir dir;
  const auto jpeg = dir / "progressive.jpg";
  ASSERT_TRUE(run(fmt::format("{} -size 1024x1024 xc:'rgb(128,64,32)' ppm:- | cjpeg -progressive -sample 1x1 -outfile {}",
                              CONVERT, q(jpeg))));
  const Bytes bytes = read_bytes(jpeg);
  CodecLimits limits = CodecLimits::road();
  limits.work_alloc = 1 << 20;  // the coefficients take 6 MiB
  auto decoder = open_decoder(RasterFormat::Jpeg, bytes, limits);
  ASSERT_TRUE(decoder) << decoder.error().text;
  auto image = (*decoder)->decode();
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().fault, DecodeError::Fault::Unsupported) << image.error().text;
  // Within the road's own limits it is read.
  EXPECT_TRUE(decode_raster(bytes, DecodeTarget::full(), false));
}

TEST(Meaning, AMembersNameHintsAsAFilesExtensionDoes) {
  ScratchDir dir;
  const auto file = dir / "p2.tga";
  ASSERT_TRUE(run(fmt::format("{} -size 5x3 gradient:red-blue -orient TopLeft {}", CONVERT, q(file))));
  const Bytes bytes = read_bytes(file);
  auto alone = decode_raster(file, DecodeTarget::full(), false);
  ASSERT_TRUE(alone) << alone.error().message();
  for (const char* name : {"p2.tga", "dir/P2.TGA", "tga"}) {
    auto member = decode_raster(NamedBytes{bytes, name}, DecodeTarget::full(), false);
    ASSERT_TRUE(member) << name << ": " << member.error().message();
    EXPECT_EQ(pixels_of(*member), pixels_of(*alone)) << name;
    EXPECT_EQ(member->info, alone->info) << name;
  }
  // Nameless, or named for another format, the bytes are not recognised.
  EXPECT_FALSE(decode_raster(std::span<const std::uint8_t>(bytes), DecodeTarget::full(), false));
  EXPECT_FALSE(decode_raster(NamedBytes{bytes, "p2.png"}, DecodeTarget::full(), false));
  // Content outranks the name.
  ASSERT_TRUE(run(fmt::format("{} -size 5x3 xc:red {}", CONVERT, q(dir / "red.png"))));
  auto png = decode_raster(NamedBytes{read_bytes(dir / "red.png"), "red.tga"}, DecodeTarget::full(), false);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->info->format, "PNG");
  // The size probe takes the same hint.
  EXPECT_EQ(probe_size(bytes, format_from_name("p2.tga")), (std::pair<std::uint32_t, std::uint32_t>{5, 3}));
  EXPECT_EQ(probe_size(bytes), std::nullopt);
}

}  // namespace meaning

}  // namespace
}  // namespace quillmere
