/*
 * Runs normalize_language_tag over a table of raw tags and the codes they must map to, then checks
 * that the returned view does not depend on the argument's storage.
 */
#include "vlib/language_tag.hpp"

#include <gtest/gtest.h>

namespace vlib {
namespace {

struct Case {
  const char* tag;
  const char* want;
};

TEST(NormalizeLanguageTag, Rules) {
  // Case, separator and outer blanks make no difference, and a tag with no supported language
  // gives "en". Region subtags match whole: "zh-TW" gives zh-Hant, while "zh-TWN" falls back to
  // zh-Hans.
  const Case cases[] = {
      {"ko-KR", "ko"},        {"EN_us", "en"},       {"  de  ", "de"},     {"\tfr\n", "fr"},
      {"\xE3\x80\x80ja\xC2\xA0", "ja"},  // ideographic space and no-break space
      {"zh", "zh-Hans"},      {"zh-CN", "zh-Hans"},  {"zh-Hans-CN", "zh-Hans"}, {"zh_SG", "zh-Hans"},
      {"zh-TW", "zh-Hant"},   {"zh_HK", "zh-Hant"},  {"zh-Hant", "zh-Hant"}, {"zh-Hant-TW", "zh-Hant"},
      {"ZH-mo", "zh-Hant"},   {"zh--tw", "zh-Hant"}, {"zh-TWN", "zh-Hans"},
      {"pt", "pt-BR"},        {"pt-BR", "pt-BR"},    {"pt-PT", "pt-PT"},   {"pt_pt", "pt-PT"},
      {"PT-br-pt", "pt-PT"},
      {"no", "nb"},           {"nn-NO", "nb"},       {"nb", "nb"},         {"in", "id"},
      {"th-TH", "th"},        {"RU", "ru"},          {"hi_IN", "hi"},      {"ar-EG", "ar"},
      {"", "en"},             {"x", "en"},           {"fil", "en"},        {"tlh", "en"},
      {"zz-ZZ", "en"},        {"eng", "en"},         {"deu", "en"},        {"   ", "en"},
      {"-ko", "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_language_tag(c.tag), c.want) << "tag '" << c.tag << "'";
  }
}

TEST(NormalizeLanguageTag, ResultOutlivesTheInput) {
  std::string_view result;
  {
    std::string tag = "ko-KR";
    // The tag is destroyed at the end of this block, so a view into it would dangle by the
    // comparison below.
    result = normalize_language_tag(tag);
  }
  EXPECT_EQ(result, "ko");
}

}  // namespace
}  // namespace vlib
