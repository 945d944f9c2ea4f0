// A JPEG of 16000 x 12000 (768 MB of RGBA, past the codecs' allocation limit)
// made by cjpeg at test time, decoded at original size by the own codec and
// compared with djpeg's output.

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

using namespace quillmere::test;

constexpr std::uint32_t W = 16000, H = 12000;

struct PipeCloser {
  void operator()(FILE* f) const { ::pclose(f); }
};
using Pipe = std::unique_ptr<FILE, PipeCloser>;

// Gradients with a pattern that changes every few pixels: every block has
// detail, so the stream is of a real photograph's order of size.
void pattern_row(std::uint32_t y, std::vector<std::uint8_t>& row) {
  for (std::uint32_t x = 0; x < W; ++x) {
    row[x * 3] = std::uint8_t(x * 255 / W);
    row[x * 3 + 1] = std::uint8_t(y * 255 / H);
    row[x * 3 + 2] = std::uint8_t((x ^ y) * 7);
  }
}

TEST(HugeJpeg, DecodesAtOriginalSizeAsDjpegDoes) {
  ScratchDir dir;
  const auto file = dir / "huge.jpg";
  {
    Pipe enc(::popen(("cjpeg -quality 85 > " + q(file)).c_str(), "w"));
    ASSERT_TRUE(enc);
    std::fprintf(enc.get(), "P6\n%u %u\n255\n", W, H);
    std::vector<std::uint8_t> row(std::size_t(W) * 3);
    for (std::uint32_t y = 0; y < H; ++y) {
      pattern_row(y, row);
      ASSERT_EQ(std::fwrite(row.data(), 1, row.size(), enc.get()), row.size());
    }
  }
  auto image = decode_raster(file, DecodeTarget::full(), false);
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_EQ(image->width, W);
  ASSERT_EQ(image->height, H);
  ASSERT_EQ(image->pixels.size(), std::size_t(W) * H * 4);

  Pipe dec(::popen(("djpeg -ppm " + q(file)).c_str(), "r"));
  ASSERT_TRUE(dec);
  unsigned w = 0, h = 0, maxval = 0;
  ASSERT_EQ(std::fscanf(dec.get(), "P6 %u %u %u", &w, &h, &maxval), 3);
  std::fgetc(dec.get());  // the one blank after the header
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  std::vector<std::uint8_t> row(std::size_t(W) * 3);
  std::uint64_t differing = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    ASSERT_EQ(std::fread(row.data(), 1, row.size(), dec.get()), row.size()) << "row " << y;
    const std::uint8_t* ours = image->pixels.data() + std::size_t(y) * W * 4;
    for (std::uint32_t x = 0; x < W; ++x) {
      if (ours[x * 4] != row[x * 3] || ours[x * 4 + 1] != row[x * 3 + 1] || ours[x * 4 + 2] != row[x * 3 + 2] ||
          ours[x * 4 + 3] != 255) {
        if (differing++ == 0) ADD_FAILURE() << "first difference at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace quillmere
