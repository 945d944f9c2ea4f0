#include "decoder-raster/probe.hpp"

#include <fmt/format.h>

namespace quillmere {

std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_size(std::span<const std::uint8_t> bytes,
                                                                  std::optional<RasterFormat> hint) {
  // Any size is measured (a page larger than the allocation limit still
  // decodes, and its size is what is asked); what a reader allocates for
  // the header's own chunks stays within the allocation limit. Nothing is
  // decoded, so the work a decode would need bounds nothing here.
  CodecLimits limits = CodecLimits::still();
  limits.max_width = limits.max_height = UINT32_MAX;
  limits.max_pixels = UINT64_MAX;
  limits.work_alloc = UINT64_MAX;
  auto decoder = open_decoder_for(bytes, hint, limits);
  if (!decoder) return std::nullopt;
  const auto [w, h] = (*decoder)->dimensions();
  if (w == 0 || h == 0) return std::nullopt;
  const std::uint8_t orientation = (*decoder)->orientation().value_or(1);
  if (orientation >= 5 && orientation <= 8) return std::pair{h, w};
  return std::pair{w, h};
}

std::optional<std::span<const std::uint8_t>> find_exif_thumbnail(std::span<const std::uint8_t> exif) {
  const std::uint64_t n = exif.size();
  if (n < 2) return std::nullopt;
  bool le;
  if (exif[0] == 'I' && exif[1] == 'I') le = true;
  else if (exif[0] == 'M' && exif[1] == 'M') le = false;
  else return std::nullopt;
  // Every read is checked against the block before it is made.
  auto u16 = [&](std::uint64_t at) -> std::optional<std::uint32_t> {
    if (at + 2 > n) return std::nullopt;
    const std::uint8_t* p = exif.data() + at;
    return le ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
  };
  auto u32 = [&](std::uint64_t at) -> std::optional<std::uint32_t> {
    if (at + 4 > n) return std::nullopt;
    const std::uint8_t* p = exif.data() + at;
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
              : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
  };
  if (n < 8 || u16(2) != 42u) return std::nullopt;
  const std::uint64_t ifd0 = *u32(4);
  const auto count0 = u16(ifd0);
  if (!count0) return std::nullopt;
  const auto ifd1 = u32(ifd0 + 2 + 12 * std::uint64_t(*count0));
  if (!ifd1 || *ifd1 == 0) return std::nullopt;
  const auto count1 = u16(*ifd1);
  if (!count1) return std::nullopt;
  std::optional<std::uint32_t> offset, length;
  for (std::uint32_t i = 0; i < *count1; ++i) {
    const std::uint64_t e = *ifd1 + 2 + 12 * std::uint64_t(i);
    const auto type = u16(e + 2);
    if (!type) return std::nullopt;
    std::optional<std::uint32_t> value;
    if (*type == 4) value = u32(e + 8);
    else if (*type == 3) value = u16(e + 8);
    else continue;
    if (!value) return std::nullopt;
    const std::uint32_t tag = *u16(e);
    if (tag == 513) offset = value;
    else if (tag == 514) length = value;
  }
  if (!offset || !length) return std::nullopt;
  const std::uint64_t end = std::uint64_t(*offset) + *length;
  if (end > n || *length <= 4) return std::nullopt;
  if (exif[*offset] != 0xff || exif[*offset + 1] != 0xd8) return std::nullopt;
  return exif.subspan(*offset, *length);
}

std::expected<RasterImage, CodecError> decode_with_limits(std::span<const std::uint8_t> jpeg) {
  auto probe = open_decoder(RasterFormat::Jpeg, jpeg, CodecLimits::alloc_only());
  if (!probe) return std::unexpected(probe.error());
  const auto [w, h] = (*probe)->dimensions();
  // The decoded size comes out of the allowance; libjpeg works within the rest.
  const std::uint64_t size = std::uint64_t(w) * h * (w && h ? 3 : 0);
  if (size > DECODE_ALLOC_LIMIT) return std::unexpected(CodecError{"insufficient memory for the image"});
  probe->reset();
  CodecLimits limits = CodecLimits::alloc_only();
  limits.work_alloc = DECODE_ALLOC_LIMIT - size;
  auto decoder = open_decoder(RasterFormat::Jpeg, jpeg, limits);
  if (!decoder) return std::unexpected(decoder.error());
  return (*decoder)->decode();
}

}  // namespace quillmere
