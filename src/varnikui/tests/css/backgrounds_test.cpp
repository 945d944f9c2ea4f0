#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/atoms.hpp"
#include "css/backgrounds.hpp"
#include "css/shorthands.hpp"
#include "css/tokenizer.hpp"
#include "dom/images.hpp"
#include "style/computed_style.hpp"
#include "support/style_fixture.hpp"

namespace varnikui {
namespace {

using test::length_of;
using test::mixed_of;

using test::expect_length;

CssLength pct(float p) { return length_of(p, UNIT_PERCENT); }

struct BackgroundTest : test::StyleTest {
    const GradientSpec* gradient(const std::string& text) {
        CssValue value;
        if (!parse(PROP_BACKGROUND_IMAGE, text, &value)) return nullptr;
        EXPECT_EQ(value.count, 1);
        return static_cast<const BackgroundLayer*>(value.pointer)->gradient;
    }
    // Expands the shorthand and applies its longhands in order.
    bool apply_shorthand(const std::string& value) {
        CssTokenList tokens;
        EXPECT_TRUE(css_tokenize_value(value.data(), value.size(), &tokens));
        DeclarationList list{};
        bool ok = false;
        EXPECT_TRUE(shorthand_expand(&sheet, &list, "background", 10, &tokens, &ok));
        for (uint16_t i = 0; ok && i < list.count; ++i) property_apply(&context, list.items[i].property, &list.items[i].value);
        declaration_list_free(&list);
        return ok;
    }
    Atom atom(const char* text) { return atom_find(&doc->atoms, text, std::strlen(text)); }
};

TEST_F(BackgroundTest, PositionsReadKeywordsAndOffsets) {
    struct Case {
        const char* text;
        bool ok;
        CssLength x, y;
    };
    const std::vector<Case> cases = {
        {"right 10px bottom 20%", true, mixed_of(-10, LENGTH_OP_SUM, 100 * 64), pct(80)},
        {"left 10px top 5px", true, mixed_of(10, LENGTH_OP_SUM, 0), mixed_of(5, LENGTH_OP_SUM, 0)},
        {"top", true, pct(50), pct(0)},
        {"10px", true, length_of(10, UNIT_PX), pct(50)},
        {"center left", true, pct(50), pct(0)},
        {"bottom right", true, pct(100), pct(100)},
        {"right left", true, pct(0), pct(100)},
        {"25% 2em", true, pct(25), length_of(2, UNIT_PX)},  // em resolves on application (1 px font)
        {"center top 30%", true, pct(50), pct(30)},
        {"top 10px", false, {}, {}},
        {"left 10px left", false, {}, {}},
        {"10px left 5px", false, {}, {}},
        {"left 10px 20px", false, {}, {}},
        {"2vw", false, {}, {}},
        {"left 1em top", true, length_of(1, UNIT_PX), pct(0)},
        {"right 1em top", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reset_style();
        style.font_size = 1;
        ASSERT_EQ(apply(PROP_OBJECT_POSITION, c.text), c.ok);
        if (!c.ok) continue;
        expect_length(style.object_position_x, c.x);
        expect_length(style.object_position_y, c.y.unit == UNIT_PX ? length_of(c.y.value, UNIT_PX) : c.y);
    }
    ASSERT_TRUE(apply(PROP_TRANSFORM_ORIGIN, "left 2rem"));
    expect_length(style.transform_origin_x, pct(0));
    expect_length(style.transform_origin_y, length_of(32, UNIT_PX));
}

TEST_F(BackgroundTest, GradientPreludesAndStops) {
    const GradientSpec* g = gradient("linear-gradient(red, blue)");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->angle, 180);
    EXPECT_EQ(g->radial + g->conic, 0);
    ASSERT_EQ(g->stop_count, 2);
    EXPECT_EQ(g->stops[0].color, 0xFFFF0000u);
    EXPECT_EQ(g->stops[0].position, 0);
    EXPECT_EQ(g->stops[1].position, 1);

    // A corner's angle is a square box's; the corner makes it follow the box.
    struct Angle {
        const char* text;
        float angle;
        uint8_t corner;
    };
    for (const Angle& a : std::vector<Angle>{{"to top right", 45, 1}, {"to left", 270, 0}, {"to bottom left", 225, 3},
                                             {"to top left", 315, 4}, {"to right top", 45, 1}, {"to bottom right", 135, 2},
                                             {"to top bottom", 180, 0}, {"30deg", 30, 0}}) {
        SCOPED_TRACE(a.text);
        g = gradient(std::string("linear-gradient(") + a.text + ", red, blue)");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->angle, a.angle);
        EXPECT_EQ(g->corner, a.corner);
    }

    g = gradient("radial-gradient(circle at top left, red, blue)");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->radial, 1);
    EXPECT_EQ(g->circle, 1);
    expect_length(g->center_x, pct(0));
    expect_length(g->center_y, pct(0));
    g = gradient("radial-gradient(white, black)");
    ASSERT_NE(g, nullptr);
    expect_length(g->center_x, pct(50));

    g = gradient("conic-gradient(from 90deg, red, blue 180deg)");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->conic, 1);
    EXPECT_EQ(g->angle, 90);
    EXPECT_FLOAT_EQ(g->stops[1].position, 0.5f);

    g = gradient("linear-gradient(red, green, blue)");
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->stops[1].position, 0.5f);
    g = gradient("linear-gradient(red 50%, blue 20%)");
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->stops[1].position, 0.5f);
    g = gradient("linear-gradient(red 10% 30%, blue)");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->stop_count, 3);
    EXPECT_EQ(g->stops[1].color, 0xFFFF0000u);
    EXPECT_FLOAT_EQ(g->stops[1].position, 0.3f);
    g = gradient("linear-gradient(red, white, white, white 80%, blue calc(90%))");
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->stops[1].position, 0.8f / 3);
    EXPECT_FLOAT_EQ(g->stops[2].position, 1.6f / 3);
    EXPECT_FLOAT_EQ(g->stops[4].position, 0.9f);

    std::string sixteen = "linear-gradient(red";
    for (int i = 1; i < 16; ++i) sixteen += ", blue";
    EXPECT_NE(gradient(sixteen + ")"), nullptr);
    for (const std::string& bad : {
             std::string("linear-gradient(0.25turn, red, blue)"), std::string("linear-gradient(red)"),
             std::string("radial-gradient(50px, red, blue)"), std::string("linear-gradient(to, red, blue)"),
             std::string("linear-gradient(to middle, red, blue)"), std::string("linear-gradient(30deg red, blue)"),
             std::string("radial-gradient(circle nowhere, red, blue)"),
             std::string("linear-gradient(red calc(10% + 2px), blue)"), sixteen + ", blue)"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(gradient(bad), nullptr);
    }
}

TEST_F(BackgroundTest, ShorthandFillsWholeLayersAndTheColour) {
    ASSERT_TRUE(apply_shorthand("url(a.png) no-repeat center / cover red"));
    ASSERT_EQ(style.background_layer_count, 1);
    const BackgroundLayer& layer = style.background_layers[0];
    EXPECT_EQ(layer.image, atom("a.png"));
    EXPECT_EQ(layer.repeat_x + layer.repeat_y, 0);
    expect_length(layer.position_x, pct(50));
    expect_length(layer.position_y, pct(50));
    EXPECT_EQ(layer.size_mode, KW_COVER);
    EXPECT_EQ(layer.whole_layer, 0);
    EXPECT_EQ(style.background_color, 0xFFFF0000u);

    reset_style();
    ASSERT_TRUE(apply_shorthand("url('a.png') no-repeat, red"));
    ASSERT_EQ(style.background_layer_count, 2);
    EXPECT_EQ(style.background_layers[0].image, atom("a.png"));
    BackgroundLayer expected = background_default_layer();
    EXPECT_EQ(std::memcmp(&style.background_layers[1], &expected, sizeof expected), 0);

    for (const char* bad : {"red blue", "fixed", "url(a) / ", "url(a),", "left top left", "/ red"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(apply_shorthand(bad));
    }
}

TEST_F(BackgroundTest, LonghandsMergeIntoLayersInEitherOrder) {
    ASSERT_TRUE(apply(PROP_BACKGROUND_IMAGE, "url(a), url(b)"));
    ASSERT_TRUE(apply(PROP_BACKGROUND_REPEAT, "no-repeat"));
    ASSERT_EQ(style.background_layer_count, 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(style.background_layers[i].repeat_x + style.background_layers[i].repeat_y, 0);
    EXPECT_EQ(style.background_layers[1].image, atom("b"));

    reset_style();
    ASSERT_TRUE(apply(PROP_BACKGROUND_REPEAT, "repeat-x"));
    ASSERT_TRUE(apply(PROP_BACKGROUND_SIZE, "2em auto"));
    ASSERT_TRUE(apply(PROP_BACKGROUND_IMAGE, "url(a), url(b)"));
    ASSERT_EQ(style.background_layer_count, 2);
    for (int i = 0; i < 2; ++i) {
        const BackgroundLayer& layer = style.background_layers[i];
        EXPECT_EQ(layer.repeat_x, 1);
        EXPECT_EQ(layer.repeat_y, 0);
        expect_length(layer.size_width, length_of(32, UNIT_PX));
        expect_length(layer.size_height, length_of(0, UNIT_AUTO));
    }

    ASSERT_TRUE(apply(PROP_BACKGROUND_REPEAT, "no-repeat repeat"));
    EXPECT_EQ(style.background_layers[0].repeat_x, 0);
    EXPECT_EQ(style.background_layers[0].repeat_y, 1);
    ASSERT_TRUE(apply(PROP_BACKGROUND_POSITION, "right, 10% 20%"));
    expect_length(style.background_layers[1].position_y, pct(20));
    ASSERT_TRUE(apply(PROP_BACKGROUND_IMAGE, "none"));
    ASSERT_EQ(style.background_layer_count, 1);
    EXPECT_EQ(style.background_layers[0].image, 0u);
    EXPECT_EQ(style.background_layers[0].repeat_y, 1);

    for (const char* bad : {"red", "url(a),", "url(a) url(b)", "bogus(a)"}) EXPECT_FALSE(apply(PROP_BACKGROUND_IMAGE, bad)) << bad;
    EXPECT_FALSE(apply(PROP_BACKGROUND_SIZE, "contain cover"));
    EXPECT_FALSE(apply(PROP_BACKGROUND_REPEAT, "round"));
}

TEST_F(BackgroundTest, ReplacedImageRelayoutsItsBackgroundUsers) {
    ASSERT_TRUE(apply(PROP_BACKGROUND_IMAGE, "url(pic)"));
    doc->body->style = &style;
    ComputedStyle plain;
    computed_style_init(&plain, doc);
    doc->root->style = &plain;
    doc->body->dirty = 0;
    doc->root->dirty = 0;
    static const unsigned char SVG[] = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    EXPECT_EQ(image_set(doc, "pic", 3, SVG, sizeof SVG - 1), UI_OK);
    EXPECT_EQ(doc->body->dirty & 6, 6);
    EXPECT_EQ(doc->root->dirty & 6, 0);
    doc->body->style = nullptr;
    doc->root->style = &root_style;
}

}  // namespace
}  // namespace varnikui
