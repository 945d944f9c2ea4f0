/*
 * Exercises decode_jxl on pictures made while the tests run: convert draws a PNG, JPEG or GIF in a
 * temporary directory, cjxl codes it, and the bytes are read back and decoded, so both programs
 * must be installed. Headers for sizes too big to encode are written bit by bit instead. Colour
 * results are compared with lcms called directly. The growing tests decode the same bytes with and
 * without a GrowingImage and want identical pixels, while Watched copies rows as they are
 * published and later compares them with the finished image. Failures are told apart by which
 * alternative JxlError holds, and by text where that is predictable.
 */
#include "decoder-jxl/jxl.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sched.h>
#include <unistd.h>

#include "decoder-raster/growing_image.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

constexpr const char* CONVERT = "/usr/bin/convert";

// A directory that lives as long as the object. mkdtemp rewrites the X's inside the buffer it is
// given, which is why the template is a mutable std::string. The destructor removes the whole
// tree, so files must be read before the TempDir goes out of scope.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmere-jxl-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Goes through the shell, so callers quote paths themselves. The redirection hides the tools' own
// messages; the exit status is what remains, and zero alone counts as success.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened gives an empty vector rather than an error; the decoder then
// reports it as a header that ended early.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::expected<DecodedImage, JxlError> decode_file(const std::filesystem::path& p) { return decode_jxl(read_bytes(p)); }

void write_bytes(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Makes <name>.png with convert, then <name>.jxl with cjxl (lossless). The
// PNG carries no gamma or chromaticity chunks, so its samples mean sRGB.
std::filesystem::path make_jxl(const TempDir& dir, const std::string& name, const std::string& convert_args) {
  // EXPECT and not ASSERT here and below: the function returns a value, and gtest's ASSERT macros
  // need a void one. After a failed command the path is still returned, and the decode of the
  // absent file fails in the caller.
  const auto png = dir / (name + ".png");
  const auto jxl = dir / (name + ".jxl");
  EXPECT_TRUE(run(fmt::format("{} {} -define png:exclude-chunks=gAMA,cHRM '{}'", CONVERT, convert_args,
                              png.string())))
      << convert_args;
  EXPECT_TRUE(run(fmt::format("cjxl -d 0 '{}' '{}'", png.string(), jxl.string()))) << name;
  return jxl;
}

// The four bytes as stored, so colour is already multiplied by alpha. Widened to int so that gtest
// prints numbers instead of characters. x and y are not checked against the image.
std::array<int, 4> pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Builds the text the way JxlError::message() does for its Decode alternative, so the expectations
// hold in whatever language tr() is using.
std::string decode_text(std::string_view detail) { return fmt::format("{}: {}", tr("error.jxlDecode"), detail); }

TEST(JxlDecode, GrayImageIsOpaqueGray) {
  TempDir dir;
  auto image = decode_file(make_jxl(dir, "gray", "-size 16x8 gradient:white-black -colorspace Gray"));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->width, 16u);
  EXPECT_EQ(image->height, 8u);
  EXPECT_EQ(image->full_width, 16u);
  EXPECT_EQ(image->full_height, 8u);
  EXPECT_EQ(image->info, (SourceInfo{"JPEG XL", "Gray8", false, Compression::Unknown}));
  EXPECT_FALSE(image->animation.has_value());
  EXPECT_FALSE(image->natural_size.has_value());
  // One column is enough, since the gradient runs from top to bottom; column 3 meets each of the
  // eight rows.
  for (std::uint32_t y = 0; y < 8; ++y) {
    const auto p = pixel(*image, 3, y);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
    EXPECT_EQ(p[3], 255);
  }
  EXPECT_GT(pixel(*image, 0, 0)[0], pixel(*image, 0, 7)[0]);  // white at the top
}

// The percentages give exact bytes: 78.43% of 255 is 200 and 0.50196 of 255 is 128. Colour type 4
// makes convert write gray with alpha, so the decoder sees two channels and takes the expanding
// path, not the one that moves four-channel samples straight on.
TEST(JxlDecode, GrayAlphaIsPremultiplied) {
  TempDir dir;
  // Gray 200 everywhere, alpha 128.
  auto image = decode_file(
      make_jxl(dir, "graya", "-size 4x4 xc:'graya(78.43%,0.50196)' -define png:color-type=4"));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->info->pixel_format, "GrayA16");
  const auto p = pixel(*image, 1, 1);
  EXPECT_EQ(p[3], 128);
  // 200 * 128 + 127 is 25727, and dividing by 255 gives 100: adding 127 before the integer
  // division rounds to nearest.
  EXPECT_EQ(p[0], (200 * 128 + 127) / 255);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
}

TEST(JxlDecode, RgbAndRgbaLabels) {
  TempDir dir;
  auto rgb = decode_file(make_jxl(dir, "rgb", "-size 4x2 xc:'rgb(10,200,30)'"));
  ASSERT_TRUE(rgb.has_value()) << rgb.error().message();
  EXPECT_EQ(rgb->info->pixel_format, "RGB24");
  EXPECT_EQ(pixel(*rgb, 0, 0), (std::array<int, 4>{10, 200, 30, 255}));

  auto rgba = decode_file(make_jxl(dir, "rgba", "-size 4x2 xc:'rgba(255,0,0,0.5)'"));
  ASSERT_TRUE(rgba.has_value()) << rgba.error().message();
  EXPECT_EQ(rgba->info->pixel_format, "RGBA32");
  const auto p = pixel(*rgba, 2, 1);
  // Half of 255 is 127.5, which is stored as 128.
  EXPECT_EQ(p[3], 128);
  // 255 at alpha 128 becomes 128. A second multiplication would bring it down to about 64.
  EXPECT_EQ(p[0], 128);  // premultiplied once, not twice
}

// A matrix-shaper profile with Display-P3 primaries and the sRGB curve.
std::vector<std::uint8_t> display_p3_profile() {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  // Type 4 is the curve in two pieces: (a*x + b)^g from x = d upwards and c*x below it, the
  // parameters being in the order g, a, b, c, d. At d = 0.04045 the straight part gives 0.04045 /
  // 12.92, about 0.0031. The decoder's own gray sRGB profile uses the same five numbers.
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  // One curve serves all three channels. The profile keeps copies of its own, so the curve is
  // freed once, not three times.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &p3, curves);
  cmsUInt32Number size = 0;
  // With no buffer the call only reports the size needed; the second call then fills a vector of
  // that size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

// Giving a profile to an image that has none only attaches it, so the PNG still holds 200, 100, 50
// with a Display-P3 meaning. At distance 0 the samples stay in that profile, and the decoder has
// to convert them itself.
TEST(JxlDecode, LosslessDisplayP3IsConvertedToSrgb) {
  TempDir dir;
  const auto icc = display_p3_profile();
  write_bytes(dir / "p3.icc", icc);
  const std::string args =
      fmt::format("-size 4x4 xc:'rgb(200,100,50)' -profile '{}'", (dir / "p3.icc").string());
  auto image = decode_file(make_jxl(dir, "p3", args));
  ASSERT_TRUE(image.has_value()) << image.error().message();

  // What lcms makes of the raw samples, as a reference.
  std::uint8_t want[3] = {200, 100, 50};
  cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  cmsDoTransform(t, want, want, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(source);

  const auto p = pixel(*image, 2, 2);
  // Guards against a conversion that silently did nothing: samples left as they were would be
  // plausible colours, but wrong ones.
  EXPECT_NE((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{200, 100, 50}));
  EXPECT_NEAR(p[0], want[0], 2);
  EXPECT_NEAR(p[1], want[1], 2);
  EXPECT_NEAR(p[2], want[2], 2);
  EXPECT_EQ(p[3], 255);

  // Lossy: libjxl itself renders to the requested sRGB, nothing is converted twice.
  ASSERT_TRUE(run(fmt::format("cjxl -d 1 '{}' '{}'", (dir / "p3.png").string(), (dir / "p3-lossy.jxl").string())));
  auto lossy = decode_file(dir / "p3-lossy.jxl");
  ASSERT_TRUE(lossy.has_value()) << lossy.error().message();
  const auto q = pixel(*lossy, 2, 2);
  EXPECT_NEAR(q[0], want[0], 6);
  EXPECT_NEAR(q[1], want[1], 6);
  EXPECT_NEAR(q[2], want[2], 6);
}

TEST(JxlDecode, AnimationGivesItsFirstFrameOnly) {
  TempDir dir;
  const auto gif = dir / "anim.gif";
  const auto jxl = dir / "anim.jxl";
  // Three frames of different colours, so the pixel checked below tells which one was decoded: red
  // is the first.
  ASSERT_TRUE(run(fmt::format("{} -delay 10 -size 6x6 xc:red xc:blue xc:lime '{}'", CONVERT, gif.string())));
  ASSERT_TRUE(run(fmt::format("cjxl -d 0 '{}' '{}'", gif.string(), jxl.string())));
  auto image = decode_file(jxl);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_FALSE(image->animation.has_value());
  EXPECT_EQ(image->width, 6u);
  const auto p = pixel(*image, 3, 3);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
}

// Writes bits the way a JPEG XL codestream holds them: least significant first.
struct BitWriter {
  std::vector<std::uint8_t> bytes;
  // Bits written so far over the whole stream, not the position within the last byte.
  std::size_t bit = 0;
  void put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i, ++bit) {
      // A fresh zero byte is added whenever the count reaches a multiple of 8, so bytes.back() is
      // the byte holding the current bit. For example, put(0, 1) then put(2, 2) on a byte border
      // write the bits 0, 0, 1 and leave 0x04.
      if (bit % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= std::uint8_t(1u << (bit % 8));
    }
  }
};

// A codestream header for a stored width x height image with an orientation,
// and no pixel data at all.
std::vector<std::uint8_t> crafted_header(std::uint32_t width, std::uint32_t height, std::uint32_t orientation) {
  // The order and width of the fields are the format's, and several of them decide whether later
  // ones are present at all, so none can be dropped or moved alone.
  BitWriter w;
  w.put(0xFF, 8);
  w.put(0x0A, 8);
  w.put(0, 1);            // not a small size
  w.put(2, 2);            // height - 1 in 18 bits
  // Stored less one, so 18 bits reach 262144. A height of 40000 is written as 39999; a height of 0
  // would wrap round.
  w.put(height - 1, 18);
  w.put(0, 3);            // no fixed ratio
  w.put(2, 2);            // width - 1 in 18 bits
  w.put(width - 1, 18);
  // A 1 here would end the metadata at once, leaving no place for the orientation; the
  // extra-fields bit after it must be set for the same reason.
  w.put(0, 1);            // metadata not all default
  w.put(1, 1);            // extra fields
  // Orientations 1 to 8 fit in three bits as 0 to 7, so 6 is written as 5.
  w.put(orientation - 1, 3);
  w.put(0, 1);            // no intrinsic size
  w.put(0, 1);            // no preview
  w.put(0, 1);            // no animation
  w.put(0, 1);            // integer samples
  w.put(0, 2);            // 8 bits
  w.put(1, 1);            // 16-bit buffers suffice
  w.put(0, 2);            // no extra channels
  w.put(1, 1);            // XYB
  w.put(1, 1);            // colour encoding: default sRGB
  w.put(1, 1);            // tone mapping: default
  w.put(0, 2);            // no extensions
  w.put(1, 1);            // transform data: default
  // The fields above come to 80 bits, so these 32 zero bytes start on a byte border and the result
  // is 42 bytes long. They let the reader go on past the header without being a frame it can
  // decode.
  for (int i = 0; i < 32; ++i) w.put(0, 8);
  return w.bytes;
}

TEST(JxlDecode, SizeLimitUsesTheOrientedSizeBeforeDecoding) {
  struct Case {
    std::uint32_t w, h, orientation;
    std::uint32_t want_w, want_h;
  };
  // The first two cases store the same size; orientation 6 transposes it, and the error must name
  // 40000 x 30000, the size as shown. The third has 268468225 pixels, just over 2^28.
  const Case cases[] = {
      {30000, 40000, 6, 40000, 30000},
      {30000, 40000, 1, 30000, 40000},
      {16385, 16385, 1, 16385, 16385},
  };
  for (const Case& c : cases) {
    auto image = decode_jxl(crafted_header(c.w, c.h, c.orientation));
    ASSERT_FALSE(image.has_value());
    // A Raster error shows that the size check refused the image. A Decode error would mean the
    // header was read and the missing pixels were what failed.
    const auto* raster = std::get_if<JxlError::Raster>(&image.error().value);
    ASSERT_NE(raster, nullptr) << image.error().message();
    EXPECT_EQ(image.error().message(), DecodeError::too_large(c.want_w, c.want_h).message());
  }
  // Within the limits the header passes; the missing pixel data then fails.
  auto ok_size = decode_jxl(crafted_header(32768, 8192, 1));
  ASSERT_FALSE(ok_size.has_value());
  EXPECT_TRUE(std::holds_alternative<JxlError::Decode>(ok_size.error().value)) << ok_size.error().message();
}

namespace jxl_growing_test {

// A reader as the renderer is one: woken by the listener, it copies the rows
// published so far and asks to be woken for the next.
struct Watched {
  std::vector<std::uint8_t> seen;
  // Rows from the top held in seen. It only grows, and each row below it was copied once.
  std::uint32_t copied = 0;
  // Looks that found new rows while the image was still incomplete, which is the proof that rows
  // arrive before the end.
  int partial_looks = 0;
  // Keeps look() from nesting: a call made while another is running returns at once.
  bool busy = false;
  // Declared after the fields the listener touches, so they exist before it can be called and
  // outlast it. The listener holds this, so a Watched must stay where it was made.
  GrowingImage growing{[this] { look(); }};
  Watched() { growing.notify_at(1); }

  void look() {
    if (busy) return;
    busy = true;
    // The Reader lives only as long as this if statement, so it is released before notify_at is
    // called below.
    if (GrowingImage::Reader r(growing); r && r.rows() > copied) {
      const std::size_t row = std::size_t(growing.width()) * 4;
      seen.resize(row * growing.height());
      // Copies just the new rows: with 100 copied and 256 published, rows 100 to 255. Older rows
      // are not refreshed, so one that changed after being published stays different in seen and
      // is caught by expect_rows_of.
      std::memcpy(seen.data() + copied * row, r.pixels().data() + copied * row, (r.rows() - copied) * row);
      copied = r.rows();
      if (copied < growing.height()) ++partial_looks;
    }
    // Asks for the next wake at one row more than already copied. Without this the reader would
    // not follow the rows beyond its first request. Once the image has ended there is nothing more
    // to wait for.
    if (!growing.ended()) growing.notify_at(copied + 1);
    busy = false;
  }

  void expect_rows_of(const DecodedImage& image) const {
    const std::size_t row = std::size_t(image.width) * 4;
    // Also bounds the loop below, which would otherwise read beyond the image's pixels.
    ASSERT_LE(copied, image.height);
    for (std::uint32_t y = 0; y < copied; ++y)
      if (std::memcmp(seen.data() + y * row, image.pixels.data() + y * row, row) != 0) {
        // Stops at the first differing row; one wrong band could otherwise report hundreds of
        // failures.
        ADD_FAILURE() << "row " << y << " was shown other than it ended";
        return;
      }
  }
};

}  // namespace jxl_growing_test

// Every image grows, a kept profile converted run by run, alpha
// premultiplied row by row: rows before the end, each as the image ends, the
// page the same as without a reader; cut short, it ends not whole having
// shown only the file's rows.
TEST(JxlDecode, ImagesGrowWithFinalRowsOnly) {
  using jxl_growing_test::Watched;
  TempDir dir;
  write_bytes(dir / "p3.icc", display_p3_profile());
  // Much taller than one 256-pixel group, so rows can be published in several steps. The noise
  // keeps the file from shrinking to almost nothing, and the fixed seed makes it repeatable.
  const std::string photo = "-size 300x1100 gradient:red-blue -seed 3 -attenuate 0.4 +noise Gaussian";
  // Alpha from 0 at the left to 255 at the right: every level is premultiplied.
  const std::string alpha = " -alpha set -channel A -fx 'i/w' +channel";
  struct Case {
    const char* name;
    std::string convert_args;
    const char* cjxl_args;
  };
  const Case cases[] = {
      {"lossless", photo, "-d 0"},
      {"lossy", photo, "-d 1"},
      {"progressive", photo, "-d 1 -p"},
      {"alpha", photo + alpha, "-d 0"},
      {"alpha-lossy", photo + alpha, "-d 1"},
      {"gray", photo + " -colorspace Gray", "-d 0"},
      {"gray-alpha", photo + " -colorspace Gray" + alpha, "-d 0"},
      {"p3", photo + fmt::format(" -profile '{}'", (dir / "p3.icc").string()), "-d 0"},
      {"p3-lossy", photo + fmt::format(" -profile '{}'", (dir / "p3.icc").string()), "-d 1"},
      {"p3-alpha", photo + alpha + fmt::format(" -profile '{}'", (dir / "p3.icc").string()), "-d 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = dir / (std::string(c.name) + ".png");
    const auto jxl = dir / (std::string(c.name) + ".jxl");
    ASSERT_TRUE(run(fmt::format("{} {} -define png:exclude-chunks=gAMA,cHRM '{}'", CONVERT, c.convert_args,
                                png.string())));
    ASSERT_TRUE(run(fmt::format("cjxl {} '{}' '{}'", c.cjxl_args, png.string(), jxl.string())));
    const auto bytes = read_bytes(jxl);
    // The reference: without a GrowingImage libjxl writes its own 8-bit samples into one buffer,
    // which is converted and expanded afterwards as a whole.
    auto plain = decode_jxl(bytes);
    ASSERT_TRUE(plain) << plain.error().message();

    Watched w;
    auto image = decode_jxl(bytes, &w.growing);
    ASSERT_TRUE(image) << image.error().message();
    // Byte for byte, with no tolerance. The growing path takes floats and rounds them itself, so
    // this holds only while RowsOut::write rounds as libjxl does.
    EXPECT_TRUE(image->pixels == plain->pixels);
    EXPECT_TRUE(w.growing.started());
    EXPECT_TRUE(w.growing.whole());
    EXPECT_TRUE(w.growing.ended());
    // The same address, not just the same content: the buffer shown to readers is moved into the
    // finished image and not copied.
    EXPECT_EQ(w.growing.pixels(), image->pixels.data());
    EXPECT_GE(w.partial_looks, 2) << "rows before the end";
    w.expect_rows_of(*image);

    // Sixty percent of the file: enough to get past the header, too little for the whole image.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 6 / 10));
    Watched cw;
    EXPECT_FALSE(decode_jxl(cut, &cw.growing));
    EXPECT_TRUE(cw.growing.ended());
    EXPECT_FALSE(cw.growing.whole());
    // After a failed decode the buffer behind the rows is gone, so a late reader must get nothing.
    EXPECT_FALSE(GrowingImage::Reader(cw.growing));
    EXPECT_LT(cw.copied, image->height);
    // Rows published before the cut was reached must already be the whole file's rows, though this
    // decode failed.
    cw.expect_rows_of(*image);
  }
}

// The rows the growing road makes are libjxl's own 8-bit output, whatever
// the coding: every distance and effort, odd sizes, gray, colour and alpha.
TEST(JxlDecode, GrowingRowsEqualTheWholeImagesOverCodings) {
  TempDir dir;
  // Names the file and, after the increment, seeds the noise, so c0 uses seed 1 and no two of the
  // 72 codings share a picture.
  int n = 0;
  for (const char* colour : {"", " -colorspace Gray", " -alpha set -channel A -fx 'j/h' +channel"})
    for (const char* size : {"257x300", "61x700"})
      for (const char* distance : {"0", "0.3", "1", "4"})
        for (const char* effort : {"1", "3", "7"}) {
          const std::string name = fmt::format("c{}", n++);
          SCOPED_TRACE(fmt::format("{} {} -d {} -e {}", colour, size, distance, effort));
          const auto png = dir / (name + ".png");
          const auto jxl = dir / (name + ".jxl");
          ASSERT_TRUE(run(fmt::format("{} -size {} gradient:orange-navy -seed {} -attenuate 0.5 +noise Gaussian{} "
                                      "-define png:exclude-chunks=gAMA,cHRM '{}'",
                                      CONVERT, size, n, colour, png.string())));
          ASSERT_TRUE(run(fmt::format("cjxl -d {} -e {} '{}' '{}'", distance, effort, png.string(), jxl.string())));
          const auto bytes = read_bytes(jxl);
          auto plain = decode_jxl(bytes);
          ASSERT_TRUE(plain) << plain.error().message();
          // No listener here: the test compares just the finished pixels, and Watched covers what
          // is seen on the way.
          GrowingImage growing;
          auto grown = decode_jxl(bytes, &growing);
          ASSERT_TRUE(grown) << grown.error().message();
          EXPECT_TRUE(growing.whole());
          EXPECT_TRUE(grown->pixels == plain->pixels);
        }
}

// libjxl's groups are spread over as many threads as the process may use:
// the same pixels on one processor as on all of them, whole or growing.
TEST(JxlDecode, ThePixelsDoNotDependOnHowManyThreadsDecode) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor the process is already allowed, which need not be number 0; a mask
  // of forbidden processors only would be refused.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  // Puts the mask back however the test is left, including the early return of a failed ASSERT, so
  // that later tests in this process do not stay on one processor.
  struct Restore {
    cpu_set_t set;
    ~Restore() { ::sched_setaffinity(0, sizeof set, &set); }
  } restore{all};
  TempDir dir;
  int n = 0;
  for (const char* colour : {"", " -alpha set -channel A -fx 'j/h' +channel"})
    for (const char* coding : {"-d 0 -e 1", "-d 1 -e 3", "-d 2 -e 7 -p"}) {
      const std::string name = fmt::format("t{}", n++);
      SCOPED_TRACE(fmt::format("{} {}", colour, coding));
      const auto png = dir / (name + ".png");
      const auto jxl = dir / (name + ".jxl");
      // Groups of 256 pixels: three by three and a part.
      ASSERT_TRUE(run(fmt::format("{} -size 777x601 gradient:orange-navy -seed {} -attenuate 0.5 +noise Gaussian{} "
                                  "-define png:exclude-chunks=gAMA,cHRM '{}'",
                                  CONVERT, n, colour, png.string())));
      ASSERT_TRUE(run(fmt::format("cjxl {} '{}' '{}'", coding, png.string(), jxl.string())));
      const auto bytes = read_bytes(jxl);
      std::vector<std::vector<std::uint8_t>> got;
      // Each decode has its own GroupRunner, so any threads it starts are created after the mask
      // is set and inherit it.
      for (cpu_set_t* mask : {&all, &one}) {
        ASSERT_EQ(::sched_setaffinity(0, sizeof *mask, mask), 0);
        auto plain = decode_jxl(bytes);
        ASSERT_TRUE(plain) << plain.error().message();
        GrowingImage growing;
        auto grown = decode_jxl(bytes, &growing);
        ASSERT_TRUE(grown) << grown.error().message();
        EXPECT_TRUE(growing.whole());
        got.emplace_back(plain->pixels.begin(), plain->pixels.end());
        got.emplace_back(grown->pixels.begin(), grown->pixels.end());
      }
      // Four results, in the order they were added: all processors whole and growing, then one
      // processor whole and growing. Each is compared with the first, and the printed index tells
      // which one differs.
      for (std::size_t i = 1; i < got.size(); ++i) EXPECT_TRUE(got[i] == got[0]) << i;
    }
}

TEST(JxlDecode, Failures) {
  TempDir dir;
  const auto whole = read_bytes(make_jxl(dir, "cut", "-size 64x64 plasma:fractal"));
  ASSERT_GT(whole.size(), 40u);
  const std::vector<std::uint8_t> empty;
  // Three bytes still begin like a JPEG XL file, so the signature check does not call them invalid
  // and the error is about the header. The garbage below fails that check and gets the other text.
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 3);
  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'j', 'x', 'l', '!', 0, 1, 2, 3};
  const std::vector<std::uint8_t> cut_in_pixels(whole.begin(), whole.begin() + whole.size() / 2);

  struct Case {
    const std::vector<std::uint8_t>* data;
    std::string text;
  };
  const Case cases[] = {
      {&empty, decode_text("reader ended before parsing image header")},
      {&cut, decode_text("reader ended before parsing image header")},
      {&garbage, decode_text("not a JPEG XL file")},
  };
  for (const Case& c : cases) {
    auto image = decode_jxl(*c.data);
    ASSERT_FALSE(image.has_value()) << c.text;
    EXPECT_EQ(image.error().message(), c.text);
  }
  auto half = decode_jxl(cut_in_pixels);
  ASSERT_FALSE(half.has_value());
  // Checks the kind and not the words: a file cut among its pixels may be reported as ended early
  // or as corrupt, depending on the status libjxl returns.
  EXPECT_TRUE(std::holds_alternative<JxlError::Decode>(half.error().value));
}

// Codings the tables above miss (JPEG reconstruction, noise synthesis,
// patches, centre-first groups, extra DC frames, extreme shapes), whole, cut
// and spoiled at many points: every row a reader saw is the final image's,
// and nothing is read past the end.
TEST(JxlDecode, GrowingRowsAreFinalOverOddCodingsCutAndSpoiled) {
  using jxl_growing_test::Watched;
  TempDir dir;
  const std::string photo = "-size 333x517 gradient:red-blue -seed 3 -attenuate 0.4 +noise Gaussian";
  struct Case {
    const char* name;
    std::string src;  // convert's arguments, "{}" for the file made without its extension
    const char* cjxl;
  };
  const Case cases[] = {
      {"jpeg420", photo + " -sampling-factor 2x2 -quality 85 {}.jpg", "--lossless_jpeg=1"},
      {"jpeg444", photo + " -sampling-factor 1x1 -quality 85 {}.jpg", "--lossless_jpeg=1"},
      {"jpeggray", photo + " -colorspace Gray -quality 85 {}.jpg", "--lossless_jpeg=1"},
      {"jpegprog", photo + " -interlace JPEG -quality 85 {}.jpg", "--lossless_jpeg=1"},
      {"noise", photo + " {}.png", "-d 1 --photon_noise=ISO3200"},
      {"depth16", photo + " -depth 16 {}.png", "-d 0"},
      {"text",
       "-size 333x517 xc:white -fill black -pointsize 14 -annotate +5+20 'Hello world Hello world Hello' "
       "-annotate +5+60 'Hello world Hello world Hello' -annotate +5+100 'Hello world Hello world Hello' {}.png",
       "-d 1 -e 7"},
      {"modular-lossy", photo + " {}.png", "-d 1 -m 1"},
      {"centre-first", photo + " {}.png", "-d 1 --group_order=1"},
      {"progressive-dc", photo + " {}.png", "-d 1 --progressive_dc=2"},
      {"tiny", "-size 1x1 xc:red {}.png", "-d 0"},
      {"wide", "-size 3000x3 gradient:red-blue {}.png", "-d 1"},
      {"tall", "-size 2x3000 gradient:red-blue {}.png", "-d 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = c.src;
    const std::string base = (dir / c.name).string();
    const auto pos = src.find("{}");
    // Only the path without its extension is quoted, and the shell joins the two:
    // '/tmp/x/noise'.png is one word. The text goes through replace and not fmt, so the pattern
    // must occur in each src.
    src.replace(pos, 2, "'" + base + "'");
    ASSERT_TRUE(run(fmt::format("{} {}", CONVERT, src)));
    // Works because each src ends with the output file and a three-letter extension, jpg or png; a
    // case that put options after the file name would break it.
    const std::string ext = src.substr(src.size() - 3);
    ASSERT_TRUE(run(fmt::format("cjxl {} '{}.{}' '{}.jxl'", c.cjxl, base, ext, base)));
    const auto bytes = read_bytes(base + ".jxl");
    auto plain = decode_jxl(bytes);
    ASSERT_TRUE(plain) << plain.error().message();
    Watched w;
    auto image = decode_jxl(bytes, &w.growing);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_TRUE(image->pixels == plain->pixels);
    EXPECT_TRUE(w.growing.whole());
    w.expect_rows_of(*image);
    // Twenty-three points spread evenly over the file, the ends left out. The integer division
    // rounds down, so a file shorter than 24 bytes gives an empty cut at the first step.
    for (int step = 1; step < 24; ++step) {
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * step / 24));
      Watched cw;
      EXPECT_FALSE(decode_jxl(cut, &cw.growing));
      EXPECT_FALSE(cw.growing.whole());
      EXPECT_FALSE(GrowingImage::Reader(cw.growing));
      cw.expect_rows_of(*image);
      std::vector<std::uint8_t> spoiled = bytes;
      const std::size_t at = bytes.size() * step / 24;
      // Flips the same four bits in two neighbouring bytes, so each is certain to change; the min
      // keeps the second one inside the file.
      for (std::size_t i = at; i < std::min(bytes.size(), at + 2); ++i) spoiled[i] ^= 0x5A;
      Watched sw;
      auto s = decode_jxl(spoiled, &sw.growing);
      EXPECT_FALSE(GrowingImage::Reader(sw.growing));
      // Damage may go unnoticed by the decoder and still give an image, perhaps a different one.
      // The rows shown are therefore compared with this decode's own result, not with the
      // undamaged image.
      if (s) sw.expect_rows_of(*s);
    }
  }
}
}  // namespace
}  // namespace quillmere
