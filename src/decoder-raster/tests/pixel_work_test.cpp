// sRGB tables, parallel rows, the downscaler and the spread composer.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "decoder-raster/pixel_work.hpp"
#include "decoder-raster/spread.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

using test::pixel;
using Bytes = std::vector<std::uint8_t>;

// Calls fill(x, y) once per pixel in row order and packs the four bytes with no row padding.
// full_width and full_height repeat the size, so the image counts as one that was not reduced. A
// zero width or height leaves the pixel buffer empty, which the refusal test uses.
DecodedImage make_image(std::uint32_t w, std::uint32_t h, const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& fill) {
  DecodedImage image;
  image.width = image.full_width = w;
  image.height = image.full_height = h;
  // The cast comes first so that the product is formed in size_t and not in 32 bits; the index in
  // the loop below follows the same rule.
  image.pixels.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto p = fill(x, y);
      std::memcpy(&image.pixels[(std::size_t(y) * w + x) * 4], p.data(), 4);
    }
  return image;
}

DecodedImage uniform(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> p) {
  return make_image(w, h, [p](std::uint32_t, std::uint32_t) { return p; });
}

// Reads one pixel of a packed RGBA buffer that is w pixels wide. Nothing is bounds-checked, so the
// caller must keep x and y inside. The bytes are returned as int so that a failed comparison
// prints plain numbers.
std::vector<int> px(std::span<const std::uint8_t> b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = b.data() + (std::size_t(y) * w + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Holds a buffer to the premultiplied rule: a colour byte above the alpha of its own pixel fails
// the whole buffer. The size must be a multiple of 4, because b[i + 3] is read unchecked.
bool colours_within_alpha(const Bytes& b) {
  for (std::size_t i = 0; i < b.size(); i += 4)
    if (b[i] > b[i + 3] || b[i + 1] > b[i + 3] || b[i + 2] > b[i + 3]) return false;
  return true;
}

TEST(SrgbTables, RoundTripAndEnds) {
  // Each 8-bit code has to survive the way to linear float and back, including the dark codes,
  // which lie closest together in linear light.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(encode_srgb(SRGB_TO_LINEAR[std::uint8_t(i)]), i) << i;
  EXPECT_EQ(SRGB_TO_LINEAR[0], 0.0f);
  EXPECT_FLOAT_EQ(SRGB_TO_LINEAR[255], 1.0f);
  // 4096 steps need 4097 entries, so the top end has an entry of its own at index 4096.
  EXPECT_EQ(LINEAR_TO_SRGB.size(), 4097u);
  EXPECT_EQ(LINEAR_TO_SRGB[4096], 255);
  // Input outside 0 to 1 goes to the nearer end, infinity included. NaN has no nearer end and is
  // expected as 0.
  EXPECT_EQ(encode_srgb(-1.0f), 0);
  EXPECT_EQ(encode_srgb(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(encode_srgb(7.0f), 255);
  EXPECT_EQ(encode_srgb(std::numeric_limits<float>::infinity()), 255);
  // 1.055 * 0.5^(1/2.4) - 0.055 is about 0.7354, and times 255 that is 187.5, which rounds to 188.
  // The checkerboard case further down expects the same value.
  EXPECT_EQ(encode_srgb(0.5f), 188);
}

TEST(ParallelRows, EveryRowOnceInBothModes) {
  for (std::uint32_t rows : {0u, 1u, 7u, 100u, 513u}) {
    for (bool parallel : {false, true}) {
      Bytes out(std::size_t(rows) * 4, 0);
      // The first callback hands out a separate 4-byte slice per row, so rows worked on at the
      // same time never write to the same byte and need no lock.
      parallel_rows(
          rows, [&](std::uint32_t r) { return std::span<std::uint8_t>(out.data() + r * 4, 4); },
          [](std::uint32_t r, std::span<std::uint8_t> row) {
            // Adding to the zeroed byte, rather than setting it, is what exposes mistakes: a
            // skipped row stays 0 and a row visited twice reads 2.
            row[0] = std::uint8_t(row[0] + 1);
            // The row number is cut to 8 bits, so row 512 stores 0; the check below cuts its
            // expected value in the same way.
            row[1] = std::uint8_t(r);
          },
          parallel);
      for (std::uint32_t r = 0; r < rows; ++r) {
        ASSERT_EQ(out[r * 4], 1) << rows << " " << parallel;
        ASSERT_EQ(out[r * 4 + 1], std::uint8_t(r));
      }
    }
  }
}

TEST(Downscale, Plans) {
  // sw x sh is the source and w x h the target. a and b are indices into levels, and t is the
  // weight of level b in the blend of the two.
  struct Case {
    std::uint32_t sw, sh, w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
    std::uint32_t a, b;
    float t;
  };
  // The stronger reduction of the two axes decides. In the second case the ratios are 4 and 6, and
  // log2(6) = 2.585 gives levels 2 and 3 with t = 0.585. An enlargement has the source as its one
  // level.
  const Case cases[] = {
      {1024, 768, 256, 192, {{1024, 768}, {512, 384}, {256, 192}}, 2, 2, 0.0f},
      {4000, 3000, 1000, 500, {{4000, 3000}, {2000, 1500}, {1000, 750}, {500, 375}}, 2, 3, 0.5849625f},
      {100, 100, 300, 300, {{100, 100}}, 0, 0, 0.0f},
      // Three steps are counted, but the pyramid ends at 1 x 1.
      {5, 1, 1, 1, {{5, 1}, {2, 1}, {1, 1}}, 2, 2, 0.0f},
  };
  for (const Case& c : cases) {
    const DownscalePlan plan = downscale_plan(c.sw, c.sh, c.w, c.h);
    EXPECT_EQ(plan.levels, c.levels) << c.sw << "x" << c.sh;
    EXPECT_EQ(plan.a, c.a) << c.sw;
    EXPECT_EQ(plan.b, c.b) << c.sw;
    EXPECT_NEAR(plan.t, c.t, 1e-4) << c.sw;
  }
}

TEST(Downscale, Results) {
  // 0 x 0 is taken as 1 x 1.
  EXPECT_EQ(downscale_rgba(uniform(4, 4, {9, 9, 9, 255}), 0, 0).size(), 4u);

  // Black and white average in linear light, not to 128.
  auto checker = make_image(2, 2, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    const std::uint8_t v = (x + y) % 2 ? 255 : 0;
    return {v, v, v, 255};
  });
  // Two of the four pixels are white, so the linear mean is 0.5, which encodes to 188.
  EXPECT_EQ(px(downscale_rgba(checker, 1, 1), 1, 0, 0), (std::vector<int>{188, 188, 188, 255}));

  // A uniform image stays exact, shrinking or growing.
  const auto flat = uniform(37, 23, {90, 40, 10, 200});
  // The sizes cover a single pixel, an uneven reduction, 18 x 11 as the exact halving of 37 x 23
  // rounded down, the unchanged size and an enlargement.
  for (auto [w, h] : {std::pair{1u, 1u}, {5u, 3u}, {18u, 11u}, {37u, 23u}, {80u, 61u}}) {
    const Bytes out = downscale_rgba(flat, w, h);
    ASSERT_EQ(out.size(), std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < out.size(); i += 4)
      ASSERT_EQ(px(out, w, std::uint32_t(i / 4 % w), std::uint32_t(i / 4 / w)), (std::vector<int>{90, 40, 10, 200}))
          << w << "x" << h;
  }

  // 5 x 1 to 1 x 1: the fifth column does not reach the halved levels.
  auto five = make_image(5, 1, [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
    // Width 5 halves to 2, which covers columns 0 to 3, all of them white. If the black column
    // counted, the linear mean would be 0.8 and the result below 255.
    const std::uint8_t v = x == 4 ? 0 : 255;
    return {v, v, v, 255};
  });
  EXPECT_EQ(px(downscale_rgba(five, 1, 1), 1, 0, 0), (std::vector<int>{255, 255, 255, 255}));

  // Enlarging samples the image itself: corners keep their colour, the middle
  // of a black-white step is the linear-light midpoint.
  auto step = make_image(2, 1, [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
    const std::uint8_t v = x ? 255 : 0;
    return {v, v, v, 255};
  });
  // Pixel centres map as (x + 0.5) / 2 - 0.5. Output 0 lands at -0.25 and output 3 at 1.25, both
  // held to the nearest end, while output 1 lands at 0.25, a quarter of the way from black to
  // white.
  const Bytes big = downscale_rgba(step, 4, 1);
  EXPECT_EQ(px(big, 4, 0, 0)[0], 0);
  EXPECT_EQ(px(big, 4, 3, 0)[0], 255);
  EXPECT_EQ(px(big, 4, 1, 0)[0], encode_srgb(0.25f));
}

TEST(Downscale, BlendsTwoLevels) {
  // Ratio 6, as for 4000 x 3000 to 1000 x 500, at a tenth of the size: rows
  // in bands of 4 white, 4 black. Level 2 (100 x 75) alternates white and
  // black rows; level 3 (50 x 37) is uniform mid-grey in linear light.
  auto bands = make_image(400, 300, [](std::uint32_t, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    const std::uint8_t v = (y / 4) % 2 ? 0 : 255;
    return {v, v, v, 255};
  });
  const Bytes out = downscale_rgba(bands, 100, 50);
  // The ratios are 4 across and 6 down, so 6 decides, and the part of log2(6) above 2 is the
  // weight of level 3, about 0.585.
  const float t = std::log2(6.0f) - 2.0f;
  for (std::uint32_t j : {0u, 1u, 2u, 20u}) {
    // Output row j samples level 2 at row 1.5 j + 0.25: whole rows 0/1 alternate.
    const float yl = 1.5f * float(j) + 0.25f;
    // Cutting off the fraction equals rounding down here, because yl is at least 0.25.
    const std::uint32_t y0 = std::uint32_t(yl);
    const float fy = yl - float(y0);
    const float top = y0 % 2 ? 0.0f : 1.0f, bottom = (y0 + 1) % 2 ? 0.0f : 1.0f;
    const float level2 = top + (bottom - top) * fy;
    // Level 3 is 0.5 wherever it is sampled, so its position does not matter. For j = 0, level 2
    // gives 0.75 and the blend is 0.75 - 0.25 * 0.585 = 0.604; for j = 2, yl is 3.25, level 2
    // gives 0.25 and the blend is 0.396.
    const float want = level2 + (0.5f - level2) * t;
    EXPECT_NEAR(px(out, 100, 50, j)[0], encode_srgb(want), 1) << j;
  }
}

TEST(Downscale, ParallelMatchesSerialAndKeepsPremultiplied) {
  auto noise = make_image(1500, 1400, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    // Unsigned products wrap, so this is a repeatable hash of the position. Its top byte becomes
    // alpha and the colours are capped to it, because the source must be premultiplied already for
    // the check on the output to mean anything.
    const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u);
    const std::uint8_t a = std::uint8_t(h >> 24);
    return {std::uint8_t(std::min<std::uint32_t>(h & 255, a)), std::uint8_t(std::min<std::uint32_t>(h >> 8 & 255, a)),
            std::uint8_t(std::min<std::uint32_t>(h >> 16 & 255, a)), a};
  });
  // 512 x 512 reaches the threshold, 511 x 512 does not; either way a run
  // on eight threads and one on the caller alone give the same bytes.
  for (std::uint32_t w : {512u, 511u}) {
    detail::processor_count_override = 8;
    const Bytes threaded = downscale_rgba(noise, w, 512);
    detail::processor_count_override = 1;
    const Bytes serial = downscale_rgba(noise, w, 512);
    // The override is shared by the whole program, so it is set back to 0 before anything else
    // runs under it.
    detail::processor_count_override = 0;
    EXPECT_EQ(threaded, serial) << w;
    EXPECT_TRUE(colours_within_alpha(threaded)) << w;
  }

  // Opaque white next to transparent: colour must not exceed alpha.
  auto edge = make_image(2, 1, [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
    return x ? std::array<std::uint8_t, 4>{0, 0, 0, 0} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
  });
  const Bytes halved = downscale_rgba(edge, 1, 1);
  // Alpha averages to 127.5 and rounds to 128. Half of white in linear light would encode to 188,
  // above that alpha, so the colour has to come out at 128 as well.
  EXPECT_EQ(px(halved, 1, 0, 0), (std::vector<int>{128, 128, 128, 128}));
  const Bytes widened = downscale_rgba(edge, 7, 1);
  EXPECT_TRUE(colours_within_alpha(widened));
}

TEST(Spread, Geometry) {
  log::CaptureSink capture;
  const auto page = uniform(1000, 1500, {10, 20, 30, 255});
  // The slot is 1500 * 0.887037 = 1330.6 wide, which becomes 1331, and the gap is 0.0020877 of
  // both slots together, 5.6, which becomes 6. That makes 1331 + 6 + 1331 = 2668.
  auto spread = compose_spread(page, page, 0.887037f, 0.0020877f);
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->width, 2668u);
  EXPECT_EQ(spread->height, 1500u);
  EXPECT_EQ(spread->full_width, 2668u);
  EXPECT_FALSE(spread->info);
  EXPECT_EQ(pixel(*spread, 330, 0), (std::vector<int>{0, 0, 0, 0}));
  // The left page sits against the centre, so it starts at 1331 - 1000 = 331. The gap fills
  // columns 1331 to 1336 and the right page runs from 1337 to 2336.
  EXPECT_EQ(pixel(*spread, 331, 0), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(*spread, 1330, 1499), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(*spread, 1336, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*spread, 1337, 0), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(*spread, 2336, 0), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(*spread, 2337, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_FALSE(capture.contains("quillmere_decoder_raster", {"두장 보기 합성이 예산을 넘어 줄였습니다"}));

  // Different sizes: the smaller page is enlarged by 1.25 and centred.
  const auto wide = uniform(800, 600, {200, 100, 50, 255});
  auto mixed = compose_spread(page, wide, 0.0f, 0.0f);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->width, 2000u);
  EXPECT_EQ(mixed->height, 1500u);
  // The page grows to 1000 x 750, which leaves (1500 - 750) / 2 = 375 transparent rows above it
  // and as many below.
  EXPECT_EQ(pixel(*mixed, 1000, 374), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*mixed, 1000, 375), (std::vector<int>{200, 100, 50, 255}));
  EXPECT_EQ(pixel(*mixed, 1999, 1124), (std::vector<int>{200, 100, 50, 255}));
  EXPECT_EQ(pixel(*mixed, 1999, 1125), (std::vector<int>{0, 0, 0, 0}));
}

TEST(Spread, BudgetReduction) {
  log::CaptureSink capture;
  const auto huge = uniform(8000, 12000, {255, 255, 255, 255});
  auto spread = compose_spread(huge, huge, 0.0f, 0.0f);
  ASSERT_TRUE(spread);
  // Both sides shrink by about 0.591, which brings 192,000,000 pixels down to 67,095,052.
  EXPECT_EQ(spread->width, 9458u);
  EXPECT_EQ(spread->height, 7094u);
  // Column 4728 is the last one of the left slot, which is 4729 wide, and row 7093 is the last
  // row. Rounding must leave no transparent seam at either place.
  EXPECT_EQ(pixel(*spread, 4728, 7093), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_TRUE(capture.contains("quillmere_decoder_raster",
                               {"두장 보기 합성이 예산을 넘어 줄였습니다", "from=16000x12000", "to=9458x7094"}));
  // The half spread reduces alike but says nothing.
  spread.reset();
  capture.clear();
  auto half = compose_half_spread(huge, true, 0.0f, 0.0f);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width, 9458u);
  EXPECT_TRUE(capture.records().empty());
}

TEST(Spread, RefusalsAndOddParameters) {
  const auto page = uniform(10, 20, {1, 2, 3, 255});
  DecodedImage empty = uniform(0, 20, {0, 0, 0, 0});
  DecodedImage short_page = page;
  // One byte short of 10 * 20 * 4: the buffer no longer matches the stated size, and the page has
  // to be refused as a right page and as a half spread.
  short_page.pixels.pop_back();
  EXPECT_FALSE(compose_spread(empty, page, 0.5f, 0.1f));
  EXPECT_FALSE(compose_spread(page, short_page, 0.5f, 0.1f));
  EXPECT_FALSE(compose_half_spread(short_page, true, 0.5f, 0.1f));

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float odd : {nan, inf, -inf, 0.0f, -1.0f}) {
    auto s = compose_spread(page, page, odd, odd);
    ASSERT_TRUE(s) << odd;
    EXPECT_EQ(s->width, 20u) << odd;  // no widening, no gap
    EXPECT_EQ(s->height, 20u) << odd;
  }
  // Valid aspect, odd gap; and the other way round.
  EXPECT_EQ(compose_spread(page, page, 1.0f, nan)->width, 40u);
  EXPECT_EQ(compose_spread(page, page, nan, 0.5f)->width, 30u);
}

TEST(Spread, HalfSpreadSides) {
  const auto page = uniform(10, 20, {1, 2, 3, 255});
  auto left = compose_half_spread(page, true, 1.0f, 0.1f);  // slot 20 x 20, gap 4
  ASSERT_TRUE(left);
  // 20 + 4 + 20: the side without a page still counts towards the width and stays transparent.
  EXPECT_EQ(left->width, 44u);
  EXPECT_EQ(pixel(*left, 9, 0)[3], 0);
  EXPECT_EQ(pixel(*left, 10, 0)[3], 255);  // against the centre
  EXPECT_EQ(pixel(*left, 19, 0)[3], 255);
  EXPECT_EQ(pixel(*left, 24, 0)[3], 0);
  auto right = compose_half_spread(page, false, 1.0f, 0.1f);
  ASSERT_TRUE(right);
  EXPECT_EQ(pixel(*right, 19, 0)[3], 0);
  EXPECT_EQ(pixel(*right, 24, 0)[3], 255);  // after the gap
  EXPECT_EQ(pixel(*right, 33, 0)[3], 255);
  EXPECT_EQ(pixel(*right, 34, 0)[3], 0);
}

TEST(Spread, PageScaling) {
  // An exact fit is a byte copy.
  auto noise = make_image(7, 5, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    // The largest value is 50 + 120 + 4 = 174, so alpha fits a byte without wrapping, and the
    // colours derived from it never exceed it.
    const std::uint8_t a = std::uint8_t(50 + 20 * x + y);
    return {std::uint8_t(a / 2), std::uint8_t(a / 3), a, a};
  });
  Bytes canvas(7 * 5 * 4, 0);
  draw_page_scaled(canvas, 7 * 4, 0, 7, 5, noise, false);
  EXPECT_EQ(canvas, noise.pixels);

  // Enlarged: the top-left pixel is the page's own; equal neighbours copy.
  Bytes big(14 * 10 * 4, 0);
  draw_page_scaled(big, 14 * 4, 0, 14, 10, noise, false);
  EXPECT_EQ(px(big, 14, 0, 0), px(noise.pixels, 7, 0, 0));
  const auto flat = uniform(3, 3, {7, 8, 9, 10});
  Bytes grown(9 * 9 * 4, 0);
  draw_page_scaled(grown, 9 * 4, 0, 9, 9, flat, false);
  for (std::uint32_t i = 0; i < 81; ++i) ASSERT_EQ(px(grown, 9, i % 9, i / 9), (std::vector<int>{7, 8, 9, 10}));

  // Half-transparent edges in both kernels keep every colour within alpha.
  auto edge = make_image(4, 4, [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
    return x < 2 ? std::array<std::uint8_t, 4>{255, 255, 255, 255} : std::array<std::uint8_t, 4>{0, 0, 0, 0};
  });
  Bytes shrunk(3 * 3 * 4, 0), enlarged(11 * 11 * 4, 0);
  draw_page_scaled(shrunk, 3 * 4, 0, 3, 3, edge, false);
  draw_page_scaled(enlarged, 11 * 4, 0, 11, 11, edge, false);
  EXPECT_TRUE(colours_within_alpha(shrunk));
  EXPECT_TRUE(colours_within_alpha(enlarged));
  // Output column 1 covers source columns 1.33 to 2.67, half opaque and half transparent, so its
  // alpha is 127.5, rounded to 128.
  EXPECT_EQ(px(shrunk, 3, 1, 1)[3], 128);  // the middle column straddles the edge
  EXPECT_LE(px(shrunk, 3, 1, 1)[0], 128);
}

TEST(Spread, ParallelScalingMatchesSerial) {
  auto page = make_image(1200, 1000, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    // Setting the lowest bit keeps alpha above 0, so no pixel is fully transparent.
    const std::uint8_t a = std::uint8_t((x ^ y) | 1);
    return {std::uint8_t(a / 2), a, std::uint8_t(a / 4), a};
  });
  // Shrinking from a source past the threshold, and growing to a drawn size past it.
  for (auto [sw, sh] : {std::pair{1000u, 700u}, std::pair{1500u, 1300u}}) {
    // Draws onto a fresh zeroed canvas with the given number of threads and then clears the
    // override, so the two runs differ in the thread count alone.
    auto draw = [&, sw = sw, sh = sh](unsigned threads) {
      detail::processor_count_override = threads;
      Bytes canvas(std::size_t(sw) * sh * 4, 0);
      draw_page_scaled(canvas, std::size_t(sw) * 4, 0, sw, sh, page, false);
      detail::processor_count_override = 0;
      return canvas;
    };
    const Bytes threaded = draw(8);
    EXPECT_EQ(threaded, draw(1)) << sw;
    EXPECT_TRUE(colours_within_alpha(threaded)) << sw;
  }
}

}  // namespace
}  // namespace quillmere
