// Headers that claim the largest image the limits allow (or the format can
// state) over data that cannot hold it: every own codec refuses them with its
// own data error, and touches no more than a few MB on the way (the peak
// resident size is measured, not the time).

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

namespace huge_claims {

using Bytes = std::vector<std::uint8_t>;
using test::put_be32;

void le16(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void le32(Bytes& out, std::uint32_t v) {
  le16(out, v & 0xffff);
  le16(out, v >> 16);
}
Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// The peak resident size of this process since the last reset, in bytes.
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

Bytes png(std::uint32_t w, std::uint32_t h, bool animated) {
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
// screen's size followed by a few bytes of LZW data.
Bytes gif(std::uint32_t w, std::uint32_t h, bool image) {
  Bytes out = text("GIF89a");
  le16(out, w);
  le16(out, h);
  for (std::uint8_t b : {0x80, 0, 0, 0, 0, 0, 255, 255, 255}) out.push_back(b);
  if (image) {
    out.push_back(',');
    le16(out, 0), le16(out, 0), le16(out, w), le16(out, h);
    for (std::uint8_t b : {0, 2, 3, 0x44, 0x01, 0x00, 0}) out.push_back(b);
  }
  out.push_back(';');
  return out;
}

Bytes dib(std::uint32_t w, std::uint32_t h, int bpp, int compression) {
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

Bytes bmp(std::uint32_t w, std::uint32_t h, bool rle) {
  const Bytes header = dib(w, h, rle ? 8 : 24, rle ? 1 : 0);
  const std::uint32_t palette = rle ? 1024 : 0;
  Bytes out = {'B', 'M'};
  le32(out, 0);
  le32(out, 0);
  le32(out, 14 + 40 + palette);
  out.insert(out.end(), header.begin(), header.end());
  out.resize(out.size() + palette, 0);
  if (rle) out.insert(out.end(), {5, 0});  // one run, then the file ends
  return out;
}

Bytes ico(std::uint32_t w, std::uint32_t h) {
  Bytes out;
  le16(out, 0), le16(out, 1), le16(out, 1);
  for (std::uint8_t b : {0, 0, 0, 0}) out.push_back(b);
  le16(out, 1), le16(out, 32);
  le32(out, 40);
  le32(out, 22);
  const Bytes header = dib(w, h * 2, 32, 0);
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

// One gray strip that lies past the end of the file.
Bytes tiff(std::uint32_t w, std::uint32_t h, std::uint16_t compression) {
  Bytes out = {'I', 'I', 42, 0};
  le32(out, 8);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  const Entry entries[] = {{256, 4, w},           {257, 4, h},        {258, 3, 8},  {259, 3, compression},
                           {262, 3, 1},           {273, 4, 1u << 20}, {277, 3, 1},  {278, 4, h},
                           {279, 4, w * h}};
  le16(out, std::uint32_t(std::size(entries)));
  for (const Entry& e : entries) {
    le16(out, e.tag), le16(out, e.type), le32(out, 1);
    if (e.type == 3) le16(out, e.value), le16(out, 0);
    else le32(out, e.value);
  }
  le32(out, 0);
  return out;
}

Bytes riff(const char* fourcc, const Bytes& payload) {
  Bytes out = text("RIFF");
  le32(out, std::uint32_t(12 + payload.size()));
  for (char c : std::string_view("WEBP")) out.push_back(std::uint8_t(c));
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(fourcc[i]));
  le32(out, std::uint32_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() & 1) out.push_back(0);
  return out;
}

Bytes webp_lossless(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t bits = (w - 1) | (h - 1) << 14;
  Bytes payload = {0x2f};
  le32(payload, bits);
  return riff("VP8L", payload);
}

Bytes webp_lossy(std::uint32_t w, std::uint32_t h) {
  // A key frame shown, its first partition empty: the header and no more.
  Bytes payload = {0x10, 0, 0, 0x9d, 0x01, 0x2a};
  le16(payload, w), le16(payload, h);
  return riff("VP8 ", payload);
}

Bytes tga(std::uint32_t w, std::uint32_t h, bool rle) {
  Bytes out = {0, 0, std::uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  le16(out, w), le16(out, h);
  out.push_back(24);
  out.push_back(0x20);
  if (rle) out.insert(out.end(), {0xff, 1, 2, 3});  // one packet of 128 pixels
  return out;
}

Bytes qoi(std::uint32_t w, std::uint32_t h) {
  Bytes out = text("qoif");
  put_be32(out, w);
  put_be32(out, h);
  out.insert(out.end(), {4, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

Bytes farbfeld(std::uint32_t w, std::uint32_t h) {
  Bytes out = text("farbfeld");
  put_be32(out, w);
  put_be32(out, h);
  return out;
}

// What a refusal may touch. A buffer taken for data that may yet come (a
// run-length or lossless stream can code a whole image in a few bytes) is
// left untouched, but the address sanitizer writes its shadow: an eighth of
// the 1 GiB claimed.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t TOUCH_BOUND = (std::uint64_t(16) << 20) + (std::uint64_t(1) << 30) / 8;
#else
constexpr std::uint64_t TOUCH_BOUND = std::uint64_t(16) << 20;
#endif

struct Case {
  const char* name;  // the file name: its extension is the hint for TGA
  Bytes bytes;
  const char* text;  // in the codec's error
  bool final = true;  // a data error, not handed to a second decoder
};

TEST(HugeClaims, EveryOwnCodecRefusesDataThatCannotHoldTheClaim) {
  ASSERT_TRUE(reset_peak()) << "the peak resident size cannot be reset here";
  test::ScratchDir dir;
  // A real JPEG's frame header patched to the claim.
  const auto jpeg_file = dir / "small.jpg";
  ASSERT_TRUE(test::run(fmt::format("{} -size 64x48 plasma:fractal -quality 90 {}", test::CONVERT, test::q(jpeg_file))));
  Bytes jpeg = test::read_bytes(jpeg_file);
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xff || (jpeg[i + 1] != 0xc0 && jpeg[i + 1] != 0xc2)) continue;
    jpeg[i + 5] = 0x40, jpeg[i + 6] = 0, jpeg[i + 7] = 0x40, jpeg[i + 8] = 0;
    break;
  }

  constexpr std::uint32_t S = 16384;  // S x S is exactly the pixel limit
  std::vector<Case> cases;
  cases.push_back({"claim.jpg", jpeg, "JPEG data too short for an image of 16384x16384"});
  cases.push_back({"claim.png", png(S, S, false), "PNG data too short for an image of 16384x16384"});
  cases.push_back({"animated.png", png(S, S, true), "PNG data too short for an image of 16384x16384"});
  cases.push_back({"widest.png", png(40000, 16384, false), "Invalid IHDR data"});
  cases.push_back({"screen.gif", gif(S, S, false), "GIF holds no image"});
  cases.push_back({"image.gif", gif(S, S, true), "GIF data too short for an image of 16384x16384"});
  cases.push_back({"widest.gif", gif(65535, 65535, true), "exceeds the reader's limit"});
  cases.push_back({"plain.bmp", bmp(S, S, false), "BMP pixel data is truncated"});
  cases.push_back({"runs.bmp", bmp(S, S, true), "BMP RLE data is truncated"});
  cases.push_back({"icon.ico", ico(S, S), "BMP pixel data is truncated"});
  cases.push_back({"plain.tif", tiff(S, S, 1), "TIFF data too short for an image of 16384x16384"});
  cases.push_back({"deflate.tif", tiff(S, S, 8), "TIFF data too short for an image of 16384x16384"});
  cases.push_back({"lossy.webp", webp_lossy(16383, 16383), "WebP"});
  cases.push_back({"lossless.webp", webp_lossless(11000, 11000), "WebP"});
  // Its own work buffer would pass the bound: refused unread, but another
  // decoder may do better.
  cases.push_back({"largest.webp", webp_lossless(S, S), "needs more memory", false});
  cases.push_back({"plain.tga", tga(S, S, false), "TGA data too short for an image of 16384x16384"});
  cases.push_back({"runs.tga", tga(S, S, true), "TGA data too short for an image of 16384x16384"});
  cases.push_back({"claim.qoi", qoi(S, S), "QOI data too short for an image of 16384x16384"});
  cases.push_back({"binary.ppm", text("P6 16384 16384 65535\n"), "PNM pixel data is truncated"});
  cases.push_back({"plain.pgm", text("P2 16384 16384 255\n1 2 3\n"), "PNM pixel data is truncated"});
  cases.push_back({"bits.pbm", text("P4 16384 16384\n"), "PNM pixel data is truncated"});
  cases.push_back({"claim.ff", farbfeld(S, S), "Farbfeld pixel data is truncated"});
  cases.push_back({"claim.hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n"),
                   "HDR data too short for an image of 16384x16384"});

  // What the codec touches, not what the fault-ahead threads reach while a
  // loaded machine holds the decode back.
  quillmere::pixel_memory::allow_fault_ahead(false);
  struct Restore {
    ~Restore() { quillmere::pixel_memory::allow_fault_ahead(true); }
  } restore;
  for (const Case& c : cases) {
    const auto path = dir / c.name;
    test::write_bytes(path, c.bytes);
    // Once to load the format's library, once to measure.
    (void)decode_raster(path, DecodeTarget::full(), false);
    ASSERT_TRUE(reset_peak());
    const std::uint64_t before = peak_resident();
    auto result = decode_raster(path, DecodeTarget::full(), false);
    // The peak can read below `before` when pages were given back meanwhile.
    const std::uint64_t after = peak_resident();
    const std::uint64_t grown = after > before ? after - before : 0;
    ASSERT_FALSE(result) << c.name;
    EXPECT_LT(grown, TOUCH_BOUND) << c.name << " touched " << (grown >> 20) << " MiB";
    // Refused for its size: the reader is told it is too large.
    if (std::holds_alternative<DecodeError::TooLarge>(result.error().value)) {
      EXPECT_NE(std::string(c.text).find("reader's limit"), std::string::npos) << c.name;
      EXPECT_EQ(!result.error().second_chance(), c.final) << c.name;
      continue;
    }
    const auto* image = std::get_if<DecodeError::Image>(&result.error().value);
    ASSERT_TRUE(image) << c.name << ": " << result.error().message();
    EXPECT_NE(image->text.find(c.text), std::string::npos) << c.name << ": " << image->text;
    EXPECT_EQ(!result.error().second_chance(), c.final) << c.name << ": " << image->text;
    EXPECT_LT(grown, TOUCH_BOUND) << c.name << " touched " << (grown >> 20) << " MiB";
  }
}

}  // namespace huge_claims

}  // namespace
}  // namespace quillmere
