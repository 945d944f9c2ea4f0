/*
 * Checks the order and the duplicate handling of the family lists, the choice of a language's own
 * list, and which tags count as right to left. The expected lists are written out by hand and
 * joined with concat, and the message font is always passed in, so the results do not depend on
 * the desktop and no QGuiApplication is needed.
 */
#include "overlay-ui/font_families.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using List = std::vector<std::string>;

// What the tail still adds once LATIN_OWN is in the list. Korean adds nothing, and Arabic only
// Tahoma, because Segoe UI, Noto Sans and DejaVu Sans are already there.
const List TAIL_AFTER_LATIN = {
    "Yu Gothic UI", "Meiryo", "MS Gothic", "Noto Sans CJK JP",              // ja
    "Microsoft YaHei", "SimSun", "Noto Sans CJK SC",                        // zh-Hans
    "Microsoft JhengHei", "PMingLiU", "Noto Sans CJK TC",                   // zh-Hant
    "Tahoma",                                                              // ar
    "Nirmala UI", "Mangal", "Noto Sans Devanagari",                         // hi
};
const List LATIN_OWN = {"Malgun Gothic", "Segoe UI", "Arial", "Noto Sans CJK KR", "Noto Sans", "DejaVu Sans"};

List concat(List a, const List& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UiFontFamilies, Lists) {
  struct Case {
    const char* code;
    std::optional<std::string> message;
    List want;
  };
  const List en = concat(LATIN_OWN, TAIL_AFTER_LATIN);
  // In the "ja" row the message font comes fifth, right after the own list, so the Korean part
  // that follows leaves out Segoe UI. In the "hi" row the own families have moved to the front,
  // which leaves Tahoma last.
  const Case cases[] = {
      // The message font already listed is not listed again.
      {"en", "Segoe UI", en},
      {"ko", "Segoe UI", en},
      {"xx", "Segoe UI", en},
      {"en", std::nullopt, en},
      {"en", "", en},
      // A name differing only in case is another entry, right after the own list.
      {"en", "segoe ui", concat(concat(LATIN_OWN, {"segoe ui"}), TAIL_AFTER_LATIN)},
      {"ja",
       "Segoe UI",
       {"Yu Gothic UI", "Meiryo", "MS Gothic", "Noto Sans CJK JP", "Segoe UI", "Malgun Gothic", "Arial",
        "Noto Sans CJK KR", "Noto Sans", "DejaVu Sans", "Microsoft YaHei", "SimSun", "Noto Sans CJK SC",
        "Microsoft JhengHei", "PMingLiU", "Noto Sans CJK TC", "Tahoma", "Nirmala UI", "Mangal",
        "Noto Sans Devanagari"}},
      {"hi",
       "Cantarell",
       {"Nirmala UI", "Mangal", "Noto Sans Devanagari", "Cantarell", "Malgun Gothic", "Segoe UI", "Arial",
        "Noto Sans CJK KR", "Noto Sans", "DejaVu Sans", "Yu Gothic UI", "Meiryo", "MS Gothic", "Noto Sans CJK JP",
        "Microsoft YaHei", "SimSun", "Noto Sans CJK SC", "Microsoft JhengHei", "PMingLiU", "Noto Sans CJK TC",
        "Tahoma"}},
  };
  for (const Case& c : cases) {
    // Names the failing row, since the comparison below is shared by the whole table.
    SCOPED_TRACE(std::string(c.code) + " / " + c.message.value_or("(none)"));
    EXPECT_EQ(ui_font_families(c.code, c.message), c.want);
  }
}

TEST(UiFontFamilies, OwnListsByCode) {
  const auto own = [](std::string_view code) {
    const auto list = language_font_list(code);
    // Copied into a List because a span has no equality operator.
    return List(list.begin(), list.end());
  };
  EXPECT_EQ(own("ko"), LATIN_OWN);
  EXPECT_EQ(own("xx"), LATIN_OWN);
  EXPECT_EQ(own("JA"), LATIN_OWN) << "codes are compared exactly";
  EXPECT_EQ(own("ko-KR"), LATIN_OWN);
  const List ar = {"Segoe UI", "Tahoma", "Noto Sans", "DejaVu Sans"};
  EXPECT_EQ(own("ar"), ar);
  EXPECT_EQ(own("vi"), ar);
  EXPECT_EQ(own("tr"), ar);
  for (const char* code : {"vi", "tr", "ar"}) {
    const List list = ui_font_families(code, "Segoe UI");
    // Segoe UI as message font is already in the own list, so the first four entries must be
    // exactly that list.
    EXPECT_EQ(List(list.begin(), list.begin() + 4), ar) << code;
  }
}

TEST(IsRtlLanguage, OnlyArabic) {
  // Case and a region suffix make no difference here, unlike in language_font_list. Hebrew is
  // expected to be false, although its script runs right to left.
  const std::pair<const char*, bool> cases[] = {
      {"ar", true}, {"AR", true}, {"ar-EG", true}, {"", false}, {"he", false}, {"en", false}, {"tr", false}};
  for (const auto& [code, want] : cases) EXPECT_EQ(is_rtl_language(code), want) << code;
}

}  // namespace
}  // namespace quillmere
