#pragma once

// The pure decisions of renderer creation and upload, apart from any device:
// adapter, surface format, uniform stride, tiling and mip counts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "renderer/renderer.hpp"

namespace quillmere {

struct AdapterCandidate {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  bool supports_target = true;  // has a graphics queue that can present to the surface
};

// The first qualifying adapter in enumeration order; with `software` only a
// CPU device qualifies.
std::optional<std::size_t> choose_adapter(std::span<const AdapterCandidate> adapters, bool software);

// "호환되는 GPU 어댑터를 찾지 못했습니다" / "... 소프트웨어 ...".
RendererError no_adapter_error(bool software);

bool is_srgb_format(VkFormat format);
// The first sRGB-encoded format, else the first; none for an empty list.
std::optional<VkSurfaceFormatKHR> choose_surface_format(std::span<const VkSurfaceFormatKHR> formats);
// FIFO when offered (it always is), else the first mode.
std::optional<VkPresentModeKHR> choose_present_mode(std::span<const VkPresentModeKHR> modes);

// Distance of the page placements in the quad buffer.
constexpr std::uint32_t quad_stride_for(std::uint32_t min_uniform_alignment) {
  return min_uniform_alignment > 32 ? min_uniform_alignment : 32;
}
constexpr std::uint64_t quad_buffer_bytes(std::uint32_t stride) { return std::uint64_t{QUAD_SLOTS} * stride; }

// One tile of a page upload: its core rectangle, the texture's rectangle
// (the core plus a 16-pixel gutter towards each neighbour), all in pixels.
struct TilePlan {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t gx0 = 0, gy0 = 0, gx1 = 0, gy1 = 0;
  std::uint32_t mip_levels = 1;
  std::uint32_t tex_width() const { return gx1 - gx0; }
  std::uint32_t tex_height() const { return gy1 - gy0; }
  // The image shader's Tile: rect in whole-image units, then uv in the texture.
  std::array<float, 8> uniform(std::uint32_t image_width, std::uint32_t image_height) const;
};

inline constexpr std::uint32_t TILE_GUTTER = 16;
inline constexpr std::uint32_t MAX_MIP_LEVELS = 5;

// Rasteriser threads of the CPU device for a process that may run on
// `processors` cores. Each pass (a frame, a mip level) waits for its slowest
// thread: with a thread on every core, any other runnable thread on the
// machine (the window's own, the X server, a decode, another program) holds
// every pass up. All cores up to four, half of them beyond that, at most 8.
std::uint32_t software_gpu_threads(std::uint32_t processors);

std::uint32_t tile_step(std::uint32_t max_tile);  // max(max_tile - 32, 1)
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height);
// Row by row from the top, left to right; empty for a zero size.
std::vector<TilePlan> plan_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t max_tile);

// What one call of a sliced upload may still copy of level 0. Its first band
// always goes, however large; later ones while they fit in what is left.
class SliceBudget {
 public:
  explicit constexpr SliceBudget(std::uint64_t share) : left_(share) {}
  constexpr bool fits(std::uint64_t bytes) const { return !spent_ || bytes <= left_; }
  constexpr void spend(std::uint64_t bytes) {
    left_ -= bytes < left_ ? bytes : left_;
    spent_ = true;
  }
  // A band was copied in this call.
  constexpr bool spent() const { return spent_; }
  // ... and nothing is left for another.
  constexpr bool used_up() const { return spent_ && left_ == 0; }

 private:
  std::uint64_t left_;
  bool spent_ = false;
};

// The rectangle and u_max a cut layer is drawn with, from the share of the
// bitmap it kept (kx, ky in 0..1).
LayerPlacement placement_for_kept_share(const LayerPlacement& placement, float kx, float ky);

}  // namespace quillmere
