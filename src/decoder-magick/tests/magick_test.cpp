/*
 * Exercises decoding through ImageMagick, the file reader in front of it and the error texts. Many
 * tests have the convert program write an image into a scratch folder, read it back as bytes, pass
 * them to decode_magick and compare the size, the RGBA pixels or the error. Others feed
 * hand-written bytes, walk the built-in probe PNG chunk by chunk, or drive convert directly under
 * the project's policy folder. Each test that needs files makes its own folder, so the tests share
 * no state and may run in any order.
 */
#include <sys/stat.h>
#include "decoder-magick/magick.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "decoder-raster/raster.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

constexpr const char* CONVERT = "/usr/bin/convert";

// A fresh folder, deleted with all its contents when the object goes out of scope. Pass it by
// reference: a copy would delete the folder while the original is still in use.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string of our own, not a
    // literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmere-magick-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened gives an empty vector and no error, so a caller sees the failure
  // only through its later checks.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Runs convert with our own policy, so that large test images can be made.
std::vector<std::uint8_t> make(const TempDir& dir, const std::string& args, const std::string& out) {
  // The variable is set for this one command, so decode_magick in the test process is not
  // affected. The arguments go to the shell unquoted, as they carry several options and quotes of
  // their own; the extension of the output name picks the format.
  const std::string cmd = fmt::format("MAGICK_CONFIGURE_PATH='{}' {} {} '{}' >/dev/null 2>&1",
                                      QUILLMERE_TEST_MAGICK_VENDOR, CONVERT, args, (dir / out).string());
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // failed run the test is marked failed but goes on, with empty bytes if no file was written.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_bytes(dir / out);
}

// Four bytes a pixel, with no padding between rows: in an image 16 wide, pixel (5, 5) starts at
// byte (5 * 16 + 5) * 4 = 340. The coordinates are not checked, so they must lie inside the image.
std::array<int, 4> pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The tolerance holds for each channel by itself and includes its end: 0 asks for an exact match.
void expect_colour(const std::array<int, 4>& got, std::array<int, 4> want, int tolerance, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

TEST(MagickProbe, ProbePngIsValidAndRed) {
  const auto& png = SRGB_PROBE_PNG;
  // Every chunk's CRC covers its type and data.
  std::size_t pos = 8;
  int chunks = 0;
  // Length, type and CRC take 4 bytes each, so a chunk is 12 bytes plus its data. IHDR, with 13
  // bytes of data, moves the position from 8, just past the signature, to 33.
  while (pos + 12 <= png.size()) {
    const std::uint32_t length = std::uint32_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
    const std::uint32_t stored = std::uint32_t(png[pos + 8 + length]) << 24 | png[pos + 9 + length] << 16 |
                                 png[pos + 10 + length] << 8 | png[pos + 11 + length];
    EXPECT_EQ(crc32(0, png.data() + pos + 4, uInt(length + 4)), stored) << "chunk at " << pos;
    pos += 12 + length;
    ++chunks;
  }
  EXPECT_EQ(chunks, 3);
  // Ending exactly at the size shows that no stray bytes follow the last chunk.
  EXPECT_EQ(pos, png.size());

  // Read with our own codec, so that the probe's colour is confirmed without relying on
  // ImageMagick.
  auto image = decode_raster(std::vector<std::uint8_t>(png.begin(), png.end()), DecodeTarget::full(), false);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->width, 1u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(pixel(*image, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(MagickDecode, FormatsWeDoNotDecodeOurselves) {
  TempDir dir;
  const std::string colour = "-size 16x8 xc:'rgb(200,60,20)'";
  struct Case {
    std::string file;
    std::string extra;
    int tolerance;
  };
  // The first three must give the colour back exactly; the JPEG 2000 file may be off by 2, so a
  // red of 198 to 202 passes.
  const Case cases[] = {
      {"a.psd", "", 0},
      {"a.pcx", "", 0},
      {"a.dds", "-define dds:compression=none", 0},
      {"a.jp2", "-quality 100", 2},
  };
  for (const Case& c : cases) {
    const auto bytes = make(dir, colour + " " + c.extra, c.file);
    auto image = decode_magick(bytes);
    ASSERT_TRUE(image.has_value()) << c.file << ": " << image.error().message();
    EXPECT_EQ(image->width, 16u) << c.file;
    EXPECT_EQ(image->height, 8u) << c.file;
    EXPECT_EQ(image->full_width, 16u) << c.file;
    EXPECT_EQ(image->full_height, 8u) << c.file;
    EXPECT_FALSE(image->info.has_value()) << c.file;
    EXPECT_FALSE(image->animation.has_value()) << c.file;
    expect_colour(pixel(*image, 5, 5), {200, 60, 20, 255}, c.tolerance, c.file);
  }
}

TEST(MagickDecode, TransparencyIsPremultiplied) {
  TempDir dir;
  auto image = decode_magick(make(dir, "-size 4x4 xc:'rgba(255,0,0,0.5)'", "half.png"));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  // An alpha of 0.5 is 127.5 of 255, stored as about 128, and full red times that alpha is 128
  // too. Without premultiplying, red would still be 255.
  expect_colour(pixel(*image, 1, 1), {128, 0, 0, 128}, 1, "half red");
}

TEST(MagickDecode, OrientationIsApplied) {
  TempDir dir;
  // Stored 40x20 with a blue left band; orientation 6 turns it clockwise.
  make(dir, "-size 40x20 xc:red -fill blue -draw 'rectangle 0 0 9 19' -quality 95", "o6.jpg");
  const std::string tag = fmt::format("exiftool -q -overwrite_original -Orientation#=6 '{}'", (dir / "o6.jpg").string());
  ASSERT_EQ(std::system(tag.c_str()), 0);
  auto image = decode_magick(read_bytes(dir / "o6.jpg"));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->width, 20u);
  EXPECT_EQ(image->height, 40u);
  // The blue band covers columns 0 to 9 of 40. A clockwise quarter turn makes the left edge the
  // top, so blue fills rows 0 to 9: row 3 lies in it and row 36 in the red. The bounds are loose
  // because JPEG is lossy.
  const auto top = pixel(*image, 10, 3);
  const auto bottom = pixel(*image, 10, 36);
  EXPECT_GT(top[2], 200);
  EXPECT_LT(top[0], 60);
  EXPECT_GT(bottom[0], 200);
  EXPECT_LT(bottom[2], 60);
}

TEST(MagickDecode, FirstPageOfSeveral) {
  TempDir dir;
  // The pages differ in both size and colour, so taking the second one, or merging them, would
  // show.
  auto image = decode_magick(make(dir, "-size 8x8 xc:red -size 12x12 xc:blue", "pages.tif"));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->width, 8u);
  EXPECT_FALSE(image->animation.has_value());
  EXPECT_EQ(pixel(*image, 4, 4), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(MagickDecode, SizeLimitComesBeforeThePixels) {
  TempDir dir;
  // Only 4 million pixels, far fewer than a 7000 x 6000 image that does decode, so it is the width
  // that gets this refused.
  auto image = decode_magick(make(dir, "-size 40000x100 xc:white", "wide.png"));
  ASSERT_FALSE(image.has_value());
  const auto* large = std::get_if<MagickError::TooLarge>(&image.error().value);
  ASSERT_NE(large, nullptr) << image.error().message();
  EXPECT_EQ(large->width, 40000u);
  EXPECT_EQ(large->height, 100u);
  EXPECT_EQ(image.error().message(), DecodeError::too_large(40000, 100).message());
}

TEST(MagickDecode, ANamedCoderReadsWhatHasNoSignature) {
  TempDir dir;
  const auto tga = make(dir, "-size 5x3 gradient:red-blue -orient BottomRight -compress RLE", "page.tga");
  // The expected pixels come from convert, told outright that the file is a TGA: turned upright
  // and written as bare 8-bit RGBA with no header, so they compare byte for byte. The image is
  // opaque, so premultiplying changes nothing.
  const auto want = make(dir, "tga:" + (dir / "page.tga").string() + " -auto-orient -depth 8", "want.rgba");
  auto image = decode_magick(tga, "TGA");
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.end()), want);
  // By content alone ImageMagick does not know it.
  EXPECT_FALSE(decode_magick(tga).has_value());
  // A coder reads its own format only: a PNG is no TGA.
  EXPECT_FALSE(decode_magick(make(dir, "-size 2x2 xc:red", "red.png"), "TGA").has_value());
}

TEST(MagickDecode, UnreadableBytesGiveImageMagicksText) {
  const std::string prefix = fmt::format("{}: ", tr("error.magickRead"));
  auto garbage = decode_magick(bytes_of("these bytes are no image of any kind \x01\x02\x03"));
  ASSERT_FALSE(garbage.has_value());
  ASSERT_TRUE(std::holds_alternative<MagickError::Read>(garbage.error().value));
  EXPECT_NE(garbage.error().message().find(prefix + "no decode delegate"), std::string::npos)
      << garbage.error().message();

  auto empty = decode_magick({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message().find(prefix + "zero-length blob"), std::string::npos) << empty.error().message();
}

TEST(MagickDecode, ScriptCodersAreRefusedWhateverTheName) {
  TempDir dir;
  const std::string secret = (dir / "secret.png").string();
  // The file really exists, so a refusal below cannot be put down to a missing image.
  ASSERT_EQ(std::system(fmt::format("{} -size 4x4 xc:lime '{}'", CONVERT, secret).c_str()), 0);
  // Drawing commands that would pull in a local file, saved as "page.png".
  const std::string mvg = fmt::format(
      "push graphic-context\nviewbox 0 0 4 4\nimage over 0,0 4,4 '{}'\npop graphic-context\n", secret);
  auto image = decode_magick(bytes_of(mvg));
  ASSERT_FALSE(image.has_value());
  EXPECT_TRUE(std::holds_alternative<MagickError::Read>(image.error().value)) << image.error().message();

  auto msl = decode_magick(bytes_of(fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image><read filename=\"{}\"/></image>\n", secret)));
  EXPECT_FALSE(msl.has_value());
}

TEST(MagickPolicy, RefusesScriptCodersEvenWhenNamed) {
  // The same library and our policy file, driven by convert: naming the
  // coder outright is the strongest way to reach it.
  TempDir dir;
  const auto victim = dir / "victim.png";
  ASSERT_EQ(std::system(fmt::format("{} -size 4x4 xc:lime '{}'", CONVERT, victim.string()).c_str()), 0);
  const auto script = dir / "draw.txt";
  std::ofstream(script) << "push graphic-context\nviewbox 0 0 4 4\nfill red\nrectangle 0,0 4,4\npop graphic-context\n";
  // The ephemeral coder deletes its input once read, so it gets an image that it could read, and
  // the check after the loop shows that the image survived.
  for (const std::string coder : {"mvg", "msl", "text", "ephemeral"}) {
    const std::string input = coder == "ephemeral" ? victim.string() : script.string();
    const std::string cmd = fmt::format("MAGICK_CONFIGURE_PATH='{}' {} '{}:{}' '{}' 2>&1", QUILLMERE_TEST_MAGICK_VENDOR,
                                        CONVERT, coder, input, (dir / "out.png").string());
    // The order of the redirections matters: errors are first sent to the test's own output, and
    // only then is convert's normal output dropped, so its reason for refusing stays visible.
    EXPECT_NE(std::system((cmd + " >/dev/null").c_str()), 0) << coder;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png")) << coder;
  }
  EXPECT_TRUE(std::filesystem::exists(victim));
}

TEST(MagickFile, LargeFilesAreRefusedBeforeReading) {
  TempDir dir;
  const auto huge = dir / "huge.psd";
  {
    // The block closes the stream, so the last byte is on disk before the size is looked at.
    std::ofstream out(huge, std::ios::binary);
    out.seekp(std::streamoff(MAGICK_FILE_LIMIT));  // sparse: one byte over the limit
    out.put('\0');
  }
  auto refused = read_magick_file(huge);
  ASSERT_FALSE(refused.has_value());
  // The size in bytes is the log's; the reader is told it is too large.
  EXPECT_EQ(refused.error().message(), fmt::format("{}: {}", tr("error.magickRead"), tr("error.tooLarge")));

  auto missing = read_magick_file(dir / "missing.psd");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            fmt::format("{}: {}: {}", tr("error.magickRead"), (dir / "missing.psd").string(), os_error_text(ENOENT)));

  const auto bytes = make(dir, "-size 3x2 xc:blue", "small.pcx");
  EXPECT_EQ(read_magick_file(dir / "small.pcx").value(), bytes);

  // A FIFO would block and a device would never end: both are refused unread.
  ASSERT_EQ(::mkfifo((dir / "pipe.psd").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.psd");
  for (const char* name : {"pipe.psd", "zero.psd"}) {
    // Nothing ever writes to the FIFO, so a reader that opened it in the ordinary way would hang
    // this test rather than fail it.
    auto r = read_magick_file(dir / name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(),
              fmt::format("{}: {}: {}", tr("error.magickRead"), (dir / name).string(), os_error_text(EINVAL)));
  }
}

TEST(MagickError, Texts) {
  EXPECT_EQ(MagickError::load("x").message(), fmt::format("{}: x", tr("error.magickLoad")));
  EXPECT_EQ(MagickError::read("크기가 0 입니다").message(), fmt::format("{}: 크기가 0 입니다", tr("error.magickRead")));
  EXPECT_EQ(MagickError::export_failed("y").message(), fmt::format("{}: y", tr("error.magickExport")));
  EXPECT_EQ(MagickError::too_large(40000, 100).message(), fmt::format("{}: 40000\u00D7100", tr("error.tooLarge")));
  // A raster error keeps its own text, with no ImageMagick prefix put before it.
  EXPECT_EQ(MagickError::raster(DecodeError::pixel_count(15, 16)).message(), DecodeError::pixel_count(15, 16).message());
}

}  // namespace
}  // namespace quillmere
