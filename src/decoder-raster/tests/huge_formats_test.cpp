// One image per own codec whose 8-bit RGBA passes 512 MiB, within the image
// limits: written by a real encoder at test time, decoded whole by the road
// and compared row by row with what the format's reference decoder reads.

#include <cstdio>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"
#include "hostile_claims.hpp"

namespace quillmere {
namespace {

namespace huge_formats {

using namespace quillmere::test;

struct PipeCloser {
  void operator()(FILE* f) const { ::pclose(f); }
};
using Pipe = std::unique_ptr<FILE, PipeCloser>;

// The picture: gradients across and down, a pattern of 8-pixel blocks and,
// with alpha, a varying alpha; samples of `maxval` (255 or 65535). The
// blocks keep the files of formats with weak compression small.
struct Layout {
  std::uint32_t width, height, depth, maxval;
};

std::uint32_t sample(const Layout& l, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  switch (c) {
    case 0: return std::uint32_t(std::uint64_t(x) * l.maxval / (l.width - 1));
    case 1: return std::uint32_t(std::uint64_t(y) * l.maxval / (l.height - 1));
    case 2: return (((x >> 3) ^ (y >> 3)) * 37u) & l.maxval;
    default: return l.maxval - (((x + y) >> 3) & 127u) * (l.maxval / 255);
  }
}

const char* tuple_type(std::uint32_t depth) {
  static const char* names[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  return names[depth - 1];
}

// One row of the picture as PAM samples.
void pattern_row(const Layout& l, std::uint32_t y, std::vector<std::uint8_t>& row) {
  std::uint8_t* p = row.data();
  for (std::uint32_t x = 0; x < l.width; ++x)
    for (std::uint32_t c = 0; c < l.depth; ++c) {
      const std::uint32_t v = sample(l, x, y, c);
      if (l.maxval > 255) *p++ = std::uint8_t(v >> 8);
      *p++ = std::uint8_t(v);
    }
}

// Streams the picture as PAM into `command` (which writes the file).
bool encode(const Layout& l, const std::string& command) {
  Pipe enc(::popen(command.c_str(), "w"));
  if (!enc) return false;
  std::fprintf(enc.get(), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n", l.width, l.height,
               l.depth, l.maxval, tuple_type(l.depth));
  const std::size_t bytes = l.maxval > 255 ? 2 : 1;
  std::vector<std::uint8_t> row(std::size_t(l.width) * l.depth * bytes);
  for (std::uint32_t y = 0; y < l.height; ++y) {
    pattern_row(l, y, row);
    if (std::fwrite(row.data(), 1, row.size(), enc.get()) != row.size()) return false;
  }
  return ::pclose(enc.release()) == 0;
}

// A PNM or PAM header from a stream.
struct PnmHead {
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
};

std::optional<PnmHead> read_head(FILE* in) {
  char magic[3] = {};
  if (std::fscanf(in, "%2s", magic) != 1) return std::nullopt;
  PnmHead h;
  if (magic == std::string("P7")) {
    char key[32];
    while (std::fscanf(in, "%31s", key) == 1 && key != std::string("ENDHDR")) {
      if (key == std::string("TUPLTYPE")) {
        if (std::fscanf(in, "%*s") != 0) return std::nullopt;
        continue;
      }
      unsigned v = 0;
      if (std::fscanf(in, "%u", &v) != 1) return std::nullopt;
      if (key == std::string("WIDTH")) h.width = v;
      else if (key == std::string("HEIGHT")) h.height = v;
      else if (key == std::string("DEPTH")) h.depth = v;
      else if (key == std::string("MAXVAL")) h.maxval = v;
    }
  } else if (magic == std::string("P5") || magic == std::string("P6")) {
    if (std::fscanf(in, "%u %u %u", &h.width, &h.height, &h.maxval) != 3) return std::nullopt;
    h.depth = magic[1] == '5' ? 1 : 3;
  } else {
    return std::nullopt;
  }
  std::fgetc(in);  // the one blank after the header
  return h;
}

// Decodes `file` through the road and compares every pixel with the
// reference decoder's PNM/PAM on its standard output (or, without one, with
// the picture itself), after the standard conversion and premultiplication.
// With `most_besides`, the decode's peak resident size may pass the page's
// by that much at the most.
void compare_with_reference(const std::filesystem::path& file, const std::string& reference, const Layout& l,
                            std::uint64_t most_besides = 0) {
  const bool measured = most_besides && hostile_claims::reset_peak();
  const std::uint64_t before = hostile_claims::peak_resident();
  auto image = decode_raster(file, DecodeTarget::full(), false);
  ASSERT_TRUE(image) << image.error().message();
  if (measured) {
    const std::uint64_t grown = hostile_claims::peak_resident() - before, page = image->pixels.size();
    EXPECT_LE(grown, page + most_besides) << "held " << ((grown - std::min(grown, page)) >> 20)
                                          << " MiB besides the page";
  }
  ASSERT_EQ(image->width, l.width);
  ASSERT_EQ(image->height, l.height);
  ASSERT_GT(image->pixels.size(), std::size_t(512) << 20);

  Pipe dec(reference.empty() ? nullptr : ::popen(reference.c_str(), "r"));
  ASSERT_TRUE(dec || reference.empty());
  const auto head = dec ? read_head(dec.get()) : PnmHead{l.width, l.height, l.depth, l.maxval};
  ASSERT_TRUE(head) << reference;
  ASSERT_EQ(head->width, l.width);
  ASSERT_EQ(head->height, l.height);
  const std::size_t bytes = head->maxval > 255 ? 2 : 1, depth = head->depth;
  std::vector<std::uint8_t> row(std::size_t(l.width) * depth * bytes);
  std::uint64_t differing = 0;
  for (std::uint32_t y = 0; y < l.height; ++y) {
    if (dec) ASSERT_EQ(std::fread(row.data(), 1, row.size(), dec.get()), row.size()) << "row " << y;
    else pattern_row(l, y, row);
    const std::uint8_t* ours = image->pixels.data() + std::size_t(y) * l.width * 4;
    for (std::uint32_t x = 0; x < l.width; ++x) {
      std::uint32_t v[4];
      for (std::size_t c = 0; c < depth; ++c) {
        const std::uint8_t* s = row.data() + (std::size_t(x) * depth + c) * bytes;
        v[c] = bytes == 2 ? ((std::uint32_t(s[0]) << 8 | s[1]) * 255 + 32767) / 65535 : s[0];
      }
      std::uint32_t px[4];
      if (depth <= 2) px[0] = px[1] = px[2] = v[0], px[3] = depth == 2 ? v[1] : 255;
      else px[0] = v[0], px[1] = v[1], px[2] = v[2], px[3] = depth == 4 ? v[3] : 255;
      if (px[3] != 255)
        for (int c = 0; c < 3; ++c) px[c] = (px[c] * px[3] + 127) / 255;
      const std::uint8_t* o = ours + std::size_t(x) * 4;
      if (o[0] != px[0] || o[1] != px[1] || o[2] != px[2] || o[3] != px[3]) {
        if (differing++ == 0)
          ADD_FAILURE() << "first difference at " << x << "," << y << ": " << int(o[0]) << "," << int(o[1]) << ","
                        << int(o[2]) << "," << int(o[3]) << " against " << px[0] << "," << px[1] << "," << px[2]
                        << "," << px[3];
      }
    }
  }
  EXPECT_EQ(differing, 0u);
}

struct Case {
  const char* file;
  Layout layout;
  const char* encoder;    // reads PAM on its standard input, writes {out}
  const char* reference;  // reads {in}, writes PNM or PAM on its standard output
  std::uint64_t most_besides = 0;  // what the decode may hold besides the page, when checked
};

void run_case(const Case& c) {
  for (const char* tool : {c.encoder, c.reference}) {
    const std::string name(tool, std::string_view(tool).find(' '));
    if (!run("command -v " + name)) GTEST_SKIP() << name << " missing";
  }
  ScratchDir dir;
  const auto file = dir / c.file;
  ASSERT_TRUE(encode(c.layout, fmt::format(fmt::runtime(c.encoder), fmt::arg("out", q(file)))));
  compare_with_reference(file, fmt::format(fmt::runtime(c.reference), fmt::arg("in", q(file))), c.layout,
                         c.most_besides);
}

// Just past 512 MiB of 8-bit RGBA.
constexpr std::uint32_t SIDE = 11600;

TEST(HugeFormats, PngOf12000SquareRgba) {
  run_case({"rgba.png", {12000, 12000, 4, 255}, "pamtopng > {out}", "pngtopam -alphapam {in}"});
}

TEST(HugeFormats, PngOf12000Square16Bit) {
  run_case({"deep.png", {12000, 12000, 3, 65535}, "pnmtopng -compression=1 > {out}", "pngtopam {in}"});
}

TEST(HugeFormats, Tiff16Bit) {
  run_case({"deep.tif", {SIDE, SIDE, 3, 65535}, "pamtotiff -truecolor -flate > {out}", "tifftopnm {in}"});
}

// At the format's largest side, lossy and lossless with alpha.
TEST(HugeFormats, WebPAtItsLargestSide) {
  run_case({"wide.webp", {16383, 8200, 3, 255}, "cwebp -quiet -m 0 -q 60 -o {out} -- -", "dwebp -quiet -ppm -o - {in}"});
}

// The lossless decode streams: besides the page it holds its window of a
// few megabytes, its sub-images and the few megabytes of the file being
// read, not a copy of the image.
TEST(HugeFormats, WebPLosslessWithAlpha) {
  run_case({"wide-lossless.webp", {16383, 8200, 4, 255}, "cwebp -quiet -lossless -z 0 -exact -o {out} -- -",
            "dwebp -quiet -pam -o - {in}", std::uint64_t(32) << 20});
}

TEST(HugeFormats, Bmp) {
  run_case({"plain.bmp", {SIDE, SIDE, 3, 255}, "pamtopnm | ppmtobmp -bpp=24 > {out}", "bmptopnm {in}"});
}

// Netpbm's TGA tools hold several bytes a sample of the whole image: the
// file is written here (plain, top-down) and compared with the picture.
TEST(HugeFormats, Tga) {
  const Layout l{SIDE, SIDE, 3, 255};
  ScratchDir dir;
  const auto file = dir / "plain.tga";
  {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    ASSERT_TRUE(out);
    const std::uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(l.width), std::uint8_t(l.width >> 8),
                                     std::uint8_t(l.height), std::uint8_t(l.height >> 8), 24, 0x20};
    ASSERT_EQ(std::fwrite(header, 1, sizeof header, out.get()), sizeof header);
    std::vector<std::uint8_t> row(std::size_t(l.width) * 3);
    for (std::uint32_t y = 0; y < l.height; ++y) {
      pattern_row(l, y, row);
      for (std::size_t x = 0; x < l.width; ++x) std::swap(row[x * 3], row[x * 3 + 2]);  // stored as BGR
      ASSERT_EQ(std::fwrite(row.data(), 1, row.size(), out.get()), row.size());
    }
  }
  compare_with_reference(file, "", l);
}

TEST(HugeFormats, Pnm16BitGray) {
  run_case({"deep.pgm", {SIDE, SIDE, 1, 65535}, "pamtopnm > {out}", "pamtopnm {in}"});
}

TEST(HugeFormats, Qoi) {
  run_case({"rgba.qoi", {SIDE, SIDE, 4, 255}, "pamtoqoi > {out}", "qoitopam {in}"});
}

}  // namespace huge_formats

}  // namespace
}  // namespace quillmere
