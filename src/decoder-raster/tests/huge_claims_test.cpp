// The table of hostile claims on our own codecs' road, as the viewer runs
// it: every own codec refuses each with its own data error, or decodes it
// within the bound, and touches no more than that on the way.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decoder-raster/raster.hpp"
#include "hostile_claims.hpp"

namespace quillmere {
namespace {

namespace huge_claims {

using namespace hostile_claims;

TEST(HugeClaims, EveryOwnCodecRefusesDataThatCannotHoldTheClaim) {
  ASSERT_TRUE(reset_peak()) << "the peak resident size cannot be reset here";
  test::ScratchDir dir;
  for (const Case& c : cases(dir)) {
    if (c.road != Road::Raster) continue;
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    const auto path = dir / c.name;
    test::write_bytes(path, c.bytes);
    // Once to load the format's library, once to measure.
    (void)decode_raster(path, DecodeTarget::full(), false);
    ASSERT_TRUE(reset_peak());
    const std::uint64_t before = peak_resident();
    auto result = decode_raster(path, DecodeTarget::full(), false);
    // The peak can read below `before` when pages were given back meanwhile.
    const std::uint64_t after = peak_resident();
    const std::uint64_t grown = after > before ? after - before : 0;
    if (!c.text) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_LT(grown, PAGE_BOUND) << c.name << " touched " << (grown >> 20) << " MiB";
      if (c.frames) {
        ASSERT_TRUE(result->animation) << c.name;
        EXPECT_EQ(result->animation->frames.size() + 1, c.frames) << c.name;
      }
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_LT(grown, TOUCH_BOUND) << c.name << " touched " << (grown >> 20) << " MiB";
    // Refused for its size: the reader is told it is too large.
    if (std::holds_alternative<DecodeError::TooLarge>(result.error().value)) {
      EXPECT_NE(std::string(c.text).find("reader's limit"), std::string::npos) << c.name;
      EXPECT_EQ(!result.error().second_chance(), c.final) << c.name;
      continue;
    }
    const auto* image = std::get_if<DecodeError::Image>(&result.error().value);
    ASSERT_TRUE(image) << c.name << ": " << result.error().message();
    EXPECT_NE(image->text.find(c.text), std::string::npos) << c.name << ": " << image->text;
    EXPECT_EQ(!result.error().second_chance(), c.final) << c.name << ": " << image->text;
    EXPECT_LT(grown, TOUCH_BOUND) << c.name << " touched " << (grown >> 20) << " MiB";
  }
}

// One colour is where every coding comes nearest its best ratio: files of
// it made by real tools still decode on every road of the bound.
TEST(HugeClaims, FlatFilesFromRealToolsPassTheBound) {
  test::ScratchDir dir;
  struct Made {
    const char* file;
    const char* args;
  };
  const std::string flat = "-size 2400x1600 xc:white";
  const Made made[] = {
      {"flat.png", ""},          {"flat.gif", ""},
      {"flat.jpg", ""},          {"lzw.tif", "-compress LZW"},
      {"zip.tif", "-compress Zip"}, {"packbits.tif", "-compress RLE"},
      {"jpeg.tif", "-compress JPEG"}, {"fax.tif", "-monochrome -compress Group4"},
      {"palette.tif", "-type Palette -compress LZW"}, {"gray2.tif", "-colorspace gray -depth 2 -compress Zip"},
      {"tiles.tif", "-define tiff:tile-geometry=256x256 -compress Zip"},
      {"zstd.tif", "-type Palette -compress Zstd"}, {"lzma.tif", "-type Palette -compress LZMA"},
      {"rle8.bmp", "-type Palette -compress RLE"}, {"rle.tga", "-compress RLE"},
      {"flat.webp", "-define webp:lossless=true"}, {"flat.hdr", ""},
  };
  for (const Made& m : made) {
    const auto path = dir / m.file;
    const std::string prefix = std::string_view(m.file).ends_with(".bmp") ? "BMP3:" : "";
    ASSERT_TRUE(test::run(fmt::format("{} {} {} {}", test::CONVERT, flat, m.args, test::q(prefix + path.string()))))
        << m.file;
    auto image = decode_raster(path, DecodeTarget::full(), false);
    ASSERT_TRUE(image) << m.file << ": " << image.error().message();
    EXPECT_EQ(image->width, 2400u) << m.file;
  }
}

}  // namespace huge_claims

}  // namespace
}  // namespace quillmere
