// Every input goes down the road twice: as a full decode and as a page
// shown in a window (the reduced-scale and animation branches). The header
// probe and the EXIF thumbnail search see the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder-raster/probe.hpp"
#include "decoder-raster/raster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  (void)decode_raster(std::vector<std::uint8_t>(data, data + size), DecodeTarget::full(), false);
  (void)decode_raster(std::vector<std::uint8_t>(data, data + size), DecodeTarget::fit(64, 48), false);
  const std::span<const std::uint8_t> bytes(data, size);
  (void)probe_size(bytes);
  if (auto thumb = find_exif_thumbnail(bytes)) (void)decode_with_limits(*thumb);
  return 0;
}
