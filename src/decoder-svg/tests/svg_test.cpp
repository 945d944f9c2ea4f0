/*
 * Checks SVG rendering from input bytes to pixels, sizes and error texts, with real librsvg and
 * installed fonts. Most tests feed small inline documents to render_svg and compare the result
 * with values worked out from the document's size; those that need files write them to a TempDir
 * and go through render_svg_file. The font test has to run before any other render in the process,
 * because it counts a log event that is sent only once. The gzip and external file tests also run
 * command-line tools.
 */
#include "decoder-svg/svg.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }


// Owns a fresh directory for one test and removes it with all its contents when the test leaves
// scope, also after a failed ASSERT.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so the template must be a mutable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmere-svg-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

void write(const std::filesystem::path& p, std::string_view s) {
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // a command or the renderer opens it.
  std::ofstream(p, std::ios::binary).write(s.data(), std::streamsize(s.size()));
}

// Left half opaque red, a half-transparent blue square, the rest empty.
constexpr std::string_view HALF_RED = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
  <rect x="0" y="0" width="50" height="50" fill="#ff0000"/>
  <rect x="60" y="10" width="20" height="20" fill="#0000ff" fill-opacity="0.5"/>
  <text x="5" y="30" font-family="Arial" font-size="10">Abc</text>
</svg>)";

// Returns ints so that the channels can be compared with a tolerance and print as numbers. The
// coordinates are in rendered pixels and must lie inside the image.
std::array<int, 4> pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Defined first: the fonts are prepared once per process, on the first render.
TEST(SvgFonts, PreparedOnceAcrossRenders) {
  // Must exist before the first render, or the single event would be missed.
  log::CaptureSink capture;
  ASSERT_TRUE(render_svg(bytes_of(HALF_RED), DecodeTarget::fit(50, 50)).has_value());
  ASSERT_TRUE(render_svg(bytes_of(HALF_RED), DecodeTarget::fit(60, 60)).has_value());
  std::size_t events = 0;
  for (const log::Record& r : capture.records())
    events += r.target == "quillmere_decoder_svg" && r.text.find("SVG 폰트 준비됨") != std::string::npos;
  // Two renders at different sizes, yet one event: the second finds the fonts ready.
  EXPECT_EQ(events, 1u);
  EXPECT_TRUE(capture.contains("quillmere_decoder_svg",
                               {"SVG 폰트 준비됨", fmt::format("fonts={}", svg_font_database().font_faces)}));
  EXPECT_GT(svg_font_database().font_faces, 0u);
}

// A generic family draws with the face it names, so text keeps that face's
// widths; also as the fallback after a family nobody has installed.
TEST(SvgFonts, GenericFamiliesNameTheirFaces) {
  // Reports a failure with EXPECT, since ASSERT cannot be used in a function that returns a value.
  // The empty buffer stands for a failed render.
  const auto draw = [](std::string_view family) {
    const std::string svg = fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="40">
      <text x="2" y="30" font-family="{}" font-size="24">Wide WWW mmm iii</text></svg>)", family);
    auto image = render_svg(bytes_of(svg), DecodeTarget::full());
    EXPECT_TRUE(image.has_value()) << family;
    return image ? image->pixels : PixelBuffer{};
  };
  // Face names with spaces carry single quotes because the attribute itself uses double quotes.
  const struct {
    const char* generic;
    const char* face;
  } cases[] = {
      {"sans-serif", "Arial"},
      {"serif", "'Times New Roman'"},
      {"monospace", "'Courier New'"},
      {"NoSuchFace, sans-serif", "Arial"},
  };
  for (const auto& c : cases) EXPECT_TRUE(draw(c.generic) == draw(c.face)) << c.generic;
  // Without this, the comparisons above would also pass if every name fell back to one and the
  // same face.
  EXPECT_FALSE(draw("sans-serif") == draw("serif")) << "the faces differ";
}

TEST(SvgRender, SizesAndRecord) {
  auto full = render_svg(bytes_of(HALF_RED), DecodeTarget::full());
  ASSERT_TRUE(full.has_value()) << full.error().message();
  // The scale is 4096 / 100 = 40.96, which takes the height of 50 to 2048.
  EXPECT_EQ(full->width, 4096u);
  EXPECT_EQ(full->height, 2048u);
  EXPECT_EQ(full->full_width, 4096u);
  EXPECT_EQ(full->full_height, 2048u);
  EXPECT_EQ(full->natural_size, (std::pair<float, float>{100, 50}));
  EXPECT_EQ(full->info, (SourceInfo{"SVG", "RGBA32", true, Compression::Unknown}));
  EXPECT_FALSE(full->animation.has_value());

  auto fit = render_svg(bytes_of(HALF_RED), DecodeTarget::fit(800, 600));
  ASSERT_TRUE(fit.has_value());
  // min(800 / 100, 600 / 50) = 8, so the width decides and the height stays below 600. The full
  // size does not depend on the target.
  EXPECT_EQ(fit->width, 800u);
  EXPECT_EQ(fit->height, 400u);
  EXPECT_EQ(fit->full_width, 4096u);
  EXPECT_EQ(fit->full_height, 2048u);
}

TEST(SvgRender, PixelsArePremultipliedRgbaWithTransparentGaps) {
  auto image = render_svg(bytes_of(HALF_RED), DecodeTarget::fit(800, 600));
  ASSERT_TRUE(image.has_value());
  // At scale 8 this is point (25, 5) of the document, in the red half and above the text. The next
  // two samples are (98.75, 48.75), which is empty, and (70, 20), the middle of the blue square.
  EXPECT_EQ(pixel(*image, 200, 40), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*image, 790, 390), (std::array<int, 4>{0, 0, 0, 0}));
  const auto blue = pixel(*image, 560, 160);  // 0.5 opacity blue, premultiplied
  EXPECT_EQ(blue[0], 0);
  EXPECT_EQ(blue[1], 0);
  EXPECT_NEAR(blue[2], 128, 1);
  EXPECT_NEAR(blue[3], 128, 1);
  // Pure blue multiplied by its alpha equals the alpha, however the half was rounded.
  EXPECT_EQ(blue[2], blue[3]);
}

TEST(SvgRender, GzipCopyRendersIdentically) {
  TempDir dir;
  write(dir.path / "a.svg", HALF_RED);
  const std::string cmd = fmt::format("gzip -9 -c '{}' > '{}'", (dir.path / "a.svg").string(),
                                      (dir.path / "a.svgz").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Both files take the same route, and the packed one is recognised by its first bytes, not by
  // its name.
  auto plain = render_svg_file(dir.path / "a.svg", DecodeTarget::fit(300, 300));
  auto packed = render_svg_file(dir.path / "a.svgz", DecodeTarget::fit(300, 300));
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(packed.has_value()) << packed.error().message();
  EXPECT_EQ(plain->pixels, packed->pixels);
  EXPECT_EQ(plain->natural_size, packed->natural_size);
}

TEST(SvgRender, DocumentSizeFallbacks) {
  struct Case {
    std::string svg;
    std::pair<float, float> natural;
  };
  // In order: the viewBox stands in for missing sides, 100x100 serves when nothing is stated, and
  // inches convert at 96 DPI, so 2in is 192.
  const Case cases[] = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 80"/>)", {200, 80}},
      {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", {100, 100}},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="2in" height="1in"/>)", {192, 96}},
  };
  for (const Case& c : cases) {
    auto image = render_svg(bytes_of(c.svg), DecodeTarget::fit(100, 100));
    ASSERT_TRUE(image.has_value()) << c.svg;
    EXPECT_EQ(image->natural_size, c.natural) << c.svg;
  }
}

TEST(SvgRender, Failures) {
  const std::string prefix = fmt::format("{}: ", tr("error.svgParse"));
  // E9 opens a three-byte UTF-8 sequence, but the "<" after it is no continuation byte, so the
  // check fails before any parsing.
  const std::string latin1 = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text>caf\xE9</text></svg>";
  const std::string latin1_declared = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + latin1;
  struct Case {
    std::string data;
    std::string text;  // the whole message, or its start when it ends in "cause "
  };
  const Case cases[] = {
      {latin1, prefix + "provided data has not an UTF-8 encoding"},
      {latin1_declared, prefix + "provided data has not an UTF-8 encoding"},
      {"\x1f\x8b\x08\x00garbage", prefix + "provided data has a malformed GZip content"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect></svg>", prefix + "SVG data parsing failed cause "},
      {"", prefix + "SVG data parsing failed cause "},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="50"/>)",
       fmt::format("{}: 0x50", tr("error.svgBadSize"))},
  };
  for (const Case& c : cases) {
    auto image = render_svg(bytes_of(c.data), DecodeTarget::full());
    ASSERT_FALSE(image.has_value()) << c.data;
    const std::string text = image.error().message();
    // The parser's text ends in a line break; the page shows no empty line.
    EXPECT_FALSE(text.ends_with('\n') || text.ends_with(' ')) << text;
    // The words after "cause " are librsvg's own, so only the start is compared, plus the fact
    // that something follows it.
    if (c.text.ends_with("cause ")) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
      EXPECT_GT(text.size(), c.text.size()) << "the parser's own description follows";
    } else {
      EXPECT_EQ(text, c.text);
    }
  }

  auto missing = render_svg_file("/nonexistent/quillmere/a.svg", DecodeTarget::full());
  ASSERT_FALSE(missing.has_value());
  // The error must keep its errno, as the message is built from the system's text for it.
  EXPECT_TRUE(std::holds_alternative<SvgError::Io>(missing.error().value));
  EXPECT_EQ(missing.error().message(), fmt::format("{}: {}", tr("error.io"), os_error_text(ENOENT)));
}

TEST(SvgError, SizeTexts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ((SvgError{SvgError::BadSize{0, 50}}).message(), fmt::format("{}: 0x50", tr("error.svgBadSize")));
  // NaN never equals itself, so the text is compared rather than the stored value.
  EXPECT_EQ((SvgError{SvgError::BadSize{1.5f, nan}}).message(), fmt::format("{}: 1.5xNaN", tr("error.svgBadSize")));
  EXPECT_EQ((SvgError{SvgError::Alloc{4096, 2048}}).message(), fmt::format("{}: 4096x2048", tr("error.svgAlloc")));
  EXPECT_EQ((SvgError{SvgError::Raster{DecodeError::too_large(1, 2)}}).message(),
            DecodeError::too_large(1, 2).message());
}

TEST(SvgRender, ExternalFilesAreNeverLoaded) {
  TempDir dir;
  const auto png = dir.path / "red.png";
  // A real red image, so that a reference that did get loaded would leave visible pixels.
  const std::string cmd = fmt::format("/usr/bin/convert -size 10x10 xc:red '{}'", png.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Tries an absolute file URL, a name relative to the document, and a file outside its directory.
  const std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">)"
      R"(<image href="file://{0}" width="10" height="10"/><image xlink:href="red.png" width="10" height="10"/>)"
      R"(<image href="file:///etc/hostname" width="10" height="10"/></svg>)",
      png.string());
  write(dir.path / "refs.svg", svg);
  auto image = render_svg_file(dir.path / "refs.svg", DecodeTarget::fit(64, 64));
  // A refused reference does not fail the render; the page just stays empty there.
  ASSERT_TRUE(image.has_value()) << image.error().message();
  std::size_t drawn = 0;
  // Starts at 3 and steps by 4, so it visits the alpha bytes only; a non-zero one means something
  // was drawn.
  for (std::size_t i = 3; i < image->pixels.size(); i += 4) drawn += image->pixels[i] != 0;
  EXPECT_EQ(drawn, 0u);
}

}  // namespace
}  // namespace quillmere
