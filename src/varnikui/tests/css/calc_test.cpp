#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "css/lengths.hpp"
#include "css/tokenizer.hpp"
#include "support/style_fixture.hpp"

namespace varnikui {
namespace {

using test::length_of;
using test::mixed_of;

struct CalcCase {
    const char* text;
    bool parses;
    bool evaluates;
    CssLength result;
    bool uses_viewport;
};

// Parent and element font 20 px, root font 10 px, viewport 800 x 600.
struct CalcTest : test::StyleTest {
    void SetUp() override {
        StyleTest::SetUp();
        root_style.font_size = 10;
        style.font_size = 20;
    }
    // Parses the text as a width and evaluates it for the element.
    void check(const CalcCase& c) {
        SCOPED_TRACE(c.text);
        doc->styles_use_viewport = 0;
        CssValue value;
        bool parsed = parse(PROP_WIDTH, c.text, &value);
        ASSERT_EQ(parsed, c.parses);
        if (!parsed) return;
        ASSERT_EQ(value.kind, CSS_VALUE_CALC);
        CssLength result{};
        bool ok = calc_evaluate(&context, static_cast<const CalcExpr*>(value.pointer), &result);
        ASSERT_EQ(ok, c.evaluates);
        if (!ok) return;
        EXPECT_TRUE(test::same_length(result, c.result)) << test::describe(result);
        EXPECT_EQ(doc->styles_use_viewport, c.uses_viewport ? 1 : 0);
    }
};

TEST_F(CalcTest, ParsesAndEvaluatesExpressions) {
    const CssLength fail{};
    const std::vector<CalcCase> cases = {
        {"calc(100% - 20px)", true, true, mixed_of(-20, LENGTH_OP_SUM, 6400), false},
        {"calc(100% -20px)", true, true, mixed_of(-20, LENGTH_OP_SUM, 6400), false},
        {"calc(100%+20px)", true, true, mixed_of(20, LENGTH_OP_SUM, 6400), false},
        {"calc(10px +5px -3px)", true, true, length_of(12, UNIT_PX), false},
        {"calc(2 * 10px)", true, true, length_of(20, UNIT_PX), false},
        {"calc(10px * 2)", true, true, length_of(20, UNIT_PX), false},
        {"calc(10px*2)", true, true, length_of(20, UNIT_PX), false},
        {"calc(10px * 5px)", false, false, fail, false},
        {"calc(10px / 0)", false, false, fail, false},
        {"calc(10px / 2)", true, true, length_of(5, UNIT_PX), false},
        {"calc(2 / 10px)", false, false, fail, false},
        {"calc((1px + 2px) * 3)", true, true, length_of(9, UNIT_PX), false},
        {"calc(1 + 2)", false, false, fail, false},
        {"calc(1 + 2px)", false, false, fail, false},
        {"calc(3)", false, false, fail, false},
        {"calc(1px 2px)", false, false, fail, false},
        {"calc(1deg)", false, false, fail, false},
        {"calc(1px", false, false, fail, false},
        {"calc(1px) 2px", false, false, fail, false},
        {"CALC(1px)", true, true, length_of(1, UNIT_PX), false},
        {"calc(1em + 10px)", true, true, length_of(30, UNIT_PX), false},
        {"calc(2rem)", true, true, length_of(20, UNIT_PX), false},
        {"calc(50vw)", true, true, length_of(400, UNIT_PX), true},
        {"calc(10vh - 10px)", true, true, length_of(50, UNIT_PX), true},
        {"calc(0vw + 1px)", true, true, length_of(1, UNIT_PX), false},
        {"calc(1in - 1cm)", true, true, length_of(96.0f - 96.0f / 2.54f, UNIT_PX), false},
        {"min(50%, 300px)", true, true, mixed_of(300, LENGTH_OP_MIN, 3200), false},
        {"max(300px, 50%)", true, true, mixed_of(300, LENGTH_OP_MAX, 3200), false},
        {"min(10px, 2em)", true, true, length_of(10, UNIT_PX), false},
        {"max(10%, 20%)", true, true, length_of(20, UNIT_PERCENT), false},
        {"min(50% + 10px, 300px)", true, false, fail, false},
        {"min(1px)", false, false, fail, false},
        {"min(1px, 2)", false, false, fail, false},
        {"clamp(10px, 5vw, 40px)", true, true, length_of(40, UNIT_PX), true},
        {"clamp(10%, 50%, 20%)", true, true, length_of(20, UNIT_PERCENT), false},
        {"clamp(10%, 5px, 20%)", true, false, fail, false},
        {"clamp(1px, 2px)", false, false, fail, false},
        {"calc(min(1px, 2px))", false, false, fail, false},
        {"calc(var-like(1px))", false, false, fail, false},
        // The percentage of a mixed length saturates at its 16 bits.
        {"calc(1000% + 1px)", true, true, mixed_of(1, LENGTH_OP_SUM, 32767), false},
        {"calc(-1000% + 1px)", true, true, mixed_of(1, LENGTH_OP_SUM, -32768), false},
        {"calc(0.5% + 1px)", true, true, mixed_of(1, LENGTH_OP_SUM, 32), false},
        {"calc(-0.0078125% + 1px)", true, true, mixed_of(1, LENGTH_OP_SUM, -1), false},
    };
    for (const CalcCase& c : cases) check(c);
}

TEST_F(CalcTest, ClampFollowsTheViewport) {
    doc->viewport_width = 100;
    check({"clamp(10px, 5vw, 40px)", true, true, length_of(10, UNIT_PX), true});
    doc->viewport_width = 400;
    check({"clamp(10px, 5vw, 40px)", true, true, length_of(20, UNIT_PX), true});
    // A minimum above the maximum wins, as in CSS.
    check({"clamp(40px, 5vw, 10px)", true, true, length_of(40, UNIT_PX), true});
    check({"clamp(40px, 100px, 10px)", true, true, length_of(40, UNIT_PX), false});
    check({"clamp(40%, 1%, 10%)", true, true, length_of(40, UNIT_PERCENT), false});
}

TEST_F(CalcTest, NestsEightLevelsButNotNine) {
    const CssLength one = length_of(1, UNIT_PX);
    for (int depth : {8, 9}) {
        for (const char* open : {"(", "calc("}) {
            std::string text = "calc(";
            for (int i = 0; i < depth; ++i) text += open;
            text += "1px";
            for (int i = 0; i < depth; ++i) text += ")";
            text += ")";
            check({text.c_str(), depth == 8, depth == 8, one, false});
        }
    }
}

TEST_F(CalcTest, RootFontSizeIsTheElementsOwnAtTheRoot) {
    context.element = doc->root;
    check({"calc(2rem)", true, true, length_of(40, UNIT_PX), false});
    doc->root->style = nullptr;
    context.element = doc->body;
    check({"calc(2rem)", true, true, length_of(32, UNIT_PX), false});
}

// Tokens point into the text, which must outlive them.
CssToken token_of(const char* text, CssTokenList* list) {
    EXPECT_TRUE(css_tokenize_value(text, std::strlen(text), list));
    EXPECT_EQ(list->count, 1u) << text;
    return list->tokens[0];
}

TEST(CssUnits, LengthsConvertToTheirBaseUnit) {
    struct Case {
        const char* text;
        bool ok;
        float value;
        uint8_t unit;
    };
    const Case cases[] = {
        {"2.54cm", true, 96, UNIT_PX}, {"12pt", true, 16, UNIT_PX},   {"4ch", true, 2, UNIT_EM},
        {"1in", true, 96, UNIT_PX},    {"2pc", true, 32, UNIT_PX},    {"25.4mm", true, 96, UNIT_PX},
        {"3PX", true, 3, UNIT_PX},     {"1.5em", true, 1.5f, UNIT_EM}, {"2rem", true, 2, UNIT_REM},
        {"5vw", true, 5, UNIT_VW},     {"5vh", true, 5, UNIT_VH},     {"50%", true, 50, UNIT_PERCENT},
        {"0", true, 0, UNIT_PX},       {"5", false, 0, 0},            {"1fr", false, 0, 0},
        {"1q", false, 0, 0},           {"auto", false, 0, 0},
    };
    for (const Case& c : cases) {
        CssTokenList list;
        CssToken token = token_of(c.text, &list);
        CssLength length;
        ASSERT_EQ(css_token_length(&token, &length), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_NEAR(length.value, c.value, 1e-4) << c.text;
        EXPECT_EQ(length.unit, c.unit) << c.text;
    }
}

TEST(CssUnits, AnglesAndTimes) {
    struct Case {
        const char* text;
        bool angle_ok;
        float degrees;
        bool time_ok;
        float ms;
    };
    const Case cases[] = {
        {"90deg", true, 90, false, 0},     {"0.5turn", true, 180, false, 0}, {"1rad", true, 57.29578f, false, 0},
        {"100grad", true, 90, false, 0},   {"0", true, 0, false, 0},         {"5", false, 0, false, 0},
        {"2s", false, 0, true, 2000},      {"150MS", false, 0, true, 150},   {"10%", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        CssTokenList list;
        CssToken token = token_of(c.text, &list);
        float value = -1;
        ASSERT_EQ(css_token_angle(&token, &value), c.angle_ok) << c.text;
        if (c.angle_ok) {
            EXPECT_NEAR(value, c.degrees, 1e-3) << c.text;
        }
        ASSERT_EQ(css_token_time(&token, &value), c.time_ok) << c.text;
        if (c.time_ok) {
            EXPECT_NEAR(value, c.ms, 1e-3) << c.text;
        }
    }
}

}  // namespace
}  // namespace varnikui
