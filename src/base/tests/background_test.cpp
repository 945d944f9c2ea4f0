#include "base/background.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere {
namespace {

// The renderer clears to the linear value and the shell fills with the 8-bit
// one: they must be one grey, or the window flashes when the GPU takes over.
TEST(Background, LinearValueIsTheSrgbDecodeOfTheGrey) {
  const double c = BACKGROUND_GREY / 255.0;
  const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  EXPECT_EQ(BACKGROUND_LINEAR, static_cast<float>(linear));
  // And back: what an sRGB target stores for it.
  const double encoded = 1.055 * std::pow(double(BACKGROUND_LINEAR), 1 / 2.4) - 0.055;
  EXPECT_EQ(std::lround(encoded * 255), BACKGROUND_GREY);
  EXPECT_EQ(BACKGROUND_ARGB, 0xff000000u | BACKGROUND_GREY << 16 | BACKGROUND_GREY << 8 | BACKGROUND_GREY);
}

}  // namespace
}  // namespace quillmere
