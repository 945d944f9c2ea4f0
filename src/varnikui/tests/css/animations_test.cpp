#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/atoms.hpp"
#include "css/animations.hpp"
#include "css/tokenizer.hpp"
#include "style/computed_style.hpp"
#include "support/style_fixture.hpp"

namespace varnikui {
namespace {

using AnimationTest = test::StyleTest;

TEST(Timing, ParsesNamesCurvesAndSteps) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t kind;
        float a, b, c, d;
    };
    const std::vector<Case> cases = {
        {"linear", true, TIMING_LINEAR, 0, 0, 0, 0},
        {"EASE-IN-OUT", true, TIMING_EASE_IN_OUT, 0, 0, 0, 0},
        {"step-start", true, TIMING_STEPS, 1, 1, 0, 0},
        {"step-end", true, TIMING_STEPS, 1, 0, 0, 0},
        {"steps(4, jump-none)", true, TIMING_STEPS, 4, 2, 0, 0},
        {"steps(3.7 start)", true, TIMING_STEPS, 3, 1, 0, 0},
        {"steps(2)", true, TIMING_STEPS, 2, 0, 0, 0},
        {"steps(2, jump-both)", true, TIMING_STEPS, 2, 3, 0, 0},
        {"cubic-bezier(0.1, 2, 0.3, -1)", true, TIMING_CUBIC_BEZIER, 0.1f, 2, 0.3f, -1},
        {"steps(1, jump-none)", false, 0, 0, 0, 0, 0},
        {"steps(0)", false, 0, 0, 0, 0, 0},
        {"steps(2, sideways)", false, 0, 0, 0, 0, 0},
        {"cubic-bezier(0.1, 2, 0.3)", false, 0, 0, 0, 0, 0},
        {"cubic-bezier(0.1, 2, 0.3, 1, 5)", false, 0, 0, 0, 0, 0},
        {"bounce", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CssTokenList tokens;
        ASSERT_TRUE(css_tokenize_value(c.text, std::strlen(c.text), &tokens));
        size_t position = 0;
        TimingFunction t{};
        ASSERT_EQ(css_parse_timing(&tokens, &position, &t), c.ok);
        if (!c.ok) {
            EXPECT_EQ(position, 0u);
            continue;
        }
        EXPECT_EQ(position, tokens.count);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_FLOAT_EQ(t.x1, c.a);
        EXPECT_FLOAT_EQ(t.y1, c.b);
        EXPECT_FLOAT_EQ(t.x2, c.c);
        EXPECT_FLOAT_EQ(t.y2, c.d);
    }
}

TEST_F(AnimationTest, TransitionsListPropertiesAndTimes) {
    ASSERT_TRUE(apply(PROP_TRANSITION, "opacity 0.3s"));
    ASSERT_EQ(style.transition_count, 1);
    EXPECT_EQ(style.transitions[0].property, PROP_OPACITY);
    EXPECT_EQ(style.transitions[0].duration, 300);
    EXPECT_EQ(style.transitions[0].timing.kind, TIMING_EASE);

    ASSERT_TRUE(apply(PROP_TRANSITION, "all 1s ease-in 200ms"));
    ASSERT_EQ(style.transition_count, 1);
    const TransitionSpec& all = style.transitions[0];
    EXPECT_EQ(all.property, -1);
    EXPECT_EQ(all.duration, 1000);
    EXPECT_EQ(all.delay, 200);
    EXPECT_EQ(all.timing.kind, TIMING_EASE_IN);

    ASSERT_TRUE(apply(PROP_TRANSITION, "margin 1s, Color 2s steps(2)"));
    ASSERT_EQ(style.transition_count, 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(style.transitions[i].property, PROP_MARGIN_TOP + i);
        EXPECT_EQ(style.transitions[i].duration, 1000);
    }
    EXPECT_EQ(style.transitions[4].property, PROP_COLOR);
    EXPECT_EQ(style.transitions[4].timing.kind, TIMING_STEPS);

    ASSERT_TRUE(apply(PROP_TRANSITION, "none"));
    EXPECT_EQ(style.transition_count, 0);
    EXPECT_EQ(style.transitions, nullptr);

    std::string sixteen = "width 1s", seventeen;
    for (int i = 1; i < 16; ++i) sixteen += ", width 1s";
    seventeen = sixteen + ", width 1s";
    EXPECT_TRUE(apply(PROP_TRANSITION, sixteen));
    for (const std::string& bad : {std::string("opacity"), std::string("0.3s"), std::string("opacity width 1s"),
                                   std::string("--x 1s"), std::string("nothing 1s"), std::string("opacity 1s,"),
                                   std::string("opacity 1s 2"), seventeen, std::string("margin 1s, padding 1s, inset 1s, "
                                   "border-width 1s, width 1s")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(apply(PROP_TRANSITION, bad));
    }
}

TEST_F(AnimationTest, AnimationsNeedANameAndADuration) {
    ASSERT_TRUE(apply(PROP_ANIMATION, "spin 2s infinite linear"));
    ASSERT_EQ(style.animation_count, 1);
    const AnimationSpec& spin = style.animations[0];
    EXPECT_EQ(spin.name, atom_find(&doc->atoms, "spin", 4));
    EXPECT_EQ(spin.duration, 2000);
    EXPECT_EQ(spin.iterations, -1);
    EXPECT_EQ(spin.timing.kind, TIMING_LINEAR);

    ASSERT_TRUE(apply(PROP_ANIMATION, "a 1s, \"b c\" 1s 500ms 3 alternate both normal"));
    ASSERT_EQ(style.animation_count, 2);
    const AnimationSpec& b = style.animations[1];
    EXPECT_EQ(b.name, atom_find(&doc->atoms, "b c", 3));
    EXPECT_EQ(b.delay, 500);
    EXPECT_EQ(b.iterations, 3);
    EXPECT_EQ(b.alternate, 1);
    EXPECT_EQ(b.fill_forwards, 1);
    EXPECT_EQ(style.animations[0].iterations, 1);
    EXPECT_EQ(style.animations[0].timing.kind, TIMING_EASE);

    ASSERT_TRUE(apply(PROP_ANIMATION, "none"));
    EXPECT_EQ(style.animation_count, 0);
    std::string nine = "a 1s";
    for (int i = 1; i < 9; ++i) nine += ", a 1s";
    for (const std::string& bad : {std::string("2s"), std::string("spin"), std::string("spin reverse 1s"),
                                   std::string("spin 1s 10%"), nine}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(apply(PROP_ANIMATION, bad));
    }
}

}  // namespace
}  // namespace varnikui
