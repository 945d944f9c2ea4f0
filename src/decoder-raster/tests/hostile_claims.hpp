#pragma once

// The one table of hostile claims: headers that claim the largest image the
// limits allow (or the format can state) over data that cannot hold it, for
// every own codec, libtiff's RGBA road, and the formats only ImageMagick
// reads. Made at test time, by hand or with convert. Each road runs it as the
// viewer does (huge_claims_test.cpp our codecs, decoder-magick's tests
// ImageMagick's step) and measures the peak resident size, not the time.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fixtures.hpp"

namespace quillmere::hostile_claims {

using Bytes = std::vector<std::uint8_t>;
using test::put_be32;

inline void le16(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
inline void le32(Bytes& out, std::uint32_t v) {
  le16(out, v & 0xffff);
  le16(out, v >> 16);
}
inline Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

inline Bytes png(std::uint32_t w, std::uint32_t h, bool animated) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  for (std::uint8_t b : {16, 6, 0, 0, 0}) ihdr.push_back(b);  // 16-bit RGBA
  test::append_png_chunk(out, "IHDR", ihdr);
  if (animated) {
    Bytes actl;
    put_be32(actl, 2);
    put_be32(actl, 0);
    test::append_png_chunk(out, "acTL", actl);
  }
  test::append_png_chunk(out, "IDAT", {0x78, 0x9c, 0x63, 0x00});
  test::append_png_chunk(out, "IEND", {});
  return out;
}

// A screen, a two-colour table, and with `image` a descriptor of the
// screen's size (or iw x ih) followed by a few bytes of LZW data.
inline Bytes gif(std::uint32_t w, std::uint32_t h, bool image, std::uint32_t iw = 0, std::uint32_t ih = 0) {
  Bytes out = text("GIF89a");
  le16(out, w);
  le16(out, h);
  for (std::uint8_t b : {0x80, 0, 0, 0, 0, 0, 255, 255, 255}) out.push_back(b);
  if (image) {
    out.push_back(',');
    le16(out, 0), le16(out, 0), le16(out, iw ? iw : w), le16(out, ih ? ih : h);
    for (std::uint8_t b : {0, 2, 3, 0x44, 0x01, 0x00, 0}) out.push_back(b);
  }
  out.push_back(';');
  return out;
}

// A w x h screen of `frames` images of one pixel each, every one somewhere
// else, black and white by turns: 21 bytes a frame.
inline Bytes gif_frames(std::uint32_t w, std::uint32_t h, std::uint32_t frames) {
  Bytes out = text("GIF89a");
  le16(out, w);
  le16(out, h);
  for (std::uint8_t b : {0x80, 0, 0, 0, 0, 0, 255, 255, 255}) out.push_back(b);
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint8_t b : {0x21, 0xf9, 4, 4, 2, 0, 0, 0}) out.push_back(b);  // shown 20 ms, kept
    out.push_back(',');
    le16(out, i * 37 % w), le16(out, i * 53 % h), le16(out, 1), le16(out, 1);
    for (std::uint8_t b : {0, 2, 3, i % 2 ? 0x4c : 0x44, 0x01, 0x00, 0}) out.push_back(b);
  }
  out.push_back(';');
  return out;
}

// The image data of a PNG, its IDAT payloads joined.
inline Bytes png_idat(const Bytes& png) {
  Bytes out;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t len = std::uint32_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
    if (pos + 12 + len > png.size()) break;
    if (std::string_view(reinterpret_cast<const char*>(&png[pos + 4]), 4) == "IDAT")
      out.insert(out.end(), png.begin() + std::ptrdiff_t(pos + 8), png.begin() + std::ptrdiff_t(pos + 8 + len));
    pos += 12 + len;
  }
  return out;
}

// An APNG of 8-bit RGBA: `canvas`'s image data as the first frame, then
// `frames` frames of `pixel`'s 1x1 image data, every one somewhere else.
inline Bytes apng_frames(std::uint32_t w, std::uint32_t h, const Bytes& canvas, const Bytes& pixel,
                         std::uint32_t frames) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  test::append_png_chunk(out, "IHDR", ihdr);
  Bytes actl;
  put_be32(actl, frames + 1);
  put_be32(actl, 0);
  test::append_png_chunk(out, "acTL", actl);
  std::uint32_t sequence = 0;
  auto control = [&](std::uint32_t fw, std::uint32_t fh, std::uint32_t x, std::uint32_t y) {
    Bytes fctl;
    put_be32(fctl, sequence++);
    put_be32(fctl, fw), put_be32(fctl, fh), put_be32(fctl, x), put_be32(fctl, y);
    fctl.insert(fctl.end(), {0, 2, 0, 100, 0, 0});  // 20 ms, kept, replacing
    test::append_png_chunk(out, "fcTL", fctl);
  };
  control(w, h, 0, 0);
  test::append_png_chunk(out, "IDAT", canvas);
  for (std::uint32_t i = 0; i < frames; ++i) {
    control(1, 1, i * 37 % w, i * 53 % h);
    Bytes fdat;
    put_be32(fdat, sequence++);
    fdat.insert(fdat.end(), pixel.begin(), pixel.end());
    test::append_png_chunk(out, "fdAT", fdat);
  }
  test::append_png_chunk(out, "IEND", {});
  return out;
}

// A WebP with an extended header whose canvas is patched to w x h.
inline Bytes webp_canvas(Bytes webp, std::uint32_t w, std::uint32_t h) {
  if (webp.size() <= 30 || std::string_view(reinterpret_cast<const char*>(&webp[12]), 4) != "VP8X") return {};
  for (int i = 0; i < 3; ++i) {
    webp[24 + i] = std::uint8_t((w - 1) >> (8 * i));
    webp[27 + i] = std::uint8_t((h - 1) >> (8 * i));
  }
  return webp;
}

inline Bytes dib(std::uint32_t w, std::uint32_t h, int bpp, int compression) {
  Bytes out;
  le32(out, 40);
  le32(out, w);
  le32(out, h);
  le16(out, 1);
  le16(out, std::uint32_t(bpp));
  le32(out, std::uint32_t(compression));
  for (int i = 0; i < 5; ++i) le32(out, 0);
  return out;
}

// A run-length BMP's stream is `stream`; a plain one has no rows at all.
inline Bytes bmp(std::uint32_t w, std::uint32_t h, bool rle, int bpp = 8, Bytes stream = {5, 0}) {
  const Bytes header = dib(w, h, rle ? bpp : 24, rle ? (bpp == 4 ? 2 : 1) : 0);
  const std::uint32_t palette = rle ? 4u << bpp : 0;
  Bytes out = {'B', 'M'};
  le32(out, 0);
  le32(out, 0);
  le32(out, 14 + 40 + palette);
  out.insert(out.end(), header.begin(), header.end());
  out.resize(out.size() + palette, 0);
  if (rle) out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// With `rle`, an RLE8 entry whose stream is only "end of bitmap".
inline Bytes ico(std::uint32_t w, std::uint32_t h, bool rle = false) {
  const Bytes header = dib(w, h * 2, rle ? 8 : 32, rle ? 1 : 0);
  const std::uint32_t palette = rle ? 1024 : 0, stream = rle ? 2 : 0;
  Bytes out;
  le16(out, 0), le16(out, 1), le16(out, 1);
  for (std::uint8_t b : {0, 0, 0, 0}) out.push_back(b);
  le16(out, 1), le16(out, rle ? 8 : 32);
  le32(out, 40 + palette + stream);
  le32(out, 22);
  out.insert(out.end(), header.begin(), header.end());
  out.resize(out.size() + palette, 0);
  if (rle) out.insert(out.end(), {0, 1});
  return out;
}

inline Bytes riff(const char* fourcc, const Bytes& payload) {
  Bytes out = text("RIFF");
  le32(out, std::uint32_t(12 + payload.size()));
  for (char c : std::string_view("WEBP")) out.push_back(std::uint8_t(c));
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(fourcc[i]));
  le32(out, std::uint32_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() & 1) out.push_back(0);
  return out;
}

inline Bytes webp_lossless(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t bits = (w - 1) | (h - 1) << 14;
  Bytes payload = {0x2f};
  le32(payload, bits);
  return riff("VP8L", payload);
}

// A simple lossless WebP (a VP8L chunk alone) whose size is patched to w x h:
// its transforms and codes are read for that size, its pixels run out early.
inline Bytes webp_lossless_claim(Bytes webp, std::uint32_t w, std::uint32_t h) {
  if (webp.size() <= 25 || std::string_view(reinterpret_cast<const char*>(&webp[12]), 4) != "VP8L") return {};
  const std::uint32_t bits = std::uint32_t(webp[21]) | std::uint32_t(webp[22]) << 8 | std::uint32_t(webp[23]) << 16 |
                             std::uint32_t(webp[24]) << 24;
  const std::uint32_t patched = (bits & 0xf0000000u) | (w - 1) | (h - 1) << 14;
  for (int i = 0; i < 4; ++i) webp[21 + i] = std::uint8_t(patched >> (8 * i));
  return webp;
}

inline Bytes webp_lossy(std::uint32_t w, std::uint32_t h) {
  // A key frame shown, its first partition empty: the header and no more.
  Bytes payload = {0x10, 0, 0, 0x9d, 0x01, 0x2a};
  le16(payload, w), le16(payload, h);
  return riff("VP8 ", payload);
}

inline Bytes tga(std::uint32_t w, std::uint32_t h, bool rle) {
  Bytes out = {0, 0, std::uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  le16(out, w), le16(out, h);
  out.push_back(24);
  out.push_back(0x20);
  if (rle) out.insert(out.end(), {0xff, 1, 2, 3});  // one packet of 128 pixels
  return out;
}

inline Bytes qoi(std::uint32_t w, std::uint32_t h) {
  Bytes out = text("qoif");
  put_be32(out, w);
  put_be32(out, h);
  out.insert(out.end(), {4, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

inline Bytes farbfeld(std::uint32_t w, std::uint32_t h) {
  Bytes out = text("farbfeld");
  put_be32(out, w);
  put_be32(out, h);
  return out;
}

// One TIFF directory of a w x h image with the given layout; each strip
// holds `strip_sizes[i]` bytes laid after the directory, or with `shared`
// every strip points at the first one's bytes.
inline Bytes tiff(std::uint32_t w, std::uint32_t h, std::uint16_t bps, std::uint16_t spp, std::uint16_t photometric,
           std::uint16_t compression, std::uint32_t rows_per_strip, const std::vector<std::uint32_t>& strip_sizes,
           bool shared = false) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  const std::uint32_t n = std::uint32_t(strip_sizes.size());
  const std::uint32_t palette = photometric == 3 ? 3u << bps : 0;
  const std::uint32_t entries = 10 + (palette ? 1 : 0);
  const std::uint32_t ifd_end = 8 + 2 + entries * 12 + 4;
  // Arrays after the directory: bits per sample, strip offsets and counts, palette; then the strips.
  const std::uint32_t bps_at = ifd_end, offsets_at = bps_at + 2 * spp, counts_at = offsets_at + 4 * n;
  const std::uint32_t palette_at = counts_at + 4 * n, data_at = palette_at + 2 * palette;
  std::vector<std::uint32_t> offsets;
  std::uint32_t at = data_at;
  for (std::uint32_t size : strip_sizes) {
    offsets.push_back(shared ? data_at : at);
    if (!shared) at += size;
  }
  std::vector<Entry> e = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, spp, spp > 2 ? bps_at : bps},
                          {259, 3, 1, compression}, {262, 3, 1, photometric},
                          {273, 4, n, n == 1 ? offsets[0] : offsets_at}, {277, 3, 1, spp},
                          {278, 4, 1, rows_per_strip}, {279, 4, n, n == 1 ? strip_sizes[0] : counts_at},
                          {284, 3, 1, 1}};
  if (palette) e.push_back({320, 3, palette, palette_at});
  Bytes out = {'I', 'I', 42, 0};
  le32(out, 8);
  le16(out, entries);
  for (const Entry& x : e) {
    le16(out, x.tag), le16(out, x.type), le32(out, x.count);
    if (x.type == 3 && x.count <= 2 && x.tag != 258) le16(out, x.value), le16(out, 0);
    else if (x.tag == 258 && spp <= 2) le16(out, bps), le16(out, spp == 2 ? bps : 0);
    else le32(out, x.value);
  }
  le32(out, 0);
  for (std::uint16_t i = 0; i < spp; ++i) le16(out, bps);
  for (std::uint32_t v : offsets) le32(out, v);
  for (std::uint32_t v : strip_sizes) le32(out, v);
  out.resize(out.size() + 2 * palette, 0x55);
  std::uint32_t data = 0;
  for (std::uint32_t size : strip_sizes) data += shared ? 0 : size;
  if (shared) data = strip_sizes[0];
  // Bytes no coding reads as an image: LZW and deflate fail on them.
  for (std::uint32_t i = 0; i < data; ++i) out.push_back(std::uint8_t(0xff - i % 7));
  return out;
}

// An OpenEXR header of a w x h half RGB image with ZIP compression (or
// one channel sampled every `sampling` pixels each way, DWAB), then `table`
// bytes of its chunk table and nothing more.
inline Bytes exr(std::uint32_t w, std::uint32_t h, std::uint32_t table, std::uint32_t sampling = 0) {
  Bytes out = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
  auto attribute = [&](std::string_view name, std::string_view type, const Bytes& value) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), type.begin(), type.end());
    out.push_back(0);
    le32(out, std::uint32_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  };
  Bytes channels;
  for (char c : sampling ? std::string_view("Y") : std::string_view("BGR")) {
    channels.push_back(std::uint8_t(c));
    channels.push_back(0);
    le32(channels, 1);  // half
    le32(channels, 0);  // linear, reserved
    le32(channels, sampling ? sampling : 1), le32(channels, sampling ? sampling : 1);
  }
  channels.push_back(0);
  Bytes box;
  le32(box, 0), le32(box, 0), le32(box, w - 1), le32(box, h - 1);
  Bytes one;
  le32(one, 0x3f800000);
  Bytes center;
  le32(center, 0), le32(center, 0);
  attribute("channels", "chlist", channels);
  attribute("compression", "compression", {std::uint8_t(sampling ? 9 : 3)});
  attribute("dataWindow", "box2i", box);
  attribute("displayWindow", "box2i", box);
  attribute("lineOrder", "lineOrder", {0});
  attribute("pixelAspectRatio", "float", one);
  attribute("screenWindowCenter", "v2f", center);
  attribute("screenWindowWidth", "float", one);
  out.push_back(0);
  out.resize(out.size() + table, 0);
  return out;
}

// A PSD header of w x h 8-bit RGB with empty sections and raw image data that is not there.
inline Bytes psd(std::uint32_t w, std::uint32_t h) {
  Bytes out = text("8BPS");
  out.insert(out.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, 3});
  put_be32(out, h);
  put_be32(out, w);
  out.insert(out.end(), {0, 8, 0, 3});
  for (int i = 0; i < 3; ++i) put_be32(out, 0);
  out.insert(out.end(), {0, 0});
  return out;
}

// A DDS header of w x h DXT1 blocks and no data.
inline Bytes dds(std::uint32_t w, std::uint32_t h) {
  Bytes out = text("DDS ");
  le32(out, 124), le32(out, 0x1007), le32(out, h), le32(out, w);
  out.resize(76, 0);
  le32(out, 32), le32(out, 4);
  for (char c : std::string_view("DXT1")) out.push_back(std::uint8_t(c));
  out.resize(128, 0);
  return out;
}

// A run-length PCX header of w x h 24-bit (three planes) and no data.
inline Bytes pcx(std::uint32_t w, std::uint32_t h) {
  Bytes out = {0x0a, 5, 1, 8};
  le16(out, 0), le16(out, 0), le16(out, w - 1), le16(out, h - 1);
  out.resize(65, 0);
  out.push_back(3);
  le16(out, w);
  out.resize(128, 0);
  return out;
}

// A PSD of a 1x1 raw merged image whose one 8-bit RGB layer of w x h is
// run-length coded with a row table and one row of data.
inline Bytes psd_layer(std::uint32_t w, std::uint32_t h) {
  Bytes out = text("8BPS");
  out.insert(out.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, 3});
  put_be32(out, 1), put_be32(out, 1);
  out.insert(out.end(), {0, 8, 0, 3});
  put_be32(out, 0), put_be32(out, 0);
  const std::uint32_t channel = 2 + 2 * h + 2;
  Bytes layer = {0, 1};
  put_be32(layer, 0), put_be32(layer, 0), put_be32(layer, h), put_be32(layer, w);
  layer.insert(layer.end(), {0, 3});
  for (std::uint8_t id = 0; id < 3; ++id) layer.insert(layer.end(), {0, id}), put_be32(layer, channel);
  for (char c : std::string_view("8BIMnorm")) layer.push_back(std::uint8_t(c));
  layer.insert(layer.end(), {255, 0, 0, 0});
  put_be32(layer, 12), put_be32(layer, 0), put_be32(layer, 0), layer.insert(layer.end(), {0, 0, 0, 0});
  for (int c = 0; c < 3; ++c) {
    layer.insert(layer.end(), {0, 1});
    for (std::uint32_t y = 0; y < h; ++y) layer.insert(layer.end(), {0, 2});
    layer.insert(layer.end(), {0x81, 0});
  }
  Bytes info;
  put_be32(info, std::uint32_t(layer.size()));
  info.insert(info.end(), layer.begin(), layer.end());
  put_be32(out, std::uint32_t(info.size()));
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), {0, 0, 0x80, 0x80, 0x80});
  return out;
}

// A JPEG 2000 codestream: SOC and a SIZ of w x h, one 8-bit component, and
// a few bytes more.
inline Bytes j2k(std::uint32_t w, std::uint32_t h) {
  Bytes out = {0xff, 0x4f, 0xff, 0x51, 0, 41, 0, 0};
  put_be32(out, w), put_be32(out, h), put_be32(out, 0), put_be32(out, 0);
  put_be32(out, w), put_be32(out, h), put_be32(out, 0), put_be32(out, 0);
  out.insert(out.end(), {0, 1, 7, 1, 1});
  out.resize(out.size() + 100, 0);
  return out;
}

inline Bytes iso_box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put_be32(out, std::uint32_t(8 + payload.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// JP2 boxes: signature, file type, and a header whose image header says w x h.
inline Bytes jp2(std::uint32_t w, std::uint32_t h) {
  Bytes out = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
  const Bytes ftyp = iso_box("ftyp", text(std::string_view("jp2 \0\0\0\0jp2 ", 12)));
  Bytes ihdr;
  put_be32(ihdr, h), put_be32(ihdr, w);
  ihdr.insert(ihdr.end(), {0, 3, 7, 7, 0, 0});
  const Bytes header = iso_box("jp2h", iso_box("ihdr", ihdr));
  out.insert(out.end(), ftyp.begin(), ftyp.end());
  out.insert(out.end(), header.begin(), header.end());
  out.resize(out.size() + 100, 0);
  return out;
}

// A HEIF (or AVIF) file type and the item properties of one w x h image, no data.
inline Bytes heif(std::string_view brand, std::uint32_t w, std::uint32_t h) {
  Bytes ftyp = text(brand);
  ftyp.insert(ftyp.end(), {0, 0, 0, 0});
  for (std::string_view b : {brand, std::string_view("mif1")}) ftyp.insert(ftyp.end(), b.begin(), b.end());
  Bytes ispe = {0, 0, 0, 0};
  put_be32(ispe, w), put_be32(ispe, h);
  Bytes meta = {0, 0, 0, 0};
  const Bytes props = iso_box("iprp", iso_box("ipco", iso_box("ispe", ispe)));
  meta.insert(meta.end(), props.begin(), props.end());
  Bytes out = iso_box("ftyp", ftyp);
  const Bytes m = iso_box("meta", meta);
  out.insert(out.end(), m.begin(), m.end());
  out.resize(out.size() + 200, 0);
  return out;
}

// The peak resident size of this process since the last reset, in bytes.
inline std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
inline bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

// What a refusal may touch. A buffer taken for data that may yet come (a
// run-length or lossless stream can code a whole image in a few bytes) is
// left untouched, but the address sanitizer writes its shadow: an eighth of
// the 1 GiB claimed.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t TOUCH_BOUND = (std::uint64_t(16) << 20) + (std::uint64_t(1) << 30) / 8;
#else
inline constexpr std::uint64_t TOUCH_BOUND = std::uint64_t(16) << 20;
#endif
// What a page the bound lets through may cost at the most.
inline constexpr std::uint64_t PAGE_BOUND = std::uint64_t(200) << 20;

enum class Road { Raster, Magick };

struct Case {
  const char* name;  // the file name: its extension is the hint for TGA
  Bytes bytes;
  const char* text;  // in the codec's error; null: it decodes, within PAGE_BOUND
  bool final = true;  // a data error, not handed to a second decoder
  Road road = Road::Raster;  // the road the viewer takes first
  std::size_t frames = 0;  // with text null: an animation of so many frames, all kept
};

// The table; the JPEG is a real one made by convert, its frame patched.
inline std::vector<Case> cases(const test::ScratchDir& dir) {
  const auto jpeg_file = dir / "small.jpg";
  Bytes jpeg;
  if (test::run(fmt::format("{} -size 64x48 plasma:fractal -quality 90 {}", test::CONVERT, test::q(jpeg_file)))) {
    jpeg = test::read_bytes(jpeg_file);
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
      if (jpeg[i] != 0xff || (jpeg[i + 1] != 0xc0 && jpeg[i + 1] != 0xc2)) continue;
      jpeg[i + 5] = 0x40, jpeg[i + 6] = 0, jpeg[i + 7] = 0x40, jpeg[i + 8] = 0;
      break;
    }
  }

  // Two 1x1 frames made by cwebp and webpmux, on a canvas patched to 8192 x 8192.
  Bytes canvas;
  const auto frame = dir / "frame.png", still = dir / "frame.webp", animation = dir / "frames.webp";
  if (test::run(fmt::format("{} -size 1x1 xc:red {} && cwebp -quiet -lossless {} -o {} && "
                            "webpmux -frame {} +100+0+0+0-b -frame {} +100+0+0+0-b -loop 0 -o {}",
                            test::CONVERT, test::q(frame), test::q(frame), test::q(still), test::q(still),
                            test::q(still), test::q(animation))))
    canvas = webp_canvas(test::read_bytes(animation), 8192, 8192);

  // A real lossless stream of noise, patched to the largest size the limits take.
  Bytes lossless_claim;
  const auto noise = dir / "noise.png", noise_webp = dir / "noise.webp";
  if (test::run(fmt::format("{} -size 64x64 xc:gray +noise Random {} && cwebp -quiet -lossless {} -o {}", test::CONVERT,
                            test::q(noise), test::q(noise), test::q(noise_webp))))
    lossless_claim = webp_lossless_claim(test::read_bytes(noise_webp), 16384, 16384);

  // Many one-pixel frames on a 4096 x 4096 canvas, each somewhere else: what
  // is kept and done follows the frames, not the canvas once a frame.
  constexpr std::uint32_t FRAMES = 400, SIDE = 4096;
  Bytes many_apng, many_webp;
  const auto blank = dir / "blank.png", dot = dir / "dot.png", many = dir / "many.webp";
  if (test::run(fmt::format("{0} -size {1}x{1} xc:none -define png:color-type=6 -define png:bit-depth=8 {2} && "
                            "{0} -size 1x1 xc:red -define png:color-type=6 -define png:bit-depth=8 {3}",
                            test::CONVERT, SIDE, test::q(blank), test::q(dot))))
    many_apng = apng_frames(SIDE, SIDE, png_idat(test::read_bytes(blank)), png_idat(test::read_bytes(dot)), FRAMES);
  std::string webp_frames;
  for (std::uint32_t i = 0; i < FRAMES; ++i)
    webp_frames += fmt::format(" -frame {} +20+{}+{}+0-b", test::q(still), i * 74 % SIDE, i * 106 % SIDE);
  if (test::run(fmt::format("webpmux{} -loop 0 -o {}", webp_frames, test::q(many))))
    many_webp = webp_canvas(test::read_bytes(many), SIDE, SIDE);

  constexpr std::uint32_t S = 16384;  // S x S is exactly the pixel limit
  constexpr const char* CLAIM = "TIFF data too short for an image of 16384x16384";
  std::vector<Case> c;
  c.push_back({"claim.jpg", jpeg, "JPEG data too short for an image of 16384x16384"});
  c.push_back({"claim.png", png(S, S, false), "PNG data too short for an image of 16384x16384"});
  c.push_back({"animated.png", png(S, S, true), "PNG data too short for an image of 16384x16384"});
  // Within the animation decoder's allocation limit.
  c.push_back({"animation.png", png(8192, 8192, true), "PNG data too short for an image of 8192x8192"});
  c.push_back({"widest.png", png(40000, 16384, false), "Invalid IHDR data"});
  c.push_back({"screen.gif", gif(S, S, false), "GIF holds no image"});
  c.push_back({"image.gif", gif(S, S, true), "GIF data too short for an image of 16384x16384"});
  c.push_back({"widest.gif", gif(65535, 65535, true), "exceeds the reader's limit"});
  // A 43-byte screen of 2^28 pixels around one pixel.
  c.push_back({"far-screen.gif", gif(32768, 8192, true, 1, 1), "GIF data too short for an image of 32768x8192"});
  c.push_back({"many-frames.gif", gif_frames(SIDE, SIDE, FRAMES), nullptr, true, Road::Raster, FRAMES});
  c.push_back({"many-frames.png", many_apng, nullptr, true, Road::Raster, FRAMES + 1});
  c.push_back({"many-frames.webp", many_webp, nullptr, true, Road::Raster, FRAMES});
  c.push_back({"plain.bmp", bmp(S, S, false), "BMP pixel data is truncated"});
  c.push_back({"runs.bmp", bmp(S, S, true), "BMP RLE data too short for an image of 16384x16384"});
  // A stream of "end of bitmap" alone: the rest would be palette entry 0.
  c.push_back({"early-end-rle8.bmp", bmp(32768, 8192, true, 8, {0, 1}), "BMP RLE data too short for an image of 32768x8192"});
  c.push_back({"early-end-rle4.bmp", bmp(32768, 8192, true, 4, {0, 1}), "BMP RLE data too short for an image of 32768x8192"});
  // Within what may be left uncoded: decoded, at the cost of its page.
  c.push_back({"small-early-end.bmp", bmp(4096, 4096, true, 8, {0, 1}), nullptr});
  c.push_back({"icon.ico", ico(S, S), "BMP pixel data is truncated"});
  c.push_back({"runs.ico", ico(S, S, true), "BMP RLE data too short for an image of 16384x16384"});
  // Strips past the end of the file, plain and deflated.
  c.push_back({"plain.tif", tiff(S, S, 8, 1, 1, 1, S, {0}), CLAIM});
  c.push_back({"deflate.tif", tiff(S, S, 8, 1, 1, 8, S, {0}), CLAIM});
  // libtiff's RGBA road, one strip of a few bytes each: YCbCr, palette,
  // CMYK, Lab and 2-bit gray, LZW and PackBits.
  c.push_back({"ycbcr.tif", tiff(S, S, 8, 3, 6, 5, S, {64}), CLAIM});
  c.push_back({"palette.tif", tiff(S, S, 8, 1, 3, 5, S, {64}), CLAIM});
  c.push_back({"cmyk.tif", tiff(S, S, 8, 4, 5, 32773, S, {64}), CLAIM});
  c.push_back({"lab.tif", tiff(S, S, 8, 3, 8, 5, S, {64}), CLAIM});
  c.push_back({"gray2.tif", tiff(S, S, 2, 1, 1, 5, S, {64}), CLAIM});
  // Fax: a blank row is a bit, so the page's pixels are weighed too.
  c.push_back({"fax.tif", tiff(S, S, 1, 1, 0, 4, S, {2100}), CLAIM});
  c.push_back({"fax-palette.tif", tiff(S, S, 1, 1, 3, 4, S, {2100}), CLAIM});
  // Bytes a fax decoder reads as an early end with an error it only records.
  c.push_back({"junk-fax.tif", tiff(1024, 1024, 1, 1, 0, 4, 1024, {2100}), "Fax4Decode"});
  // Codings with a best ratio of their own.
  c.push_back({"zstd-palette.tif", tiff(S, S, 8, 1, 3, 50000, S, {5000}), CLAIM});
  c.push_back({"lzma.tif", tiff(S, S, 8, 1, 1, 34925, S, {30000}), CLAIM});
  // A coding with no bound of its own on libtiff's RGBA road: a strip it
  // would take whole, unproven, is left to another decoder.
  c.push_back({"lerc-palette.tif", tiff(S, S, 8, 1, 3, 34887, S, {5000}), "beyond what may be taken unproven", false});
  // A compression libtiff does not have: handed on, and weighed there.
  c.push_back({"unknown.tif", tiff(S, S, 8, 1, 1, 65000, S, {64}), "TIFF compression 65000 is not supported", false});
  // Enough bytes for the whole claim, but the second strip's buffer is
  // claimed over ten of them.
  c.push_back({"lopsided.tif", tiff(S, S, 8, 1, 1, 8, S / 2, {270000, 10}), CLAIM});
  // Every row its own strip over the same bytes: the file holds far fewer.
  c.push_back({"shared.tif", tiff(S, S, 8, 1, 1, 8, 1, std::vector<std::uint32_t>(S, 400), true), CLAIM});
  c.push_back({"lossy.webp", webp_lossy(16383, 16383), "WebP"});
  c.push_back({"lossless.webp", webp_lossless(11000, 11000), "WebP"});
  c.push_back({"canvas.webp", canvas, "WebP data too short for an image of 8192x8192"});
  // libwebp's own copy of a lossless image follows the size the limits
  // admit: the largest is read, and its data found short, as libwebp takes
  // its buffers (untouched until rows are decoded).
  c.push_back({"largest.webp", webp_lossless(S, S), "WebP"});
  c.push_back({"largest-noise.webp", lossless_claim, "WebP"});
  c.push_back({"plain.tga", tga(S, S, false), "TGA data too short for an image of 16384x16384"});
  c.push_back({"runs.tga", tga(S, S, true), "TGA data too short for an image of 16384x16384"});
  c.push_back({"claim.qoi", qoi(S, S), "QOI data too short for an image of 16384x16384"});
  c.push_back({"binary.ppm", text("P6 16384 16384 65535\n"), "PNM pixel data is truncated"});
  c.push_back({"plain.pgm", text("P2 16384 16384 255\n1 2 3\n"), "PNM pixel data is truncated"});
  c.push_back({"bits.pbm", text("P4 16384 16384\n"), "PNM pixel data is truncated"});
  c.push_back({"claim.ff", farbfeld(S, S), "Farbfeld pixel data is truncated"});
  c.push_back({"claim.hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n"),
               "HDR data too short for an image of 16384x16384"});
  // An 8.5 KB OpenEXR header: its chunk table alone is cut short.
  c.push_back({"claim.exr", exr(S, S, 8192), "OpenEXR data too short for an image of 16384x16384"});
  // One channel sampled once for the whole page: the page is no byte's.
  c.push_back({"subsampled.exr", exr(8192, 8192, 512, 8192), "OpenEXR data too short for an image of 8192x8192"});
  // Only ImageMagick reads these.
  c.push_back({"claim.psd", psd(8192, 8192), "PSD data too short for an image of 8192x8192", true, Road::Magick});
  c.push_back({"claim.dds", dds(8192, 8192), "DDS data too short for an image of 8192x8192", true, Road::Magick});
  c.push_back({"claim.pcx", pcx(16384, 16384), "PCX data too short for an image of 16384x16384", true, Road::Magick});
  c.push_back({"layer.psd", psd_layer(8192, 8192), "PSD data too short for an image of 8192x8192", true, Road::Magick});
  c.push_back({"claim.j2k", j2k(8192, 8192), "JPEG 2000 data too short for an image of 8192x8192", true, Road::Magick});
  c.push_back({"claim.jp2", jp2(8192, 8192), "JPEG 2000 data too short for an image of 8192x8192", true, Road::Magick});
  c.push_back({"claim.heic", heif("heic", 8192, 8192), "HEIF data too short for an image of 8192x8192", true, Road::Magick});
  c.push_back({"claim.avif", heif("avif", 8192, 8192), "HEIF data too short for an image of 8192x8192", true, Road::Magick});
  return c;
}

}  // namespace quillmere::hostile_claims
