// The table of hostile claims on ImageMagick's step, and its resource
// limits: whatever a file claims, ImageMagick spends no more than our own
// codecs would on it.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "decoder-magick/magick.hpp"
#include "hostile_claims.hpp"

namespace quillmere {
namespace {

namespace magick_claims {

using namespace hostile_claims;

// Decodes `bytes` with ImageMagick and reports how much the peak resident size grew.
std::expected<DecodedImage, MagickError> measured(const Bytes& bytes, std::uint64_t& grown) {
  (void)decode_magick(bytes);  // its coder loaded
  EXPECT_TRUE(reset_peak());
  const std::uint64_t before = peak_resident();
  auto result = decode_magick(bytes);
  const std::uint64_t after = peak_resident();
  grown = after > before ? after - before : 0;
  return result;
}

// Every file of the table, the raster ones too (any of them may come as a
// second chance): refused, or decoded within the bound; the formats only
// ImageMagick reads are refused from their headers before it sees them.
TEST(MagickClaims, NoHostileClaimCostsMoreThanTheBound) {
  ASSERT_TRUE(magick_available());
  ASSERT_TRUE(reset_peak()) << "the peak resident size cannot be reset here";
  test::ScratchDir dir;
  for (const Case& c : cases(dir)) {
    std::uint64_t grown = 0;
    auto result = measured(c.bytes, grown);
    EXPECT_LT(grown, PAGE_BOUND) << c.name << " touched " << (grown >> 20) << " MiB";
    // What our codecs hand on is refused here too: from its header, or
    // within ImageMagick's limits.
    if (c.road == Road::Raster && !c.final) {
      EXPECT_FALSE(result) << c.name;
    }
    if (c.road != Road::Magick) continue;
    ASSERT_FALSE(result) << c.name;
    const auto* raster = std::get_if<MagickError::Raster>(&result.error().value);
    ASSERT_TRUE(raster) << c.name << ": " << result.error().message();
    const auto* image = std::get_if<DecodeError::Image>(&raster->error.value);
    ASSERT_TRUE(image) << c.name;
    EXPECT_NE(image->text.find(c.text), std::string::npos) << c.name << ": " << image->text;
    EXPECT_FALSE(raster->error.second_chance()) << c.name;
  }
}

// Files made by ImageMagick itself pass the bound, the flattest of them
// too (one colour, where a coding comes nearest its best ratio), and so does
// a TIFF in a layout our own codec does not read (CMYK).
TEST(MagickClaims, RealFilesPassTheHeaderBound) {
  ASSERT_TRUE(magick_available());
  test::ScratchDir dir;
  struct Made {
    const char* file;
    const char* args;
  };
  const Made made[] = {
      {"flat.psd", "-size 2000x1500 xc:'rgb(200,60,20)' -compress RLE"},
      {"raw.psd", "-size 300x200 plasma:fractal -compress None"},
      {"flat.dds", "-size 2000x1500 xc:'rgb(200,60,20)' -define dds:compression=dxt1"},
      {"flat.pcx", "-size 2000x1500 xc:'rgb(200,60,20)'"},
      {"flat.exr", "-size 2000x1500 xc:'rgb(200,60,20)' -compress Zip"},
      {"piz.exr", "-size 300x200 plasma:fractal -compress Piz"},
      {"cmyk.tif", "-size 300x200 plasma:fractal -colorspace cmyk -compress LZW"},
  };
  for (const Made& m : made) {
    const auto path = dir / m.file;
    ASSERT_TRUE(test::run(fmt::format("{} {} {}", test::CONVERT, m.args, test::q(path)))) << m.file;
    auto image = decode_magick(test::read_bytes(path));
    ASSERT_TRUE(image) << m.file << ": " << image.error().message();
    EXPECT_GT(image->width, 0u) << m.file;
  }
}

// A real 16384 x 16384 gray PNG of a few hundred KB: ImageMagick's pixel
// cache for it would take 2 GiB, past the memory it is given, and it may not
// put it on disk; so it refuses the file without spending it.
TEST(MagickClaims, ResourceLimitsHoldWhereTheHeaderCannotBeJudged) {
  ASSERT_TRUE(magick_available());
  constexpr std::uint32_t S = 16384;
  Bytes ihdr;
  put_be32(ihdr, S), put_be32(ihdr, S);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  Bytes idat(std::size_t(S) * (S + 1) / 1000 + 4096);
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 9), Z_OK);
  const Bytes row(S + 1, 0);
  z.next_out = idat.data();
  z.avail_out = uInt(idat.size());
  for (std::uint32_t y = 0; y < S; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = uInt(row.size());
    ASSERT_EQ(deflate(&z, y + 1 == S ? Z_FINISH : Z_NO_FLUSH), y + 1 == S ? Z_STREAM_END : Z_OK);
  }
  idat.resize(z.total_out);
  deflateEnd(&z);
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  test::append_png_chunk(file, "IHDR", ihdr);
  test::append_png_chunk(file, "IDAT", idat);
  test::append_png_chunk(file, "IEND", {});

  std::uint64_t grown = 0;
  auto result = measured(file, grown);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<MagickError::Read>(result.error().value)) << result.error().message();
  EXPECT_LT(grown, PAGE_BOUND) << "touched " << (grown >> 20) << " MiB";
}

}  // namespace magick_claims

}  // namespace
}  // namespace quillmere
