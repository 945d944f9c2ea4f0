// The embedded ICC profile reader: the bytes as a page's profile, applied to
// a small page of every alpha value, which the conversion must keep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "icc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t W = 16, H = 16;
  std::vector<std::uint8_t> rgba(std::size_t(W) * H * 4);
  for (std::size_t i = 0; i < W * H; ++i) {
    rgba[i * 4] = std::uint8_t(i);
    rgba[i * 4 + 1] = std::uint8_t(i * 7);
    rgba[i * 4 + 2] = std::uint8_t(255 - i);
    rgba[i * 4 + 3] = std::uint8_t(i);
  }
  quillmere::convert_icc_to_srgb(rgba, W, H, std::span<const std::uint8_t>(data, size));
  for (std::size_t i = 0; i < W * H; ++i)
    if (rgba[i * 4 + 3] != std::uint8_t(i)) std::abort();
  return 0;
}
