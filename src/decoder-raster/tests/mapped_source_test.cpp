// A page read from its file and the same page given as bytes decode alike;
// a file is held a few megabytes at a time while it decodes, and one that
// changes under the decode ends in a clean error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decoder-raster/codec.hpp"
#include "decoder-raster/growing_image.hpp"
#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

using namespace test;

namespace mapped_source_test {

struct Made {
  const char* name;
  std::string make;  // "{}" for the file made
};

std::filesystem::path make(const ScratchDir& dir, const Made& m) {
  const auto file = dir / m.name;
  std::string command = m.make;
  command.replace(command.find("{}"), 2, q(file));
  EXPECT_TRUE(run(command)) << command;
  return file;
}

// The kilobytes of `file` this process has resident, summed over its mappings.
long resident_kb(const std::filesystem::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string name = file.string();
  std::string line;
  bool inside = false;
  long total = 0;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      inside = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
      continue;
    }
    if (inside && line.rfind("Rss:", 0) == 0) total += std::stol(line.substr(4));
  }
  return total;
}

std::string changed_text(const DecodeError& error) {
  const auto* image = std::get_if<DecodeError::Image>(&error.value);
  return image ? image->text : error.message();
}

}  // namespace mapped_source_test

using namespace mapped_source_test;

// Every codec sees the same bytes whether the road maps the file or is given
// them: the pixels, sizes and frames agree.
TEST(MappedSource, AFileAndItsBytesDecodeAlike) {
  ScratchDir dir;
  const auto src = dir / "src.png";
  ASSERT_TRUE(run(fmt::format("{} -size 97x61 gradient:red-blue -seed 3 -attenuate 0.5 +noise Gaussian {}", CONVERT,
                              q(src))));
  const std::string from = fmt::format("{} {}", CONVERT, q(src));
  const Made cases[] = {
      {"plain.png", from + " {}"},
      {"adam7.png", from + " -interlace PNG {}"},
      {"alpha.png", from + " -alpha set -channel A -fx 'i/w' +channel {}"},
      {"photo.jpg", from + " -quality 85 {}"},
      {"plain.gif", from + " {}"},
      {"frames.gif", fmt::format("{} -delay 10 {} \\( {} -negate \\) {{}}", CONVERT, q(src), q(src))},
      {"lossless.webp", fmt::format("cwebp -quiet -lossless {} -o {{}}", q(src))},
      {"lossy.webp", fmt::format("cwebp -quiet -q 80 {} -o {{}}", q(src))},
      {"lzw.tif", from + " -compress lzw {}"},
      {"tiled.tif", from + " -define tiff:tile-geometry=32x32 {}"},
      {"plain.bmp", from + " {}"},
      {"plain.ppm", from + " {}"},
      {"plain.tga", from + " {}"},
      {"plain.qoi", from + " {}"},
  };
  for (const Made& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = make(dir, c);
    const auto bytes = read_bytes(file);
    auto mapped = decode_raster(file, DecodeTarget::full(), false);
    ASSERT_TRUE(mapped) << mapped.error().message();
    // Bytes without a name are known by content alone (a TGA has no signature).
    auto given = detect_format(bytes) ? decode_raster(bytes, DecodeTarget::full(), false)
                                      : decode_raster(NamedBytes{bytes, c.name}, DecodeTarget::full(), false);
    ASSERT_TRUE(given) << given.error().message();
    auto named = decode_raster(NamedBytes{bytes, c.name}, DecodeTarget::full(), false);
    ASSERT_TRUE(named) << named.error().message();
    for (const DecodedImage* other : {&*given, &*named}) {
      EXPECT_EQ(other->width, mapped->width);
      EXPECT_EQ(other->height, mapped->height);
      EXPECT_TRUE(other->pixels == mapped->pixels);
      EXPECT_EQ(other->animation.has_value(), mapped->animation.has_value());
      if (other->animation && mapped->animation) {
        ASSERT_EQ(other->animation->frames.size(), mapped->animation->frames.size());
        for (std::size_t i = 0; i < other->animation->frames.size(); ++i)
          EXPECT_TRUE(other->animation->frames[i].pixels == mapped->animation->frames[i].pixels);
      }
    }
    // A JPEG in a window takes the reduced road, from the file as from bytes.
    const auto fit = DecodeTarget::fit(24, 16);
    auto small_file = decode_raster(file, fit, false);
    auto small_bytes = decode_raster(NamedBytes{bytes, c.name}, fit, false);
    ASSERT_TRUE(small_file && small_bytes);
    EXPECT_EQ(small_file->width, small_bytes->width);
    EXPECT_TRUE(small_file->pixels == small_bytes->pixels);
  }
  EXPECT_TRUE(decode_raster(dir / "frames.gif", DecodeTarget::full(), false)->animation);
}

// A file truncated or rewritten while its rows decode: never SIGBUS, never a
// page of the two files mixed, but the error that says so.
TEST(MappedSource, AFileChangedDuringTheDecodeEndsInACleanError) {
  ScratchDir dir;
  const auto src = dir / "src.png";
  ASSERT_TRUE(run(fmt::format("{} -size 400x300 xc: -seed 5 +noise Random {}", CONVERT, q(src))));
  const std::string from = fmt::format("{} {}", CONVERT, q(src));
  const Made formats[] = {
      {"plain.png", from + " -define png:compression-level=1 {}"},
      {"adam7.png", from + " -interlace PNG {}"},
      {"photo.jpg", from + " -quality 95 {}"},
      {"lzw.tif", from + " -compress lzw {}"},
      {"plain.gif", from + " +dither -remap netscape: {}"},
      {"lossless.webp", fmt::format("cwebp -quiet -lossless {} -o {{}}", q(src))},
      {"lossy.webp", fmt::format("cwebp -quiet -q 90 {} -o {{}}", q(src))},
  };
  enum class Change { Truncate, Empty, Rewrite };
  for (const Made& m : formats) {
    for (const Change change : {Change::Truncate, Change::Empty, Change::Rewrite}) {
      SCOPED_TRACE(fmt::format("{} change {}", m.name, int(change)));
      const auto file = make(dir, m);
      const auto size = std::filesystem::file_size(file);
      bool changed = false;
      // Rows are about to be written: the codec has the header, not the pixels.
      GrowingImage* watched = nullptr;
      GrowingImage growing([&] {
        if (changed || !watched || !watched->started()) return;
        changed = true;
        if (change == Change::Rewrite) {
          // The same length, other bytes, a later time.
          const int fd = ::open(file.c_str(), O_WRONLY);
          ASSERT_GE(fd, 0);
          const std::vector<std::uint8_t> other(std::size_t(size / 2), 0x5a);
          ASSERT_EQ(::pwrite(fd, other.data(), other.size(), off_t(size / 3)), ssize_t(other.size()));
          const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
          ASSERT_EQ(::futimens(fd, times), 0);
          ::close(fd);
        } else {
          ASSERT_EQ(::truncate(file.c_str(), change == Change::Empty ? 0 : off_t(size / 3)), 0);
        }
      });
      watched = &growing;
      auto image = decode_raster(file, DecodeTarget::full(), false, &growing);
      ASSERT_TRUE(changed) << "the decode never grew";
      ASSERT_FALSE(image);
      EXPECT_EQ(changed_text(image.error()), "the file changed while it was read");
      EXPECT_TRUE(growing.ended());
      EXPECT_FALSE(growing.whole());
    }
  }
}

// The road holds the file a few megabytes at a time while the codec goes
// through it, not the whole of it beside the pixels.
TEST(MappedSource, AFileIsHeldAFewMegabytesAtATime) {
  ScratchDir dir;
  const auto src = dir / "src.ppm";
  ASSERT_TRUE(run(fmt::format("{} -size 3200x3200 xc: -seed 9 +noise Random -depth 8 {}", CONVERT, q(src))));
  const std::string from = fmt::format("{} {}", CONVERT, q(src));
  const Made formats[] = {
      {"plain.png", from + " -define png:compression-level=1 {}"},
      {"photo.jpg", from + " -quality 98 -sampling-factor 1x1 {}"},
      {"lzw.tif", from + " -compress lzw {}"},
      {"plain.gif", from + " +dither -remap netscape: {}"},
      {"lossless.webp", fmt::format("cwebp -quiet -lossless -z 0 {} -o {{}}", q(src))},
  };
  constexpr long MOST_KB = 8 << 10;
  for (const Made& m : formats) {
    SCOPED_TRACE(m.name);
    const auto file = make(dir, m);
    ASSERT_GT(std::filesystem::file_size(file), std::uintmax_t(MOST_KB) * 1024 * 3 / 2);
    long most = 0;
    int looks = 0;
    GrowingImage* watched = nullptr;
    GrowingImage growing([&] {
      if (!watched || !watched->started() || watched->ended()) return;
      most = std::max(most, resident_kb(file));
      ++looks;
      watched->notify_at(watched->rows() + watched->height() / 40 + 1);
    });
    watched = &growing;
    auto image = decode_raster(file, DecodeTarget::full(), false, &growing);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_TRUE(growing.whole());
    EXPECT_GE(looks, 10);
    EXPECT_LE(most, MOST_KB) << "KiB of the file resident at once";
    EXPECT_GT(most, 0) << "the file is looked at where it is mapped";
    EXPECT_EQ(resident_kb(file), 0) << "unmapped once decoded";
  }
}

}  // namespace
}  // namespace quillmere
