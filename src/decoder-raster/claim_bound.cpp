#include "decoder-raster/claim_bound.hpp"

#include "codecs/codec_impl.hpp"
#include "decoder-raster/format_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  struct Channel {
    std::uint64_t sample, xs, ys;
  };
  std::vector<Channel> channels;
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
        h.channels.push_back({type_code == 1 ? 2u : 4u, xs, ys});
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

// The fewest bytes of `rows` rows of `row` bytes in a PSD coding, with
// the run-length coding's table of row lengths.
std::uint64_t psd_least(std::uint16_t compression, std::uint64_t rows, std::uint64_t row, bool wide) {
  switch (compression) {
    case 0: return clamp64(u128(rows) * row);
    case 1: return clamp64(u128(rows) * (wide ? 4 : 2) + u128(rows) * ((row + 127) / 128) * 2);
    case 2:
    case 3: return least_coded_bytes(clamp64(u128(rows) * row), best_ratio::DEFLATE);
    default: return least_coded_bytes(clamp64(u128(rows) * row), best_ratio::UNBOUNDED);
  }
}

// Each layer's rectangle against the data of each of its channels (masks,
// sized by a rectangle of their own, aside): ImageMagick makes an image of
// every layer.
std::expected<void, CodecError> bound_psd_layers(std::span<const std::uint8_t> b, bool wide, std::uint64_t depth) {
  const std::size_t len = wide ? 8 : 4;
  const auto rd_len = [&](std::size_t at) {
    return wide ? std::uint64_t(rd_be32(&b[at])) << 32 | rd_be32(&b[at + 4]) : std::uint64_t(rd_be32(&b[at]));
  };
  if (b.size() < len + 2) return {};
  const std::uint64_t info = std::min<std::uint64_t>(rd_len(0), b.size() - len);
  const std::span<const std::uint8_t> l = b.subspan(len, std::size_t(info));
  if (l.size() < 2) return {};
  const int count = std::abs(int(std::int16_t(rd_be16(l.data()))));
  struct Channel {
    std::int16_t id;
    std::uint64_t length, w, h;
  };
  std::vector<Channel> channels;
  std::size_t at = 2;
  for (int i = 0; i < count; ++i) {
    if (at + 18 > l.size()) return {};  // ImageMagick refuses it itself
    const std::int32_t top = std::int32_t(rd_be32(&l[at])), left = std::int32_t(rd_be32(&l[at + 4]));
    const std::int32_t bottom = std::int32_t(rd_be32(&l[at + 8])), right = std::int32_t(rd_be32(&l[at + 12]));
    const std::uint64_t lw = right > left ? std::uint64_t(std::int64_t(right) - left) : 0;
    const std::uint64_t lh = bottom > top ? std::uint64_t(std::int64_t(bottom) - top) : 0;
    const std::uint16_t n = rd_be16(&l[at + 16]);
    at += 18;
    for (std::uint16_t c = 0; c < n; ++c) {
      if (at + 2 + len > l.size()) return {};
      channels.push_back({std::int16_t(rd_be16(&l[at])), wide ? std::uint64_t(rd_be32(&l[at + 2])) << 32 | rd_be32(&l[at + 6])
                                                               : std::uint64_t(rd_be32(&l[at + 2])), lw, lh});
      at += 2 + len;
    }
    if (at + 16 > l.size()) return {};
    const std::uint64_t extra = rd_be32(&l[at + 12]);
    at += 16;
    if (extra > l.size() - at) return {};
    at += std::size_t(extra);
  }
  // The channels' data follow the records, in their order.
  for (const Channel& c : channels) {
    const std::uint64_t have = l.size() - at;
    if (c.length > have) return too_short("PSD", c.w, c.h);
    if (c.id >= -1 && c.w && c.h) {
      const std::uint16_t compression = c.length >= 2 ? rd_be16(&l[at]) : 0;
      const std::uint64_t row = (c.w * std::max<std::uint64_t>(depth, 1) + 7) / 8;
      if (c.length < 2 || c.length - 2 < psd_least(compression, c.h, row, wide)) return too_short("PSD", c.w, c.h);
    }
    at += std::size_t(c.length);
  }
  return {};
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
    if (section == 2)
      if (auto layers = bound_psd_layers(b.subspan(std::size_t(pos), std::size_t(length)), version == 2, depth); !layers)
        return layers;
    pos += length;
  }
  if (pos + 2 > b.size()) return too_short("PSD", w, h);
  const std::uint16_t compression = rd_be16(&b[std::size_t(pos)]);
  pos += 2;
  const std::uint64_t have = b.size() - pos;
  const std::uint64_t row = (w * std::max<std::uint64_t>(depth, 1) + 7) / 8;
  const std::uint64_t rows = channels * h;
  // A table of row lengths, then each row on its own at PackBits' best.
  if (have < psd_least(compression, rows, row, version == 2)) return too_short("PSD", w, h);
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

// Pixels claimed at the most any coding gives, with what may be left uncoded.
std::expected<void, CodecError> bound_pixels(std::string_view format, std::uint64_t w, std::uint64_t h,
                                             std::uint64_t have) {
  return bound_by_bytes({format, w, h, clamp64(u128(w) * h), best_ratio::UNBOUNDED, UNCODED_PIXELS}, have);
}

// A JPEG 2000 codestream's SIZ segment, right after its start marker.
std::expected<void, CodecError> bound_j2k(std::span<const std::uint8_t> b, std::uint64_t have) {
  if (b.size() < 4 + 2 + 2 + 16 || rd_be16(&b[2]) != 0xff51) return {};
  const std::uint32_t x = rd_be32(&b[8]), y = rd_be32(&b[12]), x0 = rd_be32(&b[16]), y0 = rd_be32(&b[20]);
  if (x <= x0 || y <= y0) return {};  // the library refuses it itself
  return bound_pixels("JPEG 2000", x - x0, y - y0, have);
}

// ISO boxes from `at` to `end`: (type, payload offset, payload end) for each.
template <class F>
void walk_boxes(std::span<const std::uint8_t> b, std::uint64_t at, std::uint64_t end, F&& each) {
  while (at + 8 <= end) {
    std::uint64_t size = rd_be32(&b[at]), header = 8;
    if (size == 1) {
      if (at + 16 > end) return;
      size = std::uint64_t(rd_be32(&b[at + 8])) << 32 | rd_be32(&b[at + 12]);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return;
    if (!each(std::string_view(reinterpret_cast<const char*>(&b[at + 4]), 4), at + header, at + size)) return;
    at += size;
  }
}

// JP2's image header box (height, then width) in its header superbox.
std::expected<void, CodecError> bound_jp2(std::span<const std::uint8_t> b) {
  std::expected<void, CodecError> result;
  walk_boxes(b, 0, b.size(), [&](std::string_view type, std::uint64_t from, std::uint64_t to) {
    if (type == "jp2c" && to - from >= 2 && rd_be16(&b[from]) == 0xff4f) {
      result = bound_j2k(b.subspan(from, to - from), b.size());
      return false;
    }
    if (type != "jp2h") return true;
    walk_boxes(b, from, to, [&](std::string_view inner, std::uint64_t f, std::uint64_t t) {
      if (inner == "ihdr" && t - f >= 8) result = bound_pixels("JPEG 2000", rd_be32(&b[f + 4]), rd_be32(&b[f]), b.size());
      return inner != "ihdr";
    });
    return result.has_value();
  });
  return result;
}

// HEIF and AVIF: every image spatial extent ("ispe") among the item
// properties, the largest of them.
std::expected<void, CodecError> bound_heif(std::span<const std::uint8_t> b) {
  std::uint64_t w = 0, h = 0;
  std::function<void(std::uint64_t, std::uint64_t, int)> walk = [&](std::uint64_t from, std::uint64_t to, int depth) {
    walk_boxes(b, from, to, [&](std::string_view type, std::uint64_t f, std::uint64_t t) {
      if (type == "ispe" && t - f >= 12) {
        const std::uint64_t iw = rd_be32(&b[f + 4]), ih = rd_be32(&b[f + 8]);
        if (u128(iw) * ih > u128(w) * h) w = iw, h = ih;
      } else if (depth < 4 && (type == "meta" || type == "iprp" || type == "ipco")) {
        walk(type == "meta" ? f + 4 : f, t, depth + 1);  // meta is a full box
      }
      return true;
    });
  };
  walk(0, b.size(), 0);
  if (w == 0 || h == 0) return {};
  return bound_pixels("HEIF", w, h, b.size());
}

bool heif_brand(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || std::memcmp(&b[4], "ftyp", 4) != 0) return false;
  const std::uint64_t size = std::min<std::uint64_t>(rd_be32(b.data()), b.size());
  for (std::uint64_t at = 8; at + 4 <= size; at += 4) {
    if (at == 12) continue;  // the minor version
    const std::string_view brand(reinterpret_cast<const char*>(&b[at]), 4);
    for (std::string_view known : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
      if (brand == known) return true;
  }
  return false;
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
  // A subsampled channel holds a sample for every xs x ys block, partial ones too.
  u128 samples = 0;
  for (const ExrHeader::Channel& c : h->channels) samples += u128((w + c.xs - 1) / c.xs) * ((ht + c.ys - 1) / c.ys) * c.sample;
  const std::uint64_t decoded = clamp64(samples);
  // The page has a pixel for each of its places whatever the sampling: those
  // no full-resolution channel stands for are left to no byte of their own.
  u128 covered = 0;
  for (const ExrHeader::Channel& c : h->channels) covered = std::max(covered, u128((w + c.xs - 1) / c.xs) * ((ht + c.ys - 1) / c.ys));
  if (u128(w) * ht > covered + UNCODED_PIXELS) return too_short("OpenEXR", w, ht);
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

std::uint64_t most_pixels(std::span<const std::uint8_t> bytes) {
  // Codings that can make a page of a few bytes: JPEG 2000, HEIF and AVIF,
  // OpenEXR, JPEG XL, and what our own codecs read. ImageMagick's own
  // coders code by runs or deflate at best.
  const auto starts = [&](std::string_view sig) {
    return bytes.size() >= sig.size() && std::memcmp(bytes.data(), sig.data(), sig.size()) == 0;
  };
  const bool strong = starts("\xff\x4f\xff\x51") || starts(std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)) ||
                      heif_brand(bytes) || starts("\x76\x2f\x31\x01") || starts("\xff\x0a") ||
                      starts(std::string_view("\0\0\0\x0cJXL \r\n\x87\n", 12)) || detect_format(bytes).has_value();
  const BestRatio best = strong ? best_ratio::UNBOUNDED : best_ratio::DEFLATE;
  return clamp64(u128(UNCODED_PIXELS) + u128(bytes.size()) * best.out / best.in);
}

std::expected<void, CodecError> bound_header_claim(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "8BPS", 4) == 0) return bound_psd(bytes);
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "DDS ", 4) == 0 && rd_le32(&bytes[4]) == 124)
    return bound_dds(bytes);
  if (bytes.size() >= 4 && bytes[0] == 0x0a && bytes[1] <= 5 && bytes[2] <= 1 &&
      (bytes[3] == 1 || bytes[3] == 2 || bytes[3] == 4 || bytes[3] == 8))
    return bound_pcx(bytes);
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x76\x2f\x31\x01", 4) == 0) return bound_exr_claim(bytes);
  if (bytes.size() >= 4 && rd_be16(bytes.data()) == 0xff4f && rd_be16(&bytes[2]) == 0xff51)
    return bound_j2k(bytes, bytes.size());
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) return bound_jp2(bytes);
  if (heif_brand(bytes)) return bound_heif(bytes);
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
    return bound_pixels(format_row(*format).name, w, h, bytes.size());
  }
  return {};
}

}  // namespace quillmere
