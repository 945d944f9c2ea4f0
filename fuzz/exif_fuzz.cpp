// The EXIF road of the info panel and the decoders: the container walk that
// finds the block, the field reader and the summary over it (and over the
// bytes themselves, as a bare block), the orientation and thumbnail lookups.
// Every summary text must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "decoder-raster/codec.hpp"
#include "decoder-raster/exif_info.hpp"
#include "decoder-raster/probe.hpp"
#include "exif_block.hpp"

namespace {

void check_text(const std::optional<std::string>& text) {
  if (text && !quillmere::is_valid_utf8(*text)) std::abort();
}

void read_block(std::span<const std::uint8_t> block) {
  using namespace quillmere;
  const ExifSummary s = exif_summary(read_exif_fields(block));
  for (const auto* text : {&s.taken, &s.camera, &s.lens, &s.exposure, &s.focal, &s.gps}) check_text(*text);
  if (s.flash > 2) std::abort();
  // The TIFF structure after the "Exif\0\0" header, as the decoders hand it on.
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block = block.subspan(6);
  if (auto o = exif_orientation(block); o && (*o < 1 || *o > 8)) std::abort();
  if (auto thumb = find_exif_thumbnail(block);
      thumb && (thumb->data() < block.data() || thumb->data() + thumb->size() > block.data() + block.size()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  const std::span<const std::uint8_t> bytes(data, size);
  MemoryReader reader(bytes);
  if (const auto block = find_exif_block(reader)) read_block(*block);
  read_block(bytes);
  return 0;
}
