#include "decoder-raster/claim_bound.hpp"

#include "codecs/codec_impl.hpp"
#include "decoder-raster/format_table.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace quillmere {

namespace {

using u128 = unsigned __int128;

std::uint16_t rd_le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t rd_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t rd_be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t rd_be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

std::uint64_t clamp64(u128 v) { return v > UINT64_MAX ? UINT64_MAX : std::uint64_t(v); }

std::expected<void, CodecError> too_short(std::string_view format, std::uint64_t w, std::uint64_t h) {
  return std::unexpected(CodecError{fmt::format("{} data too short for an image of {}x{}", format, w, h),
                                    DecodeError::Fault::Data});
}

// The header attributes of an OpenEXR file that size its data.
struct ExrHeader {
  std::int32_t box[4] = {0, 0, -1, -1};  // dataWindow
  bool have_box = false;
  int compression = 0;
  std::uint64_t bytes_per_pixel = 0;  // the channels' samples at full resolution
  std::uint32_t tile_w = 0, tile_h = 0;
  std::size_t end = 0;  // the offset just past the header
};

std::optional<ExrHeader> parse_exr_header(std::span<const std::uint8_t> b) {
  if (b.size() < 8 || std::memcmp(b.data(), "\x76\x2f\x31\x01", 4) != 0) return std::nullopt;
  ExrHeader h;
  std::size_t pos = 8;
  auto read_name = [&](std::string& out) {
    const auto* start = b.data() + pos;
    const void* nul = std::memchr(start, 0, b.size() - pos);
    if (!nul) return false;
    out.assign(reinterpret_cast<const char*>(start), static_cast<const std::uint8_t*>(nul) - start);
    pos += out.size() + 1;
    return true;
  };
  for (;;) {
    if (pos >= b.size()) return std::nullopt;
    std::string name, type;
    if (!read_name(name)) return std::nullopt;
    if (name.empty()) break;
    if (!read_name(type) || pos + 4 > b.size()) return std::nullopt;
    const std::uint32_t size = rd_le32(&b[pos]);
    pos += 4;
    if (size > b.size() - pos) return std::nullopt;
    const std::uint8_t* v = &b[pos];
    if (name == "dataWindow" && type == "box2i" && size >= 16) {
      for (int i = 0; i < 4; ++i) h.box[i] = std::int32_t(rd_le32(v + 4 * i));
      h.have_box = true;
    } else if (name == "compression" && size >= 1) {
      h.compression = v[0];
    } else if (name == "tiles" && type == "tiledesc" && size >= 9) {
      h.tile_w = rd_le32(v), h.tile_h = rd_le32(v + 4);
    } else if (name == "channels" && type == "chlist") {
      std::size_t at = 0;
      while (at < size && v[at] != 0) {
        const void* nul = std::memchr(v + at, 0, size - at);
        if (!nul) return std::nullopt;
        at = std::size_t(static_cast<const std::uint8_t*>(nul) - v) + 1;
        if (at + 16 > size) return std::nullopt;
        const std::uint32_t type_code = rd_le32(v + at);
        const std::uint32_t xs = std::max<std::uint32_t>(rd_le32(v + at + 8), 1);
        const std::uint32_t ys = std::max<std::uint32_t>(rd_le32(v + at + 12), 1);
        // Subsampled channels count at their share of a full-resolution pixel
        // (rounded down: the bound must not claim more than the file needs).
        const std::uint64_t sample = type_code == 1 ? 2 : 4;
        h.bytes_per_pixel += sample * 256 / (std::uint64_t(xs) * ys);
        at += 16;
      }
    }
    pos += size;
  }
  h.end = pos;
  if (!h.have_box) return std::nullopt;
  return h;
}

// Lines per chunk and best ratio of each OpenEXR compression.
std::pair<std::uint32_t, BestRatio> exr_coding(int compression) {
  switch (compression) {
    case 0: return {1, best_ratio::RAW};
    case 1: return {1, best_ratio::PACKBITS};         // RLE
    case 2: return {1, best_ratio::DEFLATE};          // ZIPS
    case 3: return {16, best_ratio::DEFLATE};         // ZIP
    case 4: return {32, BestRatio{4096, 8}};          // PIZ: a run of 255 values in two Huffman codes
    case 5: return {16, BestRatio{1032 * 4, 3}};      // PXR24: deflate over 24 of 32 bits
    case 6: return {32, BestRatio{32, 14}};           // B44: 14 bytes per 4x4 half block
    case 7: return {32, BestRatio{32, 3}};            // B44A: 3 for a flat block
    case 8: return {32, best_ratio::UNBOUNDED};       // DWAA
    case 9: return {256, best_ratio::UNBOUNDED};      // DWAB
    default: return {256, best_ratio::UNBOUNDED};
  }
}

std::expected<void, CodecError> bound_psd(std::span<const std::uint8_t> b) {
  if (b.size() < 26) return {};  // ImageMagick refuses it itself
  const std::uint16_t version = rd_be16(&b[4]);
  if (version != 1 && version != 2) return {};  // not ours to judge
  const std::uint64_t channels = rd_be16(&b[12]);
  const std::uint64_t h = rd_be32(&b[14]), w = rd_be32(&b[18]);
  const std::uint64_t depth = rd_be16(&b[22]);
  std::uint64_t pos = 26;
  // Colour mode data, image resources, then layers and masks (8-byte length in PSB).
  for (int section = 0; section < 3; ++section) {
    const bool wide = section == 2 && version == 2;
    if (pos + (wide ? 8 : 4) > b.size()) return too_short("PSD", w, h);
    const std::uint64_t length =
        wide ? std::uint64_t(rd_be32(&b[pos])) << 32 | rd_be32(&b[pos + 4]) : rd_be32(&b[std::size_t(pos)]);
    pos += (wide ? 8 : 4);
    if (length > b.size() - pos) return too_short("PSD", w, h);
    pos += length;
  }
  if (pos + 2 > b.size()) return too_short("PSD", w, h);
  const std::uint16_t compression = rd_be16(&b[std::size_t(pos)]);
  pos += 2;
  const std::uint64_t have = b.size() - pos;
  const std::uint64_t row = (w * std::max<std::uint64_t>(depth, 1) + 7) / 8;
  const std::uint64_t rows = channels * h;
  std::uint64_t least = 0;
  switch (compression) {
    case 0: least = clamp64(u128(rows) * row); break;
    // A table of row lengths, then each row on its own at PackBits' best.
    case 1: least = clamp64(u128(rows) * (version == 2 ? 4 : 2) + u128(rows) * ((row + 127) / 128) * 2); break;
    case 2:
    case 3: least = least_coded_bytes(clamp64(u128(rows) * row), best_ratio::DEFLATE); break;
    default: least = least_coded_bytes(clamp64(u128(rows) * row), best_ratio::UNBOUNDED); break;
  }
  if (have < least) return too_short("PSD", w, h);
  return {};
}

std::expected<void, CodecError> bound_dds(std::span<const std::uint8_t> b) {
  if (b.size() < 128) return {};
  const std::uint64_t h = rd_le32(&b[12]), w = rd_le32(&b[16]);
  const bool dx10 = std::memcmp(&b[84], "DX10", 4) == 0;
  const std::uint64_t header = 128 + (dx10 ? 20 : 0);
  // Every DDS coding takes 8 bytes per 4x4 block at the least (BC1, BC4);
  // plain samples take more.
  const std::uint64_t least = clamp64(u128((w + 3) / 4) * ((h + 3) / 4) * 8);
  if (b.size() < header || b.size() - header < least) return too_short("DDS", w, h);
  return {};
}

std::expected<void, CodecError> bound_pcx(std::span<const std::uint8_t> b) {
  if (b.size() < 128) return {};
  const std::uint16_t x0 = rd_le16(&b[4]), y0 = rd_le16(&b[6]), x1 = rd_le16(&b[8]), y1 = rd_le16(&b[10]);
  if (x1 < x0 || y1 < y0) return {};  // ImageMagick refuses it itself
  const std::uint64_t w = std::uint64_t(x1) - x0 + 1, h = std::uint64_t(y1) - y0 + 1;
  const std::uint64_t planes = std::max<std::uint64_t>(b[65], 1);
  const std::uint64_t line = std::max<std::uint64_t>(rd_le16(&b[66]), (w * std::max<std::uint64_t>(b[3], 1) + 7) / 8);
  const std::uint64_t decoded = planes * line * h;
  // A run codes 63 bytes in two.
  const std::uint64_t least = b[2] == 1 ? least_coded_bytes(decoded, BestRatio{63, 2}) : decoded;
  if (b.size() - 128 < least) return too_short("PCX", w, h);
  return {};
}

}  // namespace

std::uint64_t least_coded_bytes(std::uint64_t decoded, BestRatio best) {
  if (best.out == 0) return 0;
  return clamp64((u128(decoded) * best.in + best.out - 1) / best.out);
}

std::expected<void, CodecError> bound_by_bytes(const Claim& claim, std::uint64_t have) {
  const std::uint64_t coded = claim.decoded > claim.uncoded ? claim.decoded - claim.uncoded : 0;
  if (have < least_coded_bytes(coded, claim.best)) return too_short(claim.format, claim.width, claim.height);
  return {};
}

std::expected<void, CodecError> bound_exr_claim(std::span<const std::uint8_t> bytes) {
  const std::optional<ExrHeader> h = parse_exr_header(bytes);
  if (!h) return {};  // the library says what is wrong with it
  const std::int64_t w64 = std::int64_t(h->box[2]) - h->box[0] + 1, h64 = std::int64_t(h->box[3]) - h->box[1] + 1;
  if (w64 <= 0 || h64 <= 0) return {};
  const std::uint64_t w = std::uint64_t(w64), ht = std::uint64_t(h64);
  const std::uint32_t version = rd_le32(&bytes[4]);
  const bool tiled = version & 0x200, deep = version & 0x800, multipart = version & 0x1000;
  const std::uint64_t decoded = clamp64(u128(w) * ht * h->bytes_per_pixel / 256);
  const std::uint64_t have = bytes.size() - h->end;
  if (deep || multipart) {
    if (have < least_coded_bytes(decoded, best_ratio::UNBOUNDED)) return too_short("OpenEXR", w, ht);
    return {};
  }
  const auto [lines, best] = exr_coding(h->compression);
  std::uint64_t chunks, chunk_header;
  if (tiled && h->tile_w && h->tile_h) {
    chunks = ((w + h->tile_w - 1) / h->tile_w) * ((ht + h->tile_h - 1) / h->tile_h);
    chunk_header = 20;
  } else {
    chunks = (ht + lines - 1) / lines;
    chunk_header = 8;
  }
  // The chunk table, a header per chunk, and the samples at the coding's best.
  const std::uint64_t least = clamp64(u128(chunks) * (8 + chunk_header) + least_coded_bytes(decoded, best));
  if (have < least) return too_short("OpenEXR", w, ht);
  return {};
}

std::expected<void, CodecError> bound_header_claim(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "8BPS", 4) == 0) return bound_psd(bytes);
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "DDS ", 4) == 0 && rd_le32(&bytes[4]) == 124)
    return bound_dds(bytes);
  if (bytes.size() >= 4 && bytes[0] == 0x0a && bytes[1] <= 5 && bytes[2] <= 1 &&
      (bytes[3] == 1 || bytes[3] == 2 || bytes[3] == 4 || bytes[3] == 8))
    return bound_pcx(bytes);
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x76\x2f\x31\x01", 4) == 0) return bound_exr_claim(bytes);
  // A TIFF our codec handed on (a layout or compression it does not read).
  if (bytes.size() >= 8 && (std::memcmp(bytes.data(), "II*\0", 4) == 0 || std::memcmp(bytes.data(), "MM\0*", 4) == 0 ||
                              std::memcmp(bytes.data(), "II+\0", 4) == 0 || std::memcmp(bytes.data(), "MM\0+", 4) == 0))
    return codec::bound_tiff_claim(bytes);
  // Content our own codecs read, whatever the file was named: its header's
  // claim at the most any coding gives, with what may be left uncoded (a
  // canvas or screen beyond its frames). A header our codec cannot open is
  // left to ImageMagick's own limits.
  if (const std::optional<RasterFormat> format = detect_format(bytes);
      format && format_row(*format).kind == BackendKind::Raster) {
    auto decoder = open_decoder(*format, bytes, CodecLimits::alloc_only());
    if (!decoder) return {};
    const auto [w, h] = (*decoder)->dimensions();
    const std::uint64_t area = std::uint64_t(w) * h;
    return bound_by_bytes({format_row(*format).name, w, h, area, best_ratio::UNBOUNDED, UNCODED_PIXELS}, bytes.size());
  }
  return {};
}

}  // namespace quillmere
