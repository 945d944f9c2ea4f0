/*
 * Checks the text helpers that work on raw bytes and code points: UTF-8 decoding and encoding,
 * character classes, word movement, newline normalisation and the fallback measurer. Positions and
 * lengths are byte offsets, so the expected numbers count bytes and not characters. The decoder is
 * tested against a table of edge cases and then against the encoder over its whole range of
 * multi-byte leads. The fallback measurer is run beside the fixed-advance one used in tests, and
 * both must give the same widths and metrics.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/fixed_advance_measurer.hpp"
#include "text/chars.hpp"
#include "text/measurer.hpp"
#include "text/utf8.hpp"
#include "text/words.hpp"

namespace varnikui {
namespace {

TEST(Utf8, Decode) {
    struct Case {
        std::string bytes;
        uint32_t cp;
        size_t advance;
    };
    // Malformed input yields U+FFFD and an advance of 1, however many bytes looked plausible. The
    // cut-off E2 82 therefore moves on by one byte and decoding resumes at 82; C3 followed by "("
    // leaves the "(" to be read as itself.
    for (const Case& c : {Case{"A", 'A', 1}, Case{"\xC3\xA9", 0xE9, 2}, Case{"\xC3", 0xFFFD, 1},
                          Case{"\x80", 0xFFFD, 1}, Case{"\xE2\x82", 0xFFFD, 1},
                          Case{"\xE2\x82\xAC", 0x20AC, 3}, Case{"\xF0\x9F\x98\x80", 0x1F600, 4},
                          Case{"\xC3(", 0xFFFD, 1},
                          // The edges of what is valid.
                          Case{"\xC2\x80", 0x80, 2}, Case{"\xDF\xBF", 0x7FF, 2},
                          Case{"\xE0\xA0\x80", 0x800, 3}, Case{"\xED\x9F\xBF", 0xD7FF, 3},
                          Case{"\xEE\x80\x80", 0xE000, 3}, Case{"\xEF\xBF\xBF", 0xFFFF, 3},
                          Case{"\xF0\x90\x80\x80", 0x10000, 4}, Case{"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
                          // Overlong spaces, tabs and NULs in every length; surrogates;
                          // values past U+10FFFF; leads that only start those.
                          Case{"\xC0\xA0", 0xFFFD, 1}, Case{"\xC0\x89", 0xFFFD, 1},
                          Case{"\xC0\x80", 0xFFFD, 1}, Case{"\xC1\xBF", 0xFFFD, 1},
                          Case{"\xE0\x80\xA0", 0xFFFD, 1}, Case{"\xE0\x80\x89", 0xFFFD, 1},
                          Case{"\xE0\x9F\xBF", 0xFFFD, 1}, Case{"\xF0\x80\x80\xA0", 0xFFFD, 1},
                          Case{"\xF0\x80\x80\x89", 0xFFFD, 1}, Case{"\xF0\x8F\xBF\xBF", 0xFFFD, 1},
                          Case{"\xED\xA0\x80", 0xFFFD, 1}, Case{"\xED\xBF\xBF", 0xFFFD, 1},
                          Case{"\xF4\x90\x80\x80", 0xFFFD, 1}, Case{"\xF7\xBF\xBF\xBF", 0xFFFD, 1},
                          Case{"\xF8\x88\x80\x80", 0xFFFD, 1}, Case{"\xFF\xBF\xBF\xBF", 0xFFFD, 1}}) {
        // No sequence is 99 bytes long, so a decoder that forgets to write the advance is caught.
        size_t advance = 99;
        EXPECT_EQ(utf8_decode(c.bytes.data(), c.bytes.size(), &advance), c.cp) << c.bytes;
        EXPECT_EQ(advance, c.advance) << c.bytes;
    }
}

// Every sequence of a lead byte and continuation bytes decodes exactly when
// it is the one shortest encoding of a scalar value; all else is one
// invalid byte.
TEST(Utf8, DecodesOnlyShortestFormsOfScalarValues) {
    uint32_t accepted = 0;
    for (uint32_t lead = 0xC0; lead <= 0xFF; ++lead) {
        // Leads from F8 up have no valid length; they are tried with four bytes like F0 to F7 and
        // must be refused.
        const size_t n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Each continuation byte carries six bits: 64 tails for two bytes, 4096 for three, 262144
        // for four.
        const uint32_t tails = 1u << (6 * (n - 1));
        for (uint32_t tail = 0; tail < tails; ++tail) {
            char bytes[4] = {static_cast<char>(lead)};
            // Spreads the tail over the continuation bytes, highest bits first. Lead E2 with tail
            // 0xAC gives 0x80 | 2 = 82 and 0x80 | 0x2C = AC, the bytes of U+20AC.
            for (size_t i = 1; i < n; ++i)
                bytes[i] = static_cast<char>(0x80 | ((tail >> (6 * (n - 1 - i))) & 0x3F));
            size_t advance = 99;
            const uint32_t cp = utf8_decode(bytes, n, &advance);
            char shortest[4];
            // U+FFFD is both the error answer and a real character. Its own encoding EF BF BD has
            // tail 0x3F * 64 + 0x3D = 0xFFD, and that one case must count as valid.
            const bool valid = cp != 0xFFFD || (n == 3 && lead == 0xEF && tail == 0xFFD);
            if (valid) {
                ++accepted;
                ASSERT_EQ(advance, n);
                // Encoding the result again must give the same bytes, which an overlong form could
                // not do.
                ASSERT_EQ(utf8_encode(cp, shortest), static_cast<int>(n));
                ASSERT_EQ(std::string(bytes, n), std::string(shortest, n));
            } else {
                ASSERT_EQ(advance, 1u) << std::hex << lead << " " << tail;
            }
        }
    }
    // U+0080 to U+10FFFF without the surrogates.
    EXPECT_EQ(accepted, 0x10FFFFu - 0x7Fu - 0x800u);
}

TEST(Utf8, Encode) {
    char out[4];
    // Surrogates and values past U+10FFFF have no encoding; 0 bytes is the answer for both.
    EXPECT_EQ(utf8_encode(0xD800, out), 0);
    EXPECT_EQ(utf8_encode(0x110000, out), 0);
    EXPECT_EQ(utf8_encode(0x10FFFF, out), 4);
    // Covers each length from one to four bytes, and the highest code point.
    for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0xAC00u, 0x1F600u, 0x10FFFFu}) {
        int n = utf8_encode(cp, out);
        size_t advance;
        EXPECT_EQ(utf8_decode(out, n, &advance), cp);
        EXPECT_EQ(advance, static_cast<size_t>(n));
    }
}

TEST(Chars, Classes) {
    EXPECT_TRUE(is_wide_char(0xAC00));
    EXPECT_TRUE(is_wide_char(0x3042));
    EXPECT_TRUE(is_wide_char(0x3000));
    EXPECT_TRUE(is_wide_char(0x20000));
    EXPECT_FALSE(is_wide_char(0xE9));
    EXPECT_TRUE(is_hangul(0x3131));
    EXPECT_TRUE(is_hangul(0xD7FF));
    EXPECT_FALSE(is_hangul(0x3042));
    EXPECT_TRUE(is_word_char('_'));
    // The first value past ASCII already counts as a word character.
    EXPECT_TRUE(is_word_char(0x80));
    EXPECT_FALSE(is_word_char('-'));
    EXPECT_TRUE(is_space_char('\f'));
    // As with HTML's white space, form feed counts while vertical tab and no-break space do not.
    EXPECT_FALSE(is_space_char('\v'));
    EXPECT_FALSE(is_space_char(0xA0));
}

TEST(Words, MovesByWord) {
    const char* t = "hello, world";
    // The word "world" starts at byte 7: five letters, a comma and a space come before it. With no
    // further word the answer is the length, 12.
    EXPECT_EQ(text_next_word_start(t, 12, 0), 7u);
    EXPECT_EQ(text_next_word_start(t, 12, 7), 12u);
    EXPECT_EQ(text_prev_word_start(t, 12, 12), 7u);
    EXPECT_EQ(text_prev_word_start(t, 12, 7), 0u);
    // A position past the end is treated as the end, in both directions.
    EXPECT_EQ(text_prev_word_start(t, 12, 40), 7u);
    EXPECT_EQ(text_next_word_start(t, 12, 40), 12u);
    // Multi-byte characters are word characters and are stepped over whole.
    const char* k = "ab \xEA\xB0\x80\xEA\xB0\x80 c";
    // The bytes are "ab " at 0 to 2, two three-byte syllables at 3 and 6, a space at 9 and "c" at
    // 10.
    EXPECT_EQ(text_next_word_start(k, 11, 0), 3u);
    EXPECT_EQ(text_prev_word_start(k, 11, 9), 3u);
    EXPECT_EQ(next_char_start(k, 11, 3), 6u);
    // At the end there is no next character, and the position stays where it is.
    EXPECT_EQ(next_char_start(k, 11, 11), 11u);
}

TEST(Newlines, AreNormalisedInPlace) {
    char a[] = "\r\n\rx";
    // CR LF shrinks to one LF and the lone CR becomes another, so four bytes become three.
    EXPECT_EQ(normalize_newlines(a, 4), 3u);
    EXPECT_EQ(std::string(a, 3), "\n\nx");
    char b[] = "a\r";
    // A CR in last place has no following byte to look at and still becomes LF.
    EXPECT_EQ(normalize_newlines(b, 2), 2u);
    EXPECT_EQ(std::string(b, 2), "a\n");
}

TEST(FallbackMeasurer, WidthsAndMetrics) {
    const TextMeasurer* m = fallback_text_measurer();
    EXPECT_EQ(m->user, nullptr);
    test::FixedAdvanceMeasurer fixed;
    struct Case {
        std::string text;
        float size, spacing, width;
    };
    // A narrow character is half the font size wide and a wide one the full size, with spacing
    // added after each, the last included: "abc" at 16 is 3 * 8 + 3 * 1 = 27. The zero-width space
    // adds neither width nor spacing, so its row is 2 * 5 + 2 * 2 = 14. The literal is split there
    // because "b" would otherwise be read as part of the hex escape.
    for (const Case& c : {Case{"abc", 16, 1, 27}, Case{"\xEA\xB0\x80\xEB\x82\x98", 16, 0, 32},
                          Case{"a\xE2\x80\x8B" "b", 10, 2, 14}, Case{"", 16, 1, 0},
                          Case{"\xE3\x80\x80x", 20, 0, 30}}) {
        FontDesc font{};
        font.size = c.size;
        font.letter_spacing = c.spacing;
        EXPECT_FLOAT_EQ(m->measure_width(m->user, nullptr, &font, c.text.data(), c.text.size()),
                        c.width)
            << c.text;
        EXPECT_FLOAT_EQ(fixed.get()->measure_width(fixed.get()->user, nullptr, &font, c.text.data(),
                                                   c.text.size()),
                        c.width)
            << c.text;
    }
    FontDesc font{};
    font.size = 20;
    float out[2], fixed_out[2];
    m->font_metrics(m->user, nullptr, &font, out);
    fixed.get()->font_metrics(fixed.get()->user, nullptr, &font, fixed_out);
    // The two metrics are 0.8 and 0.2 of the size and add up to it: 16 + 4 = 20.
    EXPECT_FLOAT_EQ(out[0], 16);
    EXPECT_FLOAT_EQ(out[1], 4);
    EXPECT_FLOAT_EQ(fixed_out[0], 16);
    EXPECT_FLOAT_EQ(fixed_out[1], 4);
    // One width call for each row of the table above.
    EXPECT_EQ(fixed.width_calls, 5);
    EXPECT_EQ(fixed.metrics_calls, 1);
    fixed.reset_counts();
    EXPECT_EQ(fixed.width_calls, 0);
}

}  // namespace
}  // namespace varnikui
