/*
 * Builds offscreen renderers under a fixed Vulkan environment and turns read-back pixels and sRGB
 * formulas into comparable byte values. GpuTest reads the validation message counter before and
 * after a test, so a message raised in between fails that test.
 */
#include "gpu_fixture.hpp"

#include <cstdlib>

namespace quillmere::testing {

void prepare_gpu_environment() {
  // Replaces an inherited value, whereas the driver path below is set only when its variable is
  // absent.
  setenv("QUILLMERE_GPU_VALIDATION", "1", 1);
  // Only lavapipe, so tests behave the same on every machine.
  setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
}

std::unique_ptr<Renderer> offscreen_renderer(std::uint32_t w, std::uint32_t h) {
  prepare_gpu_environment();
  auto r = Renderer::create(RendererTarget::offscreen(w, h), true);
  if (!r) {
    ADD_FAILURE() << r.error().message << " " << r.error().cause;
    return nullptr;
  }
  (*r)->resize(w, h);
  return std::move(*r);
}

Rgba pixel(const RgbaBitmap& bmp, std::uint32_t x, std::uint32_t y) {
  // Rows are contiguous, four bytes a pixel: in a bitmap 64 wide, (2, 8) starts at (8·64 + 2)·4 =
  // 2056. x and y must lie inside the bitmap.
  const std::size_t i = (std::size_t{y} * bmp.width + x) * 4;
  return {bmp.pixels[i], bmp.pixels[i + 1], bmp.pixels[i + 2], bmp.pixels[i + 3]};
}

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float linear_to_srgb(float l) {
  l = std::clamp(l, 0.0f, 1.0f);
  return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
}
// Rounds to nearest: linear 0.5 encodes to about 0.7354, and times 255 that is 187.5, stored as
// 188.
int to_byte_srgb(float linear) { return static_cast<int>(std::lround(linear_to_srgb(linear) * 255)); }

RgbaBitmap draw(Renderer& r, std::span<const PageQuad> quads, std::span<const Btn> btns, const LayerPlacement& icon,
                const LayerPlacement& caption, std::span<const TextPlacement> texts) {
  auto ok = r.draw_frame(quads, btns, icon, caption, texts);
  EXPECT_TRUE(ok.has_value());
  auto px = r.read_pixels();
  EXPECT_TRUE(px.has_value());
  return px ? std::move(*px) : RgbaBitmap{};
}

void GpuTest::SetUp() {
  prepare_gpu_environment();
  // A baseline rather than zero, so messages counted earlier do not fail this test.
  messages_before_ = renderer_test::hooks().validation_messages.load();
}

void GpuTest::TearDown() {
  EXPECT_EQ(renderer_test::hooks().validation_messages.load(), messages_before_) << "validation messages";
}

}  // namespace quillmere::testing
