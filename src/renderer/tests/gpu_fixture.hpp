#pragma once

// Offscreen renderers on lavapipe with the validation layer on, and helpers
// for comparing read-back pixels with values computed from the formulas.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/renderer.hpp"
#include "renderer/test_hooks.hpp"

namespace quillmere::testing {

// Validation on, and the software adapter whatever the machine has.
void prepare_gpu_environment();

std::unique_ptr<Renderer> offscreen_renderer(std::uint32_t w, std::uint32_t h);

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};
Rgba pixel(const RgbaBitmap& bmp, std::uint32_t x, std::uint32_t y);

float srgb_to_linear(float c);
float linear_to_srgb(float l);
int to_byte_srgb(float linear);  // what the sRGB target stores for a linear value

// Draw one frame and read it back.
RgbaBitmap draw(Renderer& r, std::span<const PageQuad> quads, std::span<const Btn> btns = {},
                const LayerPlacement& icon = {}, const LayerPlacement& caption = {},
                std::span<const TextPlacement> texts = {});

// Every test checks that the validation layer stayed quiet.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::uint32_t messages_before_ = 0;
};

inline constexpr int BG = 20;  // the cleared background, sRGB
inline const float BG_LIN = srgb_to_linear(BG / 255.0f);

// A w×h bitmap of one RGBA colour.
inline std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
  return px;
}

}  // namespace quillmere::testing
