/*
 * Checks the small helpers for error text, UTF-16 conversion, blank tests, URL screening, debug
 * tracing and opening links. The link tests share a fixture that swaps the real opener for a
 * recorder and pins the user id, so no browser starts. Tracing depends on a process-wide
 * environment variable, which the tests that set it remove again.
 */
#include "vlib/basics.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vlib {
namespace {

TEST(VLibError, DisplayIsKindInBracketsThenMessage) {
  EXPECT_EQ(VLibError::from_strs("http", "x").display(), "[http] x");
  EXPECT_EQ(fmt::format("{}", VLibError("config", "앱 이름")), "[config] 앱 이름");
}

TEST(ToWideNul, Table) {
  struct Case {
    std::string text;
    std::vector<char16_t> want;
  };
  // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
  // give 0xDE00. The split literal stops the hex escape from swallowing the letter a.
  const Case cases[] = {
      {"", {0}},
      {"a\xF0\x9F\x98\x80", {u'a', 0xD83D, 0xDE00, 0}},  // letter + U+1F600
      {"\xED\x95\x9C", {0xD55C, 0}},                     // 한
      {std::string("a\0b", 3), {u'a', 0, u'b', 0}},      // an embedded NUL is kept
      {"\xFF" "a", {0xFFFD, u'a', 0}},                   // invalid byte
      {"\xE2\x82", {0xFFFD, 0xFFFD, 0}},                 // truncated sequence
  };
  for (const Case& c : cases) EXPECT_EQ(to_wide_nul(c.text), c.want) << c.text;
}

TEST(Blank, TrimsUnicodeSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\xE3\x80\x80\xC2\xA0"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 a b \xC2\xA0"), "a b");
}

TEST(IsHttpUrl, Table) {
  struct Case {
    const char* text;
    bool want;
  };
  // Leading spaces are tolerated, but the scheme must be lower case with both slashes.
  const Case cases[] = {{"http://a", true},  {"https://a/b", true}, {"  https://a", true},
                        {"HTTP://a", false}, {"ftp://a", false},    {"http:/x", false},
                        {"file:///etc/passwd", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_http_url(c.text), c.want) << c.text;
}

TEST(DialogTrace, WritesOnlyWhenTheVariableExists) {
  unsetenv("VLIB_DIALOG_DEBUG");
  ::testing::internal::CaptureStderr();
  dialog_trace("absent");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // An empty value still turns tracing on: presence counts, not content.
  setenv("VLIB_DIALOG_DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  dialog_trace("empty value");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vlib-dialog] empty value\n");
  unsetenv("VLIB_DIALOG_DEBUG");
}

class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda holds this fixture's address, so TearDown must replace it before the fixture is
    // destroyed.
    set_url_opener([this](const std::string& url) -> std::expected<void, std::string> {
      opened.push_back(url);
      return {};
    });
    // A non-root id, since id 0 opens nothing.
    testing::set_effective_uid(1000);
  }
  void TearDown() override {
    set_url_opener(nullptr);
    testing::set_effective_uid(std::nullopt);
  }
  std::vector<std::string> opened;
};

TEST_F(OpenUrl, OpensWebAddressesOnceAndNothingElse) {
  open_url_as_user("");
  open_url_as_user("file:///etc/passwd");
  open_url_as_user("javascript:alert(1)");
  open_url_as_user("/usr/bin/xterm");
  EXPECT_TRUE(opened.empty());
  open_url_as_user("https://quillmere.invalid/notice");
  // Comparing the whole vector proves one call with the address unchanged.
  EXPECT_EQ(opened, std::vector<std::string>{"https://quillmere.invalid/notice"});
}

TEST_F(OpenUrl, RootOpensNothingAndTracesIt) {
  testing::set_effective_uid(0);
  setenv("VLIB_DIALOG_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  open_url_as_user("https://quillmere.invalid/");
  std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("VLIB_DIALOG_DEBUG");
  EXPECT_TRUE(opened.empty());
  EXPECT_NE(err.find("[vlib-dialog] "), std::string::npos);
}

}  // namespace
}  // namespace vlib
