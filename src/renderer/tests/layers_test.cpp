#include <vulkan/vulkan_core.h>

#include "base/log.hpp"
#include "gpu_fixture.hpp"

namespace quillmere::testing {
namespace {

class Layers : public GpuTest {};

// A w×h bitmap whose first `red` columns are red, the rest blue.
std::vector<std::uint8_t> red_then_blue(std::uint32_t w, std::uint32_t h, std::uint32_t red) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = x < red ? 255 : 0;
      p[2] = x < red ? 0 : 255;
      p[3] = 255;
    }
  }
  return px;
}

constexpr std::array<float, 4> FULL{-1, 1, 1, -1};

TEST_F(Layers, PlacementRules) {
  auto r = offscreen_renderer(64, 16);
  ASSERT_TRUE(r);
  r->set_icon_layer(r->create_textured_layer("icon", red_then_blue(16, 1, 4), 16, 1, LayerFormat::Srgb));
  struct Case {
    const char* name;
    LayerPlacement placement;
    std::uint32_t x;
    Rgba want;
  };
  const int half_red = to_byte_srgb(0.5f + BG_LIN * 0.5f), half_bg = to_byte_srgb(BG_LIN * 0.5f);
  const Case cases[] = {
      // u_max 0.25 at half opacity: the red quarter stretched over the whole width.
      {"quarter at half fade, left", {true, FULL, 0.5f, 0.25f}, 2, {half_red, half_bg, half_bg, 255}},
      {"quarter at half fade, 3/4", {true, FULL, 0.5f, 0.25f}, 48, {half_red, half_bg, half_bg, 255}},
      {"whole texture: blue on the right", {true, FULL, 1, 1}, 60, {0, 0, 255, 255}},
      {"fade 0 leaves the background", {true, FULL, 0, 1}, 10, {BG, BG, BG, 255}},
      {"fade 0.001 is not drawn", {true, FULL, 0.001f, 1}, 10, {BG, BG, BG, 255}},
      {"fade NaN is not drawn", {true, FULL, std::nanf(""), 1}, 10, {BG, BG, BG, 255}},
      {"invisible", {false, FULL, 1, 1}, 10, {BG, BG, BG, 255}},
  };
  for (const auto& c : cases) {
    const auto out = draw(*r, {}, {}, c.placement);
    const Rgba p = pixel(out, c.x, 8);
    EXPECT_NEAR(p.r, c.want.r, 1) << c.name;
    EXPECT_NEAR(p.g, c.want.g, 1) << c.name;
    EXPECT_NEAR(p.b, c.want.b, 1) << c.name;
  }
  EXPECT_FALSE(TexturedLayer::write_placement(nullptr, {true, FULL, 1, 1}));
}

TEST_F(Layers, LcdCaptionKeepsTheOtherChannels) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_caption_lcd());
  // Background (0, ~0.5, 1) from a page; a caption texel covering only red.
  std::vector<std::uint8_t> page(4 * 4 * 4);
  for (std::size_t i = 0; i < page.size(); i += 4) page[i + 1] = 188, page[i + 2] = 255, page[i + 3] = 255;
  r->upload_image(0, page, 4, 4);
  std::vector<std::uint8_t> cov(4 * 4 * 4);
  for (std::size_t i = 0; i < cov.size(); i += 4) cov[i] = 255, cov[i + 3] = 255;
  r->set_caption_layer(r->create_textured_layer("caption-lcd", cov, 4, 4, LayerFormat::Linear), true);
  EXPECT_TRUE(r->caption_is_lcd());
  const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  const auto out = draw(*r, std::span(&q, 1), {}, {}, {true, FULL, 1, 1});
  const Rgba p = pixel(out, 8, 8);
  EXPECT_NEAR(p.r, 255, 1);
  EXPECT_NEAR(p.g, 188, 1);
  EXPECT_NEAR(p.b, 255, 1);
}

TEST_F(Layers, CutAtTheDeviceLimit) {
  renderer_test::hooks().max_tile_override = 64;
  auto r = offscreen_renderer(64, 8);
  renderer_test::hooks().max_tile_override = 0;
  ASSERT_TRUE(r);
  log::CaptureSink capture;
  // 128 wide, red up to column 96: the kept 64 columns are all red.
  auto layer = r->create_textured_layer("caption", red_then_blue(128, 8, 96), 128, 8, LayerFormat::Srgb);
  ASSERT_TRUE(layer.has_value());
  EXPECT_EQ(layer->width(), 64u);
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"레이어가 장치 한계보다 큽니다", "w=128", "limit=64"}));
  r->set_caption_layer(std::move(layer), false);
  // Placed over 128 pixels' worth (twice the window): the kept half covers the window at its true size.
  const auto out = draw(*r, {}, {}, {}, {true, {-1, 1, 3, -1}, 1, 1});
  for (std::uint32_t x : {2u, 30u, 61u}) {
    const Rgba p = pixel(out, x, 4);
    EXPECT_EQ(p.r, 255) << x;
    EXPECT_EQ(p.b, 0) << x;
  }
  // Over the window only: the kept part takes the left half, the right half stays background.
  const auto out2 = draw(*r, {}, {}, {}, {true, FULL, 1, 1});
  EXPECT_EQ(pixel(out2, 10, 4).r, 255);
  EXPECT_EQ(pixel(out2, 50, 4).r, BG);
}

TEST_F(Layers, RefusedBitmaps) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  log::CaptureSink capture;
  const auto px = red_then_blue(4, 4, 2);
  EXPECT_FALSE(r->create_textured_layer("icon", std::span(px).first(63), 4, 4, LayerFormat::Srgb).has_value());
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"픽셀 데이터가 레이어 크기보다 짧습니다", "label=icon"}));
  EXPECT_FALSE(r->create_textured_layer("icon", px, 0, 4, LayerFormat::Srgb).has_value());
  renderer_test::hooks().inject_alloc_result = VK_ERROR_OUT_OF_HOST_MEMORY;
  EXPECT_FALSE(r->create_textured_layer("icon", px, 4, 4, LayerFormat::Srgb).has_value());
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"GPU 메모리가 모자라 레이어를 만들지 못했습니다"}));
}

TEST_F(Layers, TextLayersByPosition) {
  auto r = offscreen_renderer(48, 16);
  ASSERT_TRUE(r);
  const auto red = red_then_blue(2, 2, 2);
  const RgbaView views[] = {{red, 2, 2}, {red, 2, 2}, {red, 2, 2}};
  r->set_text_layers(views);
  EXPECT_EQ(r->text_layer_count(), 3u);
  // Three layers, two placements: the third is not drawn.
  const TextPlacement texts[] = {{{-1, 1, -1.0f / 3, -1}, 1, 1}, {{-1.0f / 3, 1, 1.0f / 3, -1}, 1, 1}};
  auto out = draw(*r, {}, {}, {}, {}, texts);
  EXPECT_EQ(pixel(out, 8, 8).r, 255);
  EXPECT_EQ(pixel(out, 24, 8).r, 255);
  EXPECT_EQ(pixel(out, 40, 8).r, BG);
  r->set_text_layers({});
  EXPECT_EQ(r->text_layer_count(), 0u);
  out = draw(*r, {}, {}, {}, {}, texts);
  EXPECT_EQ(pixel(out, 8, 8).r, BG);
}

// A caption is made on every page turn, while the page ahead may still be
// going up: the layers made and replaced in a row without a frame between
// them, one dropped unused, leave the last one drawn and the page intact.
TEST_F(Layers, LayersReplacedBehindAPageUpload) {
  auto r = offscreen_renderer(64, 16);
  ASSERT_TRUE(r);
  const std::uint32_t side = 1024;
  std::vector<std::uint8_t> page(std::size_t{side} * side * 4);
  for (std::size_t i = 0; i < page.size(); i += 4) page[i + 1] = 255, page[i + 3] = 255;
  r->upload_image(7, page, side, side);
  for (std::uint32_t red : {0u, 16u, 0u, 16u}) {
    r->set_caption_layer(r->create_textured_layer("caption", red_then_blue(16, 4, red), 16, 4, LayerFormat::Srgb),
                         false);
    const auto views = red_then_blue(2, 2, red == 0 ? 2 : 0);
    const RgbaView texts[] = {{views, 2, 2}};
    r->set_text_layers(texts);
  }
  (void)r->create_textured_layer("caption", red_then_blue(16, 4, 0), 16, 4, LayerFormat::Srgb);
  const PageQuad q{7, {2, 0, 0, -2}, {0, 0, 0, 0}};
  const TextPlacement text[] = {{{0, 1, 1, -1}, 1, 1}};
  const auto out = draw(*r, std::span(&q, 1), {}, {}, {true, {-1, 1, 0, -1}, 1, 1}, text);
  const Rgba caption = pixel(out, 10, 8), info = pixel(out, 50, 8);
  EXPECT_EQ(caption.r, 255);
  EXPECT_EQ(caption.b, 0);
  EXPECT_EQ(info.b, 255);
  EXPECT_EQ(info.r, 0);
  // Without layers over it the page shows whole.
  r->set_caption_layer(std::nullopt, false);
  r->set_text_layers({});
  const auto bare = draw(*r, std::span(&q, 1));
  for (std::uint32_t x : {1u, 32u, 62u}) EXPECT_EQ(pixel(bare, x, 8).g, 255) << x;
}

TEST(WriteF32s, LittleEndianAtFourBytesEach) {
  std::uint8_t buf[8] = {};
  const float v[] = {1.0f, -2.0f};
  write_f32s(buf, v);
  EXPECT_EQ(buf[3], 0x3F);  // 1.0 = 0x3F800000
  EXPECT_EQ(buf[2], 0x80);
  EXPECT_EQ(buf[7], 0xC0);  // -2.0 = 0xC0000000
}

}  // namespace
}  // namespace quillmere::testing
