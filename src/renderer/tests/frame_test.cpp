/*
 * Draws small offscreen frames and reads pixels back to check clearing, page quads, the control
 * layer and resizing, then injects Vulkan failures to see how a frame reports them. Renderers from
 * offscreen_renderer are ready to draw, while one made directly by Renderer::create must be
 * resized first. The hooks are shared by the whole process, so a test sets them for one step and
 * resets them straight after.
 */
#include <vulkan/vulkan_core.h>

#include "base/log.hpp"
#include "gpu_fixture.hpp"

namespace quillmere::testing {
namespace {

class Frame : public GpuTest {};

// A quad of half size centred at (cx, cy) in clip space.
PageQuad quad_at(std::uint64_t key, float cx, float cy) { return {key, {0.5f, 0, 0, -0.5f}, {cx, cy, 0, 0}}; }

TEST_F(Frame, ClearsToTheBackground) {
  auto r = offscreen_renderer(32, 32);
  ASSERT_TRUE(r);
  const auto out = draw(*r, {});
  // A step of 7 samples 0, 7, 14, 21 and 28 on each axis, 25 pixels in all.
  for (std::uint32_t y = 0; y < 32; y += 7) {
    for (std::uint32_t x = 0; x < 32; x += 7) {
      const Rgba p = pixel(out, x, y);
      EXPECT_EQ(p.r, BG);
      EXPECT_EQ(p.g, BG);
      EXPECT_EQ(p.b, BG);
      EXPECT_EQ(p.a, 255);
    }
  }
}

TEST_F(Frame, SlotsCountSkippedQuads) {
  auto r = offscreen_renderer(64, 64);
  ASSERT_TRUE(r);
  r->upload_image(3, solid(2, 2, {255, 0, 0, 255}), 2, 2);
  // Key 9 has no upload but takes slot 0; image 3 is drawn from slot 1.
  const PageQuad quads[] = {quad_at(9, -0.5f, 0.5f), quad_at(3, 0.5f, -0.5f)};
  const auto out = draw(*r, quads);
  // The quad reaches 0.5 either side of (0.5, -0.5), which is pixels 32 to 63 on both axes; (48,
  // 48) is inside it.
  EXPECT_EQ(pixel(out, 48, 48).r, 255);  // bottom right: quad 1
  EXPECT_EQ(pixel(out, 16, 16).r, BG);   // top left: nothing for key 9

  // Only 32 placements: a 33rd is ignored.
  std::vector<PageQuad> many;
  // Keys 100 to 131 have no upload, yet they use up all the slots, so the uploaded image behind
  // them isn't drawn.
  for (int i = 0; i < 32; ++i) many.push_back(quad_at(100 + i, 0, 0));
  many.push_back(quad_at(3, 0.5f, -0.5f));
  const auto out2 = draw(*r, many);
  EXPECT_EQ(pixel(out2, 48, 48).r, BG);
}

Btn chip(float x0, float y0, float x1, float y1, float fade) {
  Btn b;
  b.rect = {x0, y0, x1, y1};
  b.p = {8, 8, fade, 0};
  b.kind = static_cast<std::uint32_t>(UiKind::ChipBackground);
  b.glyph = 0;
  b.param = 1;  // opaque black
  return b;
}

// Cell i of an 8x8 grid on a 64x64 target.
Btn cell(int i, float fade) {
  // A cell is 0.25 of clip space, or 8 pixels. Cell 10 is column 2, row 1: its corner is (-0.5,
  // 0.75) and cell_pixel reads (20, 12), inside the cell.
  const float x0 = -1 + (i % 8) * 0.25f, y0 = 1 - (i / 8) * 0.25f;
  return chip(x0, y0, x0 + 0.25f, y0 - 0.25f, fade);
}
Rgba cell_pixel(const RgbaBitmap& out, int i) { return pixel(out, (i % 8) * 8 + 4, (i / 8) * 8 + 4); }

TEST_F(Frame, ControlLayerGateAndCount) {
  auto r = offscreen_renderer(64, 64);
  ASSERT_TRUE(r);
  std::vector<Btn> btns;
  // The cells don't overlap, so each button's pixel tells whether that very button was drawn.
  for (int i = 0; i < 41; ++i) btns.push_back(cell(i, 1));
  auto out = draw(*r, {}, btns);
  EXPECT_EQ(cell_pixel(out, 0).r, 0);
  EXPECT_EQ(cell_pixel(out, 39).r, 0);
  EXPECT_EQ(cell_pixel(out, 40).r, BG);  // the 41st is not drawn

  // A fade of 0.001 is still too small to open the gate, and NaN must count as closed too.
  for (float gate : {0.001f, 0.0f, std::nanf("")}) {
    btns[0].p[2] = gate;  // the first entry's fade decides for all
    out = draw(*r, {}, btns);
    // Cell 1 keeps its own fade of 1, so only the gate can have hidden it.
    EXPECT_EQ(cell_pixel(out, 1).r, BG) << gate;
  }
}

TEST_F(Frame, Resize) {
  // Read at creation: the limit of 64 still holds below, after the hook is reset.
  renderer_test::hooks().max_tile_override = 64;
  auto r = offscreen_renderer(32, 16);
  renderer_test::hooks().max_tile_override = 0;
  ASSERT_TRUE(r);
  log::CaptureSink capture;
  // A zero side is ignored, and the valid height isn't taken either.
  r->resize(0, 600);
  EXPECT_EQ(r->width(), 32u);
  // One side over the limit drops the whole change, and the old size stays in use.
  r->resize(65, 10);
  EXPECT_EQ(r->width(), 32u);
  EXPECT_TRUE(capture.contains("quillmere_renderer",
                               {"창 크기가 장치 한계를 넘습니다 — 이번 변경을 버립니다", "width=65", "height=10", "limit=64"}));
  EXPECT_TRUE(r->is_configured());
  // Exactly the limit is allowed.
  r->resize(64, 64);
  EXPECT_EQ(r->width(), 64u);
  EXPECT_EQ(r->height(), 64u);
  const auto out = draw(*r, {});
  EXPECT_EQ(out.width, 64u);
  r->reconfigure();
  EXPECT_TRUE(r->is_configured());
}

TEST_F(Frame, NotConfiguredUntilTheFirstResize) {
  prepare_gpu_environment();
  auto r = Renderer::create(RendererTarget::offscreen(16, 16), true);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE((*r)->is_configured());
  // Drawing before the first resize returns an error instead of stopping the program, and there
  // are no pixels to read.
  EXPECT_EQ((*r)->draw_frame({}, {}, {}, {}, {}).error(), FrameError::Other);
  EXPECT_FALSE((*r)->read_pixels().has_value());
}

TEST_F(Frame, DeviceLossThenErrorsAreOnlyWarnings) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  log::CaptureSink capture;
  // Makes the queue submission report a lost device: the frame fails and the shared lost flag is
  // set.
  renderer_test::hooks().inject_at = renderer_test::Hooks::Submit;
  renderer_test::hooks().inject_result = VK_ERROR_DEVICE_LOST;
  auto frame = r->draw_frame({}, {}, {}, {}, {});
  renderer_test::hooks().inject_at = renderer_test::Hooks::Any;
  EXPECT_FALSE(frame.has_value());
  EXPECT_TRUE(r->device_lost()->load());
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"GPU 장치를 잃었습니다", "vkQueueSubmit"}));
  // Once the flag is set a Vulkan error is only logged; on a healthy device the same call ends the
  // process, as the death test below shows.
  renderer_test::raise_gpu_error(*r, "late");
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"장치를 잃은 뒤의 vulkan 오류 — 무시합니다", "error=late"}));
}

TEST_F(Frame, OutOfMemoryIsAFrameError) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  // The failure comes from the wait, after the submission, and must leave the renderer able to
  // draw again.
  renderer_test::hooks().inject_at = renderer_test::Hooks::Wait;
  renderer_test::hooks().inject_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  auto frame = r->draw_frame({}, {}, {}, {}, {});
  renderer_test::hooks().inject_at = renderer_test::Hooks::Any;
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error(), FrameError::OutOfMemory);
  EXPECT_TRUE(r->draw_frame({}, {}, {}, {}, {}).has_value());  // the next frame is drawn
}

using FrameDeathTest = Frame;

TEST_F(FrameDeathTest, ErrorOnAHealthyDeviceStops) {
  // This style runs the test binary anew for the child instead of only forking, which matters when
  // the process may have other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The renderer is made inside the statement, so it is created and dies in the child process
  // alone.
  EXPECT_DEATH(
      {
        auto r = offscreen_renderer(16, 16);
        renderer_test::raise_gpu_error(*r, "boom");
      },
      "vulkan error: boom\n");
}

}  // namespace
}  // namespace quillmere::testing
