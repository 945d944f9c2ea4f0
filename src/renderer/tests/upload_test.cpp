#include <sys/mman.h>
#include <unistd.h>
#include <vulkan/vulkan_core.h>

#include "base/log.hpp"
#include "decoder-raster/decoded_image.hpp"
#include "decoder-raster/growing_image.hpp"
#include "gpu_fixture.hpp"
#include "renderer/choices.hpp"

namespace quillmere::testing {
namespace {

class Upload : public GpuTest {};

TEST_F(Upload, RecordsByKey) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  const auto px = solid(4, 4, {255, 0, 0, 255});
  r->upload_image(5, px, 4, 4);
  r->upload_image(1, px, 4, 4);
  r->upload_image(5, px, 4, 4);
  EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{1, 5}));  // one record for 5, now at the end

  const std::uint64_t all[] = {5, 1};
  r->retain_images(all);
  EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{1, 5}));
  const std::uint64_t five[] = {5};
  r->retain_images(five);
  EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{5}));
  r->retain_images({});
  EXPECT_TRUE(r->image_keys().empty());

  r->upload_image(7, px, 4, 4);
  r->upload_image(7, px, 0, 4);  // width 0 removes the old upload
  EXPECT_TRUE(r->image_keys().empty());

  r->upload_image(2, px, 4, 4);
  r->set_single_image(px, 4, 4);  // drops every key, uploads under 0
  EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{0}));
  auto decoded = DecodedImage::from_rgba8(4, 4, pixels_of(solid(4, 4, {0, 255, 0, 255})));
  ASSERT_TRUE(decoded.has_value());
  r->upload_image(3, px, 4, 4);
  r->set_image(*decoded);
  EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{0}));
}

TEST_F(Upload, ShortSliceIsRefused) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  const auto px = solid(4, 4, {255, 0, 0, 255});
  r->upload_image(5, px, 4, 4);
  log::CaptureSink capture;
  r->upload_image(5, std::span(px).first(px.size() - 1), 4, 4);
  EXPECT_TRUE(r->image_keys().empty());  // the old upload went, no new one came
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"픽셀 데이터가 이미지 크기보다 짧습니다", "need=64"}));
  // 4·w·h in 64 bits: 65536 × 65536 × 4 does not wrap to 0.
  r->upload_image(6, px, 65536, 65536);
  EXPECT_TRUE(r->image_keys().empty());
}

TEST_F(Upload, OutOfMemoryDropsTheUploadAndGoesOn) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  const auto px = solid(4, 4, {255, 0, 0, 255});
  log::CaptureSink capture;
  renderer_test::hooks().inject_alloc_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  r->upload_image(5, px, 4, 4);
  EXPECT_TRUE(r->image_keys().empty());
  EXPECT_FALSE(r->device_lost()->load());
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"GPU 메모리가 모자라 이미지를 올리지 못했습니다", "key=5"}));
  r->upload_image(5, px, 4, 4);  // the next one works
  EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{5}));
}

// A failure in a later tile releases the tiles made so far, after the GPU is
// done with their copies (the validation layer would see anything else).
TEST_F(Upload, OutOfMemoryInALaterTile) {
  renderer_test::hooks().max_tile_override = 64;
  auto r = offscreen_renderer(16, 16);
  renderer_test::hooks().max_tile_override = 0;
  ASSERT_TRUE(r);
  std::vector<std::uint8_t> px(100 * 20 * 4, 255);
  for (int skip : {1, 2, 3, 5}) {
    renderer_test::hooks().inject_alloc_skip = skip;
    renderer_test::hooks().inject_alloc_result = VK_ERROR_OUT_OF_HOST_MEMORY;
    r->upload_image(8, px, 100, 20);
    EXPECT_EQ(r->tile_count(8), 0u) << skip;
  }
  renderer_test::hooks().inject_alloc_result = 0;
  r->upload_image(8, px, 100, 20);
  EXPECT_EQ(r->tile_count(8), 4u);
}

TEST_F(Upload, UprightInTheMiddleHalf) {
  // A 4x4 image of four 2x2 quadrants: red, green / blue, white.
  std::vector<std::uint8_t> px(4 * 4 * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::array<std::uint8_t, 4> c = y < 2 ? (x < 2 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                                     : std::array<std::uint8_t, 4>{0, 255, 0, 255})
                                            : (x < 2 ? std::array<std::uint8_t, 4>{0, 0, 255, 255}
                                                     : std::array<std::uint8_t, 4>{255, 255, 255, 255});
      std::copy(c.begin(), c.end(), px.begin() + (y * 4 + x) * 4);
    }
  }
  auto r = offscreen_renderer(64, 64);
  ASSERT_TRUE(r);
  r->upload_image(0, px, 4, 4);
  const PageQuad q{0, {1, 0, 0, -1}, {0, 0, 0, 0}};
  const auto out = draw(*r, std::span(&q, 1));
  struct Probe {
    std::uint32_t x, y;
    Rgba want;
  } probes[] = {
      {20, 20, {255, 0, 0, 255}},   {43, 20, {0, 255, 0, 255}},   {20, 43, {0, 0, 255, 255}},
      {43, 43, {255, 255, 255, 255}}, {8, 32, {BG, BG, BG, 255}}, {32, 56, {BG, BG, BG, 255}},
      {15, 15, {BG, BG, BG, 255}},
  };
  for (const auto& p : probes) {
    const Rgba got = pixel(out, p.x, p.y);
    EXPECT_NEAR(got.r, p.want.r, 1) << p.x << "," << p.y;
    EXPECT_NEAR(got.g, p.want.g, 1) << p.x << "," << p.y;
    EXPECT_NEAR(got.b, p.want.b, 1) << p.x << "," << p.y;
    EXPECT_EQ(got.a, 255);
  }
}

// Bilinear filtering of a horizontal gradient, magnified, in linear light.
TEST_F(Upload, NoSeamBetweenTiles) {
  renderer_test::hooks().max_tile_override = 64;  // step 32: two columns
  auto r = offscreen_renderer(64, 16);  // the window cannot exceed the limit either
  renderer_test::hooks().max_tile_override = 0;
  ASSERT_TRUE(r);
  constexpr std::uint32_t W = 40, H = 8;  // columns 0..32 and 32..40
  std::vector<std::uint8_t> px(W * H * 4);
  // Alternate columns: any seam sampled without its neighbour shows at once.
  auto value = [](std::uint32_t x) { return static_cast<std::uint8_t>(x % 2 ? 255 - x : x); };
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = (y * W + x) * 4;
      px[i] = px[i + 1] = px[i + 2] = value(x);
      px[i + 3] = 255;
    }
  }
  log::CaptureSink capture;
  r->upload_image(0, px, W, H);
  EXPECT_EQ(r->tile_count(0), 2u);
  EXPECT_TRUE(capture.contains("quillmere_renderer", {"장치 한계를 넘는 이미지 — 타일로 나눠 올립니다", "cols=2", "rows=1", "limit=64"}));
  const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0, 0}};  // fills the target
  const auto out = draw(*r, std::span(&q, 1));
  ASSERT_EQ(out.width, 64u);
  for (std::uint32_t x = 0; x < 64; ++x) {
    const float u = (x + 0.5f) * W / 64.0f - 0.5f;  // texel coordinate
    const int i0 = std::clamp(static_cast<int>(std::floor(u)), 0, int(W) - 1);
    const int i1 = std::clamp(i0 + 1, 0, int(W) - 1);
    const float f = std::clamp(u - std::floor(u), 0.0f, 1.0f);
    const float lin = srgb_to_linear(value(i0) / 255.0f) * (u < 0 ? 1 : 1 - f) +
                      srgb_to_linear(value(i1) / 255.0f) * (u < 0 ? 0 : f);
    ASSERT_NEAR(pixel(out, x, 8).r, to_byte_srgb(lin), 2) << "x=" << x;
  }
}

// Tiles in both directions, each copied in bands of a few rows: every texel
// lands where it belongs.
TEST_F(Upload, BandsAndTilesPlaceEveryTexel) {
  renderer_test::hooks().max_tile_override = 64;  // step 32: 2x2 tiles
  renderer_test::hooks().staging_limit = 1000;    // four rows of 256 bytes per band
  auto r = offscreen_renderer(64, 64);
  renderer_test::hooks().max_tile_override = 0;
  ASSERT_TRUE(r);
  constexpr std::uint32_t W = 64, H = 64;
  std::vector<std::uint8_t> px(W * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint8_t* p = &px[(y * W + x) * 4];
      p[0] = std::uint8_t(x * 4);
      p[1] = std::uint8_t(y * 4);
      p[2] = std::uint8_t((x * 7 + y * 13) % 256);
      p[3] = 255;
    }
  }
  r->upload_image(0, px, W, H);
  renderer_test::hooks().staging_limit = 0;
  EXPECT_EQ(r->tile_count(0), 4u);
  const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0, 0}};  // one texel per pixel
  const auto out = draw(*r, std::span(&q, 1));
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const Rgba got = pixel(out, x, y);
      const std::uint8_t* want = &px[(y * W + x) * 4];
      ASSERT_NEAR(got.r, want[0], 1) << x << "," << y;
      ASSERT_NEAR(got.g, want[1], 1) << x << "," << y;
      ASSERT_NEAR(got.b, want[2], 1) << x << "," << y;
    }
  }
}

// A strongly reduced black/white checker averages in linear light.
TEST_F(Upload, MipLevelsAverageInLinearLight) {
  auto r = offscreen_renderer(64, 64);
  ASSERT_TRUE(r);
  std::vector<std::uint8_t> px(64 * 64 * 4);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      const std::size_t i = (y * 64 + x) * 4;
      px[i] = px[i + 1] = px[i + 2] = v;
      px[i + 3] = 255;
    }
  }
  r->upload_image(0, px, 64, 64);
  const PageQuad q{0, {0.5f, 0, 0, -0.5f}, {0, 0, 0, 0}};  // 16x16 pixels: level 2
  const auto out = draw(*r, std::span(&q, 1));
  for (std::uint32_t y = 26; y < 38; y += 3) {
    for (std::uint32_t x = 26; x < 38; x += 3) EXPECT_NEAR(pixel(out, x, y).r, 188, 2) << x << "," << y;
  }
}

TEST_F(Upload, OverviewShowsItsBackdrop) {
  auto r = offscreen_renderer(64, 64);
  ASSERT_TRUE(r);
  // Left half transparent, right half opaque white.
  std::vector<std::uint8_t> px(4 * 4 * 4, 0);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 2; x < 4; ++x) std::fill_n(px.begin() + (y * 4 + x) * 4, 4, 255);
  }
  r->upload_image(0, px, 4, 4);
  const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0.8f, 0.2f}};
  const auto out = draw(*r, std::span(&q, 1));
  const float bg = srgb_to_linear(BG / 255.0f);
  EXPECT_NEAR(pixel(out, 8, 32).r, to_byte_srgb(0.16f + bg * 0.2f), 1);  // (0.16, 0.16, 0.16, 0.8) over the background
  EXPECT_NEAR(pixel(out, 56, 32).r, to_byte_srgb(0.8f + bg * 0.2f), 1);
}

// A page of its own pattern, shared as the viewer shares decoded pages.
std::shared_ptr<const DecodedImage> page(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = std::uint8_t(x * 4 + seed);
      p[1] = std::uint8_t(y * 4);
      p[2] = std::uint8_t((x * 7 + y * 13 + seed * 31) % 256);
      p[3] = 255;
    }
  }
  auto d = DecodedImage::from_rgba8(w, h, pixels_of(px));
  return d ? std::make_shared<const DecodedImage>(std::move(*d)) : nullptr;
}

// A preloaded page shown later draws exactly what an upload on the spot
// draws, the tiled case included, and its tiling is logged when shown.
TEST_F(Upload, PreloadedPageShowsAsAnUploadedOne) {
  struct Case {
    std::uint32_t max_tile;
    std::size_t tiles;
  } cases[] = {{0, 1}, {64, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_tile);
    renderer_test::hooks().max_tile_override = c.max_tile;
    auto r = offscreen_renderer(64, 64);
    renderer_test::hooks().max_tile_override = 0;
    ASSERT_TRUE(r);
    const auto first = page(64, 64, 0), next = page(64, 64, 90);
    ASSERT_TRUE(first && next);
    const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0, 0}};  // one texel per pixel
    r->set_single_image(next->pixels, 64, 64);
    const auto want = draw(*r, std::span(&q, 1));

    r->set_page_image(first);
    log::CaptureSink capture;
    const std::shared_ptr<const DecodedImage> ahead[] = {next};
    r->preload_images(ahead);
    EXPECT_TRUE(r->is_preloaded(*next));
    EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{0}));  // the shown page is still the only one drawn
    EXPECT_FALSE(capture.contains("quillmere_renderer", {"장치 한계를 넘는 이미지"}));

    r->set_image(*next);
    EXPECT_FALSE(r->is_preloaded(*next)) << "taken from the preloads";
    EXPECT_TRUE(r->is_preloaded(*first)) << "the page turned away from waits to come back";
    EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(r->tile_count(0), c.tiles);
    EXPECT_EQ(capture.contains("quillmere_renderer", {"장치 한계를 넘는 이미지 — 타일로 나눠 올립니다"}), c.tiles > 1);
    const auto got = draw(*r, std::span(&q, 1));
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    EXPECT_TRUE(got.pixels == want.pixels);
  }
}

// A turn to a page of the same size takes the last page's textures: every
// level of the new page is its own (drawn at full size and minified, tiled
// too), exactly as a renderer that never showed the old page draws it.
TEST_F(Upload, AReusedTextureShowsOnlyTheNewPage) {
  const PageQuad full{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  const PageQuad small{0, {0.5f, 0, 0, -0.5f}, {0, 0, 0, 0}};  // level 2
  for (std::uint32_t max_tile : {0u, 64u}) {
    SCOPED_TRACE(max_tile);
    renderer_test::hooks().max_tile_override = max_tile;
    auto fresh = offscreen_renderer(64, 64);
    auto turned = offscreen_renderer(64, 64);
    renderer_test::hooks().max_tile_override = 0;
    ASSERT_TRUE(fresh && turned);
    const auto old_page = page(100, 64, 7), new_page = page(100, 64, 150);
    ASSERT_TRUE(old_page && new_page);
    fresh->set_single_image(new_page->pixels, 100, 64);
    const auto want_full = draw(*fresh, std::span(&full, 1));
    const auto want_small = draw(*fresh, std::span(&small, 1));
    for (int turn = 0; turn < 3; ++turn) {
      turned->set_single_image(old_page->pixels, 100, 64);
      draw(*turned, std::span(&small, 1));
      turned->set_single_image(new_page->pixels, 100, 64);
      EXPECT_TRUE(draw(*turned, std::span(&full, 1)).pixels == want_full.pixels) << turn;
      EXPECT_TRUE(draw(*turned, std::span(&small, 1)).pixels == want_small.pixels) << turn;
    }
  }
}

// A page of 64 MiB goes up a slice at a time: the page shown before is drawn
// until the last slice, and then the new page draws exactly as an upload
// done at once; a newer page replaces one still under way.
TEST_F(Upload, ALargePageGoesUpInSlicesBehindTheShownOne) {
  const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  const auto small = page(64, 64, 3), other = page(64, 64, 99), big = page(4096, 4096, 40);
  ASSERT_TRUE(small && other && big);
  for (std::uint32_t max_tile : {0u, 2048u}) {
    SCOPED_TRACE(max_tile);
    renderer_test::hooks().max_tile_override = max_tile;
    auto r = offscreen_renderer(64, 64);
    auto fresh = offscreen_renderer(64, 64);
    renderer_test::hooks().max_tile_override = 0;
    ASSERT_TRUE(r && fresh);
    fresh->set_single_image(big->pixels, 4096, 4096);  // at once
    const auto want_big = draw(*fresh, std::span(&q, 1));
    fresh->set_single_image(other->pixels, 64, 64);
    const auto want_other = draw(*fresh, std::span(&q, 1));

    r->set_page_image(small);
    const auto want_small = draw(*r, std::span(&q, 1));
    r->set_page_image(big);
    ASSERT_TRUE(r->upload_under_way());
    int frames = 0;
    do {
      EXPECT_TRUE(draw(*r, std::span(&q, 1)).pixels == want_small.pixels) << frames;
      ASSERT_LT(++frames, 1000);
    } while (r->continue_upload());
    EXPECT_FALSE(r->upload_under_way());
    EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(r->tile_count(0), plan_tiles(4096, 4096, r->max_tile()).size());
    if (max_tile) { EXPECT_GT(r->tile_count(0), 1u); }
    EXPECT_TRUE(draw(*r, std::span(&q, 1)).pixels == want_big.pixels);

    // Once preloads no longer hold it, it goes up in slices again; calls
    // with no frame between them hold back a mip band yet still finish it.
    r->set_page_image(small);
    r->preload_images({});
    r->set_page_image(big);
    ASSERT_TRUE(r->upload_under_way());
    while (r->continue_upload()) {
    }
    EXPECT_TRUE(draw(*r, std::span(&q, 1)).pixels == want_big.pixels);

    r->set_page_image(small);
    r->preload_images({});
    r->set_page_image(big);
    ASSERT_TRUE(r->upload_under_way());
    r->set_page_image(other);
    EXPECT_FALSE(r->upload_under_way());
    EXPECT_FALSE(r->continue_upload());
    EXPECT_TRUE(draw(*r, std::span(&q, 1)).pixels == want_other.pixels);
  }
}

// Over the same page at another resolution, or over nothing, a large page
// shows each tile as it is done, the tiles in view first: the view is
// complete while most of the image is still to go up.
TEST_F(Upload, ALargePageShowsTheTilesInViewFirst) {
  // Scaled down, centred on the image's bottom-right eighth: 4 of its 9
  // tiles are in view. At full size (each tile shown before its mips are
  // made), the middle of the image.
  const PageQuad zoomed{0, {8, 0, 0, -8}, {-3, 3, 0, 0}}, full_size{0, {128, 0, 0, -128}, {0, 0, 0, 0}};
  const auto big = page(4096, 4096, 40), preview = page(64, 64, 41);
  ASSERT_TRUE(big && preview);
  auto fresh = offscreen_renderer(64, 64);
  ASSERT_TRUE(fresh);
  fresh->set_single_image(big->pixels, 4096, 4096);
  for (const auto& [over_preview, q] : {std::pair{true, zoomed}, {false, zoomed}, {true, full_size}}) {
    SCOPED_TRACE(::testing::Message() << over_preview << " " << q.m[0]);
    const PageQuad& zoomed = q;
    const auto want = draw(*fresh, std::span(&zoomed, 1));
    auto r = offscreen_renderer(64, 64);
    ASSERT_TRUE(r);
    if (over_preview) r->set_page_image(preview);
    const auto before = draw(*r, std::span(&zoomed, 1));
    r->set_page_image(big, PageSwap::SamePage);
    int frames = 0, complete_at = -1;
    do {
      const auto got = draw(*r, std::span(&zoomed, 1));
      if (complete_at < 0 && got.pixels == want.pixels) complete_at = frames;
      if (complete_at < 0) { EXPECT_TRUE(got.pixels != want.pixels); }
      ASSERT_LT(++frames, 1000);
    } while (r->continue_upload());
    EXPECT_TRUE(before.pixels != want.pixels);
    ASSERT_GE(complete_at, 0);
    EXPECT_LT(complete_at * 2, frames) << "the view was complete after " << complete_at << " of " << frames;
    EXPECT_TRUE(draw(*r, std::span(&zoomed, 1)).pixels == want.pixels);
  }
}

// Kept textures of another size give way when the device is full.
TEST_F(Upload, KeptTexturesGiveWayToANewSize) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  const auto a = page(32, 32, 1), b = page(40, 40, 2), c = page(48, 48, 3);
  ASSERT_TRUE(a && b && c);
  r->set_single_image(a->pixels, 32, 32);
  r->set_single_image(b->pixels, 40, 40);  // a's texture is kept
  renderer_test::hooks().inject_alloc_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  r->set_single_image(c->pixels, 48, 48);
  renderer_test::hooks().inject_alloc_result = 0;
  EXPECT_EQ(r->tile_count(0), 1u);
  auto fresh = offscreen_renderer(16, 16);
  ASSERT_TRUE(fresh);
  fresh->set_single_image(c->pixels, 48, 48);
  const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  EXPECT_TRUE(draw(*r, std::span(&q, 1)).pixels == draw(*fresh, std::span(&q, 1)).pixels);
}

TEST_F(Upload, PreloadsStayWithinTheirBudget) {
  auto r = offscreen_renderer(16, 16);
  ASSERT_TRUE(r);
  const auto a = page(32, 32, 1), b = page(32, 32, 2), c = page(32, 32, 3), big = page(64, 64, 4);
  ASSERT_TRUE(a && b && c && big);
  // 32x32 with its four further mip levels: 4·(1024 + 256 + 64 + 16 + 4).
  constexpr std::uint64_t ONE = 4 * (1024 + 256 + 64 + 16 + 4);
  r->set_preload_budget(2 * ONE);
  // One new upload per call, none while one runs: asked again once the GPU is done.
  auto preload = [&](std::span<const std::shared_ptr<const DecodedImage>> list) {
    for (std::size_t i = 0; i <= list.size(); ++i) {
      r->preload_images(list);
      draw(*r, {});
    }
  };

  const std::shared_ptr<const DecodedImage> three[] = {a, b, c};
  r->preload_images(three);
  EXPECT_TRUE(r->is_preloaded(*a));
  EXPECT_EQ(r->preloaded_count(), 1u);
  preload(three);  // in priority order, as far as the budget goes
  EXPECT_TRUE(r->is_preloaded(*a));
  EXPECT_TRUE(r->is_preloaded(*b));
  EXPECT_FALSE(r->is_preloaded(*c));
  EXPECT_EQ(r->preloaded_bytes(), 2 * ONE);

  const std::shared_ptr<const DecodedImage> again[] = {c, big, a};
  preload(again);  // b is no longer asked for; big does not fit
  EXPECT_TRUE(r->is_preloaded(*c));
  EXPECT_FALSE(r->is_preloaded(*b));
  EXPECT_FALSE(r->is_preloaded(*big));
  EXPECT_TRUE(r->is_preloaded(*a));
  EXPECT_EQ(r->preloaded_count(), 2u);

  // A page turned away from waits only when the budget has room.
  r->set_page_image(b);
  r->set_page_image(c);
  EXPECT_FALSE(r->is_preloaded(*b));
  EXPECT_FALSE(r->is_preloaded(*c));
  EXPECT_LE(r->preloaded_bytes(), 2 * ONE);

  r->set_preload_budget(ONE);
  preload(three);
  EXPECT_EQ(r->preloaded_count(), 1u);
  EXPECT_TRUE(r->is_preloaded(*a));
  r->set_preload_budget(0);
  preload(three);
  EXPECT_EQ(r->preloaded_count(), 0u);
  const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  draw(*r, std::span(&q, 1));  // c still on screen
  EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{0}));
}

// A page still decoding: a tile shows once its rows are done, the upload
// asks for no frame while it waits and is woken when the decode has the
// next tile's rows, and the decoded page takes the upload over where it is
// (no second upload) and ends as the whole one; a failed decode leaves
// nothing on screen.
TEST_F(Upload, AGrowingPageShowsEachTileOnceItsRowsAreDone) {
  const PageQuad q{0, {2, 0, 0, -2}, {0, 0, 0, 0}};  // the whole page, 64 image rows a pixel
  const auto big = page(4096, 4096, 40);
  ASSERT_TRUE(big);
  auto fresh = offscreen_renderer(64, 64);
  ASSERT_TRUE(fresh);
  const auto blank = draw(*fresh, std::span(&q, 1));
  fresh->set_single_image(big->pixels, 4096, 4096);
  const auto want = draw(*fresh, std::span(&q, 1));
  // Rows y of the frame that show only image rows below `rows`, or only above.
  auto same_rows = [](const RgbaBitmap& a, const RgbaBitmap& b, std::uint32_t y0, std::uint32_t y1) {
    const std::size_t row = std::size_t(a.width) * 4;
    return std::equal(a.pixels.begin() + std::ptrdiff_t(y0 * row), a.pixels.begin() + std::ptrdiff_t(y1 * row),
                      b.pixels.begin() + std::ptrdiff_t(y0 * row));
  };
  enum class End { Fails, AdoptedMidway, AdoptedWhenUp, OverAPageShown };
  const auto before_page = page(512, 512, 220);
  ASSERT_TRUE(before_page);
  for (End end : {End::Fails, End::AdoptedMidway, End::AdoptedWhenUp, End::OverAPageShown}) {
    SCOPED_TRACE(int(end));
    auto r = offscreen_renderer(64, 64);
    ASSERT_TRUE(r);
    // A page turned onto grows over the page before: none of that shows
    // where the rows are not up yet.
    if (end == End::OverAPageShown) {
      r->set_page_image(before_page);
      ASSERT_FALSE(draw(*r, std::span(&q, 1)).pixels == blank.pixels);
      end = End::AdoptedWhenUp;
    }
    int wakes = 0;
    auto g = std::make_shared<GrowingImage>([&wakes] { ++wakes; });
    g->start(big->pixels.data(), 4096, 4096);
    r->set_growing_image(g);
    EXPECT_TRUE(r->upload_under_way());
    EXPECT_FALSE(r->continue_upload());
    EXPECT_TRUE(draw(*r, std::span(&q, 1)).pixels == blank.pixels);
    // Tiles of 2048 with gutters: a row of them needs 16 rows past its own.
    struct Step {
      std::uint32_t rows;
      bool wakes;
      std::uint32_t shown;  // frame rows showing the page
    };
    const Step steps[] = {{2031, false, 0}, {2032, true, 31}, {4047, false, 31}, {4048, true, 63}};
    for (const Step& step : steps) {
      SCOPED_TRACE(step.rows);
      const int before = wakes;
      g->rows_done(step.rows);
      EXPECT_EQ(wakes > before, step.wakes);
      for (int frames = 0; r->continue_upload(); ++frames) {
        ASSERT_LT(frames, 1000);
        (void)draw(*r, std::span(&q, 1));
      }
      const auto got = draw(*r, std::span(&q, 1));
      EXPECT_TRUE(same_rows(got, want, 0, step.shown));
      EXPECT_TRUE(same_rows(got, blank, step.shown + 1, 64));
    }
    if (end == End::Fails) {
      g->end(false);
      EXPECT_FALSE(r->continue_upload());
      r->set_growing_image(nullptr);
      EXPECT_FALSE(r->upload_under_way());
      EXPECT_TRUE(r->image_keys().empty());
      EXPECT_TRUE(draw(*r, std::span(&q, 1)).pixels == blank.pixels);
      continue;
    }
    g->rows_done(4096);
    if (end == End::AdoptedWhenUp) {
      while (r->continue_upload()) (void)draw(*r, std::span(&q, 1));
      EXPECT_FALSE(r->upload_under_way());
    }
    g->end(true);
    r->set_page_image(big);
    if (end == End::AdoptedWhenUp) {  // nothing went up again
      EXPECT_FALSE(r->upload_under_way());
    }
    for (int frames = 0; r->continue_upload(); ++frames) {
      ASSERT_LT(frames, 1000);
      (void)draw(*r, std::span(&q, 1));
    }
    EXPECT_EQ(r->image_keys(), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(r->tile_count(0), plan_tiles(4096, 4096, std::min(r->max_tile(), 2048u)).size());
    EXPECT_TRUE(draw(*r, std::span(&q, 1)).pixels == want.pixels);
  }
}

// Held frames wait for the tiles in view: at full size on the page's top
// left corner, only the first tile is in view.
TEST_F(Upload, APageIsUpInViewOnceItsTilesThereAre) {
  const PageQuad corner{0, {128, 0, 0, -128}, {63, -63, 0, 0}}, whole{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  const auto big = page(4096, 4096, 40);
  ASSERT_TRUE(big);
  auto r = offscreen_renderer(64, 64);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->page_in_view_up(std::span(&corner, 1)));  // nothing goes up
  auto g = std::make_shared<GrowingImage>();
  g->start(big->pixels.data(), 4096, 4096);
  r->set_growing_image(g);
  EXPECT_FALSE(r->page_in_view_up(std::span(&corner, 1)));
  g->rows_done(2032);
  while (r->continue_upload()) {
  }
  EXPECT_TRUE(r->page_in_view_up(std::span(&corner, 1)));
  EXPECT_FALSE(r->page_in_view_up(std::span(&whole, 1)));
  g->end(false);
  r->set_growing_image(nullptr);
  EXPECT_FALSE(r->upload_under_way());
  // Dropping a growing page that is gone leaves another page's upload alone.
  r->set_page_image(big);
  ASSERT_TRUE(r->upload_under_way());
  r->set_growing_image(nullptr);
  EXPECT_TRUE(r->upload_under_way());
}

// Share of a buffer's pages the process holds (1: none was given back).
double upload_resident_share(const std::uint8_t* data, std::size_t bytes) {
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(data) / page * page;
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) / page * page;
  std::vector<unsigned char> in((to - from) / page);
  if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return -1;
  return double(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) / double(in.size());
}

// A page the upload alone holds gives its rows back as the tiles reading
// them go up, and is gone once all are; one its caller still holds is left
// whole. Whichever road it came by, every pixel drawn is the page's.
TEST_F(Upload, APageOnlyTheUploadHoldsGoesAsItsTilesGoUp) {
  const PageQuad whole{0, {2, 0, 0, -2}, {0, 0, 0, 0}}, full_size{0, {128, 0, 0, -128}, {0, 0, 0, 0}};
  auto fresh = offscreen_renderer(64, 64);
  ASSERT_TRUE(fresh);
  const auto reference = page(4096, 4096, 40);
  ASSERT_TRUE(reference);
  fresh->set_single_image(reference->pixels, 4096, 4096);
  const auto want_whole = draw(*fresh, std::span(&whole, 1)), want_full = draw(*fresh, std::span(&full_size, 1));
  // Over another page the upload goes in the device's largest tiles: here
  // one, given back as its rows are copied.
  enum class Road { Held, Alone, OverAnotherPage, GrownThenAlone };
  for (Road road : {Road::Held, Road::Alone, Road::OverAnotherPage, Road::GrownThenAlone}) {
    SCOPED_TRACE(int(road));
    auto r = offscreen_renderer(64, 64);
    ASSERT_TRUE(r);
    if (road == Road::OverAnotherPage) {
      const auto other = page(64, 64, 3);
      ASSERT_TRUE(other);
      r->set_page_image(other);
    }
    auto big = page(4096, 4096, 40);
    ASSERT_TRUE(big);
    const std::uint8_t* data = big->pixels.data();
    const std::size_t bytes = big->pixels.size();
    const std::weak_ptr<const DecodedImage> alive = big;
    ASSERT_EQ(upload_resident_share(data, bytes), 1.0);
    std::shared_ptr<GrowingImage> growing;
    if (road == Road::GrownThenAlone) {
      growing = std::make_shared<GrowingImage>();
      growing->start(data, 4096, 4096);
      growing->rows_done(4096);
      r->set_growing_image(growing);
      for (int i = 0; i < 3 && r->continue_upload(); ++i) (void)draw(*r, std::span(&whole, 1));
      ASSERT_TRUE(r->upload_under_way());
      growing->end(true);
    }
    r->set_page_image(big);
    if (road != Road::Held) big.reset();
    double least = 1;
    for (int frames = 0;; ++frames) {
      ASSERT_LT(frames, 1000);
      r->wait_rows_released();
      if (!alive.expired()) least = std::min(least, upload_resident_share(data, bytes));
      (void)draw(*r, std::span(&whole, 1));
      if (!r->continue_upload()) break;
    }
    r->wait_rows_released();
    EXPECT_TRUE(draw(*r, std::span(&whole, 1)).pixels == want_whole.pixels);
    EXPECT_TRUE(draw(*r, std::span(&full_size, 1)).pixels == want_full.pixels);
    if (road == Road::Held) {
      EXPECT_FALSE(alive.expired());
      EXPECT_EQ(least, 1.0);
      EXPECT_TRUE(big->pixels == std::vector<std::uint8_t>(reference->pixels.begin(), reference->pixels.end()));
    } else {
      EXPECT_TRUE(alive.expired()) << "the decoded copy outlived its upload";
      EXPECT_LT(least, 0.75) << "its rows stayed while the tiles went up";
    }
  }
}

// On a CPU device a page still decoding puts up only the tiles in view,
// without waking anyone while the rest wait: those go once the decoded page
// takes over, when their rows can go as they do.
TEST_F(Upload, AGrowingPageOnACpuDevicePutsUpOnlyTheView) {
  const PageQuad corner{0, {128, 0, 0, -128}, {63, -63, 0, 0}}, whole{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  auto fresh = offscreen_renderer(64, 64);
  auto r = offscreen_renderer(64, 64);
  auto big = page(4096, 4096, 40);
  ASSERT_TRUE(fresh && r && big);
  ASSERT_TRUE(r->software());
  fresh->set_single_image(big->pixels, 4096, 4096);
  const auto want = draw(*fresh, std::span(&whole, 1));
  int wakes = 0;
  auto g = std::make_shared<GrowingImage>([&wakes] { ++wakes; });
  g->start(big->pixels.data(), 4096, 4096);
  g->rows_done(4096);
  r->set_growing_image(g);
  const int woken = wakes;
  for (int frames = 0; frames == 0 || r->continue_upload(); ++frames) {
    ASSERT_LT(frames, 1000);
    (void)draw(*r, std::span(&corner, 1));
  }
  EXPECT_EQ(wakes, woken);
  EXPECT_TRUE(r->page_in_view_up(std::span(&corner, 1)));
  EXPECT_FALSE(r->page_in_view_up(std::span(&whole, 1))) << "tiles out of view went up while it decoded";
  g->end(true);
  r->set_page_image(big);
  big.reset();
  for (int frames = 0; r->continue_upload(); ++frames) {
    ASSERT_LT(frames, 1000);
    (void)draw(*r, std::span(&whole, 1));
  }
  EXPECT_EQ(r->tile_count(0), plan_tiles(4096, 4096, std::min(r->max_tile(), 2048u)).size());
  EXPECT_TRUE(draw(*r, std::span(&whole, 1)).pixels == want.pixels);
}

// A page shown at full size goes up with level 0 alone and lets its decoded
// copy go; the first frame that shows it reduced asks for the levels below,
// which the next calls make on the GPU from level 0, as a whole upload would.
TEST_F(Upload, ReducedLevelsWaitForAReducedView) {
  const PageQuad full_size{0, {128, 0, 0, -128}, {0, 0, 0, 0}}, whole{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  auto fresh = offscreen_renderer(64, 64);
  ASSERT_TRUE(fresh);
  const auto reference = page(4096, 4096, 40);
  ASSERT_TRUE(reference);
  fresh->set_single_image(reference->pixels, 4096, 4096);
  const auto want_full = draw(*fresh, std::span(&full_size, 1)), want_whole = draw(*fresh, std::span(&whole, 1));
  // Over nothing (each tile shown as it comes) and over another page.
  for (const bool over_another : {false, true}) {
    SCOPED_TRACE(over_another);
    auto r = offscreen_renderer(64, 64);
    auto big = page(4096, 4096, 40);
    ASSERT_TRUE(r && big);
    if (over_another) r->set_page_image(page(64, 64, 3));
    (void)draw(*r, std::span(&full_size, 1));
    const std::weak_ptr<const DecodedImage> alive = big;
    r->set_page_image(big);
    big.reset();
    for (int frames = 0; r->continue_upload(); ++frames) {
      ASSERT_LT(frames, 1000);
      (void)draw(*r, std::span(&full_size, 1));
    }
    EXPECT_FALSE(r->upload_under_way());
    r->wait_rows_released();
    EXPECT_TRUE(alive.expired());
    EXPECT_FALSE(r->mips_wanted());
    EXPECT_TRUE(draw(*r, std::span(&full_size, 1)).pixels == want_full.pixels);
    EXPECT_FALSE(r->mips_wanted());
    (void)draw(*r, std::span(&whole, 1));
    EXPECT_TRUE(r->mips_wanted());
    for (int frames = 0; r->continue_upload(); ++frames) {
      ASSERT_LT(frames, 1000);
      (void)draw(*r, std::span(&whole, 1));
    }
    EXPECT_FALSE(r->mips_wanted());
    EXPECT_TRUE(draw(*r, std::span(&whole, 1)).pixels == want_whole.pixels);
    EXPECT_TRUE(draw(*r, std::span(&full_size, 1)).pixels == want_full.pixels);
  }
}

// What a page's upload builds is judged from that page's own view, never
// from the view of the page shown before it: at full size level 0 alone
// (the decoded copy let go, the levels below made once a reduced view asks),
// reduced the levels with it. The caller aims each step as a frame would.
TEST_F(Upload, APageIsJudgedFromItsOwnView) {
  const PageQuad full_size{0, {128, 0, 0, -128}, {0, 0, 0, 0}}, whole{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  auto fresh = offscreen_renderer(64, 64);
  const auto reference = page(4096, 4096, 40);
  ASSERT_TRUE(fresh && reference);
  fresh->set_single_image(reference->pixels, 4096, 4096);
  const auto want_full = draw(*fresh, std::span(&full_size, 1)), want_whole = draw(*fresh, std::span(&whole, 1));
  enum class Before { nothing, small_at_full_size, small_fitted };
  for (const Before before : {Before::nothing, Before::small_at_full_size, Before::small_fitted}) {
    for (const bool at_full_size : {true, false}) {
      SCOPED_TRACE(::testing::Message() << int(before) << " " << at_full_size);
      const PageQuad& view = at_full_size ? full_size : whole;
      auto r = offscreen_renderer(64, 64);
      auto big = page(4096, 4096, 40);
      ASSERT_TRUE(r && big);
      if (before != Before::nothing) {
        // 64 px in 64: the small page at its own full size is the whole view.
        r->set_page_image(page(64, 64, 3));
        (void)draw(*r, std::span(before == Before::small_fitted ? &whole : &full_size, 1));
      }
      const std::weak_ptr<const DecodedImage> alive = big;
      r->set_page_image(big);
      big.reset();
      for (int frames = 0;; ++frames) {
        ASSERT_LT(frames, 1000);
        (void)r->page_in_view_up(std::span(&view, 1));
        if (!r->continue_upload()) break;
        (void)draw(*r, std::span(&view, 1));
      }
      EXPECT_FALSE(r->upload_under_way());
      EXPECT_TRUE(draw(*r, std::span(&view, 1)).pixels == (at_full_size ? want_full : want_whole).pixels);
      r->wait_rows_released();
      if (at_full_size) {
        // One copy: the tiles' level 0, the decoded rows given back.
        EXPECT_TRUE(alive.expired());
        EXPECT_FALSE(r->mips_wanted());
        (void)draw(*r, std::span(&whole, 1));
        EXPECT_TRUE(r->mips_wanted()) << "the reduced levels were built for a view at full size";
        for (int frames = 0; r->continue_upload(); ++frames) {
          ASSERT_LT(frames, 1000);
          (void)draw(*r, std::span(&whole, 1));
        }
      } else {
        EXPECT_FALSE(r->mips_wanted()) << "a reduced view was left without its reduced levels";
      }
      EXPECT_FALSE(r->mips_wanted());
      EXPECT_TRUE(draw(*r, std::span(&whole, 1)).pixels == want_whole.pixels);
    }
  }
}

// A shared page goes up from its own rows where the device reads host
// memory (no staging copy on the window's thread): every level draws as the
// staging road draws it, shown at once or from the preloads, in one tile or
// several (each tile's rows start inside the page's, gutters and all), at
// full size and reduced.
TEST_F(Upload, RowsReadInPlaceDrawAsStagedOnes) {
  const PageQuad full{0, {2, 0, 0, -2}, {0, 0, 0, 0}};
  const PageQuad reduced{0, {0.45f, 0, 0, -0.6f}, {0.1f, -0.05f, 0, 0}};  // levels 1 to 3
  struct Case {
    std::uint32_t max_tile, w, h;
    bool preloaded;
  } cases[] = {{0, 64, 64, false}, {0, 61, 47, true}, {64, 100, 90, false}, {64, 100, 90, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.max_tile << " " << c.w << "x" << c.h << (c.preloaded ? " preloaded" : ""));
    const auto other = page(32, 32, 7), shown = page(c.w, c.h, 40);
    ASSERT_TRUE(other && shown);
    std::vector<RgbaBitmap> staged, in_place;
    for (const bool staging : {true, false}) {
      renderer_test::hooks().max_tile_override = c.max_tile;
      auto r = offscreen_renderer(64, 64);
      renderer_test::hooks().max_tile_override = 0;
      ASSERT_TRUE(r);
      renderer_test::hooks().no_in_place_rows = staging;
      const std::uint32_t before = renderer_test::hooks().in_place_uploads.load();
      r->set_page_image(other);
      (void)draw(*r, std::span(&full, 1));
      if (c.preloaded) {
        const std::shared_ptr<const DecodedImage> ahead[] = {shown};
        r->preload_images(ahead);
        ASSERT_TRUE(r->is_preloaded(*shown));
      }
      r->set_page_image(shown);
      EXPECT_EQ(renderer_test::hooks().in_place_uploads.load() - before, staging ? 0u : 2u)
          << "the other page and this one read in place, unless staged";
      auto& out = staging ? staged : in_place;
      for (const PageQuad& q : {full, reduced}) out.push_back(draw(*r, std::span(&q, 1)));
    }
    renderer_test::hooks().no_in_place_rows = false;
    ASSERT_EQ(staged.size(), in_place.size());
    for (std::size_t i = 0; i < staged.size(); ++i) EXPECT_TRUE(staged[i].pixels == in_place[i].pixels) << i;
  }
}

// The rows read in place stay alive until the device has copied them, the
// caller's own hold dropped at once included, and go once it has: the
// decoded page is not kept beside its texture.
TEST_F(Upload, RowsReadInPlaceAreHeldUntilTheirCopyIsDone) {
  auto r = offscreen_renderer(64, 64);
  ASSERT_TRUE(r);
  const PageQuad reduced{0, {1, 0, 0, -1}, {0, 0, 0, 0}};
  auto shown = page(64, 64, 3), ahead = page(64, 64, 90);
  ASSERT_TRUE(shown && ahead);
  const auto want = [&] {
    renderer_test::hooks().no_in_place_rows = true;
    auto fresh = offscreen_renderer(64, 64);
    renderer_test::hooks().no_in_place_rows = false;
    fresh->set_page_image(ahead);
    return draw(*fresh, std::span(&reduced, 1));
  }();
  r->set_page_image(shown);
  const std::weak_ptr<const DecodedImage> watched = ahead;
  {
    const std::shared_ptr<const DecodedImage> list[] = {ahead};
    r->preload_images(list);
  }
  ahead.reset();
  EXPECT_FALSE(watched.expired()) << "the copy may still read the rows";
  (void)draw(*r, std::span(&reduced, 1));  // waits for the GPU
  (void)draw(*r, std::span(&reduced, 1));  // ... and then lets go
  EXPECT_TRUE(watched.expired()) << "held past its copy";
  EXPECT_EQ(r->preloaded_count(), 1u);
  // A page whose caller still holds it is shown from its texture; its rows
  // are the caller's again.
  auto again = page(64, 64, 90);
  {
    const std::shared_ptr<const DecodedImage> list[] = {again};
    r->preload_images(list);
  }
  (void)draw(*r, std::span(&reduced, 1));
  (void)draw(*r, std::span(&reduced, 1));
  EXPECT_EQ(again.use_count(), 1);
  r->set_page_image(again);
  EXPECT_TRUE(draw(*r, std::span(&reduced, 1)).pixels == want.pixels);
}

}  // namespace
}  // namespace quillmere::testing
