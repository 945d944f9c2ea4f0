// The formats decoded by our own readers, stb_image, qoi.h and OpenEXR.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decoder-raster/codec.hpp"
#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

using test::CONVERT;
using test::pixel;
using test::read_bytes;
using test::run;
using test::ScratchDir;
using test::write_bytes;

using test::q;

using test::put_be32;

// 2 x 1: red, then half-transparent green.
std::vector<std::uint8_t> qoi_bytes() {
  std::vector<std::uint8_t> out = {'q', 'o', 'i', 'f'};
  put_be32(out, 2);
  put_be32(out, 1);
  out.push_back(4);  // channels
  out.push_back(0);  // sRGB
  for (std::uint8_t b : {0xff, 255, 0, 0, 255}) out.push_back(b);  // QOI_OP_RGBA
  for (std::uint8_t b : {0xff, 0, 255, 0, 128}) out.push_back(b);
  for (std::uint8_t b : {0, 0, 0, 0, 0, 0, 0, 1}) out.push_back(b);
  return out;
}

std::vector<std::uint8_t> farbfeld_bytes() {
  std::vector<std::uint8_t> out = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  put_be32(out, 2);
  put_be32(out, 1);
  for (std::uint16_t v : {65535, 0, 0, 65535, 0, 0, 65535, 32768})
    out.push_back(std::uint8_t(v >> 8)), out.push_back(std::uint8_t(v));
  return out;
}

std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(StillFormats, EachFormatDecodes) {
  ScratchDir dir;
  // Colour fixtures: red top-left pixel on blue; gray ones: white on black.
  const auto base = dir / "base.png", gray = dir / "gray.png", big = dir / "big.png";
  ASSERT_TRUE(run(fmt::format("{} -size 6x4 xc:blue -fill red -draw 'point 0,0' {}", CONVERT, q(base))));
  ASSERT_TRUE(run(fmt::format("{} -size 6x4 xc:black -fill white -draw 'point 0,0' -colorspace gray {}", CONVERT,
                              q(gray))));
  ASSERT_TRUE(run(fmt::format("{} {} -scale 256x256! {}", CONVERT, q(base), q(big))));
  write_bytes(dir / "q.qoi", qoi_bytes());
  write_bytes(dir / "f.ff", farbfeld_bytes());
  write_bytes(dir / "p1.pbm", text_bytes("P1\n# comment\n3 2\n1 0 1\n010\n"));

  const std::vector<int> RED = {255, 0, 0, 255}, BLUE = {0, 0, 255, 255}, WHITE = {255, 255, 255, 255},
                         BLACK = {0, 0, 0, 255};
  struct Case {
    const char* file;
    std::string make;  // convert arguments after the input; empty for hand-written files
    const char* input;
    const char* format;
    const char* label;
    std::uint32_t w, h;
    std::vector<int> top_left, bottom_right;
  };
  const Case cases[] = {
      {"a.bmp", "", "base", "BMP", "RGB24", 6, 4, RED, BLUE},
      {"rle.bmp", "-compress RLE -type palette bmp3:", "base", "BMP", "RGB24", 6, 4, RED, BLUE},
      {"alpha.bmp", "-alpha set -channel A -evaluate set 50% +channel", "base", "BMP", "RGBA32", 6, 4,
       {128, 0, 0, 128}, {0, 0, 128, 128}},
      {"png.ico", "", "big+base", "ICO", "RGB24", 256, 256, RED, BLUE},
      {"bmp.ico", "", "base", "ICO", "RGBA32", 6, 4, RED, BLUE},
      // ImageMagick writes rows top first whatever the origin flag says; TopLeft makes the flag agree.
      {"t.tga", "-orient TopLeft", "base", "TGA", "RGB24", 6, 4, RED, BLUE},
      {"g16.pgm", "-depth 16", "gray", "PNM", "Gray16", 6, 4, WHITE, BLACK},
      {"c.pam", "", "base", "PNM", "RGB24", 6, 4, RED, BLUE},
      {"c.ppm", "", "base", "PNM", "RGB24", 6, 4, RED, BLUE},
      {"d4.ppm", "-depth 4", "base", "PNM", "RGB24", 6, 4, RED, BLUE},  // maxval 15
      {"g8.pgm", "", "gray", "PNM", "Gray8", 6, 4, WHITE, BLACK},
      {"alpha.pam", "-alpha set -channel A -evaluate set 50% +channel", "base", "PNM", "RGBA32", 6, 4,
       {128, 0, 0, 128}, {0, 0, 128, 128}},
      {"h.hdr", "", "base", "HDR", "RGB96F", 6, 4, RED, BLUE},
      {"e.exr", "", "base", "OpenEXR", "RGB96F", 6, 4, RED, BLUE},
      {"alpha.exr", "-alpha set -channel A -evaluate set 50% +channel", "base", "OpenEXR", "RGBA128F", 6, 4,
       {128, 0, 0, 128}, {0, 0, 128, 128}},
      {"q.qoi", "", nullptr, "QOI", "RGBA32", 2, 1, RED, {0, 128, 0, 128}},
      {"f.ff", "", nullptr, "Farbfeld", "RGBA64", 2, 1, RED, {0, 0, 128, 128}},
      {"p1.pbm", "", nullptr, "PNM", "Gray8", 3, 2, BLACK, WHITE},
  };
  for (const Case& c : cases) {
    const auto file = dir / c.file;
    if (c.input) {
      std::string inputs = std::string(c.input) == "big+base" ? q(big) + " " + q(base)
                           : std::string(c.input) == "gray" ? q(gray)
                                                            : q(base);
      std::string args = c.make;
      std::string out = q(file);
      if (const auto colon = args.rfind(' '); args.ends_with(":")) {
        // "... bmp3:" puts the coder in front of the output name.
        const std::string coder = colon == std::string::npos ? args : args.substr(colon + 1);
        args = colon == std::string::npos ? "" : args.substr(0, colon);
        out = coder + q(file);
      }
      ASSERT_TRUE(run(fmt::format("{} {} {} {}", CONVERT, inputs, args, out))) << c.file;
    }
    auto image = decode_raster(file, DecodeTarget::full(), false);
    ASSERT_TRUE(image) << c.file << ": " << image.error().message();
    ASSERT_TRUE(image->info) << c.file;
    EXPECT_EQ(image->info->format, c.format) << c.file;
    EXPECT_EQ(image->info->pixel_format, c.label) << c.file;
    ASSERT_EQ(image->width, c.w) << c.file;
    ASSERT_EQ(image->height, c.h) << c.file;
    EXPECT_EQ(pixel(*image, 0, 0), c.top_left) << c.file;
    EXPECT_EQ(pixel(*image, c.w - 1, c.h - 1), c.bottom_right) << c.file;
  }
}

TEST(StillFormats, IconMaskAndRleSkips) {
  // A 2 x 2, 24-bit ICO entry: the AND mask makes the top-right pixel transparent.
  std::vector<std::uint8_t> dib(40, 0);
  auto le32 = [](std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = std::uint8_t(x >> (8 * i));
  };
  le32(dib, 0, 40);
  le32(dib, 4, 2);
  le32(dib, 8, 4);  // doubled height
  dib[12] = 1;
  dib[14] = 24;
  // Bottom-up XOR rows (padded to 8 bytes): bottom white, top red.
  for (std::uint8_t b : {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0}) dib.push_back(b);
  // AND rows, bottom-up, 4 bytes each: top row's second pixel masked.
  for (std::uint8_t b : {0, 0, 0, 0, 0x40, 0, 0, 0}) dib.push_back(b);
  std::vector<std::uint8_t> ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 24, 0};
  for (int i = 0; i < 4; ++i) ico.push_back(std::uint8_t(dib.size() >> (8 * i)));
  for (std::uint8_t b : {22, 0, 0, 0}) ico.push_back(b);
  ico.insert(ico.end(), dib.begin(), dib.end());
  auto icon = decode_raster(ico, DecodeTarget::full(), false);
  ASSERT_TRUE(icon) << icon.error().message();
  EXPECT_EQ(pixel(*icon, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*icon, 1, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*icon, 1, 1), (std::vector<int>{255, 255, 255, 255}));

  // RLE8, 4 x 2 bottom-up: a run of 2, a delta one row up, one pixel, end of
  // bitmap. Skipped pixels keep palette entry 0.
  std::vector<std::uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0};
  std::vector<std::uint8_t> info(40, 0);
  le32(info, 0, 40);
  le32(info, 4, 4);
  le32(info, 8, 2);
  info[12] = 1;
  info[14] = 8;
  info[16] = 1;   // BI_RLE8
  info[32] = 2;   // colours used
  bmp.insert(bmp.end(), info.begin(), info.end());
  for (std::uint8_t b : {0, 0, 0, 0, 0, 255, 0, 0}) bmp.push_back(b);  // black, green
  for (std::uint8_t b : {2, 1, 0, 2, 0, 1, 1, 1, 0, 1}) bmp.push_back(b);
  auto rle = decode_raster(bmp, DecodeTarget::full(), false);
  ASSERT_TRUE(rle) << rle.error().message();
  EXPECT_EQ(pixel(*rle, 0, 1), (std::vector<int>{0, 255, 0, 255}));  // bottom row, from the run
  EXPECT_EQ(pixel(*rle, 2, 1), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*rle, 0, 0), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*rle, 2, 0), (std::vector<int>{0, 255, 0, 255}));  // after the delta
}

TEST(StillFormats, RefusalsBeforeAllocation) {
  ScratchDir dir;
  // A 60-byte BMP claiming 40000 x 40000 pixels.
  std::vector<std::uint8_t> bmp = {'B', 'M', 60, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
  for (std::uint32_t v : {40000u, 40000u}) for (int i = 0; i < 4; ++i) bmp.push_back(std::uint8_t(v >> (8 * i)));
  bmp.insert(bmp.end(), {1, 0, 24, 0});
  bmp.resize(60, 0);
  auto huge = decode_raster(bmp, DecodeTarget::full(), false);
  ASSERT_FALSE(huge);
  // Refused for its size, and said so as too large.
  ASSERT_TRUE(std::holds_alternative<DecodeError::TooLarge>(huge.error().value));
  EXPECT_EQ(huge.error().message(), DecodeError::too_large(40000, 40000).message());

  // Farbfeld within the side limits but past the allocation limit.
  std::vector<std::uint8_t> ff = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0x80, 0, 0, 0, 0x80, 0};
  EXPECT_FALSE(open_decoder(RasterFormat::Farbfeld, ff, CodecLimits::road()));

  // TGA has no signature: a file decodes through its extension, the same bytes
  // as an archive member do not.
  ASSERT_TRUE(run(fmt::format("{} -size 3x3 xc:green {}", CONVERT, q(dir / "t.tga"))));
  EXPECT_TRUE(decode_raster(dir / "t.tga", DecodeTarget::full(), false));
  auto member = decode_raster(read_bytes(dir / "t.tga"), DecodeTarget::full(), false);
  ASSERT_FALSE(member);
  EXPECT_TRUE(std::holds_alternative<DecodeError::Image>(member.error().value));

  // Cut short: every reader reports an error rather than reading past the end.
  const std::vector<std::uint8_t> pgm = text_bytes("P5 4 4 255\n0123456789");  // 16 samples wanted
  EXPECT_FALSE(decode_raster(pgm, DecodeTarget::full(), false));
  // Run-length HDR scanlines; a zero-length literal run is an error, not a stall.
  std::vector<std::uint8_t> hdr = text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n");
  hdr.insert(hdr.end(), {2, 2, 0, 8, 128 + 8, 128, 128 + 8, 0, 128 + 8, 0, 128 + 8, 129});
  auto rle_hdr = decode_raster(hdr, DecodeTarget::full(), false);
  ASSERT_TRUE(rle_hdr) << rle_hdr.error().message();
  EXPECT_EQ(pixel(*rle_hdr, 7, 0), (std::vector<int>{255, 0, 0, 255}));
  hdr[hdr.size() - 8] = 0;
  EXPECT_FALSE(decode_raster(hdr, DecodeTarget::full(), false));

  auto q = qoi_bytes();
  q.resize(16);
  EXPECT_FALSE(decode_raster(q, DecodeTarget::full(), false));
}

}  // namespace
}  // namespace quillmere

namespace tga_reference {

// stb_image, which this codec once was, as the reference for TGA.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include <stb/stb_image.h>

}  // namespace tga_reference

namespace quillmere {
namespace {

// Every layout ImageMagick writes as TGA, as stb_image reads it.
TEST(StillFormats, TgaReadsAsStbImageDoes) {
  ScratchDir dir;
  const auto base = dir / "base.png";
  ASSERT_TRUE(run(fmt::format("{} -size 37x23 plasma:fractal -alpha set -channel A -fx 'i/w' +channel {}", CONVERT,
                              q(base))));
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"rgb", "-alpha off"},
      {"rgb-rle", "-alpha off -compress RLE"},
      {"rgba", ""},
      {"rgba-rle", "-compress RLE"},
      {"gray", "-alpha off -colorspace gray"},
      {"gray-rle", "-alpha off -colorspace gray -compress RLE"},
      {"palette", "-alpha off -colors 16 -type palette"},
      {"palette-rle", "-alpha off -colors 16 -type palette -compress RLE"},
      {"top-down", "-alpha off -orient TopLeft"},
  };
  for (const Case& c : cases) {
    const auto file = dir / (std::string(c.name) + ".tga");
    ASSERT_TRUE(run(fmt::format("{} {} {} {}", CONVERT, q(base), c.options, q(file))));
    const auto bytes = read_bytes(file);
    int w = 0, h = 0, n = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> want(
        tga_reference::stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4), std::free);
    ASSERT_TRUE(want) << c.name;
    auto ours = open_decoder(RasterFormat::Tga, bytes, CodecLimits::still());
    ASSERT_TRUE(ours) << c.name << ": " << ours.error().text;
    auto raster = (*ours)->decode();
    ASSERT_TRUE(raster) << c.name << ": " << raster.error().text;
    ASSERT_EQ(raster->width, std::uint32_t(w)) << c.name;
    ASSERT_EQ(raster->height, std::uint32_t(h)) << c.name;
    ASSERT_TRUE(raster->rgba8) << c.name;
    EXPECT_EQ(bytes_per_pixel(raster->color), std::uint32_t(n)) << c.name;
    EXPECT_TRUE(std::equal(raster->data.begin(), raster->data.end(), want.get())) << c.name;
  }
  // Cut short, the run-length stream fails rather than reading zeros.
  auto cut = read_bytes(dir / "rgb-rle.tga");
  cut.resize(cut.size() / 2);
  auto cut_decoder = open_decoder(RasterFormat::Tga, cut, CodecLimits::still());
  ASSERT_TRUE(cut_decoder);
  EXPECT_FALSE((*cut_decoder)->decode());
}

}  // namespace
}  // namespace quillmere
