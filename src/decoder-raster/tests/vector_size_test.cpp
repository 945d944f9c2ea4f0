/*
 * Checks, without decoding any file, how a vector page's own size and a decode target become pixel
 * dimensions, and how floats are written as text. Both tables pair inputs with exact results;
 * degenerate sizes are held only to a lower bound.
 */
#include "decoder-raster/vector_size.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

struct SizeCase {
  float w, h;
  DecodeTarget target;
  // Width and height for the target, then the size the same page gets under Full, which stays the
  // same whatever the target. For 595 x 842 the long side sets the scale: 4096 / 842 is about
  // 4.865, and 595 times that rounds to 2894.
  RenderSize want;
};

TEST(VectorRenderSize, Table) {
  const SizeCase cases[] = {
      {100, 50, DecodeTarget::full(), {4096, 2048, 4096, 2048}},
      {100, 50, DecodeTarget::fit(800, 600), {800, 400, 4096, 2048}},
      {100, 50, DecodeTarget::fit(10, 10), {64, 32, 4096, 2048}},       // raised to the minimum
      {300, 150, DecodeTarget::fit(1920, 1080), {1920, 960, 4096, 2048}},
      {10000, 10, DecodeTarget::full(), {4096, 4, 4096, 4}},
      {10000, 10, DecodeTarget::fit(100, 100), {100, 1, 4096, 4}},      // 0.1 rounds to 0, raised to 1
      {100, 50, DecodeTarget::fit(0, 600), {4096, 2048, 4096, 2048}},   // a zero side means Full
      {100, 50, DecodeTarget::fit(800, 0), {4096, 2048, 4096, 2048}},
      {100, 50, DecodeTarget::fit(100000, 100000), {4096, 2048, 4096, 2048}},  // never above the cap
      {595, 842, DecodeTarget::full(), {2894, 4096, 2894, 4096}},       // A4 in points
  };
  for (const SizeCase& c : cases)
    EXPECT_EQ(vector_render_size(c.w, c.h, c.target), c.want)
        << c.w << "x" << c.h << " " << c.target.debug_text();
}

TEST(VectorRenderSize, UnusableSizesStillGiveOnePixel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN needs its own case because it compares false with everything, so a test such as w <= 0
  // lets it through.
  for (float w : {0.0f, -5.0f, nan}) {
    RenderSize r = vector_render_size(w, w, DecodeTarget::full());
    EXPECT_GE(r.width, 1u);
    EXPECT_GE(r.height, 1u);
  }
}

TEST(ShortestFloatText, Forms) {
  // Fewest digits that still identify the float: 0.1f widened to double would show as
  // 0.10000000149. Large values get no exponent.
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"},       {0.5f, "0.5"},
      {842.0f, "842"},   {1.5f, "1.5"},
      {0.1f, "0.1"},     {793.3333f, "793.3333"},
      {1e10f, "10000000000"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(shortest_float_text(value), text);
}

}  // namespace
}  // namespace quillmere
