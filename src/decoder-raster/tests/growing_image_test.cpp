// A page's rows published while it decodes: which decodes grow, what a
// reader sees of them, and that the pixels are the decode's own.

#include "decoder-raster/growing_image.hpp"

#include <lcms2.h>

#include <atomic>
#include <cstring>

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

// Every kind of decode the first page may meet: only a JPEG whose rows are
// final as libjpeg writes them grows; it then publishes every row into the
// buffer the decoded page keeps, with the same pixels as a decode without it.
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
      {"plain.png", base, false, false},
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

}  // namespace
}  // namespace quillmere
