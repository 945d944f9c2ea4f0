#include <string>

#include <gtest/gtest.h>

#include "base/ascii.hpp"

namespace quillmere {
namespace {

// Only A-Z and a-z change case, whatever the locale; every other byte,
// UTF-8's included, stays itself.
TEST(Ascii, CaseFoldsTheTwentySixLettersAlone) {
  for (int b = 0; b < 256; ++b) {
    const char c = char(b);
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(ascii_lower(c), upper ? char(b + 32) : c) << b;
    EXPECT_EQ(ascii_upper(c), lower ? char(b - 32) : c) << b;
  }
  EXPECT_TRUE(equal_ascii_nocase("WIN95", "Win95"));
  EXPECT_TRUE(equal_ascii_nocase("photo.GIF", "photo.gif"));
  // A dotted capital I and a dotless i are other letters, not an I.
  EXPECT_FALSE(equal_ascii_nocase("\xC4\xB0NFO", "info"));
  EXPECT_FALSE(equal_ascii_nocase("\xC4\xB1nfo", "info"));
  EXPECT_FALSE(equal_ascii_nocase("gif", "gifs"));
}

}  // namespace
}  // namespace quillmere
