#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "css/colors.hpp"
#include "css/tokenizer.hpp"
#include "support/reference.hpp"

namespace varnikui {
namespace {

// Parses the whole text as one colour; false when it is not one.
bool color_of(const std::string& text, CssColor* out) {
    CssTokenList list;
    if (!css_tokenize_value(text.data(), text.size(), &list)) return false;
    size_t position = 0;
    CssColor color = 0x12345678;
    if (!css_parse_color(&list, &position, &color)) {
        EXPECT_EQ(position, 0u) << text;
        EXPECT_EQ(color, 0x12345678u) << text;
        return false;
    }
    if (position != list.count) return false;
    *out = color;
    return true;
}

TEST(CssColors, ParsesEveryForm) {
    struct Case {
        const char* text;
        bool ok;
        CssColor color;
    };
    const Case cases[] = {
        {"#abc", true, 0xFFAABBCC},
        {"#ABCD", true, 0xDDAABBCC},
        {"#aabbcc80", true, 0x80AABBCC},
        {"#102030", true, 0xFF102030},
        {"#abcde", false, 0},
        {"#abcdeg", false, 0},
        {"rgb(255, 0, 0)", true, 0xFFFF0000},
        {"rgb(255 0 0)", true, 0xFFFF0000},
        {"rgba(255,0,0,1)", true, 0xFFFF0000},
        {"RGB(255 0 0, 0.5)", true, 0x80FF0000},
        {"rgb(100%, 50%, 0%)", true, 0xFFFF8000},
        {"rgb(0 0 0 / 50%)", true, 0x80000000},
        {"rgb(300, -5, 0)", true, 0xFFFF0000},
        {"rgb(0 0 0 / 2)", true, 0xFF000000},
        {"rgb(1, 2)", false, 0},
        {"rgb(1, 2, 3, 4, 5)", false, 0},
        {"rgb(1, 2, 3deg)", false, 0},
        {"rgb(1, 2, 3", false, 0},
        {"hsl(120, 100%, 50%)", true, 0xFF00FF00},
        {"hsl(480deg 100% 50%)", true, 0xFF00FF00},
        {"hsl(-120, 100%, 50%)", true, 0xFF0000FF},
        {"hsla(0, 100%, 50%, 0.5)", true, 0x80FF0000},
        {"hsl(0, 0%, 100%)", true, 0xFFFFFFFF},
        {"hsl(0.5turn, 100%, 50%)", false, 0},
        {"hsl(120, 100%)", false, 0},
        {"color-mix(in srgb, red, blue)", true, 0xFF800080},
        {"color-mix(in srgb, red 20%, blue 20%)", true, 0xFF800080},
        {"color-mix(in srgb, red 25%, blue)", true, 0xFF4000BF},
        {"color-mix(in srgb, red, transparent)", true, 0x80FF0000},
        {"color-mix(in srgb, transparent, transparent)", true, 0x00000000},
        {"color-mix(in srgb, red 0%, blue 0%)", false, 0},
        {"color-mix(in lab, red, blue)", false, 0},
        {"color-mix(in srgb, red)", false, 0},
        {"color-mix(in srgb, red, blue", false, 0},
        {"RED", true, 0xFFFF0000},
        {"Red", true, 0xFFFF0000},
        {"rebeccapurple", true, 0xFF663399},
        {"grey", true, 0xFF808080},
        {"gray", true, 0xFF808080},
        {"yellowgreen", true, 0xFF9ACD32},
        {"aliceblue", true, 0xFFF0F8FF},
        {"currentcolor", true, CSS_COLOR_CURRENT},
        {"CurrentColor", true, CSS_COLOR_CURRENT},
        {"transparent", true, CSS_COLOR_TRANSPARENT},
        {"notacolour", false, 0},
        {"lightgoldenrodyellowandmore", false, 0},
        {"12", false, 0},
    };
    for (const Case& c : cases) {
        CssColor color = 0;
        ASSERT_EQ(color_of(c.text, &color), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(color, c.color) << c.text << std::hex << " got " << color;
        }
    }
}

TEST(CssColors, ReadsOneColourInsideALongerValue) {
    const std::string text = "1px rgb(1 2 3) #fff";
    CssTokenList list;
    ASSERT_TRUE(css_tokenize_value(text.data(), text.size(), &list));
    size_t position = 1;
    CssColor color = 0;
    ASSERT_TRUE(css_parse_color(&list, &position, &color));
    EXPECT_EQ(color, 0xFF010203u);
    ASSERT_TRUE(css_parse_color(&list, &position, &color));
    EXPECT_EQ(color, 0xFFFFFFFFu);
    EXPECT_EQ(position, list.count);
    EXPECT_FALSE(css_parse_color(&list, &position, &color));
}

int channel_distance(CssColor a, CssColor b) {
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        if (d > worst) worst = d;
    }
    return worst;
}

// The answers of css-parsing-tests: hsl() within one step per channel, the
// rest exactly.
TEST(CssColorsReference, AgreeWithCssParsingTests) {
    std::string out = test::run_reference("css_colors.py", "");
    size_t at = 0;
    int compared[3] = {0, 0, 0};
    while (at < out.size()) {
        size_t line_end = out.find('\n', at);
        ASSERT_NE(line_end, std::string::npos);
        std::string header = out.substr(at, line_end - at);
        size_t blank = header.find(' ');
        ASSERT_NE(blank, std::string::npos) << header;
        std::string set = header.substr(0, blank), answer = header.substr(blank + 1);
        size_t size_end = out.find('\n', line_end + 1);
        ASSERT_NE(size_end, std::string::npos);
        size_t size = std::stoul(out.substr(line_end + 1, size_end - line_end - 1));
        std::string css = out.substr(size_end + 1, size);
        at = size_end + 1 + size + 1;

        CssColor expected = answer == "current" ? CSS_COLOR_CURRENT
                                                : static_cast<CssColor>(std::stoul(answer, nullptr, 16));
        CssColor color = 0;
        ASSERT_TRUE(color_of(css, &color)) << set << ": " << css;
        if (set == "hsl") {
            EXPECT_LE(channel_distance(color, expected), 1) << css << std::hex << " got " << color;
            ++compared[0];
        } else {
            EXPECT_EQ(color, expected) << set << ": " << css << std::hex << " got " << color;
            ++compared[set == "rgb" ? 1 : 2];
        }
    }
    EXPECT_GT(compared[0], 1000);
    EXPECT_GT(compared[1], 30);
    EXPECT_GT(compared[2], 100);
}

}  // namespace
}  // namespace varnikui
