#include "decoder-raster/pixel_buffer.hpp"
#include "hostile_claims.hpp"

#include <gtest/gtest.h>

#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

using pixel_memory::POOL_MAX_BLOCKS;
using pixel_memory::POOL_MAX_BYTES;
using pixel_memory::POOL_MIN_BYTES;
using test::CONVERT;
using test::q;
using test::run;
using test::ScratchDir;

// Each test starts from an empty pool and leaves none behind.
class PixelPool : public ::testing::Test {
 protected:
  void SetUp() override { pixel_memory::release_idle(); }
  void TearDown() override {
    pixel_memory::fill_handed_out(-1);
    pixel_memory::release_idle();
  }
};

TEST_F(PixelPool, AGivenBackBlockServesTheNextBufferOfItsSize) {
  const std::size_t page = std::size_t(1800) * 2700 * 4;
  const std::uint8_t* first = nullptr;
  {
    PixelBuffer a = uninitialised_pixels(page);
    first = a.data();
  }
  EXPECT_EQ(pixel_memory::idle_blocks(), 1u);
  EXPECT_GE(pixel_memory::idle_bytes(), page);
  PixelBuffer b = uninitialised_pixels(page - 4096);  // a little smaller still fits
  EXPECT_EQ(b.data(), first);
  EXPECT_EQ(pixel_memory::idle_blocks(), 0u);
  // A block far larger than asked for is not handed out.
  PixelBuffer big = uninitialised_pixels(page * 2);
  PixelBuffer().swap(big);
  PixelBuffer small_one = uninitialised_pixels(page / 2);
  EXPECT_EQ(pixel_memory::idle_blocks(), 1u);
}

TEST_F(PixelPool, StaysSmall) {
  // Small buffers are plain heap memory.
  { PixelBuffer tiny = uninitialised_pixels(POOL_MIN_BYTES - 1); }
  EXPECT_EQ(pixel_memory::idle_blocks(), 0u);
  // Never more blocks than the bound; the newest are kept.
  {
    std::vector<PixelBuffer> many;
    for (std::size_t i = 0; i < POOL_MAX_BLOCKS + 2; ++i) many.push_back(uninitialised_pixels(POOL_MIN_BYTES * 2));
  }
  EXPECT_EQ(pixel_memory::idle_blocks(), POOL_MAX_BLOCKS);
  EXPECT_LE(pixel_memory::idle_bytes(), POOL_MAX_BYTES);
  // A block over the byte bound is never kept, and does not push others out.
  { PixelBuffer huge = uninitialised_pixels(POOL_MAX_BYTES + 1); }
  EXPECT_EQ(pixel_memory::idle_blocks(), POOL_MAX_BLOCKS);
  pixel_memory::release_idle();
  EXPECT_EQ(pixel_memory::idle_blocks(), 0u);
  EXPECT_EQ(pixel_memory::idle_bytes(), 0u);
}

// Room made for the decodes of a budget's owner: more and larger blocks
// stay idle (and are taken again without mapping), up to the room; going
// back to the bounds, or trimming, hands the oldest back first.
TEST_F(PixelPool, RoomForMoreBlocksKeepsThemUntilTakenBack) {
  const std::size_t page = std::size_t(4000) * 3000 * 4;  // more than a quarter of the bytes bound
  const std::size_t blocks = POOL_MAX_BLOCKS + 2;
  pixel_memory::set_idle_room(blocks, page);
  {
    std::vector<PixelBuffer> running;
    for (std::size_t i = 0; i < blocks + 1; ++i) running.push_back(uninitialised_pixels(page));
  }
  EXPECT_EQ(pixel_memory::idle_blocks(), blocks);
  const std::size_t mapped = pixel_memory::blocks_mapped();
  {
    std::vector<PixelBuffer> again;
    for (std::size_t i = 0; i < blocks; ++i) again.push_back(uninitialised_pixels(page));
    EXPECT_EQ(pixel_memory::blocks_mapped(), mapped) << "every one came from the idle blocks";
    EXPECT_EQ(pixel_memory::idle_blocks(), 0u);
  }
  pixel_memory::trim_idle(pixel_memory::idle_bytes() - 1);
  EXPECT_EQ(pixel_memory::idle_blocks(), blocks - 1);
  pixel_memory::set_idle_room(0, 0);
  EXPECT_EQ(pixel_memory::idle_blocks(), 1u) << "the newest block within the bytes bound";
  EXPECT_LE(pixel_memory::idle_bytes(), POOL_MAX_BYTES);
}

TEST_F(PixelPool, ExplicitFillsStillFill) {
  PixelBuffer a(POOL_MIN_BYTES * 3, 0xab);
  PixelBuffer().swap(a);
  PixelBuffer b(POOL_MIN_BYTES * 3, 0);  // the recycled block, zeroed as asked
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; }));
}

// Buffers are handed out unwritten, so a decoder that skipped a byte would
// show whatever the memory held: the same decodes over memory filled two ways
// must agree byte for byte.
TEST_F(PixelPool, DecodersWriteEveryByteOfTheirBuffers) {
  ScratchDir dir;
  const std::string base = (dir / "base.png").string();
  ASSERT_TRUE(run(fmt::format("{} -size 96x64 plasma:fractal -seed 5 {}", CONVERT, q(base))));
  const std::string alpha = (dir / "alpha.png").string();
  ASSERT_TRUE(run(fmt::format("{} {} -alpha set -channel A -fx 'i/w' +channel {}", CONVERT, q(base), q(alpha))));
  const struct {
    const char* name;
    const char* source;  // "base" or "alpha"
    const char* options;
  } files[] = {
      {"rgb.jpg", "base", "-quality 90"},
      {"gray.jpg", "base", "-colorspace Gray"},
      {"cmyk.jpg", "base", "-colorspace CMYK"},
      {"turned.jpg", "base", "-orient RightTop"},
      {"rgb.png", "base", ""},
      {"rgba.png", "alpha", ""},
      {"gray2.png", "base", "-colorspace Gray -depth 2 -define png:bit-depth=2"},
      {"gray16.png", "base", "-colorspace Gray -depth 16"},
      {"rgba16.png", "alpha", "-depth 16"},
      {"palette.png", "alpha", "-colors 40 PNG8:"},
      {"interlaced.png", "alpha", "-interlace PNG"},
      {"lossy.webp", "base", "-quality 80"},
      {"alpha.webp", "alpha", "-define webp:lossless=true"},
      {"rgb.tif", "base", ""},
      {"rgba.bmp", "alpha", ""},
      {"rgb.tga", "base", ""},
      {"rgb.ppm", "base", ""},
  };
  std::vector<std::filesystem::path> paths;
  for (const auto& f : files) {
    const std::string src = std::string(f.source) == "base" ? base : alpha;
    std::string out = (dir / f.name).string();
    std::string options = f.options;
    // ImageMagick's format prefix goes in front of the output name.
    if (options.ends_with(':')) {
      const auto blank = options.rfind(' ');
      out = options.substr(blank + 1) + out;
      options.resize(blank);
    }
    ASSERT_TRUE(run(fmt::format("{} {} {} {}", CONVERT, q(src), options, q(out)))) << f.name;
    paths.push_back(dir / f.name);
  }
  const DecodeTarget targets[] = {DecodeTarget::full(), DecodeTarget::fit(20, 12)};  // the second scales JPEGs by 1/2
  for (const auto& path : paths) {
    for (const DecodeTarget& target : targets) {
      std::vector<PixelBuffer> seen;
      for (int fill : {0x00, 0xff}) {
        pixel_memory::fill_handed_out(fill);
        auto image = decode_raster(path, target, false);
        pixel_memory::fill_handed_out(-1);
        ASSERT_TRUE(image) << path << ": " << image.error().message();
        seen.push_back(std::move(image->pixels));
      }
      EXPECT_TRUE(seen[0] == seen[1]) << path.filename() << " " << target.debug_text();
    }
  }
}

// Faulting pages in beside a writer changes no byte the writer wrote, and
// one let go mid-way (a failed decode) stops without touching the rest;
// also from a start inside a page and a huge page, its first step partial.
TEST_F(PixelPool, FaultingAheadLeavesTheWritersBytes) {
  struct Case {
    std::size_t offset, written;
  };
  const std::size_t whole = pixel_memory::FAULT_AHEAD_MIN_BYTES + (std::size_t(3) << 20);
  for (const Case c : {Case{0, whole}, Case{0, 4096}, Case{12345, whole - 12345}}) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.written);
    PixelBuffer buffer = uninitialised_pixels(whole + 4096 + 3);
    std::uint8_t* at = buffer.data() + c.offset;
    {
      pixel_memory::FaultAhead ahead(at, buffer.size() - c.offset);
      for (std::size_t i = 0; i < c.written; ++i) {
        at[i] = std::uint8_t(i * 7 + (i >> 12));
        if ((i & 0xfff) == 0xfff) ahead.produced(i + 1);
      }
    }
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.written; ++i) wrong += at[i] != std::uint8_t(i * 7 + (i >> 12));
    EXPECT_EQ(wrong, 0u);
  }
}

// Nothing is faulted in before the producer reports data, and never more
// than the window beyond what it reported: a decode that fails early costs
// what it produced.
TEST_F(PixelPool, FaultingAheadFollowsWhatWasProduced) {
  ASSERT_TRUE(hostile_claims::reset_peak());
  const std::size_t whole = std::size_t(256) << 20, produced = std::size_t(8) << 20;
  PixelBuffer buffer = uninitialised_pixels(whole);
  const std::uint64_t before = hostile_claims::peak_resident();
  {
    pixel_memory::FaultAhead idle(buffer.data(), whole);
  }
  const std::uint64_t idle = hostile_claims::peak_resident() - before;
  {
    pixel_memory::FaultAhead ahead(buffer.data(), whole);
    ahead.produced(produced);
  }
  const std::uint64_t followed = hostile_claims::peak_resident() - before;
  EXPECT_LT(idle, std::uint64_t(4) << 20);
  EXPECT_LT(followed, produced + pixel_memory::FAULT_AHEAD_WINDOW + (std::size_t(8) << 20));
}

}  // namespace
}  // namespace quillmere
