/*
 * Applies single declarations to a computed style and checks the field each one lands in. Most
 * tests follow one path: reset_style gives a fresh child of the parent, apply parses the text and
 * writes through the shared context, and the test then reads the style or the context's border
 * flags. Declarations act in the order they are applied, so a test that needs a colour or a
 * direction sets it first. The later tests look at the initial style, at byte equality between
 * styles, at the keyword table and at scroll containers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "core/atoms.hpp"
#include "dom/document.hpp"
#include "events/scroll.hpp"
#include "support/style_fixture.hpp"

namespace varnikui {
namespace {

using test::length_of;
using Check = std::function<void(const ComputedStyle&)>;

// One row of a table: the property, the text to parse, whether apply must accept it, and what to
// look at afterwards. A row with no check expects the style to stay the same byte for byte, and
// that can go with an accepted text as well as a refused one.
struct ApplyCase {
    PropertyId id;
    const char* text;
    bool accepted;
    Check check;
};

// Parent font 16 px, root font 10 px; the element starts as the parent's child.
struct ApplyTest : test::StyleTest {
    void SetUp() override {
        StyleTest::SetUp();
        // Differs from the parent's 16 so that em and rem cannot be confused: 2em gives 32 and
        // 2rem gives 20.
        root_style.font_size = 10;
        // A weight and a colour unlike the initial 400 and black, so that a value taken from the
        // parent can be told from a default.
        parent.font_weight = 900;
        parent.color = 0xFF00FF00;
        // Comes last because the element inherits from the parent as it is at this moment.
        reset_style();
    }
    void run(const std::vector<ApplyCase>& cases) {
        for (const ApplyCase& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " for property " + std::to_string(c.id));
            // Each row starts from a fresh element, so the rows do not depend on each other or on
            // their order.
            reset_style();
            ComputedStyle before = style;
            bool accepted = apply(c.id, c.text);
            // A mismatch leaves run at once, so the rows after it are not tried; the trace above
            // names the row.
            ASSERT_EQ(accepted, c.accepted);
            if (c.check) c.check(style);
            else EXPECT_EQ(std::memcmp(&before, &style, sizeof style), 0);
        }
    }
};

using test::expect_length;

TEST_F(ApplyTest, StoresWhatEachPropertyAccepts) {
    // Rows differ in what they refuse and what they turn a value into. A bare 5 is no length but a
    // bare 0 is. Font-relative units are resolved at once, so 2em is stored as 32 px, while a
    // percentage radius stays a percentage. A line height given as a number keeps UNIT_NONE as a
    // factor, but 150% becomes 24 px. Fractions are cut towards zero, so -2.9 gives -2. The
    // decoration 3 is underline and line-through together, and keywords match in either case.
    run({
        {PROP_WIDTH, "5", false, nullptr},
        {PROP_WIDTH, "0", true, [](auto& s) { expect_length(s.width, length_of(0, UNIT_PX)); }},
        {PROP_WIDTH, "auto", true, [](auto& s) { expect_length(s.width, length_of(0, UNIT_AUTO)); }},
        {PROP_WIDTH, "2em", true, [](auto& s) { expect_length(s.width, length_of(32, UNIT_PX)); }},
        {PROP_WIDTH, "2rem", true, [](auto& s) { expect_length(s.width, length_of(20, UNIT_PX)); }},
        {PROP_WIDTH, "bold", false, nullptr},
        // An expression that cannot be evaluated leaves the property alone.
        {PROP_WIDTH, "min(50% + 10px, 300px)", true, nullptr},
        {PROP_WIDTH, "1px 2px", false, nullptr},
        {PROP_MAX_WIDTH, "none", true, [](auto& s) { expect_length(s.max_width, length_of(0, UNIT_NONE)); }},
        {PROP_PADDING_TOP, "auto", false, nullptr},
        {PROP_OPACITY, "2", true, [](auto& s) { EXPECT_EQ(s.opacity, 1.0f); }},
        {PROP_OPACITY, "0.25", true, [](auto& s) { EXPECT_EQ(s.opacity, 0.25f); }},
        {PROP_OPACITY, "50%", false, nullptr},
        {PROP_OPACITY, "-1", false, nullptr},
        {PROP_LINE_HEIGHT, "1.5", true, [](auto& s) { expect_length(s.line_height, length_of(1.5f, UNIT_NONE)); }},
        {PROP_LINE_HEIGHT, "150%", true, [](auto& s) { expect_length(s.line_height, length_of(24, UNIT_PX)); }},
        {PROP_LINE_HEIGHT, "normal", true, [](auto& s) { expect_length(s.line_height, length_of(1.2f, UNIT_NONE)); }},
        {PROP_LINE_HEIGHT, "2em", true, [](auto& s) { expect_length(s.line_height, length_of(32, UNIT_PX)); }},
        {PROP_LINE_HEIGHT, "calc(2px)", false, nullptr},
        {PROP_Z_INDEX, "2.9", true, [](auto& s) { EXPECT_EQ(s.z_index, 2); EXPECT_EQ(s.z_index_auto, 0); }},
        {PROP_Z_INDEX, "-2.9", true, [](auto& s) { EXPECT_EQ(s.z_index, -2); }},
        {PROP_Z_INDEX, "auto", true, [](auto& s) { EXPECT_EQ(s.z_index, 0); EXPECT_EQ(s.z_index_auto, 1); }},
        // Integer fields saturate instead of wrapping.
        {PROP_Z_INDEX, "1e20", true, [](auto& s) { EXPECT_EQ(s.z_index, INT32_MAX); }},
        {PROP_Z_INDEX, "-1e20", true, [](auto& s) { EXPECT_EQ(s.z_index, INT32_MIN); }},
        {PROP_ORDER, "-1.5", true, [](auto& s) { EXPECT_EQ(s.order, -1); }},
        {PROP_ORDER, "100000", true, [](auto& s) { EXPECT_EQ(s.order, INT16_MAX); }},
        {PROP_ORDER, "-100000", true, [](auto& s) { EXPECT_EQ(s.order, INT16_MIN); }},
        {PROP_LINE_CLAMP, "0", false, nullptr},
        {PROP_LINE_CLAMP, "300", true, [](auto& s) { EXPECT_EQ(s.line_clamp, 255); }},
        {PROP_LINE_CLAMP, "3.7", true, [](auto& s) { EXPECT_EQ(s.line_clamp, 3); }},
        {PROP_LINE_CLAMP, "none", true, [](auto& s) { EXPECT_EQ(s.line_clamp, 0); }},
        {PROP_FONT_WEIGHT, "bolder", true, [](auto& s) { EXPECT_EQ(s.font_weight, 700.0f); }},
        {PROP_FONT_WEIGHT, "lighter", true, [](auto& s) { EXPECT_EQ(s.font_weight, 300.0f); }},
        {PROP_FONT_WEIGHT, "950", true, [](auto& s) { EXPECT_EQ(s.font_weight, 950.0f); }},
        {PROP_TEXT_DECORATION, "underline underline", false, nullptr},
        {PROP_TEXT_DECORATION, "none underline", false, nullptr},
        {PROP_TEXT_DECORATION, "line-through UNDERLINE", true, [](auto& s) { EXPECT_EQ(s.text_decoration, 3); }},
        {PROP_TEXT_DECORATION, "none", true, [](auto& s) { EXPECT_EQ(s.text_decoration, 0); }},
        {PROP_USER_SELECT, "auto", true, [](auto& s) { EXPECT_EQ(s.user_select, KW_AUTO); }},
        {PROP_POINTER_EVENTS, "auto", true, [](auto& s) { EXPECT_EQ(s.pointer_events, KW_AUTO); }},
        {PROP_POINTER_EVENTS, "none", true, [](auto& s) { EXPECT_EQ(s.pointer_events, KW_NONE); }},
        {PROP_BORDER_LEFT_WIDTH, "10%", true, [](auto& s) { EXPECT_EQ(s.border_width[3], 0.0f); }},
        {PROP_BORDER_LEFT_WIDTH, "1em", true, [](auto& s) { EXPECT_EQ(s.border_width[3], 16.0f); }},
        {PROP_BORDER_LEFT_WIDTH, "calc(1px)", false, nullptr},
        {PROP_BORDER_TOP_LEFT_RADIUS, "50%", true,
         [](auto& s) { expect_length(s.border_radius[0], length_of(50, UNIT_PERCENT)); }},
        {PROP_BORDER_TOP_LEFT_RADIUS, "-4px", true,
         [](auto& s) { expect_length(s.border_radius[0], length_of(0, UNIT_PX)); }},
        {PROP_BORDER_TOP_LEFT_RADIUS, "calc(50% + 1px)", true,
         [](auto& s) { expect_length(s.border_radius[0], length_of(0, UNIT_PX)); }},
        {PROP_DISPLAY, "flow-root", true,
         [](auto& s) { EXPECT_EQ(s.display, DISPLAY_BLOCK); EXPECT_EQ(s.display_is_flow_root, 1); }},
        {PROP_DISPLAY, "TABLE-FOOTER-GROUP", true, [](auto& s) { EXPECT_EQ(s.display, DISPLAY_TABLE_ROW_GROUP); }},
        {PROP_DISPLAY, "-webkit-box", true, [](auto& s) { EXPECT_EQ(s.display, DISPLAY_BLOCK); }},
        {PROP_DISPLAY, "contents", false, nullptr},
        {PROP_ACCENT_COLOR, "auto", true, [](auto& s) { EXPECT_EQ(s.accent_color, 0u); }},
        {PROP_CARET_COLOR, "red", true,
         [](auto& s) { EXPECT_EQ(s.caret_color, 0xFFFF0000u); EXPECT_EQ(s.caret_color_set, 1); }},
        {PROP_BACKGROUND_COLOR, "red blue", false, nullptr},
        {PROP_LETTER_SPACING, "normal", true, [](auto& s) { EXPECT_EQ(s.letter_spacing, 0.0f); }},
        {PROP_LETTER_SPACING, "0.5em", true, [](auto& s) { EXPECT_EQ(s.letter_spacing, 8.0f); }},
        {PROP_LETTER_SPACING, "10%", true, [](auto& s) { EXPECT_EQ(s.letter_spacing, 0.0f); }},
        {PROP_OUTLINE_WIDTH, "none", true, [](auto& s) { EXPECT_EQ(s.outline_width, 0.0f); }},
        {PROP_OUTLINE_WIDTH, "calc(1px + 1em)", true, [](auto& s) { EXPECT_EQ(s.outline_width, 17.0f); }},
        {PROP_BORDER_SPACING_X, "1em", true, [](auto& s) { EXPECT_EQ(s.border_spacing_x, 16.0f); }},
        {PROP_ASPECT_RATIO, "16 / 9", true, [](auto& s) { EXPECT_FLOAT_EQ(s.aspect_ratio, 16.0f / 9.0f); }},
        {PROP_ASPECT_RATIO, "0", false, nullptr},
        {PROP_ASPECT_RATIO, "1 / 0", false, nullptr},
        {PROP_LIST_STYLE_POSITION, "inside", true, [](auto& s) { EXPECT_EQ(s.list_style_position, 1); }},
        {PROP_BORDER_COLLAPSE, "collapse", true, [](auto& s) { EXPECT_EQ(s.border_collapse, 1); }},
        {PROP_TABLE_LAYOUT, "fixed", true, [](auto& s) { EXPECT_EQ(s.table_layout, 1); }},
        {PROP_FLEX_GROW, "2", true, [](auto& s) { EXPECT_EQ(s.flex_grow, 2.0f); }},
        {PROP_FLEX_SHRINK, "-1", false, nullptr},
        {PROP_FLEX_BASIS, "auto", true, [](auto& s) { expect_length(s.flex_basis, length_of(0, UNIT_AUTO)); }},
        {PROP_CURSOR, "pointer", true, [](auto& s) { EXPECT_EQ(s.cursor, KW_POINTER); }},
        {PROP_UNICODE_BIDI, "plaintext", true, [](auto& s) { EXPECT_EQ(s.unicode_bidi, KW_PLAINTEXT); }},
    });
}

TEST_F(ApplyTest, FontSizeResolvesAgainstTheParent) {
    // Percent and em take the parent's 16 px: 150% is 24 and calc(1em + 2px) is 18. A rem takes
    // the root's 10, and 12pt is 12 * 96 / 72 = 16 px.
    run({
        {PROP_FONT_SIZE, "calc(50% + 2px)", true, [](auto& s) { EXPECT_EQ(s.font_size, 16.0f); }},
        {PROP_FONT_SIZE, "calc(1em + 2px)", true, [](auto& s) { EXPECT_EQ(s.font_size, 18.0f); }},
        {PROP_FONT_SIZE, "2em", true, [](auto& s) { EXPECT_EQ(s.font_size, 32.0f); }},
        {PROP_FONT_SIZE, "150%", true, [](auto& s) { EXPECT_EQ(s.font_size, 24.0f); }},
        {PROP_FONT_SIZE, "2rem", true, [](auto& s) { EXPECT_EQ(s.font_size, 20.0f); }},
        {PROP_FONT_SIZE, "12pt", true, [](auto& s) { EXPECT_EQ(s.font_size, 16.0f); }},
    });
    // The element's own earlier size does not feed the em of the next one.
    reset_style();
    // Set first so that a wrong base would show: 2em of this size would be 80, while 2em of the
    // parent's is 32.
    ASSERT_TRUE(apply(PROP_FONT_SIZE, "40px"));
    ASSERT_TRUE(apply(PROP_FONT_SIZE, "calc(2em)"));
    EXPECT_EQ(style.font_size, 32.0f);
}

TEST_F(ApplyTest, ViewportUnitsMarkTheDocument) {
    // Cleared first, so that the flag can only come from the declarations below.
    doc->styles_use_viewport = 0;
    ASSERT_TRUE(apply(PROP_WIDTH, "10px"));
    // A plain pixel length must leave the flag alone; otherwise each document would count as
    // depending on the viewport.
    EXPECT_EQ(doc->styles_use_viewport, 0);
    ASSERT_TRUE(apply(PROP_WIDTH, "10vw"));
    // A tenth of the fixture's viewport, which is 800 px wide. The length is stored in px, so the
    // style itself no longer shows where it came from and only the document's flag does.
    expect_length(style.width, length_of(80, UNIT_PX));
    EXPECT_EQ(doc->styles_use_viewport, 1);
}

TEST_F(ApplyTest, LogicalPropertiesFollowTheDirection) {
    ASSERT_TRUE(apply(PROP_MARGIN_INLINE_START, "1em"));
    // Sides are indexed top 0, right 1, bottom 2, left 3. The inline start is the left side in
    // left-to-right text.
    expect_length(style.margin[3], length_of(16, UNIT_PX));
    expect_length(style.margin[1], length_of(0, UNIT_PX));
    reset_style();
    // Applied before the margin, because the side has to be known when the margin is stored.
    ASSERT_TRUE(apply(PROP_DIRECTION, "rtl"));
    ASSERT_TRUE(apply(PROP_MARGIN_INLINE_START, "1em"));
    // In right-to-left text the start is on the right, and the left margin keeps its 0.
    expect_length(style.margin[1], length_of(16, UNIT_PX));
    expect_length(style.margin[3], length_of(0, UNIT_PX));
    ASSERT_TRUE(apply(PROP_BORDER_INLINE_END_COLOR, "blue"));
    // The inline end is then the left side, index 3, and the flag of that same side is set.
    EXPECT_EQ(style.border_color[3], 0xFF0000FFu);
    EXPECT_EQ(context.border_color_set[3], 1);
}

TEST_F(ApplyTest, CurrentColorMeansTheParentsColourOnlyForColor) {
    // Comes first, since currentcolor on the other properties takes the element's colour as it
    // stands when they are applied.
    ASSERT_TRUE(apply(PROP_COLOR, "red"));
    ASSERT_TRUE(apply(PROP_BORDER_TOP_COLOR, "currentcolor"));
    EXPECT_EQ(style.border_color[0], 0xFFFF0000u);
    // The flags are kept per side: setting the top colour must not mark the right one.
    EXPECT_EQ(context.border_color_set[0], 1);
    EXPECT_EQ(context.border_color_set[1], 0);
    ASSERT_TRUE(apply(PROP_BACKGROUND_COLOR, "currentColor"));
    EXPECT_EQ(style.background_color, 0xFFFF0000u);
    // For color itself the element's own red cannot be meant, so the value is the parent's green.
    ASSERT_TRUE(apply(PROP_COLOR, "currentcolor"));
    EXPECT_EQ(style.color, 0xFF00FF00u);  // the parent's
    // At the root there is no parent: black.
    context.parent = nullptr;
    ASSERT_TRUE(apply(PROP_COLOR, "currentcolor"));
    EXPECT_EQ(style.color, 0xFF000000u);
}

TEST_F(ApplyTest, CssWideKeywordsCopyFromParentOrInitial) {
    // Width and border colour are not inherited by default, so these values can only reach the
    // element through the keyword inherit.
    parent.width = length_of(70, UNIT_PX);
    parent.border_color[2] = 0xFF123456;
    // The parent has changed since SetUp, so the element is made again from it.
    reset_style();
    struct Case {
        PropertyId id;
        const char* keyword;
        Check check;
        // Whether the keyword marks the bottom border's colour as set.
        bool sets_border_flag;
    };
    // The keyword unset acts as inherit on an inherited property and as initial on the others: it
    // gives color the parent's green but width the initial auto. Of the two border rows only
    // inherit raises the flag; unset leaves the side unmarked.
    const std::vector<Case> cases = {
        {PROP_COLOR, "inherit", [](auto& s) { EXPECT_EQ(s.color, 0xFF00FF00u); }, false},
        {PROP_COLOR, "initial", [](auto& s) { EXPECT_EQ(s.color, 0xFF000000u); }, false},
        {PROP_COLOR, "unset", [](auto& s) { EXPECT_EQ(s.color, 0xFF00FF00u); }, false},
        {PROP_FONT_WEIGHT, "UNSET", [](auto& s) { EXPECT_EQ(s.font_weight, 900.0f); }, false},
        {PROP_WIDTH, "inherit", [](auto& s) { expect_length(s.width, length_of(70, UNIT_PX)); }, false},
        {PROP_WIDTH, "unset", [](auto& s) { expect_length(s.width, length_of(0, UNIT_AUTO)); }, false},
        {PROP_WIDTH, "initial", [](auto& s) { expect_length(s.width, length_of(0, UNIT_AUTO)); }, false},
        {PROP_BORDER_BOTTOM_COLOR, "inherit", [](auto& s) { EXPECT_EQ(s.border_color[2], 0xFF123456u); }, true},
        {PROP_BORDER_BOTTOM_COLOR, "unset", [](auto& s) { EXPECT_EQ(s.border_color[2], 0xFF000000u); }, false},
        {PROP_Z_INDEX, "initial", [](auto& s) { EXPECT_EQ(s.z_index_auto, 1); EXPECT_EQ(s.z_index, 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        reset_style();
        // Each field first gets a value that no row expects, so a keyword that did nothing would
        // fail its check.
        ASSERT_TRUE(apply(PROP_COLOR, "blue"));
        ASSERT_TRUE(apply(PROP_FONT_WEIGHT, "100"));
        ASSERT_TRUE(apply(PROP_WIDTH, "5px"));
        ASSERT_TRUE(apply(PROP_BORDER_BOTTOM_COLOR, "blue"));
        ASSERT_TRUE(apply(PROP_Z_INDEX, "4"));
        // Applying the blue border above has raised the flag, so it is lowered again to show only
        // what the keyword does.
        context.border_color_set[2] = 0;
        ASSERT_TRUE(apply(c.id, c.keyword));
        c.check(style);
        // Checked for each row, so a keyword on another property that raised the flag would also
        // be caught.
        EXPECT_EQ(context.border_color_set[2], c.sets_border_flag ? 1 : 0);
    }
    // Without a parent, inherit takes the initial value.
    reset_style();
    context.parent = nullptr;
    // Blue first, so that the black below is a visible change and not just what was there before.
    ASSERT_TRUE(apply(PROP_COLOR, "blue"));
    ASSERT_TRUE(apply(PROP_COLOR, "inherit"));
    EXPECT_EQ(style.color, 0xFF000000u);
}

TEST_F(ApplyTest, FontFamilyKeepsTheTrimmedText) {
    // Only the white space at the two ends goes; the quotes, the commas and the uneven spaces
    // around them stay as written.
    ASSERT_TRUE(apply(PROP_FONT_FAMILY, " \t Arial, 'Noto Sans' ,serif\n"));
    const char* text = atom_str(&doc->atoms, style.font_family);
    // The length comes from the atom table, so the whole stored text is compared and not just the
    // part up to a first null byte.
    EXPECT_EQ(std::string(text, atom_len(&doc->atoms, style.font_family)), "Arial, 'Noto Sans' ,serif");
}

TEST_F(ApplyTest, InitialStyleHoldsTheDefaults) {
    const ComputedStyle& s = initial;
    EXPECT_EQ(s.display, DISPLAY_INLINE);
    EXPECT_EQ(s.font_size, 16.0f);
    EXPECT_EQ(s.font_weight, 400.0f);
    // UNIT_NONE means two things here: a factor of the font size for the line height, and no limit
    // for the maximum width.
    expect_length(s.line_height, length_of(1.2f, UNIT_NONE));
    expect_length(s.max_width, length_of(0, UNIT_NONE));
    EXPECT_EQ(s.color, 0xFF000000u);
    // Holds the marker for the current colour and not a colour, so a later change of color can
    // still count.
    EXPECT_EQ(s.outline_color, CSS_COLOR_CURRENT);
    EXPECT_EQ(s.z_index_auto, 1);
    EXPECT_EQ(s.user_select, KW_AUTO);
    EXPECT_EQ(std::string(atom_str(&doc->atoms, s.font_family)), "sans-serif");
    EXPECT_TRUE(property_is_inherited(PROP_COLOR));
    // Custom properties inherit, as CSS has it, while widths and border colours do not.
    EXPECT_TRUE(property_is_inherited(PROP_CUSTOM));
    EXPECT_FALSE(property_is_inherited(PROP_WIDTH));
    EXPECT_FALSE(property_is_inherited(PROP_BORDER_TOP_COLOR));
}

// Styles are compared as bytes, so memory that held anything before must
// not show through padding.
TEST_F(ApplyTest, IdenticalInputsGiveIdenticalBytes) {
    // Raw storage with the type's alignment, so that the bytes beneath the style are known before
    // it is set up.
    alignas(ComputedStyle) unsigned char first[sizeof(ComputedStyle)];
    alignas(ComputedStyle) unsigned char second[sizeof(ComputedStyle)];
    // 0xAA and 0x55 are opposite in each bit, so any bit that set-up leaves unwritten, in padding
    // or in a bit field, differs between the two buffers.
    std::memset(first, 0xAA, sizeof first);
    std::memset(second, 0x55, sizeof second);
    // A mix of keywords, lengths, colours, numbers and a string, so that many kinds of field are
    // written. The colour stands before the border that refers to it.
    const std::vector<std::pair<PropertyId, const char*>> declarations = {
        {PROP_DISPLAY, "flex"},      {PROP_WIDTH, "calc(100% - 2em)"}, {PROP_COLOR, "#123"},
        {PROP_Z_INDEX, "3"},         {PROP_LINE_HEIGHT, "150%"},       {PROP_FONT_SIZE, "2em"},
        {PROP_MARGIN_INLINE_END, "4px"}, {PROP_BORDER_TOP_COLOR, "currentcolor"}, {PROP_OPACITY, ".5"},
        {PROP_CARET_COLOR, "auto"},  {PROP_FONT_FAMILY, "serif"},      {PROP_TEXT_DECORATION, "underline"},
    };
    for (unsigned char* memory : {first, second}) {
        auto* s = reinterpret_cast<ComputedStyle*>(memory);
        // Init comes before inherit, as it gives the memory its starting values and inherit then
        // puts the parent's over some of them.
        computed_style_init(s, doc);
        computed_style_inherit(s, &parent);
        // Apply writes to the style the context points at, so it is turned from the fixture's own
        // style to this buffer.
        context.style = s;
        for (const auto& [id, text] : declarations) ASSERT_TRUE(apply(id, text)) << text;
    }
    // Both buffers got the same calls in the same order, so any difference is a byte that still
    // shows the earlier fill.
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
}

// Application also accepts values parsed before the element existed: the
// cascade hands it declarations from the sheet's arena.
TEST_F(ApplyTest, AKeywordAcceptedOnlyWhereTheTableSaysSo) {
    // The checks come in pairs, one keyword on two related properties: auto is fine for a margin
    // but not for padding, and self-end for align-self but not for align-items.
    EXPECT_TRUE(property_accepts_keyword(PROP_POSITION, KW_STICKY));
    EXPECT_FALSE(property_accepts_keyword(PROP_POSITION, KW_AUTO));
    EXPECT_TRUE(property_accepts_keyword(PROP_MARGIN_INLINE_START, KW_AUTO));
    EXPECT_FALSE(property_accepts_keyword(PROP_PADDING_INLINE_START, KW_AUTO));
    EXPECT_TRUE(property_accepts_keyword(PROP_ALIGN_SELF, KW_SELF_END));
    EXPECT_FALSE(property_accepts_keyword(PROP_ALIGN_ITEMS, KW_SELF_END));
}

TEST_F(ApplyTest, ScrollContainersAreTheRootAndScrollingOverflow) {
    // The root counts without any overflow being set on it.
    EXPECT_EQ(node_is_scroll_container(doc->root), 1);
    EXPECT_EQ(node_is_scroll_container(doc->body), 0);  // no style yet
    // The body borrows the fixture's style, so each overflow applied below is seen through the
    // node at once.
    doc->body->style = &style;
    for (const char* overflow : {"visible", "hidden", "auto", "scroll"}) {
        ASSERT_TRUE(apply(PROP_OVERFLOW, overflow));
        // Of the four values only auto and scroll count; hidden gives 0, the same as visible.
        bool scrolls = std::string(overflow) == "auto" || std::string(overflow) == "scroll";
        EXPECT_EQ(node_is_scroll_container(doc->body), scrolls ? 1 : 0) << overflow;
    }
    // Taken back before the fixture is torn down, so the document is not left pointing at a style
    // that belongs to the test.
    doc->body->style = nullptr;
}

}  // namespace
}  // namespace varnikui
