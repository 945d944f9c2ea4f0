/*
 * Follows an image from encoded bytes to finished pixels: the format is recognised from the
 * content, a codec decodes within limits, the orientation is applied, and the samples become
 * premultiplied 8-bit RGBA, with an embedded ICC profile taken into account. Many tests write real
 * files with ImageMagick, cwebp or exiftool into a scratch directory, decode them and check
 * labels, size and pixels, so those programs must be installed. Others feed hand-made buffers
 * straight to a single stage, such as apply_orientation, raster_source_info, finish_raster or
 * to_rgba8. The error tests also pin which kind of DecodeError comes out, since callers tell the
 * kinds apart.
 */
#include "decoder-raster/raster.hpp"

#include <lcms2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "decoder-raster/codec.hpp"
#include "fixtures.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using test::CONVERT;
using test::pixel;
using test::read_bytes;
using test::run;
using test::ScratchDir;

using test::q;

// Decodes and unwraps the result. A failure is recorded with its message but does not stop the
// test, because ASSERT macros need a function that returns void. The caller then gets an empty
// image, which is why the tests check info before they read through it.
DecodedImage decode_ok(RasterSource source, DecodeTarget target = DecodeTarget::full()) {
  auto r = decode_raster(std::move(source), target, false);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? std::move(*r) : DecodedImage{};
}

TEST(RasterRoad, FormatComesFromContentNotName) {
  ScratchDir dir;
  const auto file = dir / "photo.png";
  // The jpeg: prefix makes ImageMagick write a JPEG in spite of the .png name.
  ASSERT_TRUE(run(fmt::format("{} -size 8x6 xc:red jpeg:{}", CONVERT, q(file))));
  // The first pass gives the path, with its misleading extension, and the second gives the bytes
  // alone, which carry no name. Both must report the same facts.
  for (int as_bytes = 0; as_bytes < 2; ++as_bytes) {
    RasterSource source = as_bytes ? RasterSource(read_bytes(file)) : RasterSource(file);
    DecodedImage image = decode_ok(std::move(source));
    ASSERT_TRUE(image.info);
    EXPECT_EQ(image.info->format, "JPEG") << as_bytes;
    EXPECT_EQ(image.info->pixel_format, "RGB24");
    EXPECT_EQ(image.info->compression, Compression::Lossy);
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.height, 6u);
  }
}

TEST(RasterRoad, SixteenBitGrayKeepsItsLabelAndRounds) {
  ScratchDir dir;
  // Two 16-bit gray samples, 65535 and 32768, written as a PGM and turned into PNG.
  std::vector<std::uint8_t> pgm = {'P', '5', '\n', '2', ' ', '1', '\n', '6', '5', '5', '3', '5', '\n'};
  // A PGM with a maximum above 255 stores each sample as two bytes, high byte first: ff ff is
  // 65535 and 80 00 is 32768.
  for (std::uint8_t b : {0xff, 0xff, 0x80, 0x00}) pgm.push_back(b);
  test::write_bytes(dir / "g.pgm", pgm);
  // The two defines hold the PNG at 16-bit gray, so that the encoder does not choose a smaller
  // form and lose what is tested.
  ASSERT_TRUE(run(fmt::format("{} {} -define png:bit-depth=16 -define png:color-type=0 {}", CONVERT,
                              q(dir / "g.pgm"), q(dir / "g.png"))));
  DecodedImage image = decode_ok(dir / "g.png");
  ASSERT_TRUE(image.info);
  EXPECT_EQ(image.info->format, "PNG");
  EXPECT_EQ(image.info->pixel_format, "Gray16");
  EXPECT_EQ(image.info->compression, Compression::Lossless);
  EXPECT_EQ(pixel(image, 0, 0), (std::vector<int>{255, 255, 255, 255}));
  // 32768 / 257 is 127.502, which rounds to 128; cutting off the fraction would give 127.
  EXPECT_EQ(pixel(image, 1, 0), (std::vector<int>{128, 128, 128, 255}));
}

TEST(RasterRoad, ExifOrientationTurnsTheImage) {
  ScratchDir dir;
  const auto file = dir / "o.jpg";
  // Red block at the top left of a blue 40 x 30 image.
  ASSERT_TRUE(run(fmt::format("{} -size 40x30 xc:blue -fill red -draw 'rectangle 0,0 9,9' -quality 95 {}", CONVERT,
                              q(file))));
  // Orientation 6 asks for a quarter turn clockwise. It changes the tag and leaves the stored
  // pixels as they are, so the turn must come from the decoder.
  ASSERT_TRUE(run(fmt::format("exiftool -n -Orientation=6 -overwrite_original {}", q(file))));
  DecodedImage image = decode_ok(file);
  EXPECT_EQ(image.width, 30u);
  EXPECT_EQ(image.height, 40u);
  EXPECT_EQ(image.full_width, 30u);
  // Turned clockwise, the top-left block is now at the top right.
  const auto tr = pixel(image, 25, 4);
  // A source pixel (x, y) moves to (29 - y, x), so (25, 4) comes from (4, 4) inside the red block.
  // The bounds are loose because JPEG does not keep colours exactly.
  EXPECT_GT(tr[0], 200);
  EXPECT_LT(tr[2], 60);
  const auto tl = pixel(image, 4, 4);
  EXPECT_LT(tl[0], 60);
}

TEST(RasterRoad, OrientationTable) {
  // A 3 x 2 gray image 1 2 3 / 4 5 6 under each orientation.
  struct Case {
    std::uint8_t orientation;
    std::uint32_t w, h;
    std::vector<std::uint8_t> out;
  };
  // Orientations 5 to 8 swap width and height. Under 6 the left column, read from the bottom up,
  // becomes the first row: 4 1, then 5 2, then 6 3. The value 9 lies outside the defined range and
  // leaves the image alone.
  const Case cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    RasterImage image{ColorType::L8, {1, 2, 3, 4, 5, 6}, 3, 2};
    apply_orientation(image, c.orientation);
    EXPECT_EQ(image.width, c.w) << int(c.orientation);
    EXPECT_EQ(image.height, c.h) << int(c.orientation);
    EXPECT_EQ(image.data, c.out) << int(c.orientation);
  }
  // Wider samples move whole.
  RasterImage wide{ColorType::Rgb16, PixelBuffer(2 * 1 * 6), 2, 1};
  // Each pixel takes 6 bytes. The first is numbered 0 to 5, and after mirroring it must sit in the
  // second half with its bytes still in that order.
  for (std::size_t i = 0; i < 6; ++i) wide.data[i] = std::uint8_t(i);
  apply_orientation(wide, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(wide.data.begin() + 6, wide.data.end()),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
}

TEST(RasterRoad, WebPCompressionFromChunks) {
  ScratchDir dir;
  ASSERT_TRUE(run(fmt::format("{} -size 16x16 xc:orange {}", CONVERT, q(dir / "s.png"))));
  ASSERT_TRUE(run(fmt::format("cwebp -quiet -lossless {} -o {}", q(dir / "s.png"), q(dir / "lossless.webp"))));
  ASSERT_TRUE(run(fmt::format("cwebp -quiet -q 80 {} -o {}", q(dir / "s.png"), q(dir / "lossy.webp"))));
  struct Case {
    const char* name;
    Compression compression;
    const char* pixel_format;
  };
  for (const Case& c : {Case{"lossless.webp", Compression::Lossless, "RGB24"},
                        Case{"lossy.webp", Compression::Lossy, "RGB24"}}) {
    DecodedImage image = decode_ok(dir / c.name);
    ASSERT_TRUE(image.info) << c.name;
    EXPECT_EQ(image.info->format, "WebP");
    EXPECT_EQ(image.info->compression, c.compression) << c.name;
    EXPECT_EQ(image.info->pixel_format, c.pixel_format) << c.name;
    EXPECT_EQ(image.width, 16u);
  }
}

// Builds a WebP head from chunk names and sizes: the 12-byte file header, then for each chunk its
// name, its size and a payload of zeros. payload_cap limits the bytes really written, so a chunk
// can claim far more than it holds. The size field of the RIFF header stays 0.
std::vector<std::uint8_t> riff(std::initializer_list<std::pair<const char*, std::uint32_t>> chunks,
                               std::size_t payload_cap = 4096) {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  for (auto [fourcc, size] : chunks) {
    out.insert(out.end(), fourcc, fourcc + 4);
    // RIFF sizes are stored low byte first.
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(size >> (8 * i)));
    // An odd payload is followed by one padding byte that its size field does not count: size 7
    // takes 8 bytes.
    out.resize(out.size() + std::min<std::size_t>(size + (size & 1), payload_cap), 0);
  }
  return out;
}

TEST(RasterSourceInfo, WebPChunkWalk) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> head;
    Compression want;
  };
  // 12 bytes of file header and 8 of chunk header, with no payload, end at offset 20. Adding the
  // padded size 0x100000000 to that in 32 bits would lead back to 20.
  std::vector<std::uint8_t> wrap = riff({{"JUNK", 0xffffffffu}}, 0);
  // With 32-bit offsets the walk would wrap to offset 20 and find this chunk.
  const std::vector<std::uint8_t> vp8 = {'V', 'P', '8', ' ', 10, 0, 0, 0};
  wrap.insert(wrap.end(), vp8.begin(), vp8.end());
  // The planted chunk needs 20 + 8 + 10 = 38 bytes. It has to be complete, so that a wrapped walk
  // would report Lossy instead of failing for lack of data.
  wrap.resize(40, 0);
  // In the padded case VP8L starts at 12 + 18 + 16 = 46; a walk that ignored the padding would
  // look at 45 and miss it. The animation frame there is all zeros, so entering it finds no known
  // chunk name.
  const Case cases[] = {
      {"lossy", riff({{"VP8 ", 10}}), Compression::Lossy},
      {"lossless", riff({{"VP8L", 10}}), Compression::Lossless},
      {"metadata first", riff({{"VP8X", 10}, {"ICCP", 2000}, {"VP8 ", 10}}), Compression::Unknown},
      {"odd chunk padded", riff({{"VP8X", 10}, {"EXIF", 7}, {"VP8L", 10}}), Compression::Lossless},
      {"animation frame entered", riff({{"VP8X", 10}, {"ANIM", 6}, {"ANMF", 16 + 8 + 10}}), Compression::Unknown},
      {"size field 0xFFFFFFFF", wrap, Compression::Unknown},
      {"too short", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, Compression::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raster_source_info(RasterFormat::WebP, ColorType::Rgba8, c.head, false).compression, c.want) << c.what;
  }
  // An ANMF frame whose first sub-chunk is lossy.
  std::vector<std::uint8_t> anim = riff({{"VP8X", 10}, {"ANIM", 6}});
  // The frame claims 40 bytes but only 34 follow: 16 of frame header, 8 of sub-chunk header and 10
  // of payload. The lossy sub-chunk must be found all the same.
  const std::vector<std::uint8_t> anmf = {'A', 'N', 'M', 'F', 40, 0, 0, 0};
  anim.insert(anim.end(), anmf.begin(), anmf.end());
  anim.resize(anim.size() + 16, 0);
  anim.insert(anim.end(), vp8.begin(), vp8.end());
  anim.resize(anim.size() + 10, 0);
  EXPECT_EQ(raster_source_info(RasterFormat::WebP, ColorType::Rgba8, anim, false).compression, Compression::Lossy);

  // With the last argument true, a PNG is labelled APNG. The head is empty here, so the label does
  // not depend on it.
  const SourceInfo apng = raster_source_info(RasterFormat::Png, ColorType::Rgba8, {}, true);
  EXPECT_EQ(apng.format, "APNG");
  EXPECT_EQ(apng.pixel_format, "RGBA32");
  EXPECT_FALSE(apng.vector);
  EXPECT_EQ(raster_source_info(RasterFormat::Pcx, ColorType::L8, {}, false).format, "pcx");
}

TEST(RasterRoad, TiffAndLimits) {
  ScratchDir dir;
  ASSERT_TRUE(run(fmt::format("{} -size 5x4 xc:green {}", CONVERT, q(dir / "t.tif"))));
  DecodedImage tiff = decode_ok(dir / "t.tif");
  ASSERT_TRUE(tiff.info);
  EXPECT_EQ(tiff.info->format, "TIFF");
  EXPECT_EQ(tiff.info->compression, Compression::Unknown);
  EXPECT_EQ(tiff.width, 5u);
  // ImageMagick's green is (0, 128, 0), not full green. The last pixel of the 5 x 4 image is read,
  // so a wrong row length would show.
  EXPECT_EQ(pixel(tiff, 4, 3)[1], 128);

  // ImageMagick's own policy refuses to write this, so the header is built here.
  test::write_bytes(dir / "wide.png", test::png_header(40000, 10));
  auto wide = decode_raster(dir / "wide.png", DecodeTarget::full(), false);
  ASSERT_FALSE(wide);
  EXPECT_TRUE(std::holds_alternative<DecodeError::Image>(wide.error().value));

  auto missing = decode_raster(dir / "none.png", DecodeTarget::full(), false);
  ASSERT_FALSE(missing);
  ASSERT_TRUE(std::holds_alternative<DecodeError::Io>(missing.error().value));
  // The system's error number is passed on, so a caller can tell a missing file from other I/O
  // failures.
  EXPECT_EQ(std::get<DecodeError::Io>(missing.error().value).code, ENOENT);

  // These bytes match no known signature, and a byte source has no extension to fall back on.
  auto unknown = decode_raster(std::vector<std::uint8_t>(64, 'x'), DecodeTarget::full(), false);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(std::holds_alternative<DecodeError::Image>(unknown.error().value));
}

// A huge file named like an image is refused from its size, without being
// read: the decode runs in a child so its peak memory can be measured alone.
TEST(RasterRoad, HugeFileRefusedWithoutReadingIt) {
  ScratchDir dir;
  const auto file = dir / "huge.png";
  // 3 GiB; the cast is needed because 3 << 30 does not fit an int.
  const std::uint64_t size = std::uint64_t(3) << 30;
  { std::ofstream create(file); }
  std::filesystem::resize_file(file, size);  // sparse
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit code alone, since assertions made here would not reach the
  // parent's test run. It leaves with _exit, which runs no destructors, so it does not delete the
  // scratch directory that the parent still owns.
  if (pid == 0) {
    // The child starts with the parent's pages: its peak counts from here.
    auto status_kb = [](const char* key) {
      // Finds the line that starts with the key and reads the number after it; stol skips the
      // blanks and stops at the unit. A missing key gives -1, which the exit code below counts as
      // a failure.
      std::ifstream in("/proc/self/status");
      std::string line;
      while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
      return -1L;
    };
    // On Linux, writing 5 here resets the peak resident size to the current one. Without it VmHWM
    // could still hold a peak reached before the fork.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS:");
    auto r = decode_raster(file, DecodeTarget::full(), false);
    // The whole message is compared, so a failure for some other reason does not pass as a refusal
    // by size.
    const bool refused =
        !r && r.error().message() == fmt::format("{}: {}", tr("error.decode"), tr("error.tooLarge"));
    const long peak = status_kb("VmHWM:");
    ::_exit(!refused ? 1 : before < 0 || peak < 0 || peak - before >= 100 * 1024 ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code and fails here. Otherwise 1 means not refused, 2
  // means too much memory or no reading, and 0 means success.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "not refused with the size text";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the peak RSS grew by 100 MiB or more";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RasterRoad, TiffLayoutsAndOrientation) {
  ScratchDir dir;
  // args are the ImageMagick options that choose the layout, and label is the pixel format the
  // decoder must report for it.
  struct Case {
    const char* args;
    const char* label;
  };
  // Contiguous layouts keep their colour type; others go through the RGBA reader.
  const Case cases[] = {
      {"-size 6x4 xc:gray50 -depth 8 -type Grayscale", "Gray8"},
      {"-size 6x4 xc:gray50 -depth 16 -type Grayscale", "Gray16"},
      {"-size 6x4 xc:'rgb(10,200,30)' -depth 16", "RGB48"},
      {"-size 6x4 xc:'rgba(10,200,30,0.5)' -depth 8", "RGBA32"},
      {"-size 6x4 xc:'rgb(10,200,30)' -depth 8 -define tiff:tile-geometry=16x16", "RGBA32"},
      {"-size 6x4 xc:'rgb(10,200,30)' -depth 8 -interlace plane", "RGBA32"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto file = dir / fmt::format("t{}.tif", n++);
    ASSERT_TRUE(run(fmt::format("{} {} {}", CONVERT, c.args, q(file)))) << c.args;
    DecodedImage image = decode_ok(file);
    ASSERT_TRUE(image.info) << c.args;
    EXPECT_EQ(image.info->pixel_format, c.label) << c.args;
    EXPECT_EQ(image.width, 6u) << c.args;
  }
  // Orientation is applied once on both paths.
  for (const char* extra : {"", "-define tiff:tile-geometry=16x16"}) {
    // Both passes write the same file, first with the default layout and then in tiles, so the two
    // reading paths are held to the same result.
    const auto file = dir / "o.tif";
    ASSERT_TRUE(run(fmt::format("{} -size 40x30 xc:blue -fill red -draw 'rectangle 0,0 9,9' {} -orient RightTop {}",
                                CONVERT, extra, q(file))));
    DecodedImage image = decode_ok(file);
    // One turn makes 40 x 30 into 30 x 40. A second would bring the width back to 40, so the size
    // alone exposes an orientation applied twice.
    EXPECT_EQ(image.width, 30u) << extra;
    EXPECT_EQ(image.height, 40u) << extra;
    EXPECT_GT(pixel(image, 25, 4)[0], 200) << extra;
    EXPECT_LT(pixel(image, 4, 4)[0], 60) << extra;
  }
}

// --- ICC ---

std::vector<std::uint8_t> save_profile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

std::vector<std::uint8_t> srgb_profile() { return save_profile(cmsCreate_sRGBProfile()); }

std::vector<std::uint8_t> adobe_rgb_profile() {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.19921875);
  // One curve serves all three channels, so it is freed once. That can happen before the profile
  // is saved, because lcms keeps its own copy.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  return save_profile(profile);
}

// The alpha here is not yet multiplied in. The last pixel, at alpha 128, makes a missing or
// doubled premultiplication visible.
RasterImage sample_raster() {
  // Saturated and mid colours, one pixel half transparent.
  RasterImage image{ColorType::Rgba8, {200, 50, 50, 255, 30, 160, 90, 255, 120, 120, 120, 255, 250, 10, 200, 128}, 4,
                    1};
  return image;
}

TEST(IccConversion, ProfilesChangeOnlyWhatTheyShould) {
  const RasterImage raw = sample_raster();
  auto plain = finish_raster(sample_raster(), std::nullopt, std::nullopt);
  ASSERT_TRUE(plain);
  PixelBuffer expected = raw.data;
  // Without a profile, the expected result is exactly the raw samples premultiplied, with no
  // tolerance.
  premultiply_rgba8(expected);
  EXPECT_EQ(plain->pixels, expected);

  auto srgb = finish_raster(sample_raster(), srgb_profile(), std::nullopt);
  ASSERT_TRUE(srgb);
  // Going from sRGB to sRGB should change nothing, but the conversion may round a byte by one.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(srgb->pixels[i], expected[i], 1) << i;

  auto adobe = finish_raster(sample_raster(), adobe_rgb_profile(), std::nullopt);
  ASSERT_TRUE(adobe);
  EXPECT_NE(adobe->pixels, expected);
  // Alpha passes through every conversion.
  for (std::size_t i = 3; i < expected.size(); i += 4) {
    EXPECT_EQ(srgb->pixels[i], raw.data[i]);
    EXPECT_EQ(adobe->pixels[i], raw.data[i]);
  }
  // Adobe RGB's wider red becomes more saturated red in sRGB.
  EXPECT_GT(adobe->pixels[0], 200);
  EXPECT_LT(adobe->pixels[1], 50);
}

TEST(IccConversion, BrokenProfilesAreLoggedAndIgnored) {
  log::CaptureSink capture;
  const RasterImage raw = sample_raster();
  PixelBuffer expected = raw.data;
  premultiply_rgba8(expected);

  // An ICC header alone takes 128 bytes, so 100 bytes cannot be a profile. The image must still be
  // delivered, with the same pixels as without a profile.
  auto short_profile = finish_raster(sample_raster(), std::vector<std::uint8_t>(100, 0), std::nullopt);
  ASSERT_TRUE(short_profile);
  EXPECT_EQ(short_profile->pixels, expected);
  EXPECT_TRUE(capture.contains("quillmere_decoder_raster", {"ICC 프로파일을 읽지 못했습니다 — sRGB 로 봅니다", "error="}));

  // A gray profile parses but cannot take RGBA input.
  capture.clear();
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  // save_profile closes the profile, but the curve belongs to this test and is freed after it.
  auto gray = save_profile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  auto with_gray = finish_raster(sample_raster(), gray, std::nullopt);
  ASSERT_TRUE(with_gray);
  EXPECT_EQ(with_gray->pixels, expected);
  // This text differs from the one for an unreadable profile: here reading succeeds and building
  // the conversion fails.
  EXPECT_TRUE(capture.contains("quillmere_decoder_raster", {"ICC 변환을 만들지 못했습니다 — sRGB 로 봅니다", "error="}));
}

TEST(IccConversion, EmbeddedProfilesAreReadFromFiles) {
  ScratchDir dir;
  test::write_bytes(dir / "adobe.icc", adobe_rgb_profile());
  for (const char* ext : {"png", "jpg", "tif", "webp"}) {
    const auto file = dir / fmt::format("p.{}", ext);
    const auto bare = dir / fmt::format("bare.{}", ext);
    // On an image that has no profile yet, -profile attaches one without converting the pixels.
    // Both files therefore hold about the same samples, and a difference after decoding comes from
    // the profile.
    ASSERT_TRUE(run(fmt::format("{} -size 4x4 xc:'rgb(200,50,50)' -quality 100 -profile {} {}", CONVERT,
                                q(dir / "adobe.icc"), q(file))));
    ASSERT_TRUE(run(fmt::format("{} -size 4x4 xc:'rgb(200,50,50)' -quality 100 {}", CONVERT, q(bare))));
    DecodedImage with = decode_ok(file);
    DecodedImage without = decode_ok(bare);
    ASSERT_EQ(with.pixels.size(), without.pixels.size()) << ext;
    EXPECT_NEAR(pixel(without, 1, 1)[0], 200, 3) << ext;
    // Adobe RGB red of 200 lies well above 200 in sRGB. The margin of 8 is larger than the 3
    // allowed for lossy coding, so compression noise cannot pass for a conversion.
    EXPECT_GT(pixel(with, 1, 1)[0] - pixel(without, 1, 1)[0], 8) << ext;
  }
}

TEST(RasterConversion, SamplesToRgba8) {
  // Copies the values in the machine's own byte order, which is how wide samples are laid out in a
  // RasterImage.
  auto u16 = [](std::initializer_list<std::uint16_t> v) {
    std::vector<std::uint8_t> out(v.size() * 2);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  struct Case {
    ColorType color;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> want;
  };
  // 16-bit samples are divided by 257 and rounded: 128 gives 0.498 and so 0, while 129 gives 0.502
  // and so 1. Floats are held to 0 to 1, NaN becomes 0, and 0.3 * 255 = 76.5 becomes 77. Formats
  // without alpha get 255. Colour at alpha 0 stays 255, so nothing is premultiplied at this stage.
  const Case cases[] = {
      {ColorType::L8, {7}, {7, 7, 7, 255}},
      {ColorType::La8, {7, 9}, {7, 7, 7, 9}},
      {ColorType::Rgb8, {1, 2, 3}, {1, 2, 3, 255}},
      {ColorType::L16, u16({65535}), {255, 255, 255, 255}},
      {ColorType::La16, u16({32768, 257}), {128, 128, 128, 1}},
      {ColorType::Rgb16, u16({0, 128, 129}), {0, 0, 1, 255}},
      {ColorType::Rgba16, u16({65535, 0, 65535, 0}), {255, 0, 255, 0}},
      {ColorType::Rgb32F, f32({1.5f, -0.2f, 0.5f}), {255, 0, 128, 255}},
      {ColorType::Rgba32F, f32({std::nanf(""), 2.0f / 255, 0.3f, 1.0f}), {0, 2, 77, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_rgba8(RasterImage{c.color, pixels_of(c.data), 1, 1}), c.want) << color_type_label(c.color);
  }
}

TEST(RasterRoad, FinishRasterChecksSizes) {
  // The buffer is empty as well, so the result also shows that the size limit is checked before
  // the byte count.
  auto big = finish_raster(RasterImage{ColorType::L8, {}, 40000, 1}, std::nullopt, std::nullopt);
  ASSERT_FALSE(big);
  EXPECT_TRUE(std::holds_alternative<DecodeError::TooLarge>(big.error().value));
  // Two RGB pixels need 6 bytes and the buffer has 5.
  auto short_buf = finish_raster(RasterImage{ColorType::Rgb8, PixelBuffer(5), 2, 1}, std::nullopt,
                                 std::nullopt);
  ASSERT_FALSE(short_buf);
  EXPECT_TRUE(std::holds_alternative<DecodeError::PixelCount>(short_buf.error().value));
}

TEST(CodecCollection, Signatures) {
  struct Case {
    std::string head;
    std::optional<RasterFormat> want;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside these signatures; a plain literal would end at the
  // first one. The AVIF literal is split because the f of ftyp would otherwise be read as another
  // hex digit. RIFF alone is not enough, as the WAVE case shows.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n"s, RasterFormat::Png},  {"\xff\xd8\xff\xe0"s, RasterFormat::Jpeg},
      {"GIF89a"s, RasterFormat::Gif},             {"RIFF\0\0\0\0WEBPVP8 "s, RasterFormat::WebP},
      {"II*\0"s, RasterFormat::Tiff},             {"MM\0*"s, RasterFormat::Tiff},
      {"BM"s, RasterFormat::Bmp},                 {"\0\0\1\0"s, RasterFormat::Ico},
      {"DDS "s, RasterFormat::Dds},               {"#?RADIANCE\n"s, RasterFormat::Hdr},
      {"\x76\x2f\x31\x01"s, RasterFormat::OpenExr}, {"farbfeld"s, RasterFormat::Farbfeld},
      {"qoif"s, RasterFormat::Qoi},               {"\0\0\0\x1c" "ftypavif"s, RasterFormat::Avif},
      {"P6\n"s, RasterFormat::Pnm},               {"P7\n"s, RasterFormat::Pnm},
      {"\x0a\x05\x01\x08"s, RasterFormat::Pcx},   {"P8"s, std::nullopt},
      {"RIFF\0\0\0\0WAVE"s, std::nullopt},        {""s, std::nullopt},
  };
  for (const Case& c : cases) {
    std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
    EXPECT_EQ(detect_format(head), c.want) << c.head;
  }
  // The extension is matched without regard to case. PCX is recognised by signature but not by
  // name.
  EXPECT_EQ(format_from_extension("a/B.JPEG"), RasterFormat::Jpeg);
  EXPECT_EQ(format_from_extension("x.ff"), RasterFormat::Farbfeld);
  EXPECT_EQ(format_from_extension("x.tga"), RasterFormat::Tga);
  EXPECT_EQ(format_from_extension("x.pcx"), std::nullopt);
  EXPECT_EQ(format_from_extension("noext"), std::nullopt);
}

TEST(CodecCollection, HeaderFactsWithoutPixels) {
  ScratchDir dir;
  const auto file = dir / "m.jpg";
  ASSERT_TRUE(run(fmt::format("{} -size 12x7 xc:gray {}", CONVERT, q(file))));
  ASSERT_TRUE(run(fmt::format("exiftool -n -Orientation=8 -overwrite_original {}", q(file))));
  const auto bytes = read_bytes(file);
  // No format hint is given, so the content alone has to select the codec.
  auto decoder = open_decoder_for(bytes, std::nullopt, CodecLimits::road());
  ASSERT_TRUE(decoder);
  // The size is the stored one. Orientation 8 would swap the sides, but the decoder only reports
  // it and leaves the turn to a later step.
  EXPECT_EQ((*decoder)->dimensions(), (std::pair<std::uint32_t, std::uint32_t>{12, 7}));
  EXPECT_EQ((*decoder)->orientation().value_or(0), 8);
  auto exif = (*decoder)->exif();
  ASSERT_TRUE(exif);
  ASSERT_GE(exif->size(), 2u);
  // The block must begin with the TIFF byte order mark, II or MM, so any prefix in front of it has
  // to be removed already.
  EXPECT_TRUE((*exif)[0] == 'I' || (*exif)[0] == 'M');
  auto raster = (*decoder)->decode();
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->color, ColorType::L8);
}

TEST(CodecCollection, BrokenStreamsFailWithCodecText) {
  ScratchDir dir;
  for (const char* ext : {"png", "jpg", "gif", "webp", "tif"}) {
    const auto file = dir / fmt::format("b.{}", ext);
    ASSERT_TRUE(run(fmt::format("{} -size 64x64 plasma:fractal {}", CONVERT, q(file))));
    auto bytes = read_bytes(file);
    // 40 bytes are enough to recognise the format but leave the image data cut short.
    bytes.resize(std::min<std::size_t>(bytes.size(), 40));
    auto r = decode_raster(std::move(bytes), DecodeTarget::full(), false);
    if (r) continue;  // a format may still decode a prefix; what matters is no crash
    ASSERT_TRUE(std::holds_alternative<DecodeError::Image>(r.error().value)) << ext;
    EXPECT_FALSE(std::get<DecodeError::Image>(r.error().value).text.empty()) << ext;
  }
}

// A real JPEG's header patched to claim a size whose pixels pass the
// allocation limit but not the image limits: the own codec takes the size,
// and fails at once on the few bytes that cannot hold such an image.
TEST(CodecCollection, HugeClaimsOverFewBytesFailAtOnce) {
  ScratchDir dir;
  const auto file = dir / "small.jpg";
  ASSERT_TRUE(run(fmt::format("{} -size 64x48 plasma:fractal -quality 90 {}", CONVERT, q(file))));
  const auto small = read_bytes(file);
  // Returns a copy of the small file with the size in its frame header replaced. The compressed
  // data stays as it was, far too little for the new size.
  auto claiming = [&](std::uint16_t w, std::uint16_t h) {
    auto bytes = small;
    // Starts behind the two-byte start marker. The bound keeps i + 8, the last byte written,
    // inside the buffer.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
      // ff c0 opens a baseline frame header and ff c2 a progressive one.
      if (bytes[i] != 0xff || (bytes[i + 1] != 0xc0 && bytes[i + 1] != 0xc2)) continue;
      // After the marker come two bytes of length and one of precision, so the height is at offset
      // 5 and the width at 7, both high byte first.
      bytes[i + 5] = std::uint8_t(h >> 8), bytes[i + 6] = std::uint8_t(h);
      bytes[i + 7] = std::uint8_t(w >> 8), bytes[i + 8] = std::uint8_t(w);
      break;
    }
    return bytes;
  };
  struct Case {
    std::uint16_t w, h;
    const char* text;
  };
  // 16384 x 16384 is still within the limits and fails for lack of data. 20000 x 20000 keeps to
  // the limit on each side but has too many pixels, and 40000 breaks the limit on a side.
  const Case cases[] = {
      {16000, 12000, "JPEG data too short for an image of 16000x12000"},
      {16384, 16384, "JPEG data too short for an image of 16384x16384"},
      {20000, 20000, "has more pixels than the reader's limit"},
      {40000, 100, "exceeds the reader's limit of 32768x32768"},
  };
  for (const Case& c : cases) {
    const auto bytes = claiming(c.w, c.h);
    auto decoder = open_decoder_for(bytes, std::nullopt, CodecLimits::still());
    ASSERT_FALSE(decoder) << c.w << "x" << c.h;
    EXPECT_NE(decoder.error().text.find(c.text), std::string::npos) << decoder.error().text;
    auto road = decode_raster(bytes, DecodeTarget::full(), false);
    ASSERT_FALSE(road);
    // Past a limit the reader is told the image is too large; data that
    // cannot hold the claim is a decode failure.
    if (std::string_view(c.text).find("reader's limit") != std::string_view::npos)
      EXPECT_EQ(road.error().message(), DecodeError::too_large(c.w, c.h).message());
    else
      ASSERT_TRUE(std::holds_alternative<DecodeError::Image>(road.error().value));
  }
  // The same bytes under the allocation limit alone are refused for memory.
  const auto bytes = claiming(16000, 12000);
  // CodecLimits::still() let this size through to the data check above; road() stops it earlier
  // because of the memory it would need.
  auto limited = open_decoder_for(bytes, std::nullopt, CodecLimits::road());
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().text.find("needs more memory"), std::string::npos) << limited.error().text;
}

}  // namespace
}  // namespace quillmere
