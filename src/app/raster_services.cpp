/*
 * Answers what the viewer asks of an image before a full decode, in one of two builds picked by
 * the preprocessor. With the probe header present the three functions forward to it; otherwise
 * they open a codec for the declared size and walk the EXIF block's TIFF structure by hand. What
 * exif_thumbnail finds can go to decode_thumbnail, and no state is kept between calls.
 */
#include "raster_services.hpp"

#if __has_include("decoder-raster/probe.hpp")
#include "decoder-raster/probe.hpp"
#define QUILLMERE_HAVE_RASTER_PROBE 1
#endif

namespace quillmere {

#ifdef QUILLMERE_HAVE_RASTER_PROBE

std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::span<const std::uint8_t> bytes) {
  return probe_size(bytes);
}
std::optional<std::span<const std::uint8_t>> exif_thumbnail(std::span<const std::uint8_t> exif) {
  return find_exif_thumbnail(exif);
}
std::expected<RasterImage, CodecError> decode_thumbnail(std::span<const std::uint8_t> jpeg) {
  return decode_with_limits(jpeg);
}

#else

namespace {

// Reads integers in the block's own byte order. A read past the end gives none, so offsets taken
// from the file need no check beforehand.
struct Tiff {
  std::span<const std::uint8_t> data;
  bool little = true;
  std::optional<std::uint32_t> u16(std::size_t at) const {
    if (at + 2 > data.size()) return std::nullopt;
    return little ? std::uint32_t(data[at] | data[at + 1] << 8) : std::uint32_t(data[at] << 8 | data[at + 1]);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (at + 4 > data.size()) return std::nullopt;
    const std::uint32_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2], b3 = data[at + 3];
    return little ? (b0 | b1 << 8 | b2 << 16 | b3 << 24) : (b0 << 24 | b1 << 16 | b2 << 8 | b3);
  }
};

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::span<const std::uint8_t> bytes) {
  auto decoder = open_decoder_for(bytes, std::nullopt, CodecLimits::alloc_only());
  if (!decoder) return std::nullopt;
  auto [w, h] = (*decoder)->dimensions();
  if (w == 0 || h == 0) return std::nullopt;
  auto orientation = (*decoder)->orientation();
  // Orientations 5 to 8 turn the picture a quarter, so a stored 4000 x 3000 with orientation 6 is
  // reported as 3000 x 4000.
  if (orientation && *orientation >= 5 && *orientation <= 8) std::swap(w, h);
  return std::pair{w, h};
}

std::optional<std::span<const std::uint8_t>> exif_thumbnail(std::span<const std::uint8_t> exif) {
  if (exif.size() < 8) return std::nullopt;
  Tiff t{exif, exif[0] == 'I'};
  if (!((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M')) || t.u16(2) != 42u)
    return std::nullopt;
  auto ifd0 = t.u32(4);
  if (!ifd0) return std::nullopt;
  auto count0 = t.u16(*ifd0);
  if (!count0) return std::nullopt;
  // The link to IFD1 follows IFD0's 2-byte count and its 12-byte entries: with IFD0 at 8 and two
  // entries it is read at 8 + 2 + 24 = 34. Zero means there is no IFD1.
  auto ifd1 = t.u32(std::size_t(*ifd0) + 2 + std::size_t(*count0) * 12);
  if (!ifd1 || *ifd1 == 0) return std::nullopt;
  auto count1 = t.u16(*ifd1);
  if (!count1) return std::nullopt;
  std::optional<std::uint32_t> offset, length;
  for (std::uint32_t i = 0; i < *count1; ++i) {
    const std::size_t entry = std::size_t(*ifd1) + 2 + std::size_t(i) * 12;
    auto tag = t.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag == 513) offset = t.u32(entry + 8);
    if (*tag == 514) length = t.u32(entry + 8);
  }
  // Summed in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 and pass. The
  // minimum of 2 covers the two marker bytes read next.
  if (!offset || !length || *length < 2 || std::uint64_t(*offset) + *length > exif.size()) return std::nullopt;
  auto thumb = exif.subspan(*offset, *length);
  if (thumb[0] != 0xFF || thumb[1] != 0xD8) return std::nullopt;
  // A view into `exif`, not a copy, so it lasts only as long as the caller's buffer.
  return thumb;
}

std::expected<RasterImage, CodecError> decode_thumbnail(std::span<const std::uint8_t> jpeg) {
  auto decoder = open_decoder(RasterFormat::Jpeg, jpeg, CodecLimits::alloc_only());
  if (!decoder) return std::unexpected(decoder.error());
  return (*decoder)->decode();
}

#endif

}  // namespace quillmere
