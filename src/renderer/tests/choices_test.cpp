#include "renderer/choices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/processors.hpp"

namespace quillmere {
namespace {

TEST(SurfaceFormat, FirstSrgbElseFirst) {
  const VkSurfaceFormatKHR bgra{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR bgra_srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR rgb10{VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR astc{VK_FORMAT_ASTC_8x8_SRGB_BLOCK, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  struct Case {
    std::vector<VkSurfaceFormatKHR> list;
    std::optional<VkFormat> want;
  } cases[] = {
      {{bgra, bgra_srgb}, VK_FORMAT_B8G8R8A8_SRGB},
      {{rgb10, bgra}, VK_FORMAT_A2R10G10B10_UNORM_PACK32},
      {{rgb10, astc, bgra_srgb}, VK_FORMAT_ASTC_8x8_SRGB_BLOCK},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = choose_surface_format(c.list);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->format, *c.want);
    }
  }
  EXPECT_FALSE(is_srgb_format(VK_FORMAT_ASTC_8x8_UNORM_BLOCK));
  EXPECT_EQ(choose_present_mode(std::vector{VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}),
            VK_PRESENT_MODE_FIFO_KHR);
}

TEST(QuadStride, AtLeast32) {
  EXPECT_EQ(quad_stride_for(256), 256u);
  EXPECT_EQ(quad_buffer_bytes(quad_stride_for(256)), 8192u);
  EXPECT_EQ(quad_stride_for(16), 32u);
  EXPECT_EQ(quad_buffer_bytes(quad_stride_for(16)), 1024u);
}

TEST(AdapterChoice, SoftwareAndHardware) {
  const AdapterCandidate discrete{"discrete", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true};
  const AdapterCandidate cpu{"llvmpipe", VK_PHYSICAL_DEVICE_TYPE_CPU, true};
  const AdapterCandidate headless{"no present", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, false};
  struct Case {
    std::vector<AdapterCandidate> list;
    bool software;
    std::optional<std::size_t> want;
  } cases[] = {
      {{discrete}, true, std::nullopt},       // software rejects a GPU
      {{discrete, cpu}, true, 1},
      {{cpu, discrete}, false, 0},            // first in order, a CPU device counts as hardware too
      {{headless, discrete}, false, 1},       // cannot present to the window
      {{}, false, std::nullopt},
      {{}, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_adapter(c.list, c.software), c.want);
  EXPECT_EQ(no_adapter_error(true).message, "호환되는 소프트웨어 어댑터를 찾지 못했습니다");
  EXPECT_EQ(no_adapter_error(false).message, "호환되는 GPU 어댑터를 찾지 못했습니다");
  EXPECT_EQ(no_adapter_error(false).display(), no_adapter_error(false).message);
}

TEST(Tiling, Arithmetic) {
  struct Case {
    std::uint32_t w, h;
    std::size_t tiles;
    std::uint32_t first_tex_w, last_tex_w;
  } cases[] = {
      {16352, 100, 1, 16352, 16352},
      {20000, 100, 2, 16368, 3664},
      {16353, 100, 2, 16353, 17},
      {1, 1, 1, 1, 1},
      {0, 100, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto plan = plan_tiles(c.w, c.h, 16384);
    ASSERT_EQ(plan.size(), c.tiles) << c.w;
    if (plan.empty()) continue;
    EXPECT_EQ(plan.front().tex_width(), c.first_tex_w) << c.w;
    EXPECT_EQ(plan.back().tex_width(), c.last_tex_w) << c.w;
    EXPECT_EQ(plan.front().tex_height(), c.h);
  }
  // The single tile has no gutter: rect and uv are the unit square.
  const auto one = plan_tiles(16352, 100, 16384)[0].uniform(16352, 100);
  EXPECT_EQ(one, (std::array<float, 8>{0, 0, 1, 1, 0, 0, 1, 1}));
  // 20000 wide: the left tile's core ends at 16352 inside a 16368-wide texture.
  const auto two = plan_tiles(20000, 100, 16384);
  EXPECT_EQ(two[1].gx0, 16336u);
  EXPECT_EQ(two[1].gx1, 20000u);
  const auto left = two[0].uniform(20000, 100);
  EXPECT_FLOAT_EQ(left[2], 0.8176f);
  EXPECT_FLOAT_EQ(left[6], 16352.0f / 16368.0f);
  const auto right = two[1].uniform(20000, 100);
  EXPECT_FLOAT_EQ(right[0], 0.8176f);
  EXPECT_FLOAT_EQ(right[4], 16.0f / 3664.0f);
  EXPECT_FLOAT_EQ(right[6], 1.0f);
  // A tiny device limit: the step never drops below 1.
  EXPECT_EQ(tile_step(32), 1u);
  EXPECT_EQ(tile_step(0), 1u);
  EXPECT_EQ(plan_tiles(3, 2, 16).size(), 6u);
}

TEST(Tiling, MipCounts) {
  struct Case {
    std::uint32_t w, h, want;
  } cases[] = {{1, 1, 1}, {16, 8, 5}, {17, 3, 5}, {15, 15, 4}, {2, 1, 2}, {16384, 16384, 5}};
  for (const auto& c : cases) EXPECT_EQ(mip_level_count(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(SoftwareGpu, ThreadsLeaveRoomBesideThemOnLargerMachines) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {6, 4},
                                                           {8, 4}, {12, 6}, {16, 8}, {64, 8}};
  for (const auto& [processors, want] : cases) EXPECT_EQ(software_gpu_threads(processors), want) << processors;
}

// Set from the processors the viewer may run on, and never over the user's own.
TEST(SoftwareGpu, EnvironmentKeepsTheUsersChoice) {
  const char* had = std::getenv("LP_NUM_THREADS");
  const std::optional<std::string> saved = had ? std::optional<std::string>(had) : std::nullopt;
  ::unsetenv("LP_NUM_THREADS");
  set_software_gpu_environment();
  ASSERT_NE(std::getenv("LP_NUM_THREADS"), nullptr);
  EXPECT_EQ(std::string(std::getenv("LP_NUM_THREADS")), std::to_string(software_gpu_threads(usable_processors())));
  ::setenv("LP_NUM_THREADS", "3", 1);
  set_software_gpu_environment();
  EXPECT_EQ(std::string(std::getenv("LP_NUM_THREADS")), "3");
  if (saved) ::setenv("LP_NUM_THREADS", saved->c_str(), 1);
  else ::unsetenv("LP_NUM_THREADS");
}

TEST(LayerCut, PlacementFollowsTheKeptShare) {
  const LayerPlacement p{true, {-1, 1, 1, -1}, 1, 1};
  struct Case {
    float u_max, kx, ky;
    float want_u, want_x1, want_y1;
  } cases[] = {
      {1, 1, 1, 1, 1, -1},          // uncut
      {1, 0.5f, 1, 1, 0, -1},       // half kept: the right half of the rectangle goes
      {0.25f, 0.5f, 1, 0.5f, 1, -1},  // the shown quarter lies inside the kept half
      {1, 1, 0.25f, 1, 1, 0.5f},    // cut at the bottom
      {0.8f, 0.4f, 1, 1, -1 + 2 * 0.5f, -1},
  };
  for (const auto& c : cases) {
    LayerPlacement in = p;
    in.u_max = c.u_max;
    const auto out = placement_for_kept_share(in, c.kx, c.ky);
    EXPECT_FLOAT_EQ(out.u_max, c.want_u);
    EXPECT_FLOAT_EQ(out.rect[2], c.want_x1);
    EXPECT_FLOAT_EQ(out.rect[3], c.want_y1);
    EXPECT_FLOAT_EQ(out.rect[0], -1);
  }
}

// One call of a sliced upload copies bands while its budget allows: the
// first always (a band wider than the share must still go), then while each
// fits in what is left; a share used up to the byte ends the call.
TEST(SliceBudget, BandsOneCallCopies) {
  struct Case {
    std::vector<std::uint64_t> bands;
    std::size_t copied;
    bool spent, used_up;
  } cases[] = {
      {{}, 0, false, false},
      {{10, 1}, 1, true, true},       // over the share: alone, and nothing is left
      {{3, 3, 3}, 2, true, false},    // 2 bytes left, too few for the third
      {{4, 4, 1}, 2, true, true},     // exactly the share
      {{3, 5, 1}, 2, true, true},
      {{8}, 1, true, true},
      {{1, 1, 1}, 3, true, false},
  };
  for (const auto& c : cases) {
    SliceBudget budget(8);
    std::size_t copied = 0;
    for (const std::uint64_t bytes : c.bands) {
      if (!budget.fits(bytes)) break;
      budget.spend(bytes);
      ++copied;
    }
    EXPECT_EQ(copied, c.copied) << ::testing::PrintToString(c.bands);
    EXPECT_EQ(budget.spent(), c.spent) << ::testing::PrintToString(c.bands);
    EXPECT_EQ(budget.used_up(), c.used_up) << ::testing::PrintToString(c.bands);
  }
}

}  // namespace
}  // namespace quillmere
