/*
 * Checks how the interface language is picked. A --lang switch is taken out of the arguments and
 * kept as a process-wide override; choose_language then goes through the override, the
 * environment, the config file and the system locale in that order. Since the override, the
 * environment and the current language outlive a test, each case sets them anew and the tests
 * clear them at the end.
 */
#include "app/language.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(LangOption, Scan) {
  struct Case {
    std::vector<std::string> args, rest;
    std::optional<std::string> override_code;
  };
  // A --lang with no usable value is dropped and leaves the override alone: "-x" stays an
  // argument, and a trailing --lang keeps the earlier "de". An unknown or empty value selects
  // English, and the last valid switch wins.
  const Case cases[] = {
      {{"a.png", "--lang"}, {"a.png"}, std::nullopt},
      {{"--lang", "-x", "b"}, {"-x", "b"}, std::nullopt},
      {{"--LANG", "ko-KR", "c"}, {"c"}, "ko"},
      {{"--lang", "klingon"}, {}, "en"},
      {{"--lang", "de", "x", "--Lang", "ja"}, {"x"}, "ja"},
      {{"--lang", "de", "--lang"}, {}, "de"},
      {{"--lang", ""}, {}, "en"},
      {{"--language", "ko"}, {"--language", "ko"}, std::nullopt},
  };
  for (const Case& c : cases) {
    clear_language_override();
    std::vector<std::string> args = c.args;
    take_lang_options(args);
    EXPECT_EQ(args, c.rest);
    EXPECT_EQ(language_override(), c.override_code);
  }
  clear_language_override();
}

TEST(ChooseLanguage, Sources) {
  TempDir dir;
  override_config_dir_for_tests(dir.path());
  struct Case {
    const char* what;
    std::optional<std::string> lang_option;
    const char* env;  // nullptr: unset
    std::string config_language;
    std::string locale;
    std::string_view want;
  };
  const Case cases[] = {
      {"override wins", "ko", "de", "ja", "fr-FR", "ko"},
      {"empty env selects English", std::nullopt, "", "ja", "fr-FR", "en"},
      {"env over config", std::nullopt, "zh-TW", "ja", "fr-FR", "zh-Hant"},
      {"config over locale", std::nullopt, nullptr, "ja", "fr-FR", "ja"},
      {"system: pt-PT", std::nullopt, nullptr, "system", "pt-PT", "pt-PT"},
      {"system: pt", std::nullopt, nullptr, "system", "pt", "pt-BR"},
      {"system: zh-TW", std::nullopt, nullptr, "system", "zh-TW", "zh-Hant"},
      {"system: th", std::nullopt, nullptr, "system", "th-TH", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_language_override();
    // The override is set the way the command line sets it, so the code is normalised on the same
    // path.
    if (c.lang_option) {
      std::vector<std::string> args = {"--lang", *c.lang_option};
      take_lang_options(args);
    }
    // A null env means unset and falls through to the config, while an empty string is a choice in
    // itself.
    if (c.env) setenv("QUILLMERE_LANG", c.env, 1);
    else unsetenv("QUILLMERE_LANG");
    write_file(dir / "Quillmere.toml", "language = \"" + c.config_language + "\"\n");
    EXPECT_EQ(LANGUAGE_CODES[choose_language(c.locale)], c.want);
    // Choosing also makes the result current.
    EXPECT_EQ(LANGUAGE_CODES[current_language()], c.want);
  }
  unsetenv("QUILLMERE_LANG");
  clear_language_override();
  set_current_language(0);
}

TEST(ResolveLanguageSetting, ExplicitEvenWhenEmpty) {
  // An empty string is a given value, so it comes back as it is.
  EXPECT_EQ(resolve_language_setting(std::string()), std::string());
  EXPECT_EQ(resolve_language_setting(std::string("ko")), "ko");
}

}  // namespace
}  // namespace quillmere
