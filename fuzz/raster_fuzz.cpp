// Every input goes down the road twice: as a full decode and as a page
// shown in a window (the reduced-scale and animation branches).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder-raster/raster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  (void)decode_raster(std::vector<std::uint8_t>(data, data + size), DecodeTarget::full(), false);
  (void)decode_raster(std::vector<std::uint8_t>(data, data + size), DecodeTarget::fit(64, 48), false);
  return 0;
}
