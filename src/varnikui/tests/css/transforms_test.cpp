#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "css/filters.hpp"
#include "css/shadows.hpp"
#include "css/transforms.hpp"
#include "style/computed_style.hpp"
#include "support/style_fixture.hpp"

namespace varnikui {
namespace {

using test::length_of;
using VisualTest = test::StyleTest;

using test::expect_length;

TEST_F(VisualTest, TransformListsReadEachFunction) {
    struct Case {
        const char* text;
        uint32_t kind;
        float first, second;  // numbers, or the px values of a translate
    };
    const std::vector<Case> cases = {
        {"translate(10px)", TRANSFORM_TRANSLATE, 10, 0},
        {"translate3d(1px, 2px, 3px)", TRANSFORM_TRANSLATE, 1, 2},
        {"translateY(4px)", TRANSFORM_TRANSLATE, 0, 4},
        {"translateZ(5px)", TRANSFORM_TRANSLATE, 0, 0},
        {"perspective(100px)", TRANSFORM_TRANSLATE, 0, 0},
        {"scale(2)", TRANSFORM_SCALE, 2, 2},
        {"scale(2, 3)", TRANSFORM_SCALE, 2, 3},
        {"scaleY(3)", TRANSFORM_SCALE, 1, 3},
        {"scaleX(3)", TRANSFORM_SCALE, 3, 1},
        {"rotate(0.5turn)", TRANSFORM_ROTATE, 180, 0},
        {"skew(10deg, 20deg)", TRANSFORM_SKEW, 10, 20},
        {"skewY(10deg)", TRANSFORM_SKEW, 0, 10},
        {"skewX(10deg)", TRANSFORM_SKEW, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(apply(PROP_TRANSFORM, c.text));
        ASSERT_EQ(style.transform_count, 1);
        const TransformFn& fn = style.transforms[0];
        EXPECT_EQ(fn.kind, c.kind);
        if (c.kind == TRANSFORM_TRANSLATE) {
            expect_length(fn.first.length, length_of(c.first, UNIT_PX));
            expect_length(fn.second.length, length_of(c.second, UNIT_PX));
        } else {
            EXPECT_FLOAT_EQ(fn.first.number, c.first);
            EXPECT_FLOAT_EQ(fn.second.number, c.second);
        }
    }
    ASSERT_TRUE(apply(PROP_TRANSFORM, "translate(10%) rotate(45deg)"));
    ASSERT_EQ(style.transform_count, 2);
    expect_length(style.transforms[0].first.length, length_of(10, UNIT_PERCENT));
    EXPECT_EQ(style.transforms[1].first.number, 45);
    ASSERT_TRUE(apply(PROP_TRANSFORM, "matrix(1, 0, 0, 1)"));
    EXPECT_EQ(style.transforms[0].matrix[3], 1);
    EXPECT_EQ(style.transforms[0].matrix[4], 0);
    EXPECT_EQ(style.transforms[0].matrix[5], 0);
    ASSERT_TRUE(apply(PROP_TRANSFORM, "MATRIX(1, 2, 3, 4, 5, 6)"));
    EXPECT_EQ(style.transforms[0].matrix[5], 6);
    ASSERT_TRUE(apply(PROP_TRANSFORM, "none"));
    EXPECT_EQ(style.transform_count, 0);

    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "scale(1) ";
    EXPECT_TRUE(apply(PROP_TRANSFORM, sixteen));
    for (const std::string& bad : {std::string("rotate(45deg), scale(2)"), std::string("matrix(1, 0, 0, 1, 5)"),
                                   std::string("matrix(1, 0, 0, a)"), std::string("rotate(45)"),
                                   std::string("translateX(1px, 2px)"), std::string("scale(1px)"),
                                   std::string("spin(1deg)"), std::string("translate3d(1px, 2px, 3px, 4px, 5px, 6px, 7px)"),
                                   std::string("scale(2"), sixteen + "scale(1)"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(apply(PROP_TRANSFORM, bad));
    }
}

TEST_F(VisualTest, IndividualTransformsSetAndClearTheirBits) {
    ASSERT_TRUE(apply(PROP_TRANSLATE, "10px 2em"));
    ASSERT_TRUE(apply(PROP_SCALE, "2"));
    ASSERT_TRUE(apply(PROP_ROTATE, "90deg"));
    EXPECT_EQ(style.individual_transforms, INDIVIDUAL_TRANSLATE | INDIVIDUAL_SCALE | INDIVIDUAL_ROTATE);
    expect_length(style.translate.second.length, length_of(2, UNIT_EM));
    EXPECT_EQ(style.scale.second.number, 2);
    EXPECT_EQ(style.rotate.first.number, 90);
    ASSERT_TRUE(apply(PROP_SCALE, "none"));
    EXPECT_EQ(style.individual_transforms, INDIVIDUAL_TRANSLATE | INDIVIDUAL_ROTATE);
    EXPECT_FALSE(apply(PROP_SCALE, "2 1px"));
    EXPECT_FALSE(apply(PROP_ROTATE, "90deg 10deg"));
    EXPECT_FALSE(apply(PROP_TRANSLATE, "1px 2px 3px 4px"));
}

TEST_F(VisualTest, ShadowsTakeThePxLengthsAndTheElementColour) {
    style.color = 0xFF112233;
    ASSERT_TRUE(apply(PROP_BOX_SHADOW, "2px 2px"));
    ASSERT_EQ(style.box_shadow_count, 1);
    EXPECT_EQ(style.box_shadows[0].color, 0xFF112233u);
    EXPECT_EQ(style.box_shadows[0].blur, 0);

    ASSERT_TRUE(apply(PROP_BOX_SHADOW, "red 1px 2px 3px 4px inset, 1pt 0 -5px blue"));
    ASSERT_EQ(style.box_shadow_count, 2);
    const ShadowSpec& a = style.box_shadows[0];
    EXPECT_EQ(a.color, 0xFFFF0000u);
    EXPECT_EQ(a.inset, 1);
    EXPECT_EQ(a.blur, 3);
    EXPECT_EQ(a.spread, 4);
    const ShadowSpec& b = style.box_shadows[1];
    EXPECT_NEAR(b.x, 4.0f / 3, 1e-4);
    EXPECT_EQ(b.blur, 0);
    EXPECT_EQ(b.color, 0xFF0000FFu);

    ASSERT_TRUE(apply(PROP_TEXT_SHADOW, "1px 1px currentcolor"));
    EXPECT_EQ(style.text_shadows[0].color, 0xFF112233u);
    ASSERT_TRUE(apply(PROP_BOX_SHADOW, "none"));
    EXPECT_EQ(style.box_shadow_count, 0);
    EXPECT_EQ(style.box_shadows, nullptr);

    std::string nine = "1px 1px";
    for (int i = 1; i < 9; ++i) nine += ", 1px 1px";
    for (const std::string& bad : {std::string("1px"), std::string("1em 1em"), std::string("1px 1px 1px 1px 1px"),
                                   std::string("inset inset 1px 1px"), std::string("red 1px 1px blue"),
                                   std::string("1px 1px,"), std::string("10% 1px"), nine}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(apply(PROP_BOX_SHADOW, bad));
    }
}

TEST_F(VisualTest, FiltersReadEachFunction) {
    struct Case {
        const char* text;
        uint8_t kind;
        float amount;
    };
    const std::vector<Case> cases = {
        {"blur()", FILTER_BLUR, 0},          {"blur(3px)", FILTER_BLUR, 3},
        {"blur(-3px)", FILTER_BLUR, 0},      {"brightness(150%)", FILTER_BRIGHTNESS, 1.5f},
        {"grayscale(-1)", FILTER_GRAYSCALE, 0}, {"contrast()", FILTER_CONTRAST, 1},
        {"saturate(3)", FILTER_SATURATE, 3}, {"invert(0.5)", FILTER_INVERT, 0.5f},
        {"opacity(20%)", FILTER_OPACITY, 0.2f}, {"sepia(1)", FILTER_SEPIA, 1},
        {"hue-rotate(0.25turn)", FILTER_HUE_ROTATE, 90}, {"hue-rotate()", FILTER_HUE_ROTATE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(apply(PROP_FILTER, c.text));
        ASSERT_EQ(style.filter_count, 1);
        EXPECT_EQ(style.filters[0].kind, c.kind);
        EXPECT_FLOAT_EQ(style.filters[0].amount, c.amount);
    }
    ASSERT_TRUE(apply(PROP_BACKDROP_FILTER, "drop-shadow(2px 2px 3px red) blur(1px)"));
    ASSERT_EQ(style.backdrop_filter_count, 2);
    const FilterFn& shadow = style.backdrop_filters[0];
    EXPECT_EQ(shadow.kind, FILTER_DROP_SHADOW);
    EXPECT_EQ(shadow.amount, 3);
    EXPECT_EQ(shadow.color, 0xFFFF0000u);
    ASSERT_TRUE(apply(PROP_FILTER, "drop-shadow(rgb(0 0 255) 1px 2px)"));
    EXPECT_EQ(style.filters[0].color, 0xFF0000FFu);
    EXPECT_EQ(style.filters[0].y, 2);
    ASSERT_TRUE(apply(PROP_FILTER, "drop-shadow(1px 2px)"));
    EXPECT_EQ(style.filters[0].color, CSS_COLOR_CURRENT);
    ASSERT_TRUE(apply(PROP_FILTER, "none"));
    EXPECT_EQ(style.filter_count, 0);

    std::string eight, nine;
    for (int i = 0; i < 8; ++i) eight += "blur(1px) ";
    nine = eight + "blur(1px)";
    EXPECT_TRUE(apply(PROP_FILTER, eight));
    for (const std::string& bad : {std::string("blur(2em)"), std::string("drop-shadow(2px)"), std::string("drop-shadow()"),
                                   std::string("brightness(1 2)"), std::string("glow(1)"), std::string("blur(1px), blur(1px)"),
                                   std::string("brightness(1px)"), std::string("hue-rotate(10)"), nine}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(apply(PROP_FILTER, bad));
    }
}

}  // namespace
}  // namespace varnikui
