/*
 * Makes the renderer's choices as plain functions of their arguments, without calling Vulkan:
 * adapter, surface format, present mode, thread count and the cutting of a large image into tiles.
 * plan_tiles takes its spacing from tile_step and its level counts from mip_level_count, and each
 * resulting plan can turn itself into the eight floats of its uniform. Empty lists and zero-sized
 * images give an empty result rather than an error.
 */
#include "renderer/choices.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

namespace quillmere {

// The caller's order is the ranking, as the first match wins. Without the software flag a CPU
// adapter can still be picked if it comes first.
std::optional<std::size_t> choose_adapter(std::span<const AdapterCandidate> adapters, bool software) {
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const auto& a = adapters[i];
    if (!a.supports_target) continue;
    if (software && a.type != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
    return i;
  }
  return std::nullopt;
}

RendererError no_adapter_error(bool software) {
  return {fmt::format("호환되는 {} 어댑터를 찾지 못했습니다", software ? "소프트웨어" : "GPU"), {}};
}

bool is_srgb_format(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:
    case VK_FORMAT_BC2_SRGB_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK:
    case VK_FORMAT_BC7_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK:
      return true;
    default:
      // The ASTC sRGB variants sit between the 4x4 and 12x12 entries, one after each UNORM.
      return f >= VK_FORMAT_ASTC_4x4_UNORM_BLOCK && f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK &&
             (f - VK_FORMAT_ASTC_4x4_UNORM_BLOCK) % 2 == 1;
  }
}

std::optional<VkSurfaceFormatKHR> choose_surface_format(std::span<const VkSurfaceFormatKHR> formats) {
  if (formats.empty()) return std::nullopt;
  for (const auto& f : formats) {
    if (is_srgb_format(f.format)) return f;
  }
  return formats.front();
}

std::optional<VkPresentModeKHR> choose_present_mode(std::span<const VkPresentModeKHR> modes) {
  if (modes.empty()) return std::nullopt;
  // FIFO is the mode Vulkan requires of every surface, and it shows frames without tearing.
  if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_FIFO_KHR) != modes.end()) return VK_PRESENT_MODE_FIFO_KHR;
  return modes.front();
}

// The first four values place the tile within the whole image, the last four within its own
// texture, leaving out the gutter. With x0 = 100, gx0 = 90 and a texture 200 wide, u starts at 10
// / 200 = 0.05.
std::array<float, 8> TilePlan::uniform(std::uint32_t w, std::uint32_t h) const {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float tw = static_cast<float>(tex_width()), th = static_cast<float>(tex_height());
  return {static_cast<float>(x0) / fw,         static_cast<float>(y0) / fh,
          static_cast<float>(x1) / fw,         static_cast<float>(y1) / fh,
          static_cast<float>(x0 - gx0) / tw, static_cast<float>(y0 - gy0) / th,
          static_cast<float>(x1 - gx0) / tw, static_cast<float>(y1 - gy0) / th};
}

// Holds back 32 pixels for the gutters: a limit of 2048 gives steps of 2016. The result is at
// least 1, so plan_tiles can divide by it.
std::uint32_t tile_step(std::uint32_t max_tile) { return max_tile > 33 ? max_tile - 32 : 1; }

// For example 0 gives 1, 6 gives 4, 12 gives 6 and 32 gives 8.
std::uint32_t software_gpu_threads(std::uint32_t processors) {
  if (processors <= 4) return std::max(processors, 1u);
  return std::clamp(processors / 2, 4u, 8u);
}

// A longer side of 1000 needs 10 bits and so 10 levels, from 1000 down to 1, unless the cap is
// lower.
std::uint32_t mip_level_count(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t side = std::max({w, h, 1u});
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::bit_width(side)), MAX_MIP_LEVELS);
}

std::vector<TilePlan> plan_tiles(std::uint32_t w, std::uint32_t h, std::uint32_t max_tile) {
  std::vector<TilePlan> out;
  if (w == 0 || h == 0) return out;
  const std::uint64_t s = tile_step(max_tile);
  // Rounded up so the remainder gets a tile: width 5000 with step 2016 gives 3 columns, the last
  // from 4032 to 5000. The 64-bit step keeps the sums from wrapping.
  const std::uint64_t cols = (w + s - 1) / s, rows = (h + s - 1) / s;
  out.reserve(cols * rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      TilePlan t;
      t.x0 = static_cast<std::uint32_t>(c * s);
      t.x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>((c + 1) * s, w));
      t.y0 = static_cast<std::uint32_t>(r * s);
      t.y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>((r + 1) * s, h));
      // Compared before subtracting, as an unsigned value would wrap below zero. At the image's
      // edges the gutter is cut off.
      t.gx0 = t.x0 > TILE_GUTTER ? t.x0 - TILE_GUTTER : 0;
      t.gy0 = t.y0 > TILE_GUTTER ? t.y0 - TILE_GUTTER : 0;
      t.gx1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{t.x1} + TILE_GUTTER, w));
      t.gy1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{t.y1} + TILE_GUTTER, h));
      t.mip_levels = mip_level_count(t.tex_width(), t.tex_height());
      out.push_back(t);
    }
  }
  return out;
}

// Fits a placement to a texture of which only the shares kx and ky were kept. With u_max 0.8 and
// kx 0.5, u_max becomes 1 and the rectangle shrinks to 0.5 / 0.8 = 62.5% of its width; with u_max
// 0.4 it becomes 0.8 and the width stays.
LayerPlacement placement_for_kept_share(const LayerPlacement& p, float kx, float ky) {
  LayerPlacement out = p;
  if (kx >= 1 && ky >= 1) return out;
  out.u_max = std::min(p.u_max / kx, 1.0f);
  const float wshare = p.u_max > 0 ? std::min(1.0f, kx / p.u_max) : 1.0f;
  out.rect[2] = p.rect[0] + (p.rect[2] - p.rect[0]) * wshare;
  out.rect[3] = p.rect[1] + (p.rect[3] - p.rect[1]) * ky;
  return out;
}

}  // namespace quillmere
