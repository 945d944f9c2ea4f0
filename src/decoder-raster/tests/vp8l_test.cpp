// Our lossless WebP decoder against libwebp: files cwebp makes at test time,
// in every effort and with every transform and bundling of pixels, read
// byte for byte as dwebp reads them; cut and spoiled streams fail as libwebp
// fails them, or decode to what it decodes.

#include <dlfcn.h>

#include <cstdio>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../codecs/vp8l.hpp"
#include "base/sonames.hpp"
#include "decoder-raster/codec.hpp"
#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

namespace vp8l_test {

using namespace quillmere::test;
using Bytes = std::vector<std::uint8_t>;

// The RGBA of a PAM of depth 4 (what dwebp -pam writes).
struct Rgba {
  std::uint32_t width = 0, height = 0;
  Bytes pixels;
};

std::optional<Rgba> read_pam(const std::filesystem::path& path) {
  const Bytes bytes = read_bytes(path);
  const std::string text(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min<std::size_t>(bytes.size(), 200)));
  const auto end = text.find("ENDHDR\n");
  unsigned w = 0, h = 0, depth = 0;
  if (end == std::string::npos ||
      std::sscanf(text.c_str(), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\n", &w, &h, &depth) != 3 || depth != 4)
    return std::nullopt;
  Rgba out{w, h, Bytes(bytes.begin() + std::ptrdiff_t(end + 7), bytes.end())};
  if (out.pixels.size() != std::size_t(w) * h * 4) return std::nullopt;
  return out;
}

struct Decoded {
  std::expected<RasterImage, CodecError> image;
  std::optional<std::vector<std::uint8_t>> exif;
};

Decoded decode(const Bytes& bytes) {
  auto decoder = open_decoder(RasterFormat::WebP, bytes, CodecLimits::still());
  if (!decoder) return {std::unexpected(decoder.error()), {}};
  auto exif = (*decoder)->exif();
  return {(*decoder)->decode(), std::move(exif)};
}

std::string first_difference(const Bytes& ours, const Bytes& theirs, std::uint32_t width) {
  if (ours.size() != theirs.size()) return fmt::format("{} bytes against {}", ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != theirs[i])
      return fmt::format("first difference at {},{} channel {}: {} against {}", i / 4 % width, i / 4 / width, i % 4,
                         ours[i], theirs[i]);
  return {};
}

// libwebp's own decode of a whole file to RGBA, or none where it fails.
struct LibWebP {
  using Decode = std::uint8_t* (*)(const std::uint8_t*, std::size_t, int*, int*);
  using Free = void (*)(void*);
  void* lib = dlopen(soname::LIBWEBPDEMUX, RTLD_NOW | RTLD_LOCAL);
  Decode decode_rgba = lib ? reinterpret_cast<Decode>(dlsym(lib, "WebPDecodeRGBA")) : nullptr;
  Free release = lib ? reinterpret_cast<Free>(dlsym(lib, "WebPFree")) : nullptr;
  ~LibWebP() {
    if (lib) dlclose(lib);
  }
  std::optional<Rgba> operator()(const Bytes& file) const {
    int w = 0, h = 0;
    std::uint8_t* out = decode_rgba(file.data(), file.size(), &w, &h);
    if (!out) return std::nullopt;
    Rgba rgba{std::uint32_t(w), std::uint32_t(h), Bytes(out, out + std::size_t(w) * std::size_t(h) * 4)};
    release(out);
    return rgba;
  }
};

// The pictures: noise over gradients, with alpha or not; few colours, so
// that the palette bundles 8, 4, 2 or 1 pixels; narrow and thin ones.
struct Source {
  const char* name;
  const char* make;  // convert's arguments before the output
};
const Source SOURCES[] = {
    {"photo", "-size 97x61 gradient:red-blue -seed 3 -attenuate 0.6 +noise Gaussian"},
    {"photo-alpha",
     "-size 97x61 gradient:orange-navy -seed 4 -attenuate 0.6 +noise Gaussian -alpha set -channel A -fx 'i/w' "
     "+channel"},
    {"flat", "-size 120x80 xc:'#3366cc' -fill white -draw 'rectangle 10,10 50,40'"},
    {"colors2", "-size 70x45 gradient:red-blue -seed 5 +noise Gaussian +dither -colors 2"},
    {"colors4", "-size 70x45 gradient:red-blue -seed 5 +noise Gaussian +dither -colors 4"},
    {"colors16", "-size 70x45 gradient:red-blue -seed 5 +noise Gaussian +dither -colors 16"},
    {"colors200", "-size 70x45 gradient:red-blue -seed 5 +noise Gaussian +dither -colors 200"},
    {"width1", "-size 1x40 gradient:red-blue -seed 6 +noise Gaussian"},
    {"height1", "-size 40x1 gradient:red-blue -seed 6 +noise Gaussian"},
    {"width3", "-size 3x29 gradient:red-blue -seed 6 +noise Gaussian"},
    {"pixel", "-size 1x1 xc:'#12345678'"},
};

struct Encoding {
  const char* sources;  // names, or "*" for all
  const char* options;
};
const Encoding ENCODINGS[] = {
    {"*", "-z 0"},
    {"*", "-z 6 -exact"},
    {"photo photo-alpha flat colors16", "-z 1"},
    {"photo photo-alpha colors4", "-z 2"},
    {"photo photo-alpha", "-z 3"},
    {"photo photo-alpha colors2", "-z 4"},
    {"photo", "-z 5"},
    {"photo photo-alpha colors200", "-z 7"},
    {"photo", "-z 8"},
    {"photo photo-alpha colors16 colors2 width3", "-z 9"},
    {"photo photo-alpha", "-near_lossless 40"},
};

bool wanted(const char* list, const char* name) {
  if (std::string_view(list) == "*") return true;
  const std::string padded = fmt::format(" {} ", list);
  return padded.find(fmt::format(" {} ", name)) != std::string::npos;
}

// Ours against dwebp -pam, byte for byte, and the page's colour type.
void expect_as_dwebp(const std::filesystem::path& file, const std::filesystem::path& pam, bool alpha) {
  ASSERT_TRUE(run(fmt::format("dwebp -quiet -pam {} -o {}", q(file), q(pam))));
  const auto want = read_pam(pam);
  ASSERT_TRUE(want);
  const Decoded got = decode(read_bytes(file));
  ASSERT_TRUE(got.image) << got.image.error().text;
  ASSERT_EQ(got.image->width, want->width);
  ASSERT_EQ(got.image->height, want->height);
  EXPECT_EQ(got.image->color, alpha ? ColorType::Rgba8 : ColorType::Rgb8);
  const Bytes ours(got.image->data.begin(), got.image->data.end());
  EXPECT_EQ(first_difference(ours, want->pixels, want->width), "");
}

TEST(LosslessWebP, EveryEncodingReadsAsDwebpReadsIt) {
  ScratchDir dir;
  int files = 0;
  for (const Source& s : SOURCES) {
    const auto png = dir / fmt::format("{}.png", s.name);
    ASSERT_TRUE(run(fmt::format("{} {} {}", CONVERT, s.make, q(png)))) << s.name;
    for (const Encoding& e : ENCODINGS) {
      if (!wanted(e.sources, s.name)) continue;
      SCOPED_TRACE(fmt::format("{} cwebp -lossless {}", s.name, e.options));
      const auto webp = dir / fmt::format("{}-{}.webp", s.name, files++);
      ASSERT_TRUE(run(fmt::format("cwebp -quiet -lossless {} {} -o {}", e.options, q(png), q(webp))));
      const std::string_view name = s.name;
      expect_as_dwebp(webp, dir / "want.pam", name == "photo-alpha" || name == "pixel");
    }
  }
}

// Past two windows of pixels, so that the window slides: a tile of noise
// repeated down the picture gives copies from far back, across a slide.
TEST(LosslessWebP, PicturesLongerThanTheWindowSlideItAlong) {
  ScratchDir dir;
  const auto png = dir / "long.png";
  ASSERT_TRUE(run(fmt::format("{} -size 1100x400 gradient:red-blue -seed 8 -attenuate 0.5 +noise Gaussian "
                              "\\( +clone \\) \\( +clone \\) \\( +clone \\) \\( +clone -flop \\) -append {}",
                              CONVERT, q(png))));
  for (const char* options : {"-z 0", "-z 3"}) {
    SCOPED_TRACE(options);
    const auto webp = dir / "long.webp";
    ASSERT_TRUE(run(fmt::format("cwebp -quiet -lossless {} {} -o {}", options, q(png), q(webp))));
    expect_as_dwebp(webp, dir / "want.pam", false);
  }
}

// The extended header with metadata: the pixels as before, the EXIF block
// from the demuxer; and an image whose header says it has no alpha while its
// pixels carry some is opaque.
TEST(LosslessWebP, ExtendedHeaderAndAlphaTheHeaderDenies) {
  ScratchDir dir;
  const auto png = dir / "a.png", webp = dir / "a.webp", extended = dir / "x.webp", exif = dir / "exif.bin";
  ASSERT_TRUE(run(fmt::format("{} {} {}", CONVERT, SOURCES[1].make, q(png))));
  ASSERT_TRUE(run(fmt::format("cwebp -quiet -lossless -exact {} -o {}", q(png), q(webp))));
  const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  write_bytes(exif, tiff);
  ASSERT_TRUE(run(fmt::format("webpmux -set exif {} {} -o {}", q(exif), q(webp), q(extended))));
  {
    SCOPED_TRACE("VP8X");
    const Bytes bytes = read_bytes(extended);
    ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "VP8X");
    expect_as_dwebp(extended, dir / "x.pam", true);
    EXPECT_EQ(decode(bytes).exif, tiff);
  }
  ASSERT_TRUE(run(fmt::format("dwebp -quiet -pam {} -o {}", q(webp), q(dir / "a.pam"))));
  const auto want = read_pam(dir / "a.pam");
  ASSERT_TRUE(want);
  // The VP8L header's alpha hint, in the bare file and under an extended
  // header whose flags say the same.
  Bytes bare = read_bytes(webp);
  ASSERT_EQ(std::string(bare.begin() + 12, bare.begin() + 16), "VP8L");
  bare[24] &= ~0x10;
  Bytes flagged = read_bytes(extended);
  flagged[20] &= ~0x10;
  const auto chunk = std::search(flagged.begin(), flagged.end(), bare.begin() + 12, bare.begin() + 16);
  ASSERT_NE(chunk, flagged.end());
  chunk[12] &= ~0x10;
  for (const Bytes* bytes : {&bare, &flagged}) {
    SCOPED_TRACE(bytes == &bare ? "bare" : "extended");
    const Decoded got = decode(*bytes);
    ASSERT_TRUE(got.image) << got.image.error().text;
    EXPECT_EQ(got.image->color, ColorType::Rgb8);
    Bytes opaque = want->pixels;
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    EXPECT_EQ(first_difference(Bytes(got.image->data.begin(), got.image->data.end()), opaque, want->width), "");
  }
}

// Cut anywhere inside the image's bytes a file fails; a byte changed
// anywhere past its header gives what libwebp gives, or fails where it fails.
TEST(LosslessWebP, CutAndSpoiledStreamsFailAsLibwebpFailsThem) {
  const LibWebP libwebp;
  ASSERT_TRUE(libwebp.decode_rgba && libwebp.release);
  ScratchDir dir;
  struct Made {
    const char* source;
    const char* options;
  };
  const Made made[] = {{"photo-alpha", "-z 6 -exact"}, {"colors16", "-z 9"}, {"flat", "-z 1"}, {"photo", "-z 0"}};
  std::mt19937 random(1234);
  int refused = 0, decoded = 0;  // by libwebp: both roads are walked
  for (const Made& m : made) {
    SCOPED_TRACE(fmt::format("{} {}", m.source, m.options));
    const auto source = std::ranges::find_if(SOURCES, [&](const Source& s) { return s.name == std::string_view(m.source); });
    const auto png = dir / "s.png", webp = dir / "s.webp";
    ASSERT_TRUE(run(fmt::format("{} {} {}", CONVERT, source->make, q(png))));
    ASSERT_TRUE(run(fmt::format("cwebp -quiet -lossless {} {} -o {}", m.options, q(png), q(webp))));
    const Bytes file = read_bytes(webp);
    ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
    const std::size_t payload_end = 20 + (std::size_t(file[16]) | std::size_t(file[17]) << 8 | std::size_t(file[18]) << 16);
    ASSERT_LE(payload_end, file.size());

    for (std::size_t cut = 21; cut < payload_end; cut += std::max<std::size_t>(1, (payload_end - 21) / 97)) {
      const Bytes part(file.begin(), file.begin() + std::ptrdiff_t(cut));
      const Decoded got = decode(part);
      EXPECT_FALSE(got.image) << "cut at " << cut;
    }
    for (std::size_t cut : {payload_end - 1, payload_end - 2}) {
      const Decoded got = decode(Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut)));
      EXPECT_FALSE(got.image) << "cut at " << cut;
    }

    for (int round = 0; round < 300; ++round) {
      Bytes spoiled = file;
      const std::size_t at = 25 + random() % (payload_end - 25);
      spoiled[at] ^= std::uint8_t(1 + random() % 255);
      const auto theirs = libwebp(spoiled);
      const Decoded got = decode(spoiled);
      ++(theirs ? decoded : refused);
      if (!theirs) {
        EXPECT_FALSE(got.image) << "byte " << at << " changed: libwebp fails it";
        continue;
      }
      ASSERT_TRUE(got.image) << "byte " << at << " changed: " << got.image.error().text;
      // What the image says has no alpha is opaque here, whatever libwebp gives.
      Bytes want = theirs->pixels;
      if (got.image->color == ColorType::Rgb8)
        for (std::size_t i = 3; i < want.size(); i += 4) want[i] = 255;
      EXPECT_EQ(first_difference(Bytes(got.image->data.begin(), got.image->data.end()), want, theirs->width), "")
          << "byte " << at << " changed";
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(decoded, 0);
}

// The decoder itself: rows and bytes are reported in order as they are
// done, the last report is the whole image; tables past the budget are
// refused as too much work, whatever else the stream holds.
TEST(LosslessWebP, DecoderReportsRowsInOrderAndKeepsItsTableBudget) {
  ScratchDir dir;
  const auto png = dir / "p.png", webp = dir / "p.webp";
  ASSERT_TRUE(run(fmt::format("{} -size 300x200 gradient:red-blue -seed 9 +noise Gaussian {}", CONVERT, q(png))));
  ASSERT_TRUE(run(fmt::format("cwebp -quiet -lossless -z 9 {} -o {}", q(png), q(webp))));
  const Bytes file = read_bytes(webp);
  ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
  const std::span<const std::uint8_t> stream(file.data() + 20, file.size() - 20);
  const auto header = codec::vp8l::read_header(stream);
  ASSERT_TRUE(header);
  ASSERT_EQ(header->width, 300u);
  Bytes rgba(std::size_t(300) * 200 * 4);
  struct Report {
    std::uint32_t rows;
    std::size_t consumed;
  };
  struct Budget {
    std::uint64_t bytes;
    codec::vp8l::Status want;
  };
  for (const Budget& b : {Budget{std::uint64_t(1) << 30, codec::vp8l::Status::Ok},
                          Budget{64, codec::vp8l::Status::TooMuchWork}}) {
    std::vector<Report> reports;
    codec::vp8l::Output out;
    out.rgba = rgba.data();
    out.stride = 300 * 4;
    out.table_budget = b.bytes;
    out.progress = [&](std::uint32_t rows, std::size_t consumed) { reports.push_back({rows, consumed}); };
    ASSERT_EQ(codec::vp8l::decode(stream, out), b.want) << b.bytes;
    if (b.want != codec::vp8l::Status::Ok) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_GT(reports.size(), 2u);
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].rows, reports[i - 1].rows);
      EXPECT_GE(reports[i].consumed, reports[i - 1].consumed);
    }
    EXPECT_EQ(reports.back().rows, 200u);
    EXPECT_LE(reports.back().consumed, stream.size());
    EXPECT_GT(reports.back().consumed + 8, stream.size());
  }
}

}  // namespace vp8l_test

}  // namespace
}  // namespace quillmere
