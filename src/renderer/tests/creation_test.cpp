/*
 * Creates offscreen renderers and checks the traits they report, the lines logged on the way and
 * the errors returned when no adapter is found. The driver variable and the test hooks belong to
 * the whole process, so each test sets them just before creation and restores them before its
 * first assertion, which may return early. A log capture has to exist before creation, or the
 * lines would be missed.
 */
#include "base/log.hpp"
#include "gpu_fixture.hpp"

namespace quillmere::testing {
namespace {

class Creation : public GpuTest {};

TEST_F(Creation, LavapipeHeadless) {
  log::CaptureSink capture;
  auto r = Renderer::create(RendererTarget::offscreen(0, 0), true);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  Renderer& rr = **r;
  EXPECT_TRUE(rr.software());
  EXPECT_EQ(rr.max_tile(), 16384u);
  EXPECT_EQ(rr.quad_stride(), 32u);  // lavapipe's alignment is below 32
  EXPECT_TRUE(rr.has_caption_lcd());
  EXPECT_FALSE(rr.is_configured());
  EXPECT_FALSE(rr.device_lost()->load());
  EXPECT_TRUE(rr.surface_is_srgb());
  EXPECT_EQ(rr.width(), 1u);  // 0x0 gives 1x1
  EXPECT_EQ(rr.height(), 1u);
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"GPU 어댑터 선택", "device_type=Cpu", "backend=Vulkan"}));
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"서브픽셀 텍스트(dual-source blending) 지원 여부", "lcd_text=true"}));
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"GPU 최대 텍스처 한 변", "max_tile=16384"}));
}

TEST_F(Creation, WithoutDualSourceBlendingNoCaptionLcd) {
  renderer_test::hooks().disable_dual_source = true;
  log::CaptureSink capture;
  auto r = Renderer::create(RendererTarget::offscreen(8, 8), true);
  renderer_test::hooks().disable_dual_source = false;
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE((*r)->has_caption_lcd());
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"lcd_text=false"}));
}

// The false flag asks for hardware but doesn't exclude a CPU device, so the software renderer is
// still accepted.
TEST_F(Creation, HardwareRequestAcceptsTheCpuDevice) {
  auto r = Renderer::create(RendererTarget::offscreen(8, 8), false);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE((*r)->software());
}

TEST_F(Creation, NoDriverGivesTheAdapterError) {
  const std::string saved = getenv("VK_DRIVER_FILES") ? getenv("VK_DRIVER_FILES") : "";
  // With a driver manifest path that doesn't exist the Vulkan loader finds no driver, so both
  // requests fail, each with its own message.
  setenv("VK_DRIVER_FILES", "/nonexistent/none.json", 1);
  auto soft = Renderer::create(RendererTarget::offscreen(8, 8), true);
  auto hard = Renderer::create(RendererTarget::offscreen(8, 8), false);
  setenv("VK_DRIVER_FILES", saved.c_str(), 1);
  ASSERT_FALSE(soft.has_value());
  EXPECT_EQ(soft.error().display(), "호환되는 소프트웨어 어댑터를 찾지 못했습니다");
  ASSERT_FALSE(hard.has_value());
  EXPECT_EQ(hard.error().display(), "호환되는 GPU 어댑터를 찾지 못했습니다");
}

}  // namespace
}  // namespace quillmere::testing
