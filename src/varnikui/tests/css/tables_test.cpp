#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "css/properties.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "css/values.hpp"

namespace varnikui {
namespace {

// Every property name in id order.
const char* const PROPERTY_NAMES[] = {
    "display",
    "position",
    "box-sizing",
    "overflow",
    "z-index",
    "width",
    "height",
    "min-width",
    "min-height",
    "max-width",
    "max-height",
    "margin-top",
    "margin-right",
    "margin-bottom",
    "margin-left",
    "padding-top",
    "padding-right",
    "padding-bottom",
    "padding-left",
    "top",
    "right",
    "bottom",
    "left",
    "flex-direction",
    "flex-wrap",
    "flex-grow",
    "flex-shrink",
    "flex-basis",
    "align-items",
    "align-self",
    "align-content",
    "justify-content",
    "row-gap",
    "column-gap",
    "grid-template-columns",
    "grid-template-rows",
    "grid-auto-columns",
    "grid-auto-rows",
    "grid-column-start",
    "grid-column-end",
    "grid-row-start",
    "grid-row-end",
    "justify-items",
    "justify-self",
    "color",
    "accent-color",
    "caret-color",
    "background-color",
    "background-image",
    "background-size",
    "background-position",
    "background-repeat",
    "box-shadow",
    "object-fit",
    "border-top-width",
    "border-right-width",
    "border-bottom-width",
    "border-left-width",
    "border-top-color",
    "border-right-color",
    "border-bottom-color",
    "border-left-color",
    "border-style",
    "border-top-left-radius",
    "border-top-right-radius",
    "border-bottom-right-radius",
    "border-bottom-left-radius",
    "opacity",
    "transform",
    "transform-origin",
    "order",
    "aspect-ratio",
    "list-style-type",
    "list-style-position",
    "overflow-wrap",
    "scrollbar-gutter",
    "grid-template-areas",
    "grid-area",
    "translate",
    "rotate",
    "scale",
    "cursor",
    "border-collapse",
    "border-spacing-x",
    "border-spacing-y",
    "table-layout",
    "user-select",
    "object-position",
    "text-indent",
    "line-clamp",
    "filter",
    "backdrop-filter",
    "font-family",
    "font-size",
    "font-weight",
    "line-height",
    "font-style",
    "text-align",
    "white-space",
    "word-break",
    "text-overflow",
    "text-decoration",
    "float",
    "clear",
    "text-transform",
    "visibility",
    "pointer-events",
    "outline-width",
    "outline-color",
    "outline-offset",
    "outline-style",
    "text-shadow",
    "letter-spacing",
    "vertical-align",
    "direction",
    "unicode-bidi",
    "margin-inline-start",
    "margin-inline-end",
    "padding-inline-start",
    "padding-inline-end",
    "inset-inline-start",
    "inset-inline-end",
    "border-inline-start-width",
    "border-inline-end-width",
    "border-inline-start-color",
    "border-inline-end-color",
    "transition",
    "animation",
    "content",};

// Every keyword in id order.
const char* const KEYWORD_NAMES[] = {
    "none",
    "absolute",
    "alternate",
    "anywhere",
    "auto",
    "baseline",
    "block",
    "bold",
    "bolder",
    "border-box",
    "both",
    "break-all",
    "break-word",
    "capitalize",
    "center",
    "clip",
    "col-resize",
    "column",
    "contain",
    "content-box",
    "cover",
    "dashed",
    "decimal",
    "default",
    "disc",
    "dotted",
    "double",
    "circle",
    "square",
    "stable",
    "inside",
    "outside",
    "lower-alpha",
    "upper-alpha",
    "lower-roman",
    "upper-roman",
    "ease",
    "ease-in",
    "ease-in-out",
    "ease-out",
    "ellipsis",
    "end",
    "fill",
    "fixed",
    "flex",
    "flex-end",
    "flex-start",
    "flow-root",
    "forwards",
    "grid",
    "hidden",
    "infinite",
    "inherit",
    "initial",
    "inline",
    "inline-block",
    "inline-flex",
    "inline-grid",
    "italic",
    "keep-all",
    "move",
    "grab",
    "grabbing",
    "wait",
    "progress",
    "help",
    "crosshair",
    "ns-resize",
    "ew-resize",
    "nesw-resize",
    "nwse-resize",
    "row-resize",
    "zoom-in",
    "zoom-out",
    "copy",
    "alias",
    "cell",
    "context-menu",
    "all-scroll",
    "no-drop",
    "vertical-text",
    "n-resize",
    "s-resize",
    "e-resize",
    "w-resize",
    "left",
    "lighter",
    "list-item",
    "middle",
    "sub",
    "super",
    "text-top",
    "text-bottom",
    "line-through",
    "linear",
    "lowercase",
    "no-repeat",
    "normal",
    "not-allowed",
    "nowrap",
    "pointer",
    "pre",
    "pre-wrap",
    "pre-line",
    "relative",
    "repeat",
    "repeat-x",
    "repeat-y",
    "right",
    "row",
    "row-reverse",
    "column-reverse",
    "wrap-reverse",
    "scroll",
    "self-end",
    "self-start",
    "solid",
    "space-around",
    "space-between",
    "space-evenly",
    "start",
    "static",
    "sticky",
    "stretch",
    "text",
    "top",
    "bottom",
    "transparent",
    "underline",
    "unset",
    "uppercase",
    "table",
    "inline-table",
    "table-row",
    "table-cell",
    "table-row-group",
    "table-header-group",
    "table-footer-group",
    "table-caption",
    "table-column",
    "table-column-group",
    "collapse",
    "separate",
    "-webkit-box",
    "all",
    "visible",
    "wrap",
    "ltr",
    "rtl",
    "isolate",
    "plaintext",};

int32_t lookup(const std::string& name) { return css_lookup_property(name.data(), name.size()); }

// The token points into `text`, which must outlive it.
CssToken ident(const std::string& text) {
    CssToken t{};
    t.kind = CSS_TOKEN_IDENT;
    t.text = text.data();
    t.text_length = text.size();
    return t;
}

TEST(CssTables, EveryPropertyNameGivesItsId) {
    static_assert(sizeof PROPERTY_NAMES / sizeof PROPERTY_NAMES[0] == PROPERTY_COUNT);
    for (int32_t id = 0; id < PROPERTY_COUNT; ++id) {
        // Reached only through their shorthands.
        bool shorthand_only = id == PROP_GRID_AREA || id == PROP_BORDER_SPACING_X ||
                              id == PROP_BORDER_SPACING_Y || id == PROP_OUTLINE_STYLE;
        EXPECT_EQ(lookup(PROPERTY_NAMES[id]), shorthand_only ? -1 : id) << PROPERTY_NAMES[id];
    }
    struct Alias {
        const char* name;
        int32_t id;
    };
    for (Alias a : {Alias{"margin-block-start", PROP_MARGIN_TOP},
                    Alias{"margin-block-end", PROP_MARGIN_BOTTOM},
                    Alias{"padding-block-start", PROP_PADDING_TOP},
                    Alias{"padding-block-end", PROP_PADDING_BOTTOM},
                    Alias{"inset-block-start", PROP_TOP}, Alias{"inset-block-end", PROP_BOTTOM},
                    Alias{"word-wrap", PROP_OVERFLOW_WRAP},
                    Alias{"-webkit-user-select", PROP_USER_SELECT},
                    Alias{"-webkit-line-clamp", PROP_LINE_CLAMP}, Alias{"--", PROP_CUSTOM},
                    Alias{"--Gap", PROP_CUSTOM}, Alias{"-", -1}, Alias{"-x", -1}, Alias{"", -1},
                    Alias{"Color", -1}, Alias{"margin", -1}, Alias{"margin-to", -1},
                    Alias{"z", -1}, Alias{"a", -1}, Alias{"outline", -1}}) {
        EXPECT_EQ(lookup(a.name), a.id) << a.name;
    }
    EXPECT_EQ(css_lookup_property("colorx", 5), PROP_COLOR);
}

TEST(CssTables, EveryKeywordGivesItsIdInAnyCase) {
    static_assert(sizeof KEYWORD_NAMES / sizeof KEYWORD_NAMES[0] == KW_NOT_KEYWORD);
    for (KeywordId id = 0; id < KW_NOT_KEYWORD; ++id) {
        std::string name = KEYWORD_NAMES[id];
        EXPECT_EQ(css_lookup_keyword(name.data(), name.size()), id) << name;
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        CssToken t = ident(upper);
        EXPECT_EQ(css_token_keyword(&t), id) << upper;
        EXPECT_TRUE(css_token_is(&t, name.c_str())) << upper;
    }
    EXPECT_EQ(css_lookup_keyword("NONE", 4), KW_NOT_KEYWORD);
    EXPECT_EQ(css_lookup_keyword("non", 3), KW_NOT_KEYWORD);
    EXPECT_EQ(css_lookup_keyword("", 0), KW_NOT_KEYWORD);

    // Identifiers of 24 bytes or more are never looked up.
    std::string long_name(23, 'a');
    CssToken t = ident(long_name);
    EXPECT_EQ(css_token_keyword(&t), KW_NOT_KEYWORD);
    std::string huge = "none" + std::string(300, ' ');
    t = ident(huge);
    EXPECT_EQ(css_token_keyword(&t), KW_NOT_KEYWORD);
    t.text_length = 4;
    EXPECT_EQ(css_token_keyword(&t), KW_NONE);
    t.kind = CSS_TOKEN_STRING;
    EXPECT_EQ(css_token_keyword(&t), KW_NOT_KEYWORD);
    EXPECT_FALSE(css_token_is(&t, "none"));
    std::string autos = "Autos";
    t = ident(autos);
    EXPECT_FALSE(css_token_is(&t, "auto"));
    t.text_length = 4;
    EXPECT_TRUE(css_token_is(&t, "auto"));
}

TEST(CssTables, Shorthands) {
    struct Case {
        const char* name;
        std::vector<PropertyId> longhands;
    };
    const Case cases[] = {
        {"background", {47, 48, 49, 50, 51}},
        {"border", {54, 55, 56, 57, 58, 59, 60, 61, 62}},
        {"border-bottom", {56, 60}},
        {"border-inline", {122, 123, 124, 125}},
        {"border-inline-end", {123, 125}},
        {"border-inline-start", {122, 124}},
        {"border-color", {58, 59, 60, 61}},
        {"border-left", {57, 61}},
        {"border-radius", {63, 64, 65, 66}},
        {"border-right", {55, 59}},
        {"border-spacing", {83, 84}},
        {"border-top", {54, 58}},
        {"border-width", {54, 55, 56, 57}},
        {"flex", {25, 26, 27}},
        {"flex-flow", {23, 24}},
        {"grid-area", {40, 38, 41, 39}},
        {"grid-gap", {32, 33}},
        {"font", {96, 94, 93, 95, 92}},
        {"gap", {32, 33}},
        {"grid-column", {38, 39}},
        {"grid-row", {40, 41}},
        {"inset", {19, 20, 21, 22}},
        {"inset-block", {19, 21}},
        {"inset-inline", {120, 121}},
        {"list-style", {72, 73}},
        {"margin", {11, 12, 13, 14}},
        {"margin-block", {11, 13}},
        {"margin-inline", {116, 117}},
        {"outline", {107, 108}},
        {"padding", {15, 16, 17, 18}},
        {"padding-block", {15, 17}},
        {"padding-inline", {118, 119}},
        {"place-content", {30, 31}},
        {"place-items", {28, 42}},
        {"place-self", {29, 43}},
        {"color", {}},
        {"Margin", {}},
        {"margi", {}},
        {"margin-", {}},
    };
    for (const Case& c : cases) {
        const PropertyId* longhands = nullptr;
        uint32_t n = css_lookup_shorthand(c.name, std::strlen(c.name), &longhands);
        ASSERT_EQ(n, c.longhands.size()) << c.name;
        EXPECT_EQ(std::vector<PropertyId>(longhands, longhands + n), c.longhands) << c.name;
    }
}

TEST(CssTables, LogicalPropertiesMapToPhysicalOnes) {
    struct Case {
        PropertyId logical, ltr, rtl;
    };
    for (Case c : {Case{PROP_MARGIN_INLINE_START, PROP_MARGIN_LEFT, PROP_MARGIN_RIGHT},
                   Case{PROP_MARGIN_INLINE_END, PROP_MARGIN_RIGHT, PROP_MARGIN_LEFT},
                   Case{PROP_PADDING_INLINE_START, PROP_PADDING_LEFT, PROP_PADDING_RIGHT},
                   Case{PROP_PADDING_INLINE_END, PROP_PADDING_RIGHT, PROP_PADDING_LEFT},
                   Case{PROP_INSET_INLINE_START, PROP_LEFT, PROP_RIGHT},
                   Case{PROP_INSET_INLINE_END, PROP_RIGHT, PROP_LEFT},
                   Case{PROP_BORDER_INLINE_START_WIDTH, PROP_BORDER_LEFT_WIDTH,
                        PROP_BORDER_RIGHT_WIDTH},
                   Case{PROP_BORDER_INLINE_END_WIDTH, PROP_BORDER_RIGHT_WIDTH,
                        PROP_BORDER_LEFT_WIDTH},
                   Case{PROP_BORDER_INLINE_START_COLOR, PROP_BORDER_LEFT_COLOR,
                        PROP_BORDER_RIGHT_COLOR},
                   Case{PROP_BORDER_INLINE_END_COLOR, PROP_BORDER_RIGHT_COLOR,
                        PROP_BORDER_LEFT_COLOR},
                   Case{PROP_MARGIN_LEFT, PROP_MARGIN_LEFT, PROP_MARGIN_LEFT},
                   Case{PROP_UNICODE_BIDI, PROP_UNICODE_BIDI, PROP_UNICODE_BIDI},
                   Case{PROP_TRANSITION, PROP_TRANSITION, PROP_TRANSITION},
                   Case{PROP_CUSTOM, PROP_CUSTOM, PROP_CUSTOM}}) {
        EXPECT_EQ(css_physical_property(c.logical, false), c.ltr) << c.logical;
        EXPECT_EQ(css_physical_property(c.logical, true), c.rtl) << c.logical;
    }
}

struct SheetTest : ::testing::Test {
    void SetUp() override {
        live = alloc_live_count();
        ASSERT_TRUE(atom_table_init(&atoms));
        style_sheet_init(&sheet, &atoms);
    }
    void TearDown() override {
        alloc_fail_at(0);
        style_sheet_free(&sheet);
        atom_table_free(&atoms);
        EXPECT_EQ(alloc_live_count(), live);
    }
    bool parse(PropertyId id, const std::string& text, CssValue* out) {
        return css_parse_value_text(&sheet, id, text.data(), text.size(), out);
    }
    std::string raw(const CssValue& v) {
        EXPECT_EQ(v.kind, CSS_VALUE_RAW);
        return v.kind == CSS_VALUE_RAW ? std::string(v.text, v.count) : "";
    }
    AtomTable atoms;
    StyleSheet sheet;
    int64_t live = 0;
};

TEST_F(SheetTest, SharedValueStepsBeforeThePropertyParsers) {
    CssValue v;
    ASSERT_TRUE(parse(PROP_CUSTOM, " \t\n a  b(1) \t\n", &v));
    EXPECT_EQ(raw(v), "a  b(1)");
    EXPECT_EQ(v.text[v.count], '\0');
    // Only blanks, tabs and line feeds are trimmed from raw text.
    ASSERT_TRUE(parse(PROP_CUSTOM, "\rx\f", &v));
    EXPECT_EQ(raw(v), "\rx\f");
    ASSERT_TRUE(parse(PROP_CUSTOM, "", &v));
    EXPECT_EQ(raw(v), "");
    // var() anywhere keeps any property's value as raw text for later.
    ASSERT_TRUE(parse(PROP_WIDTH, "calc(100% - var(--gap, 4px))", &v));
    EXPECT_EQ(raw(v), "calc(100% - var(--gap, 4px))");
    ASSERT_TRUE(parse(PROP_MARGIN_INLINE_START, "var(--m)", &v));
    EXPECT_EQ(raw(v), "var(--m)");
    EXPECT_FALSE(parse(PROP_WIDTH, "VAR(--gap)", &v));

    for (auto [text, keyword] : {std::pair{"inherit", KW_INHERIT}, std::pair{"INITIAL", KW_INITIAL},
                                 std::pair{" Unset ", KW_UNSET}}) {
        ASSERT_TRUE(parse(PROP_COLOR, text, &v)) << text;
        EXPECT_EQ(v.kind, CSS_VALUE_KEYWORD);
        EXPECT_EQ(v.keyword, keyword);
        CssValue expected{};
        expected.kind = CSS_VALUE_KEYWORD;
        expected.keyword = static_cast<KeywordId>(keyword);
        // Declared values are compared as raw bytes.
        EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text;
    }
    ASSERT_TRUE(parse(PROP_BORDER_INLINE_END_COLOR, "inherit", &v));
    EXPECT_FALSE(parse(PROP_COLOR, "", &v));
    EXPECT_FALSE(parse(PROP_COLOR, "inherit inherit", &v));
    EXPECT_FALSE(parse(PROP_COLOR, "'inherit'", &v));
    EXPECT_EQ(v.kind, CSS_VALUE_NONE);
    std::string many;
    for (int i = 0; i < 129; ++i) many += "var(";
    EXPECT_FALSE(parse(PROP_CUSTOM, many, &v));
}

TEST_F(SheetTest, RawTextThatCannotBeStoredFailsTheValue) {
    CssValue v;
    alloc_fail_at(1);
    EXPECT_FALSE(parse(PROP_CUSTOM, "x", &v));
    alloc_fail_at(0);
    // The byte count is 16 bits wide: a longer text is refused rather than cut.
    std::string text = "'" + std::string(70000, 'a') + "'";
    EXPECT_FALSE(parse(PROP_CUSTOM, text, &v));
    text.resize(65535 - 1);
    text += "'";
    ASSERT_TRUE(parse(PROP_CUSTOM, text, &v));
    EXPECT_EQ(v.count, 65535);
}

TEST_F(SheetTest, DeclarationListsGrowByDoublingUpTo32768) {
    DeclarationList list{};
    CssValue value{};
    value.kind = CSS_VALUE_NUMBER;
    for (uint32_t i = 0; i < MAX_DECLARATIONS; ++i) {
        value.number = static_cast<float>(i);
        ASSERT_TRUE(declaration_list_push(&list, PROP_OPACITY, 0, &value)) << i;
        if (i == 0) {
            EXPECT_EQ(list.capacity, 16u);
        } else if (i == 16) {
            EXPECT_EQ(list.capacity, 32u);
        }
    }
    EXPECT_FALSE(declaration_list_push(&list, PROP_OPACITY, 0, &value));
    EXPECT_EQ(list.count, MAX_DECLARATIONS);
    EXPECT_EQ(list.items[MAX_DECLARATIONS - 1].value.number, 32767.0f);

    uint16_t count = 1;
    Declaration* copy = declarations_copy(&sheet, &list, &count);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(count, MAX_DECLARATIONS);
    EXPECT_EQ(std::memcmp(copy, list.items, sizeof(Declaration) * count), 0);
    declaration_list_free(&list);
    EXPECT_EQ(list.items, nullptr);

    EXPECT_EQ(declarations_copy(&sheet, &list, &count), nullptr);
    EXPECT_EQ(count, 0);
    alloc_fail_at(1);
    ASSERT_FALSE(declaration_list_push(&list, PROP_OPACITY, 0, &value));
    alloc_fail_at(0);
    EXPECT_EQ(list.count, 0);
    Atom name = atom_intern(&atoms, "--m", 3);
    ASSERT_TRUE(declaration_list_push(&list, PROP_CUSTOM, name, &value));
    EXPECT_EQ(list.items[0].name, name);
    EXPECT_EQ(list.items[0].flags, 0);
    // A copy that needs a new arena block fails when the block cannot be had.
    count = 1;
    arena_free(&sheet.arena);
    arena_init(&sheet.arena, ARENA_DEFAULT_BLOCK);
    alloc_fail_at(1);
    EXPECT_EQ(declarations_copy(&sheet, &list, &count), nullptr);
    alloc_fail_at(0);
    EXPECT_EQ(count, 0);
    declaration_list_free(&list);
}

TEST_F(SheetTest, ResetKeepsArenaBlocksFlagsAndDataNames) {
    CssValue v;
    ASSERT_TRUE(parse(PROP_CUSTOM, "abc", &v));
    sheet.rule_count = 3;
    sheet.keyframes_count = 2;
    sheet.font_face_count = 1;
    sheet.has_media = 1;
    sheet.data_attribute_count = 1;
    sheet.data_attributes[0] = 7;
    ArenaBlock* block = sheet.arena.first;
    style_sheet_reset(&sheet);
    EXPECT_EQ(sheet.rule_count, 0u);
    EXPECT_EQ(sheet.keyframes_count, 0u);
    EXPECT_EQ(sheet.font_face_count, 0);
    EXPECT_EQ(sheet.has_media, 1);
    EXPECT_EQ(sheet.data_attributes[0], 7u);
    EXPECT_EQ(sheet.arena.first, block);
    EXPECT_EQ(sheet.arena.used, 0u);
    EXPECT_EQ(sheet.atoms, &atoms);
}

TEST(CssTrim, SkipsBlanksTabsLineFeedsAndCarriageReturns) {
    struct Case {
        std::string text, trimmed;
    };
    for (const Case& c : {Case{" \t\r\na b\n\r\t ", "a b"}, Case{"\fx\f", "\fx\f"},
                          Case{"   ", ""}, Case{"", ""}, Case{"x", "x"}}) {
        const char* p = c.text.data();
        size_t n = c.text.size();
        css_trim(&p, &n);
        EXPECT_EQ(std::string(p, n), c.trimmed);
        EXPECT_GE(p, c.text.data());
    }
}

}  // namespace
}  // namespace varnikui
