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
      {"flat.jp2", "-size 2000x1500 xc:'rgb(200,60,20)'"},
      {"flat.j2k", "-size 2000x1500 xc:'rgb(200,60,20)'"},
      {"flat.heic", "-size 640x480 xc:'rgb(200,60,20)'"},
      {"flat.avif", "-size 640x480 xc:'rgb(200,60,20)'"},
      {"layers.psd", "-size 300x200 plasma:fractal \\( -size 100x80 xc:blue \\) -compress RLE"},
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

// Formats whose headers are not judged here: ImageMagick is given no more
// pixels than the file's bytes can make (what may be left uncoded and the
// rest at its coders' best), so a few KB claiming 8192 x 8192 are refused
// before the pixel cache is made; a real flat file of them still reads.
TEST(MagickClaims, ResourceLimitsFollowTheFilesBytes) {
  ASSERT_TRUE(magick_available());
  constexpr std::uint32_t S = 8192;
  struct Hostile {
    const char* name;
    Bytes bytes;
  };
  std::vector<Hostile> hostile;
  Bytes sun;
  for (std::uint32_t v : {0x59a66a95u, S, S, 32u, 3000u, 2u, 0u, 0u}) put_be32(sun, v);
  for (int i = 0; i < 1500; ++i) sun.insert(sun.end(), {0x80, 0x00});
  hostile.push_back({"runs.sun", sun});
  Bytes miff = text(fmt::format("id=ImageMagick\nclass=DirectClass columns={} rows={} compression=RLE depth=8\n\f\n:\x1a", S, S));
  for (int i = 0; i < 500; ++i) miff.insert(miff.end(), {0xff, 0, 0, 0});
  hostile.push_back({"runs.miff", miff});
  Bytes xcf = text(std::string_view("gimp xcf file\0", 14));
  for (std::uint32_t v : {S, S, 0u, 0u, 0u, 0u, 0u}) put_be32(xcf, v);
  xcf.resize(xcf.size() + 200, 0);
  hostile.push_back({"empty.xcf", xcf});
  for (const Hostile& h : hostile) {
    std::uint64_t grown = 0;
    auto result = measured(h.bytes, grown);
    EXPECT_FALSE(result) << h.name;
    EXPECT_LT(grown, PAGE_BOUND) << h.name << " touched " << (grown >> 20) << " MiB";
  }
  // Past what may be left uncoded, within what its runs can make.
  test::ScratchDir dir;
  const auto flat = dir / "flat.miff";
  ASSERT_TRUE(test::run(fmt::format("{} -size 7000x6000 xc:'rgb(200,60,20)' -compress RLE {}", test::CONVERT, test::q(flat))));
  auto image = decode_magick(test::read_bytes(flat));
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->width, 7000u);
  // Limits never above the process's own, and back at them when no file is read.
  const MagickFileLimits most = magick_limits_for(UINT64_MAX);
  for (const MagickLimit& limit : MAGICK_LIMITS) {
    if (limit.resource == MagickResource::Area) {
      EXPECT_EQ(most.area, limit.value);
    }
    if (limit.resource == MagickResource::Memory) {
      EXPECT_EQ(most.memory, limit.value);
    }
  }
  EXPECT_EQ(magick_limits_for(1000).area, 1000u);
  EXPECT_EQ(magick_limits_for(1000).memory, 1000u * MAGICK_PIXEL_BYTES);
}

}  // namespace magick_claims

}  // namespace
}  // namespace quillmere
