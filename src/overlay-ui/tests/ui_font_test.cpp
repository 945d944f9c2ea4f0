/*
 * Checks how a list of family names becomes a loaded font: which families are taken or skipped,
 * what is logged, and when the fallback files are read. The cases run against the fonts installed
 * on the machine and read the log through a capture that is set up before the load. Two separate
 * loads are told apart throughout: the system faces, opened at once, and the fallback fonts, read
 * on first need.
 */
#include "overlay-ui/ui_font.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "dwrite/font_face.hpp"
#include "overlay-ui/font_families.hpp"

namespace quillmere {
namespace {

TEST(UiFontLoad, MissingFirstFamilyFallsToTheNextThatExists) {
  const auto families = ui_font_families("en", std::nullopt);
  // The case is about a missing first family, so it proves nothing on a machine that has it.
  if (locate_font_face(families.front())) GTEST_SKIP() << families.front() << " is installed here";
  std::string expected_main;
  // The expected family is found with the same lookup, so the test does not depend on which of the
  // later fonts is installed.
  for (const auto& f : families) {
    if (locate_font_face(f)) {
      expected_main = f;
      break;
    }
  }
  ASSERT_FALSE(expected_main.empty()) << "the test machine has the Noto and DejaVu fonts";

  log::CaptureSink capture;
  const auto font = UiFont::load_families("en", families);
  ASSERT_TRUE(font);
  ASSERT_TRUE(font->dwrite);
  EXPECT_EQ(font->dwrite->main, expected_main);
  EXPECT_EQ(font->families, families);
  // This message names the first family asked for, while dwrite->main holds the first that was
  // found.
  EXPECT_TRUE(capture.contains("quillmere_overlay_ui", {"UI 폰트(DirectWrite)", "lang=en", "main=Malgun Gothic"}));
  EXPECT_TRUE(capture.contains("quillmere_overlay_ui::dwrite",
                               {"DirectWrite 폰트 로드(힌팅 사용)", "font=" + expected_main}));
  EXPECT_FALSE(capture.contains("quillmere_overlay_ui::dwrite", {"font=Malgun Gothic"}));
  for (const DWriteFace& f : font->dwrite->faces) {
    EXPECT_GT(f.units_per_em, 0);
    EXPECT_GT(f.ascent, 0);
    // Descent is stored as a positive distance below the baseline, unlike FreeType's negative
    // descender.
    EXPECT_GT(f.descent, 0);
  }
}

TEST(UiFontLoad, FontFilesAreReadOnlyWhenTheFallbackIsFirstNeeded) {
  log::CaptureSink capture;
  const auto font = UiFont::load_families("en", {"No Such Family Anywhere", "DejaVu Sans", "Noto Sans CJK KR"});
  ASSERT_TRUE(font && font->dwrite);
  EXPECT_FALSE(font->fallback_filled());
  // Asking for the fallback does not load it; before the fill the list is simply empty.
  EXPECT_TRUE(font->fallback().empty());
  EXPECT_FALSE(capture.contains("quillmere_overlay_ui", {"폴백 폰트 로드"}));

  ensure_fallback_fonts(*font);
  EXPECT_TRUE(font->fallback_filled());
  EXPECT_EQ(font->fallback().size(), 2u);
  EXPECT_TRUE(capture.contains("quillmere_overlay_ui", {"FreeType 폴백 폰트 로드", "fonts=2"}));
  // Cleared so that a message from a second load would be the only record left.
  capture.clear();
  ensure_fallback_fonts(*font);
  EXPECT_TRUE(capture.records().empty()) << "the cell is filled once";
}

TEST(UiFontLoad, FamiliesOfOneFaceEachBecomeAFace) {
  // The two spellings resolve to the same font. Duplicates are kept, and main keeps the spelling
  // that came first.
  const auto font = UiFont::load_families("en", {"DejaVu Sans", "dejavu sans"});
  ASSERT_TRUE(font && font->dwrite);
  ASSERT_EQ(font->dwrite->faces.size(), 2u);
  EXPECT_EQ(font->dwrite->main, "DejaVu Sans");
  const DWriteFace& f = font->dwrite->faces[0];
  // DejaVu Sans: 2048 units per em, OS/2 Windows ascent 1901 and descent 483.
  EXPECT_EQ(f.units_per_em, 2048);
  EXPECT_EQ(f.ascent, 1901);
  EXPECT_EQ(f.descent, 483);
}

TEST(UiFontLoad, NothingResolvesGivesNoFontAndAWarning) {
  log::CaptureSink capture;
  // Both the system faces and the fallback files have to come up empty before the load gives
  // nothing.
  EXPECT_FALSE(UiFont::load_families("xx", {"No Such Family Anywhere", "Neither This One"}));
  EXPECT_TRUE(capture.contains("quillmere_overlay_ui", {"사용할 시스템 폰트를 찾지 못했습니다", "lang=xx"}));
}

TEST(UiFontLoad, FallbackFontsKeepTheFamilyOrder) {
  const auto fonts = load_fallback_fonts(std::vector<std::string>{"Noto Sans CJK KR", "Missing Family", "DejaVu Sans"});
  // A family that is not found leaves no gap, so positions here can differ from those in the list
  // of names.
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_STREQ(fonts[0].face->ft()->family_name, "Noto Sans CJK KR");
  EXPECT_STREQ(fonts[1].face->ft()->family_name, "DejaVu Sans");
}

TEST(UiFontLoad, WholeLanguageLoads) {
  // Goes through the built-in family list of each language instead of names given by the test.
  for (const char* code : {"ko", "ja", "ar", "hi", "zh-Hans"}) {
    const auto font = UiFont::load(code);
    ASSERT_TRUE(font) << code;
    EXPECT_TRUE(font->dwrite) << code;
  }
}

}  // namespace
}  // namespace quillmere
