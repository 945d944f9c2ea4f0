// A page's rows published while it decodes: which decodes grow, what a
// reader sees of them, and that the pixels are the decode's own.

#include "decoder-raster/growing_image.hpp"

#include <lcms2.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

using test::CONVERT;
using test::q;
using test::read_bytes;
using test::run;
using test::ScratchDir;

std::vector<std::uint8_t> srgb_profile_bytes() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<std::uint8_t> out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

// The second scan header of a progressive JPEG made impossible: libjpeg
// stops with an error once the decode has started.
std::vector<std::uint8_t> broken_second_scan(std::vector<std::uint8_t> bytes) {
  int seen = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xDA || ++seen < 2) continue;
    const std::size_t ns = bytes[i + 4];
    bytes[i + 5 + 2 * ns] = 70;  // Ss past the last coefficient
    return bytes;
  }
  ADD_FAILURE() << "no second scan";
  return bytes;
}

// Every kind of decode the first page may meet: one whose rows are final as
// the codec writes them grows (with alpha too: premultiplied as published),
// one turned upright, given a profile or halved for a spread does not; a
// growing one publishes every row into the buffer the decoded page keeps,
// with the same pixels as a decode without it.
TEST(GrowingImage, OnlyFinalRowsGrowAndTheyAreTheDecodesOwn) {
  ScratchDir dir;
  test::write_bytes(dir / "srgb.icc", srgb_profile_bytes());
  const std::string base = fmt::format("{} -size 301x203 gradient:red-blue -quality 90", CONVERT);
  struct Case {
    const char* name;
    std::string make;
    bool spread;
    bool grows;
    bool turned = false;
  };
  const Case cases[] = {
      {"plain.jpg", base, false, true},
      {"gray.jpg", base + " -colorspace Gray", false, true},
      {"cmyk.jpg", base + " -colorspace CMYK", false, true},
      {"turned.jpg", base, false, false, true},
      {"profiled.jpg", base + " -profile " + q(dir / "srgb.icc"), false, false},
      {"spread.jpg", base, true, false},
      {"plain.png", base, false, true},
      {"alpha.png", base + " -alpha set -channel A -evaluate set 50% +channel", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    ASSERT_TRUE(run(c.make + " " + q(file)));
    if (c.turned) {
      ASSERT_TRUE(run("exiftool -q -n -Orientation=6 -overwrite_original " + q(file)));
    }
    std::atomic<int> wakes{0};
    GrowingImage growing([&wakes] { ++wakes; });
    growing.notify_at(101);  // a reader waiting for the first hundred rows
    auto image = decode_raster(file, DecodeTarget::full(), c.spread, &growing);
    ASSERT_TRUE(image) << image.error().message();
    auto plain = decode_raster(file, DecodeTarget::full(), c.spread);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(image->pixels == std::vector<std::uint8_t>(plain->pixels.begin(), plain->pixels.end()));
    EXPECT_EQ(growing.started(), c.grows);
    EXPECT_EQ(growing.whole(), c.grows);
    if (!c.grows) {
      EXPECT_EQ(wakes.load(), 0);
      continue;
    }
    EXPECT_EQ(growing.width(), image->width);
    EXPECT_EQ(growing.rows(), image->height);
    EXPECT_EQ(growing.pixels(), image->pixels.data());
    EXPECT_TRUE(growing.ended());
    EXPECT_FALSE(GrowingImage::Reader(growing));  // nothing is read past the end
    EXPECT_EQ(wakes.load(), 3);                   // started, the rows asked for, the end
  }
}

namespace growing_rows_test {

// A reader as the renderer is one: woken by the listener, it copies the rows
// published so far and asks to be woken for the next.
struct Watcher {
  GrowingImage* image = nullptr;
  std::vector<std::uint8_t> seen;  // the rows as they were when published
  std::uint32_t copied = 0;
  int partial_looks = 0;  // looks that found some rows but not all
  bool busy = false;

  void look() {
    if (busy || !image) return;
    busy = true;
    if (GrowingImage::Reader r(*image); r && r.rows() > copied) {
      const std::size_t row = std::size_t(image->width()) * 4;
      seen.resize(row * image->height());
      std::memcpy(seen.data() + copied * row, r.pixels().data() + copied * row, (r.rows() - copied) * row);
      copied = r.rows();
      if (copied < image->height()) ++partial_looks;
    }
    if (!image->ended()) image->notify_at(copied + 1);
    busy = false;
  }
};

struct Watched {
  Watcher watcher;
  GrowingImage growing{[this] { watcher.look(); }};
  Watched() {
    watcher.image = &growing;
    growing.notify_at(1);
  }
};

// The rows a reader saw are the final image's.
void expect_rows_of(const Watcher& w, const DecodedImage& image) {
  ASSERT_LE(w.copied, image.height);
  const std::size_t row = std::size_t(image.width) * 4;
  for (std::uint32_t y = 0; y < w.copied; ++y)
    if (std::memcmp(w.seen.data() + y * row, image.pixels.data() + y * row, row) != 0) {
      ADD_FAILURE() << "row " << y << " was shown other than it ended";
      return;
    }
}

}  // namespace growing_rows_test

// Every own codec grows, on every road it takes, opaque or with alpha: a
// reader sees rows before the end, each of them as the image ends
// (premultiplied where it has alpha), and the page is the same as a decode
// without a reader. Cut short, the decode fails and the image ends not
// whole, having shown only rows that are the file's.
TEST(GrowingImage, EveryCodecGrowsOpaqueOrNotAndShowsOnlyFinalRows) {
  using growing_rows_test::Watched;
  ScratchDir dir;
  const auto src = dir / "src.png";
  const auto alpha_src = dir / "alpha-src.png";
  ASSERT_TRUE(run(fmt::format("{} -size 640x480 gradient:red-blue -seed 7 -attenuate 0.4 +noise Gaussian {}", CONVERT,
                              q(src))));
  // Alpha from 0 at the left to 255 at the right: every level is premultiplied.
  ASSERT_TRUE(run(fmt::format("{} {} -alpha set -channel A -fx 'i/w' +channel {}", CONVERT, q(src), q(alpha_src))));
  struct Recipe {
    const char* name;
    const char* make;  // {in} the source, {out} the file made
    bool shows_when_cut = false;  // rows come before a cut at 60 % is met
  };
  // Each made from the opaque source and from the one with alpha.
  const Recipe both[] = {
      {"plain.png", "{c} {in} -define png:compression-level=1 {out}", true},
      {"adam7.png", "{c} {in} -interlace PNG {out}", true},
      {"rgba16.png", "{c} {in} -depth 16 {out}", true},
      {"lossy.webp", "cwebp -quiet -q 80 {in} -o {out}", true},
      {"lossless.webp", "cwebp -quiet -lossless {in} -o {out}", true},
      {"strips.tif", "{c} {in} -compress zip -define tiff:rows-per-strip=16 {out}"},
      {"strips16.tif", "{c} {in} -depth 16 -compress lzw {out}"},
      // Tiles: libtiff's RGBA road, a row of tiles at a time.
      {"tiles.tif", "{c} {in} -compress zip {out}.s.tif && tiffcp -t -w 64 -l 64 {out}.s.tif {out}"},
      {"tiles-lzw.tif", "{c} {in} -define tiff:tile-geometry=128x128 -compress lzw {out}"},
      {"separate.tif", "{c} {in} -interlace plane -define tiff:rows-per-strip=16 {out}"},
      // GIF keeps a transparent index where the alpha is below half.
      {"plain.gif", "{c} {in} {out}"},
      {"interlaced.gif", "{c} {in} -interlace GIF {out}"},
  };
  // One kind alone.
  const Recipe opaque_only[] = {
      {"gray16.png", "{c} {in} -colorspace Gray -depth 16 {out}", true},
      {"palette.png", "{c} {in} -colors 200 PNG8:{out}", true},
      {"gray-lzw.tif", "{c} {in} -colorspace Gray -compress lzw {out}"},
      {"rgb16.tif", "{c} {in} -depth 16 -compress none {out}"},
      {"fax.tif", "{c} {in} -monochrome -compress group4 {out}"},
      {"lab.tif", "{c} {in} -colorspace Lab {out}"},
      {"float.tif", "{c} {in} -depth 32 -define quantum:format=floating-point {out}"},
      {"palette.tif", "{c} {in} -type Palette -compress lzw -define tiff:rows-per-strip=16 {out}"},
      {"ycbcr-jpeg.tif", "{c} {in} -compress jpeg {out}"},
  };
  const Recipe alpha_only[] = {
      {"gray-alpha.png", "{c} {in} -colorspace Gray -type GrayscaleAlpha {out}", true},
      {"associated.tif", "{c} {in} -define tiff:alpha=associated {out}"},
      {"gray-alpha.tif", "{c} {in} -colorspace Gray -type GrayscaleAlpha {out}"},
      {"float-alpha.tif", "{c} {in} -depth 32 -define quantum:format=floating-point {out}"},
  };
  struct Case {
    std::string name, make;
    bool shows_when_cut;
  };
  std::vector<Case> cases;
  auto add = [&](const Recipe& r, bool alpha) {
    std::string make = r.make;
    const std::string name = std::string(alpha ? "alpha-" : "") + r.name;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{c}", CONVERT},
                              {"{in}", q(alpha ? alpha_src : src)}, {"{out}", q(dir / name)}})
      for (std::size_t at; (at = make.find(key)) != std::string::npos;) make.replace(at, key.size(), value);
    cases.push_back({name, make, r.shows_when_cut});
  };
  for (const Recipe& r : both) add(r, false), add(r, true);
  for (const Recipe& r : opaque_only) add(r, false);
  for (const Recipe& r : alpha_only) add(r, true);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    ASSERT_TRUE(run(c.make));
    auto plain = decode_raster(file, DecodeTarget::full(), false);
    ASSERT_TRUE(plain) << plain.error().message();

    Watched w;
    auto image = decode_raster(file, DecodeTarget::full(), false, &w.growing);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_TRUE(image->pixels == plain->pixels);
    EXPECT_TRUE(w.growing.started());
    EXPECT_TRUE(w.growing.whole());
    EXPECT_EQ(w.growing.pixels(), image->pixels.data());
    EXPECT_GE(w.watcher.partial_looks, 2) << "rows before the end";
    growing_rows_test::expect_rows_of(w.watcher, *image);

    // Cut short.
    const auto bytes = read_bytes(file);
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 6 / 10));
    Watched cw;
    auto failed = decode_raster(std::span<const std::uint8_t>(cut), DecodeTarget::full(), false, &cw.growing);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(cw.growing.ended() || !cw.growing.started());
    EXPECT_FALSE(cw.growing.whole());
    EXPECT_FALSE(GrowingImage::Reader(cw.growing));
    if (c.shows_when_cut) {
      EXPECT_GT(cw.watcher.copied, 0u);
    }
    EXPECT_LT(cw.watcher.copied, image->height);
    growing_rows_test::expect_rows_of(cw.watcher, *image);
  }
}

TEST(GrowingImage, AFailedDecodeEndsItNotWhole) {
  ScratchDir dir;
  const auto file = dir / "progressive.jpg";
  ASSERT_TRUE(run(fmt::format("{} -size 64x48 gradient:red-blue -interlace JPEG {}", CONVERT, q(file))));
  const auto broken = broken_second_scan(read_bytes(file));
  int wakes = 0;
  GrowingImage growing([&wakes] { ++wakes; });
  auto image = decode_raster(std::span<const std::uint8_t>(broken), DecodeTarget::full(), false, &growing);
  ASSERT_FALSE(image);
  EXPECT_TRUE(growing.started());
  EXPECT_TRUE(growing.ended());
  EXPECT_FALSE(growing.whole());
  EXPECT_FALSE(GrowingImage::Reader(growing));
  EXPECT_EQ(wakes, 2);
}

// The wake a reader asks for: at once for rows done already, once for rows
// to come (the lowest of several), and at the end for rows never done.
TEST(GrowingImage, ReadersAreWokenForTheRowsTheyWaitFor) {
  std::vector<std::uint8_t> px(4 * 4 * 10);
  int wakes = 0;
  GrowingImage g([&wakes] { ++wakes; });
  g.start(px.data(), 4, 10);
  EXPECT_EQ(wakes, 1);
  g.rows_done(3);
  g.notify_at(2);
  EXPECT_EQ(wakes, 2);
  g.notify_at(8);
  g.notify_at(5);
  g.rows_done(4);
  EXPECT_EQ(wakes, 2);
  g.rows_done(5);
  EXPECT_EQ(wakes, 3);
  g.rows_done(9);  // nobody asked again
  EXPECT_EQ(wakes, 3);
  {
    GrowingImage::Reader r(g);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.rows(), 9u);
    EXPECT_EQ(r.pixels().data(), px.data());
    EXPECT_EQ(r.pixels().size(), px.size());
  }
  g.notify_at(10);
  g.end(false);
  EXPECT_EQ(wakes, 4);  // the end wakes whoever waits
  EXPECT_FALSE(g.whole());
  g.notify_at(10);  // after the end: at once
  EXPECT_EQ(wakes, 5);
}

// Rows of straight alpha are premultiplied as they are published, each once
// however the counts come, and a row not yet published is left as written.
TEST(GrowingImage, StraightRowsArePremultipliedOnceAsPublished) {
  constexpr std::uint32_t W = 3, H = 4;
  std::vector<std::uint8_t> px(W * H * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 200, px[i + 3] = 128;
  const std::uint8_t once = std::uint8_t((200 * 128 + 127) / 255);
  GrowingImage g;
  g.start(px.data(), W, H, GrowingImage::Alpha::Straight);
  for (std::uint32_t rows : {2u, 2u, 1u, 3u, 9u}) g.rows_done(rows);
  EXPECT_EQ(g.final_rows(), H);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i], once) << i / 4;
    EXPECT_EQ(px[i + 3], 128) << i / 4;
  }
  std::vector<std::uint8_t> later(W * H * 4, 100);
  GrowingImage h;
  h.start(later.data(), W, H, GrowingImage::Alpha::Straight);
  h.rows_done(1);
  EXPECT_EQ(h.final_rows(), 1u);
  EXPECT_EQ(later[W * 4], 100);  // the second row, unpublished
  EXPECT_NE(later[0], 100);
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// Files of every growing format cut at many points and with bytes spoiled:
// each row a reader saw is the row of the whole file's image (or of the
// spoiled file's, when it still decodes), and nothing is read past the end.
TEST(GrowingImage, CutAndSpoiledFilesShowOnlyTheirFinalRows) {
  using growing_rows_test::Watched;
  ScratchDir dir;
  const auto src = dir / "src.png";
  ASSERT_TRUE(run(
      fmt::format("{} -size 160x120 gradient:red-blue -seed 3 -attenuate 0.4 +noise Gaussian {}", CONVERT, q(src))));
  const auto alpha_src = dir / "alpha-src.png";
  ASSERT_TRUE(run(fmt::format("{} {} -alpha set -channel A -fx 'i/w' +channel {}", CONVERT, q(src), q(alpha_src))));
  const std::string from = fmt::format("{} {}", CONVERT, q(src));
  const std::string alpha_from = fmt::format("{} {}", CONVERT, q(alpha_src));
  const std::pair<const char*, std::string> cases[] = {
      {"plain.png", from + " {}"},
      {"adam7.png", from + " -interlace PNG {}"},
      {"palette.png", from + " -colors 60 PNG8:{}"},
      {"lossy.webp", fmt::format("cwebp -quiet -q 80 {} -o {{}}", q(src))},
      {"lossless.webp", fmt::format("cwebp -quiet -lossless {} -o {{}}", q(src))},
      {"zip.tif", from + " -compress zip -define tiff:rows-per-strip=4 {}"},
      {"alpha.png", alpha_from + " {}"},
      {"alpha.webp", fmt::format("cwebp -quiet -lossless {} -o {{}}", q(alpha_src))},
      {"alpha-lossy.webp", fmt::format("cwebp -quiet -q 80 {} -o {{}}", q(alpha_src))},
      {"tiles.tif", alpha_from + " -define tiff:tile-geometry=32x32 -compress zip {}"},
      {"palette.tif", from + " -type Palette -compress lzw -define tiff:rows-per-strip=8 {}"},
      {"plain.gif", from + " {}"},
      {"interlaced.gif", from + " -interlace GIF {}"},
      {"anim.gif", from + " \\( +clone -negate \\) -loop 0 {}"},
      {"anim.webp", fmt::format("{} \\( +clone -negate \\) -loop 0 -define webp:lossless=true {{}}", from)},
      {"anim.png", fmt::format("cp {0} {1} && {2} -negate {3} && apngasm {{}} {1} {3} 1 10 -z1", q(src),
                               q(dir / "f0.png"), from, q(dir / "f1.png"))},
  };
  constexpr int kSteps = 48;
  for (const auto& [name, recipe] : cases) {
    SCOPED_TRACE(name);
    const auto file = dir / name;
    std::string make = recipe;
    make.replace(make.find("{}"), 2, q(file));
    ASSERT_TRUE(run(make));
    const auto bytes = read_bytes(file);
    auto whole = decode_raster(std::span<const std::uint8_t>(bytes), DecodeTarget::full(), false);
    ASSERT_TRUE(whole) << whole.error().message();
    for (int step = 1; step < kSteps; ++step) {
      for (const bool spoil : {false, true}) {
        SCOPED_TRACE(fmt::format("step {} spoil {}", step, spoil));
        const std::size_t at = bytes.size() * std::size_t(step) / kSteps;
        std::vector<std::uint8_t> input = bytes;
        if (spoil) {
          for (std::size_t i = at; i < std::min(input.size(), at + 3); ++i) input[i] ^= 0x5A;
        } else {
          input.resize(at);
        }
        Watched w;
        auto image = decode_raster(std::span<const std::uint8_t>(input), DecodeTarget::full(), false, &w.growing);
        EXPECT_TRUE(w.growing.ended() || !w.growing.started());
        EXPECT_FALSE(GrowingImage::Reader(w.growing));
        if (image) {
          EXPECT_EQ(w.growing.whole(), w.growing.started());
          growing_rows_test::expect_rows_of(w.watcher, *image);
        } else {
          EXPECT_FALSE(w.growing.whole());
          if (!spoil) growing_rows_test::expect_rows_of(w.watcher, *whole);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmere
