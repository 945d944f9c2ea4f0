// Every input goes down the road twice: as a full decode and as a page
// shown in a window (the reduced-scale and animation branches). The header
// probe and the EXIF thumbnail search see the same bytes.
//
// An input may start with a name: up to 16 letters, digits, '.', '_' or
// '-', a '.' among them, then a NUL. The rest is then an archive member of
// that name, which hints at its format as a page's name does (TGA has no
// signature); any other input is a member without a name, known by its
// content alone. (The '.' keeps magic such as "farbfeld" a file's own.)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "decoder-raster/probe.hpp"
#include "decoder-raster/raster.hpp"

namespace {

bool name_char(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The name and where the member's bytes start.
std::pair<std::string_view, std::size_t> split_name(const std::uint8_t* data, std::size_t size) {
  bool dot = false;
  for (std::size_t i = 0; i < size && i <= 16; ++i) {
    if (data[i] == 0) {
      if (!dot) break;
      return {std::string_view(reinterpret_cast<const char*>(data), i), i + 1};
    }
    if (!name_char(data[i])) break;
    dot = dot || data[i] == '.';
  }
  return {std::string_view(), 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  const auto [name, start] = split_name(data, size);
  const std::span<const std::uint8_t> bytes(data + start, size - start);
  if (name.empty()) {
    (void)decode_raster(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), DecodeTarget::full(), false);
    (void)decode_raster(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), DecodeTarget::fit(64, 48), false);
  } else {
    (void)decode_raster(NamedBytes{bytes, name}, DecodeTarget::full(), false);
    (void)decode_raster(NamedBytes{bytes, name}, DecodeTarget::fit(64, 48), false);
  }
  (void)probe_size(bytes, name.empty() ? std::nullopt : format_from_name(name));
  if (auto thumb = find_exif_thumbnail(bytes)) (void)decode_with_limits(*thumb);
  return 0;
}
