/*
 * Reduces a free-form language tag to one of a fixed set of codes. The tag is trimmed of Unicode
 * white space and split at its first hyphen or underscore; the part before it picks the language,
 * ignoring ASCII case. Chinese and Portuguese also look through the later subtags to choose a
 * script or country form. Whatever matches nothing, an empty tag included, ends as "en". The
 * returned view points at constant text and not into the argument, so it outlives the caller's
 * string.
 */
#include "vlib/language_tag.hpp"

#include <array>
#include <cstdint>

#include "base/ascii.hpp"

namespace vlib {

namespace {

using quillmere::equal_ascii_nocase;

constexpr std::array<std::string_view, 19> PLAIN_CODES = {
    "en", "de", "ja", "fr", "ko", "nl", "sv", "da", "nb", "es",
    "it", "ar", "pl", "tr", "id", "vi", "hi", "ru", "th"};
constexpr std::array<std::string_view, 4> HANT_MARKERS = {"hant", "tw", "hk", "mo"};

// Length in bytes of a Unicode white-space character starting at s[i], else 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Goes through unsigned char because plain char may be signed, and bytes from 0x80 up would then
  // never equal constants such as 0xC2.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // C2 85 is U+0085 and C2 A0 is U+00A0, the no-break space.
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && i + 2 < s.size() && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && i + 2 < s.size()) {
    unsigned char c1 = b(i + 1), c2 = b(i + 2);
    // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F; E2 80 AF, for example, is U+202F.
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  }
  if (c == 0xE3 && i + 2 < s.size() && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Start of a white-space character ending exactly at s.size().
std::size_t trailing_space(std::string_view s) {
  // Three bytes is the longest encoding space_at knows. The match must be exactly len long, so
  // that the character ends where the string ends.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::size_t start = s.size() - len;
    if (space_at(s, start) == len) return len;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t n = trailing_space(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

template <class Pred>
bool any_later_subtag(std::string_view rest, Pred pred) {
  // rest starts at the first separator; every piece after one is a subtag.
  while (!rest.empty()) {
    // Drops the separator itself. Doubled separators, as in "zh--tw", give an empty subtag first
    // and the walk then goes on to "tw".
    rest.remove_prefix(1);
    std::size_t end = rest.find_first_of("-_");
    std::string_view sub = rest.substr(0, end);
    if (pred(sub)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}

}  // namespace

std::string_view normalize_language_tag(std::string_view tag) {
  std::string_view s = trim(tag);
  std::size_t sep = s.find_first_of("-_");
  std::string_view primary = s.substr(0, sep);
  // The test for npos is needed because substr throws when its start lies beyond the end.
  std::string_view rest = sep == std::string_view::npos ? std::string_view{} : s.substr(sep);

  if (primary.size() == 2) {
    if (equal_ascii_nocase(primary, "zh")) {
      bool hant = any_later_subtag(rest, [](std::string_view sub) {
        for (std::string_view m : HANT_MARKERS)
          if (equal_ascii_nocase(sub, m)) return true;
        return false;
      });
      return hant ? "zh-Hant" : "zh-Hans";
    }
    if (equal_ascii_nocase(primary, "pt")) {
      // Only subtags after the primary one count: "pt-PT" gives "pt-PT", while a bare "pt" or
      // "pt-AO" gives "pt-BR".
      bool portugal = any_later_subtag(rest, [](std::string_view sub) { return equal_ascii_nocase(sub, "pt"); });
      return portugal ? "pt-PT" : "pt-BR";
    }
    if (equal_ascii_nocase(primary, "no") || equal_ascii_nocase(primary, "nn")) return "nb";
    if (equal_ascii_nocase(primary, "in")) return "id";
  }
  for (std::string_view code : PLAIN_CODES)
    if (equal_ascii_nocase(primary, code)) return code;
  return "en";
}

}  // namespace vlib
