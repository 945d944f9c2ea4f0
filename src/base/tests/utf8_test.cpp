/*
 * Checks that lossy_utf8 puts U+FFFD in place of invalid bytes and that is_valid_utf8 agrees with
 * it.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(Utf8, LossyReplacesEachInvalidSequence) {
  // ED may not be followed by A0, so the surrogate's three bytes are replaced one by one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain.png", "plain.png"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                           // truncated
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},           // emoji
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                   // a real U+FFFD stays valid
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(lossy_utf8(in), want);
    // Text is valid exactly when the replacement leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == want);
  }
}

}  // namespace
}  // namespace quillmere
