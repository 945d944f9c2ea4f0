/*
 * Checks the path from a UTF-8 string to pixels: layout into glyph runs, coverage from those runs,
 * then RGBA, along with the built-in rasteriser that steps in when the system stack gives nothing.
 * The TextRender cases share one font whose system faces are loaded once, and one of them asserts
 * that its fallback is still unread, so no case there may trigger the fallback. Cases that need
 * the fallback load a UiFont of their own. The last two groups feed small arrays straight to the
 * pixel helpers and need no fonts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/log.hpp"
#include "dwrite/font_face.hpp"
#include "dwrite/text_layout.hpp"
#include "overlay-ui/ui_font.hpp"
#include "text_canvas.hpp"

#include FT_ADVANCES_H

namespace quillmere {
namespace {

// The first face lacks Hangul, so Korean falls to the second.
const UiFont& test_font() {
  // Loaded on the first call and kept for the whole run, so the cases share its state. The result
  // is dereferenced unchecked, which is why SetUp looks for both families before anything calls
  // this.
  static const auto font = UiFont::load_families("en", {"DejaVu Sans", "Noto Sans CJK KR"});
  return *font;
}

// Needs the system stack to be present; SetUp asserts that before a test body gets here.
const DWriteFontSet& test_set() { return *test_font().dwrite; }

// The float start value matters: with a plain 0 the running total would be an int and lose
// fractions, and the exact comparisons with content_width would break.
float sum(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0F); }

// Narrowed to the 16-bit type that runs store, so results compare directly. Index 0 means the face
// lacks the character.
std::uint16_t glyph_of(const FontFace& face, char32_t c) { return static_cast<std::uint16_t>(face.glyph_index(c)); }

// Leftmost column with any ink, or -1.
int first_ink_column(const CoverageBitmap& b) {
  // Columns are the outer loop, so the first hit is the leftmost one whatever row it lies in. Each
  // pixel has three bytes, and ink in a single channel counts.
  for (std::uint32_t x = 0; x < b.width; ++x) {
    for (std::uint32_t y = 0; y < b.height; ++y) {
      const std::uint8_t* p = &b.pixels[(y * b.width + x) * 3];
      if (p[0] || p[1] || p[2]) return static_cast<int>(x);
    }
  }
  return -1;
}

bool all_alpha_zero(const RgbaBitmap& b) {
  // Alpha is the fourth byte of each pixel. A bitmap with no pixels also passes, so callers check
  // the size separately.
  for (std::size_t i = 3; i < b.pixels.size(); i += 4) {
    if (b.pixels[i] != 0) return false;
  }
  return true;
}

class TextRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before test_font(), which would otherwise dereference a font that may not have
    // loaded.
    ASSERT_TRUE(locate_font_face("DejaVu Sans") && locate_font_face("Noto Sans CJK KR"))
        << "the test fonts are fonts-dejavu-core and fonts-noto-cjk";
    ASSERT_TRUE(test_font().dwrite);
    // The cases index faces by position: 0 is DejaVu Sans, 1 is Noto Sans CJK KR.
    ASSERT_EQ(test_set().faces.size(), 2u);
  }
};

TEST_F(TextRender, LatinTakesTheDirectPathWithTheMarginFormula) {
  const auto laid = lay_out_text(test_set(), U"Hello", 16);
  ASSERT_TRUE(laid);
  EXPECT_FALSE(laid->layout_path);
  // DejaVu Sans: 2048 units per em, Windows ascent 1901 and descent 483.
  EXPECT_EQ(laid->ascent, 15);
  // At 16 px, 1901 * 16 / 2048 = 14.85 becomes 15 and 483 * 16 / 2048 = 3.77 becomes 4.
  EXPECT_EQ(laid->descent, 4);
  ASSERT_EQ(laid->runs.size(), 1u);
  const CollectedGlyphRun& run = laid->runs[0];
  // The pen starts after a 2 pixel margin, and the baseline lies that margin plus the ascent down:
  // 2 + 15 = 17.
  EXPECT_EQ(run.origin_x, 2.0F);
  EXPECT_EQ(run.origin_y, 17.0F);
  EXPECT_EQ(run.glyph_indices.size(), 5u);
  for (float a : run.advances) EXPECT_EQ(a, std::round(a)) << "hinted advances are whole pixels";
  EXPECT_EQ(laid->content_width, sum(run.advances));

  const auto cover = test_font().render_coverage("Hello", 16, COVERAGE_MODE_GRAY);
  ASSERT_TRUE(cover);
  // Ascent and descent plus 2 pixels of margin on each side: 23 rows.
  EXPECT_EQ(cover->height, 15u + 4u + 4u);
  EXPECT_EQ(cover->width, static_cast<std::uint32_t>(std::ceil(sum(run.advances) + 4)));
  // Ink begins at the origin plus the left bearing of the H, so a small range is accepted instead
  // of one exact column.
  EXPECT_GE(first_ink_column(*cover), 2);
  EXPECT_LE(first_ink_column(*cover), 4);

  const RgbaBitmap text = test_font().render_text("Hello", 16);
  EXPECT_EQ(text.width, cover->width);
  EXPECT_EQ(text.height, cover->height);
  EXPECT_FALSE(all_alpha_zero(text));
  // render_text fills the fallback only after the system stack fails, so an unfilled cell proves
  // which path drew the text.
  EXPECT_FALSE(test_font().fallback_filled()) << "the system stack served the text";
}

TEST_F(TextRender, KoreanBetweenLatinMakesThreeRunsOneAfterAnother) {
  const auto laid = lay_out_text(test_set(), U"ab한글cd", 16);
  ASSERT_TRUE(laid);
  // A new run starts where the face changes: "ab", then the two syllables, then "cd".
  ASSERT_EQ(laid->runs.size(), 3u);
  EXPECT_EQ(laid->runs[0].face, test_set().faces[0].face);
  EXPECT_EQ(laid->runs[1].face, test_set().faces[1].face);
  EXPECT_EQ(laid->runs[2].face, test_set().faces[0].face);
  EXPECT_EQ(laid->runs[1].glyph_indices[0], glyph_of(*test_set().faces[1].face, U'한'));
  // Each run must start where the one before it ended, beginning at the 2 pixel margin. The margin
  // is taken off again for content_width, which covers advances only.
  float x = 2;
  for (const CollectedGlyphRun& run : laid->runs) {
    EXPECT_EQ(run.origin_x, x);
    x += sum(run.advances);
  }
  EXPECT_EQ(laid->content_width, x - 2);
}

TEST_F(TextRender, PathChoice) {
  // The flag is the expected answer of needs_text_layout. The pairs probe its edges: a decomposed
  // accent needs layout where the precomposed letter does not, and U+036F is the last code point
  // of the combining block while U+0370 is the first after it.
  const std::pair<std::u32string, bool> cases[] = {
      {U"e\u0301", true},  {U"\u00e9", false}, {U"Hello", false}, {U"한국어", false},
      {U"שלום", true},     {U"سلام", true},    {U"नमस्ते", true},   {U"a\u200db", true},
      {U"\uFEFF", true},   {U"\u1000", true},  {U"\u036f", true},  {U"\u0370", false},
  };
  for (const auto& [text, layout] : cases) {
    // The first code point is printed as a number, since several of these strings are invisible or
    // hard to read in a log.
    EXPECT_EQ(needs_text_layout(text), layout) << static_cast<unsigned>(text[0]);
    const auto laid = lay_out_text(test_set(), text, 16);
    ASSERT_TRUE(laid);
    // The layout itself must take the path that the predicate announced.
    EXPECT_EQ(laid->layout_path, layout);
  }
}

TEST_F(TextRender, ReadingDirectionFromTheFirstStrongCharacter) {
  // Digits, spaces and brackets are not strong, so "12" and "(" leave the decision to the Hebrew
  // letter after them. U+00AA counts as a left-to-right letter although it looks like a sign. Text
  // without a strong character reads left to right.
  const std::pair<std::u32string, bool> cases[] = {
      {U"ab אב", false}, {U"12 אב", true}, {U"(אב)", true}, {U"\u00aa אב", false},
      {U"é אב", false},  {U"", false},     {U"123", false}, {U"한 אב", false},
  };
  for (const auto& [text, rtl] : cases) EXPECT_EQ(reads_right_to_left(text), rtl);
}

TEST_F(TextRender, HebrewRunsComeOutInVisualOrder) {
  const FontFace& face = *test_set().faces[0].face;
  const std::uint16_t alef = glyph_of(face, U'א');
  const std::uint16_t bet = glyph_of(face, U'ב');

  // Latin first: left to right, the Hebrew word itself turned around.
  auto ltr = lay_out_text(test_set(), U"ab אב", 16);
  ASSERT_TRUE(ltr);
  EXPECT_FALSE(ltr->right_to_left);
  std::vector<std::uint16_t> glyphs;
  // The runs are joined into one list because the test fixes the order of glyphs on screen, not
  // how many runs carry them.
  for (const auto& run : ltr->runs) glyphs.insert(glyphs.end(), run.glyph_indices.begin(), run.glyph_indices.end());
  ASSERT_EQ(glyphs.size(), 5u);
  EXPECT_EQ(glyphs[0], glyph_of(face, U'a'));
  // Index 2 is the blank; after it bet stands left of alef, the reverse of the order in memory.
  EXPECT_EQ(glyphs[3], bet);
  EXPECT_EQ(glyphs[4], alef);

  // Digits first: right to left, so the Hebrew word stands at the left end.
  auto rtl = lay_out_text(test_set(), U"12 אב", 16);
  ASSERT_TRUE(rtl);
  EXPECT_TRUE(rtl->right_to_left);
  glyphs.clear();
  for (const auto& run : rtl->runs) glyphs.insert(glyphs.end(), run.glyph_indices.begin(), run.glyph_indices.end());
  ASSERT_EQ(glyphs.size(), 5u);
  EXPECT_EQ(glyphs[0], bet);
  EXPECT_EQ(glyphs[1], alef);
  // Digits keep their left-to-right order inside right-to-left text, so the line shows bet, alef,
  // blank, 1, 2.
  EXPECT_EQ(glyphs[3], glyph_of(face, U'1'));
  EXPECT_EQ(glyphs[4], glyph_of(face, U'2'));
  // Runs are listed from left to right, so the first one stands at the margin even in
  // right-to-left text.
  EXPECT_EQ(rtl->runs.front().origin_x, 2.0F);
}

TEST_F(TextRender, ArabicIsShapedRightToLeftAndStartsAtTheMargin) {
  const auto laid = lay_out_text(test_set(), U"سلام", 20);
  ASSERT_TRUE(laid);
  EXPECT_TRUE(laid->layout_path);
  EXPECT_TRUE(laid->right_to_left);
  ASSERT_EQ(laid->runs.size(), 1u);
  // A right-to-left run still reports its left edge as the origin.
  EXPECT_EQ(laid->runs[0].origin_x, 2.0F);
  const FontFace& face = *test_set().faces[0].face;
  // Joined forms replace the nominal glyphs; the final mim stands leftmost.
  EXPECT_NE(laid->runs[0].glyph_indices.front(), glyph_of(face, U'س'));
  // Glyph 0 is the missing glyph, so none may appear if the face covers the whole word.
  EXPECT_EQ(std::count(laid->runs[0].glyph_indices.begin(), laid->runs[0].glyph_indices.end(), 0), 0);

  // Beside Hebrew in one right-to-left stretch the Arabic word still joins.
  const auto mixed = lay_out_text(test_set(), U"ab אב سلام", 20);
  ASSERT_TRUE(mixed);
  bool found = false;
  std::vector<std::uint16_t> visual;
  for (const auto& run : mixed->runs) {
    // The whole glyph list has to match, so the word must be shaped as it was alone and also stay
    // a run of its own.
    found = found || run.glyph_indices == laid->runs[0].glyph_indices;
    visual.insert(visual.end(), run.glyph_indices.begin(), run.glyph_indices.end());
  }
  EXPECT_TRUE(found);
  // The right-to-left stretch reads Arabic word, blank, then the Hebrew word turned around.
  ASSERT_GE(visual.size(), 4u);
  EXPECT_EQ(visual[visual.size() - 2], glyph_of(face, U'ב'));
  EXPECT_EQ(visual[visual.size() - 1], glyph_of(face, U'א'));
  // The line starts with a Latin letter, so a, b and a blank take slots 0 to 2 and the
  // right-to-left stretch begins at 3.
  EXPECT_EQ(visual[3], laid->runs[0].glyph_indices.front());

  // The same margin rule checked in pixels, so a run drawn leftwards from its origin would show up
  // here.
  const auto cover = test_font().render_coverage("سلام", 20, COVERAGE_MODE_GRAY);
  ASSERT_TRUE(cover);
  const int ink = first_ink_column(*cover);
  EXPECT_GE(ink, 2);
  EXPECT_LE(ink, 4);
}

TEST_F(TextRender, CombiningAccentIsPlacedOverItsBase) {
  const auto laid = lay_out_text(test_set(), U"e\u0301", 16);
  ASSERT_TRUE(laid);
  ASSERT_EQ(laid->runs.size(), 1u);
  const CollectedGlyphRun& run = laid->runs[0];
  // Either one precomposed glyph or the base with a mark that adds no width.
  ASSERT_GE(run.glyph_indices.size(), 1u);
  const auto plain = lay_out_text(test_set(), U"e", 16);
  // Both strings must advance equally; a mark with a width of its own would make the accented one
  // wider.
  EXPECT_EQ(laid->content_width, plain->content_width);
}

TEST_F(TextRender, LcdModeGivesUnequalChannelsGreyModeEqualOnes) {
  const auto lcd = test_font().render_coverage("Wave", 16, COVERAGE_MODE_LCD);
  const auto grey = test_font().render_coverage("Wave", 16, COVERAGE_MODE_GRAY);
  ASSERT_TRUE(lcd && grey);
  // The mode may change the channel values but not the canvas, so both bitmaps must have the same
  // size.
  EXPECT_EQ(lcd->width, grey->width);
  EXPECT_EQ(lcd->height, grey->height);
  bool unequal = false;
  for (std::size_t i = 0; i < lcd->pixels.size(); i += 3) {
    // One pixel with differing channels is enough, since solid stems and background have equal
    // channels in LCD mode too.
    unequal = unequal || lcd->pixels[i] != lcd->pixels[i + 1] || lcd->pixels[i + 1] != lcd->pixels[i + 2];
  }
  EXPECT_TRUE(unequal);
  for (std::size_t i = 0; i < grey->pixels.size(); i += 3) {
    // ASSERT stops at the first bad pixel instead of reporting a failure for each one.
    ASSERT_EQ(grey->pixels[i], grey->pixels[i + 1]);
    ASSERT_EQ(grey->pixels[i + 1], grey->pixels[i + 2]);
  }
}

TEST(TextRenderFallback, SpacesAndEmptyTextGoToTheBuiltInRasteriser) {
  log::CaptureSink capture;
  // A font of its own, because this case fills the fallback, which the shared font must not do.
  // The capture is set up first so that it sees the load messages.
  const auto font = UiFont::load_families("en", {"DejaVu Sans", "Noto Sans CJK KR"});
  ASSERT_TRUE(font && font->dwrite);
  // Blank text gives no coverage, which is what sends render_text to the built-in rasteriser.
  // Empty text and a size of zero are turned away before layout.
  EXPECT_FALSE(font->render_coverage("   ", 16, COVERAGE_MODE_GRAY));
  EXPECT_FALSE(font->render_coverage("", 16, COVERAGE_MODE_GRAY));
  EXPECT_FALSE(font->render_coverage("Hi", 0, COVERAGE_MODE_GRAY));

  // Built-in metrics from FreeType's ascender and descender of DejaVu Sans (1901, -483).
  const auto [sx, sy] = px_scale(*font, 0, 16);
  // The scale covers the full height, 1901 + 483 = 2384 units, so 16 px gives 18.625.
  EXPECT_FLOAT_EQ(sx, 16.0F * 2384 / 2048);
  EXPECT_EQ(sx, sy);
  EXPECT_TRUE(font->fallback_filled());
  const double ascent = 16.0 * 1901 / 2048;
  const double descent = -16.0 * 483 / 2048;
  // 14.85 + 3.77 + 4 = 22.625, rounded up to 23 rows.
  const auto height = static_cast<std::uint32_t>(std::ceil(ascent - descent + 4));

  const RgbaBitmap empty = font->render_text("", 16);
  // No glyphs leave just the two margins of 2 pixels.
  EXPECT_EQ(empty.width, 4u);
  EXPECT_EQ(empty.height, height);
  EXPECT_TRUE(all_alpha_zero(empty));

  const RgbaBitmap spaces = font->render_text("   ", 16);
  FT_Fixed advance = 0;
  const FontFace& face = *font->fallback()[0].face;
  ASSERT_EQ(FT_Get_Advance(face.ft(), face.glyph_index(U' '), FT_LOAD_NO_SCALE, &advance), 0);
  // The pen adds unrounded advances, so the three blanks are summed as fractions and only the
  // total is rounded up.
  EXPECT_EQ(spaces.width, static_cast<std::uint32_t>(std::ceil(2 + 3 * 16.0 * advance / 2048 + 2)));
  EXPECT_EQ(spaces.height, height);
  EXPECT_TRUE(all_alpha_zero(spaces));
  EXPECT_TRUE(capture.contains("quillmere_overlay_ui", {"FreeType 폴백 폰트 로드", "fonts=2"}));
}

TEST(TextRenderFallback, BuiltInRasteriserDrawsEveryScript) {
  auto font = UiFont::load_families("en", {"DejaVu Sans", "Noto Sans CJK KR"});
  ASSERT_TRUE(font);
  font->dwrite.reset();  // as if the system stack had found nothing
  // Without the system stack, render_text goes straight to filling the fallback and drawing from
  // it.
  const RgbaBitmap latin = font->render_text("Hello", 16);
  EXPECT_FALSE(all_alpha_zero(latin));
  const RgbaBitmap mixed = font->render_text("Hi한", 16);
  EXPECT_FALSE(all_alpha_zero(mixed));
  // The Hangul syllable is drawn from the second font at its own scale.
  const auto [kx, ky] = px_scale(*font, 1, 16);
  EXPECT_GT(kx, 0);
  EXPECT_GT(mixed.width, latin.width / 2);
  // Ink never starts left of the pen's start at x = 2 minus a pixel of bearing.
  int first = -1;
  // The outer condition ends the search after the first column with ink, since the break leaves
  // only the inner loop.
  for (std::uint32_t x = 0; x < latin.width && first < 0; ++x) {
    for (std::uint32_t y = 0; y < latin.height; ++y) {
      if (latin.pixels[(y * latin.width + x) * 4 + 3]) {
        first = static_cast<int>(x);
        break;
      }
    }
  }
  EXPECT_GE(first, 2);
  EXPECT_LE(first, 4);
  // Premultiplied white: colour bytes are the sRGB encoding of alpha, never below it.
  for (std::size_t i = 0; i < latin.pixels.size(); i += 4) {
    ASSERT_EQ(latin.pixels[i], latin.pixels[i + 1]);
    // Colour is derived from alpha by the sRGB curve, which raises values between 0 and 1, so a
    // colour byte below its alpha would mean the two were swapped or the curve was skipped.
    ASSERT_GE(latin.pixels[i], latin.pixels[i + 3]);
  }
}

TEST(CoverageToRgba, ContrastAndEncoding) {
  const float values[] = {0.125F, 0.5F, 0.875F, 0.0F, 1.5F};
  const RgbaBitmap on = coverage_to_rgba(values, 5, 1, true);
  const RgbaBitmap off = coverage_to_rgba(values, 5, 1, false);
  ASSERT_EQ(on.pixels.size(), 20u);
  // Contrast maps w to (w - 0.5) * 1.6 + 0.5, held to 0..1: 0.125 gives -0.1 and so 0, 0.5 stays
  // and rounds to 128, 0.875 gives 1.1 and so 255.
  const std::uint8_t on_alpha[] = {0, 128, 255, 0, 255};
  // Without contrast the values are only scaled: 0.125 * 255 = 31.9 gives 32 and 0.875 * 255 =
  // 223.1 gives 223. The 1.5 is clamped while converting to a byte.
  const std::uint8_t off_alpha[] = {32, 128, 223, 0, 255};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(on.pixels[i * 4 + 3], on_alpha[i]) << i;
    EXPECT_EQ(off.pixels[i * 4 + 3], off_alpha[i]) << i;
  }
  EXPECT_EQ(on.pixels[0], 0) << "stretched to nothing leaves the pixel empty";
  EXPECT_EQ(on.pixels[4], 188) << "0.5 in sRGB";
  EXPECT_EQ(on.pixels[5], 188);
  EXPECT_EQ(on.pixels[6], 188);
  EXPECT_EQ(off.pixels[0], 99) << "0.125 in sRGB";
  EXPECT_EQ(on.pixels[8], 255);

  // Fewer values than pixels leave the rest empty.
  const RgbaBitmap short_list = coverage_to_rgba(std::span<const float>(values, 2), 2, 2, false);
  // The size follows the 2 x 2 canvas at four bytes a pixel, not the two values given.
  EXPECT_EQ(short_list.pixels.size(), 16u);
  EXPECT_EQ(short_list.pixels[15], 0);
}

TEST(MergeMax, OverlapsKeepTheLargerValue) {
  std::vector<float> canvas(4 * 2, 0.0F);
  const std::vector<float> glyph(2 * 2, 0.6F);
  merge_max<float>(canvas, 4, 2, glyph, 0, 0, 2, 2);
  // Shifted by one column, so column 1 is covered twice and must stay at 0.6 instead of reaching
  // 1.2.
  merge_max<float>(canvas, 4, 2, glyph, 1, 0, 2, 2);
  EXPECT_EQ(canvas, (std::vector<float>{0.6F, 0.6F, 0.6F, 0, 0.6F, 0.6F, 0.6F, 0}));
  // Clipped at every edge.
  merge_max<float>(canvas, 4, 2, std::vector<float>(9, 1.0F), 3, -2, 3, 3);
  EXPECT_EQ(canvas[3], 1.0F);
  EXPECT_EQ(canvas[7], 0.0F);

  std::vector<std::uint8_t> lcd(2 * 3, 0);
  merge_max<std::uint8_t>(lcd, 2, 1, std::vector<std::uint8_t>{10, 200, 30}, 0, 0, 1, 1, 3);
  // Each channel takes its own maximum: 10 and 100 give 100, 200 and 20 give 200, and the second
  // pixel is written for the first time.
  merge_max<std::uint8_t>(lcd, 2, 1, std::vector<std::uint8_t>{100, 20, 30, 5, 5, 5}, 0, 0, 2, 1, 3);
  EXPECT_EQ(lcd, (std::vector<std::uint8_t>{100, 200, 30, 5, 5, 5}));
}

}  // namespace
}  // namespace quillmere
