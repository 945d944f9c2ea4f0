#include "style/custom_properties.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "core/alloc.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "support/style_fixture.hpp"

namespace varnikui::test {
namespace {

struct CustomPropertyTest : StyleTest {
    // Outside a style attribute the text is the sheet's, kept alive here.
    void define(const char* name, const std::string& text) {
        Atom atom = atom_intern(&doc->atoms, name, std::strlen(name));
        ASSERT_NE(atom, 0u);
        const std::string& kept = texts.emplace_back(text);
        ASSERT_TRUE(custom_property_add(&context, atom, kept.data(), kept.size()));
    }
    // The substituted text, or "<fail>".
    std::string substitute(const std::string& text) {
        size_t length = 0;
        if (!var_substitute(&context, text.data(), text.size(), &length, 0)) return "<fail>";
        return std::string(doc->scratch, length);
    }
    // Applies a declaration block the way the cascade does: pass 2, 1, 0.
    void cascade(const std::string& block) {
        const std::string& kept = texts.emplace_back(block);
        DeclarationList list{};
        ASSERT_TRUE(css_parse_declarations(&sheet, &list, kept.data(), kept.size()));
        for (int pass = 2; pass >= 0; --pass) {
            context.pass = static_cast<uint8_t>(pass);
            for (uint16_t i = 0; i < list.count; ++i) cascade_apply_declaration(&context, &list.items[i]);
        }
        declaration_list_free(&list);
    }
    std::deque<std::string> texts;
};

TEST_F(CustomPropertyTest, CascadeSubstitutesThenParses) {
    cascade("--gap: 4px; margin: var(--gap)");
    for (const CssLength& m : style.margin) EXPECT_TRUE(same_length(m, length_of(4, UNIT_PX))) << describe(m);

    struct ColorCase {
        const char* block;
        CssColor expected;
    } colors[] = {
        {"color: var(--missing, red)", 0xFFFF0000},
        {"color: var(--missing)", 0xFF123456},  // inherited
        {"--c: green; color: var(--c, blue)", 0xFF008000},
        {"color: var(--c,)", 0xFF123456},  // empty text does not parse
    };
    for (const ColorCase& c : colors) {
        parent.color = 0xFF123456;
        reset_style();
        cascade(c.block);
        EXPECT_EQ(style.color, c.expected) << c.block;
    }

    struct WidthCase {
        const char* block;
        bool applied;
    } widths[] = {
        {"--w: 10px; width: var( --w )", true},
        {"--w: 10px; width: var(--w --x)", false},
        {"--a: var(--b); --b: var(--a); width: var(--a)", false},
        {"width: var(--x, calc(1px + 2px))", true},
        {"--w: red; width: var(--w)", false},
    };
    for (const WidthCase& c : widths) {
        reset_style();
        CssLength before = style.width;
        cascade(c.block);
        EXPECT_EQ(!same_length(style.width, before), c.applied) << c.block << " " << describe(style.width);
    }
    reset_style();
    cascade("--w: 10px; width: var( --w )");
    EXPECT_TRUE(same_length(style.width, length_of(10, UNIT_PX))) << describe(style.width);
}

TEST_F(CustomPropertyTest, CopiesEveryRecordKindIntoTheStyleArena) {
    struct Case {
        PropertyId id;
        const char* text;
        size_t bytes;  // of the records behind the pointer
    } cases[] = {
        {PROP_TRANSFORM, "rotate(10deg) scale(2)", 2 * sizeof(TransformFn)},
        {PROP_TRANSITION, "opacity 1s, color 2s", 2 * sizeof(TransitionSpec)},
        {PROP_ANIMATION, "spin 1s infinite", sizeof(AnimationSpec)},
        {PROP_GRID_TEMPLATE_COLUMNS, "1fr 2fr 10px", 3 * sizeof(TrackSize)},
        {PROP_BOX_SHADOW, "1px 2px red, inset 0 0 3px blue", 2 * sizeof(ShadowSpec)},
        {PROP_FILTER, "blur(2px) opacity(0.5)", 2 * sizeof(FilterFn)},
        {PROP_WIDTH, "calc(50% - 10px)", sizeof(CalcExpr)},
        {PROP_GRID_TEMPLATE_AREAS, "\"a b\" \"c d\"", sizeof(int32_t) + 4 * sizeof(Atom)},
        {PROP_BACKGROUND_IMAGE, "linear-gradient(red, blue)", sizeof(BackgroundLayer)},
    };
    const Arena* arena = &doc->style_arenas[doc->style_arena_current];
    for (const Case& c : cases) {
        CssValue value{};
        ASSERT_TRUE(parse(c.id, c.text, &value)) << c.text;
        ASSERT_NE(value.pointer, nullptr) << c.text;
        uint64_t used = arena->used;
        CssValue copy;
        ASSERT_TRUE(css_value_copy_to_style(&context, &value, &copy)) << c.text;
        EXPECT_EQ(copy.kind, value.kind);
        EXPECT_EQ(copy.count, value.count);
        EXPECT_NE(copy.pointer, value.pointer) << c.text;
        EXPECT_GE(arena->used - used, c.bytes) << c.text;
        if (c.id == PROP_BACKGROUND_IMAGE) {
            auto* from = static_cast<const BackgroundLayer*>(value.pointer);
            auto* to = static_cast<const BackgroundLayer*>(copy.pointer);
            ASSERT_NE(to->gradient, nullptr);
            EXPECT_NE(to->gradient, from->gradient);
            EXPECT_EQ(std::memcmp(to->gradient, from->gradient, sizeof(GradientSpec)), 0);
        } else {
            EXPECT_EQ(std::memcmp(copy.pointer, value.pointer, c.bytes), 0) << c.text;
        }
    }
}

TEST_F(CustomPropertyTest, DeclarationColours) {
    define("--c", "green");
    define("--n", "4px");
    style.color = 0xFF112233;
    struct Case {
        const char* declaration;
        bool given;
        CssColor expected;
    } cases[] = {
        {"color: blue", true, 0xFF0000FF},
        {"background-color: var(--c)", true, 0xFF008000},
        {"color: var(--missing, red)", true, 0xFFFF0000},
        {"background-color: currentcolor", true, 0xFF112233},
        {"color: var(--n)", false, 0},
        {"color: var(--missing)", false, 0},
        {"border-top-color: red", false, 0},
    };
    for (const Case& c : cases) {
        const std::string& kept = texts.emplace_back(c.declaration);
        DeclarationList list{};
        ASSERT_TRUE(css_parse_declarations(&sheet, &list, kept.data(), kept.size()));
        CssColor color = 0;
        bool given = list.count == 1 && declaration_color(&context, &list.items[0], &color);
        EXPECT_EQ(given, c.given) << c.declaration;
        if (c.given) {
            EXPECT_EQ(color, c.expected) << c.declaration;
        }
        declaration_list_free(&list);
    }
}

TEST_F(CustomPropertyTest, FontShorthandThroughVarKeepsTheSize) {
    float size = style.font_size;
    cascade("--f: italic bold 30px serif; font: var(--f)");
    EXPECT_EQ(style.font_size, size);
    EXPECT_EQ(style.font_weight, 700.0f);
    EXPECT_EQ(style.font_style, KW_ITALIC);
    // The direction is taken in the early pass as well as the last one.
    cascade("--d: rtl; direction: var(--d)");
    EXPECT_EQ(style.direction, KW_RTL);
}

TEST_F(CustomPropertyTest, SubstitutesReferencesFallbacksAndNesting) {
    define("--gap", "4px");
    define("--c", "green");
    define("--pair", "var(--gap) var(--gap)");
    define("--a", "var(--b)");
    define("--b", "var(--a)");
    // --n0 .. --n9 chain to 1px; the text and eight nested levels resolve.
    for (int i = 0; i < 10; ++i) {
        std::string next = i == 9 ? "1px" : "var(--n" + std::to_string(i + 1) + ")";
        define(("--n" + std::to_string(i)).c_str(), next);
    }
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"var(--gap)", "4px"},
        {"0 var(--gap) 1px", "0 4px 1px"},
        {"var( --gap )", "4px"},
        {"var(--gap --x)", "<fail>"},
        {"var(--missing, red)", "red"},
        {"var(--missing)", "<fail>"},
        {"var(--never-interned-name)", "<fail>"},
        {"var(--c, blue)", "green"},
        {"var(--x, calc(1px + 2px))", "calc(1px + 2px)"},
        {"var(--x, calc(1px + 2px)) 3px", "calc(1px + 2px) 3px"},
        {"var(--x, calc(1px + 2px)", "<fail>"},
        {"var(--x, var(--gap))", "4px"},
        {"var(--pair)", "4px 4px"},
        {"var(--gap", "<fail>"},
        {"var(", "<fail>"},
        {"var(--a)", "<fail>"},
        {"var(--n2)", "1px"},
        {"var(--n1)", "<fail>"},
        {"calc(var(--gap) * 2)", "calc(4px * 2)"},
        {"Var(--gap)", "Var(--gap)"},
        {"novar(--gap)", "no4px"},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) EXPECT_EQ(substitute(c.text), c.expected) << c.text;
}

TEST_F(CustomPropertyTest, NewestDefinitionWinsAndListsStayShared) {
    define("--gap", "4px");
    const CustomProperty* inherited = style.custom_properties;
    parent.custom_properties = inherited;
    parent.custom_property_count = style.custom_property_count;
    define("--gap", "9px");
    EXPECT_EQ(substitute("var(--gap)"), "9px");
    // The parent's list, shared by pointer, is untouched.
    ASSERT_EQ(parent.custom_property_count, 1u);
    EXPECT_EQ(std::string(inherited[0].value, inherited[0].length), "4px");
    EXPECT_EQ(style.custom_property_count, 2u);
}

TEST_F(CustomPropertyTest, InlineTextIsCopiedAndLongResultsGrowTheBuffer) {
    std::string source = "12px";
    Atom name = atom_intern(&doc->atoms, "--w", 3);
    context.inline_declarations = 1;
    ASSERT_TRUE(custom_property_add(&context, name, source.data(), source.size()));
    context.inline_declarations = 0;
    source = "XXXX";  // the attribute's sheet is reused by the next element
    EXPECT_EQ(substitute("var(--w)"), "12px");

    std::string wide(300, 'a');
    define("--wide", wide);
    EXPECT_EQ(substitute("var(--wide) var(--wide)"), wide + " " + wide);
}

TEST_F(CustomPropertyTest, ExhaustionLeavesTheListAsItWas) {
    define("--gap", "4px");
    Atom name = atom_intern(&doc->atoms, "--w", 3);
    // Too long for the arena's current block, so copying it must allocate.
    std::string text(UINT16_MAX, 'a');
    context.inline_declarations = 1;
    uint64_t failures = 0;
    for (uint64_t nth = 1;; ++nth) {
        alloc_fail_at(nth);
        bool added = custom_property_add(&context, name, text.data(), text.size());
        alloc_fail_at(0);
        if (added) break;
        ++failures;
        EXPECT_EQ(style.custom_property_count, 1u);
        EXPECT_EQ(substitute("var(--w, none)"), "none");
    }
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(style.custom_property_count, 2u);
    EXPECT_EQ(substitute("var(--w)"), text);
    // A value longer than a list entry can hold is refused.
    std::string huge(size_t(UINT16_MAX) + 1, 'b');
    EXPECT_FALSE(custom_property_add(&context, name, huge.data(), huge.size()));
    EXPECT_EQ(style.custom_property_count, 2u);
}

}  // namespace
}  // namespace varnikui::test
