// Min-content and max-content widths with the fallback measurer: at
// font-size 10px a narrow character and a space are 5 px, a wide one 10 px.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/intrinsic.hpp"
#include "support/fixed_advance_measurer.hpp"
#include "support/layout_fixture.hpp"
#include "support/pass_context.hpp"

namespace varnikui::test {
namespace {

constexpr const char* INTRINSIC_BASE_CSS = "body { margin: 0; font-size: 10px; line-height: 12px } div { display: block } ";

struct IntrinsicTest : LayoutTest {
    // The context captures doc as it stands at the call, so tests make it after load_page and
    // layout. Only the test that counts calls hands in a measurer of its own.
    LayoutContext context(const TextMeasurer* measurer = nullptr) { return pass_context(doc, measurer); }
};

struct WidthCase {
    const char* name;
    const char* css;  // rules for #t and its content
    const char* html;  // the content of #t
    // Expected widths in px, with the padding and border of #t included: a 100px width with 10px
    // of padding on both sides is 120.
    float min, max;
};

TEST_F(IntrinsicTest, MinAndMaxOfContent) {
    // The numbers can be worked out by hand: "ab cdef g" has nine narrow characters, so max is 45,
    // and its longest word gives min 20. The stable gutter is 10 px wide and swallows the padding
    // on its side: 20 of text + 1 + 10 is 31, and in rtl 20 + 4 + 10 is 34. The literal with the
    // zero-width space is split in two because the hex escape would otherwise take the following
    // "de" as more digits.
    const std::vector<WidthCase> cases = {
        {"three words: the longest word and the whole line", "", "ab cdef g", 20, 45},
        {"leading, trailing and double spaces count once between words", "", "  ab  cd  ", 10, 25},
        {"nowrap makes one piece", "#t { white-space: nowrap }", "ab cdef g", 45, 45},
        {"ideographs break between each other", "", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 10, 30},
        {"Hangul without spaces is one piece", "", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 30, 30},
        {"break-all: the widest character, spaces kept", "#t { word-break: break-all }", "abcd ef", 5, 35},
        {"keep-all keeps ideographs together", "#t { word-break: keep-all }",
         "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 30, 30},
        {"a zero-width space is a break of no width", "", "abc\xE2\x80\x8B" "de", 15, 25},
        {"br splits the lines", "", "ab<br>cdef g", 20, 30},
        {"a hidden br inside an inline breaks nothing", "#h { display: none }", "<span>abc<br id=h>def</span> g",
         30, 40},
        {"nor a positioned one", "#h { position: absolute }", "<span>abc<br id=h>def</span> g", 30, 40},
        {"a hidden br beside the text", "#h { display: none }", "abc<br id=h>def g", 30, 40},
        {"an inline-block between words", "#b { display: inline-block; width: 50px }", "ab <span id=b></span> cd",
         50, 75},
        {"an inline's edges join the line", "#s { padding: 0 3px; border: 0 solid; border-left-width: 2px; margin: 0 1px }",
         "ab <span id=s>cd</span>", 10, 35},
        {"a word across inline boxes is one piece", "", "ab<span>cd</span> e", 20, 30},
        {"preserved spaces count", "#t { white-space: pre }", "  ab cd\nef", 35, 35},
        {"pre-wrap spaces break", "#t { white-space: pre-wrap }", "ab   cd", 10, 35},
        {"pre-line ends lines at line feeds", "#t { white-space: pre-line }", "ab  cd\nefg", 15, 25},
        {"a block child adds its margins", "#c { margin: 0 7px 0 3px }", "<div id=c>abc de</div>xy", 25, 40},
        {"absolute children and hidden ones are left out",
         "#a { position: absolute } #h { display: none }", "ab<div id=a>wide wide wide</div><span id=h>xxxxxxxx</span>",
         10, 10},
        {"px width with padding", "#t { width: 100px; padding: 10px }", "ab", 120, 120},
        {"min-width raises both", "#t { width: 100px; padding: 10px; min-width: 150px }", "ab", 170, 170},
        {"border-box px width", "#t { width: 100px; padding: 10px; box-sizing: border-box }", "ab", 100, 100},
        {"max-width lowers both", "#t { max-width: 30px }", "ab cdefgh", 30, 30},
        {"a percent width counts as auto", "#t { width: 50%; padding: 0 2px }", "abcd", 24, 24},
        {"percent paddings count as nothing", "#t { padding: 0 10% }", "abcd", 20, 20},
        {"a stable gutter beyond the end padding",
         "#t { overflow: auto; scrollbar-gutter: stable; padding: 0 4px 0 1px }", "abcd", 31, 31},
        {"an rtl gutter sits beside the left padding",
         "#t { overflow: auto; scrollbar-gutter: stable; padding: 0 4px 0 1px; direction: rtl }", "abcd", 34, 34},
    };
    for (const WidthCase& c : cases) {
        load_page(std::string("<div id=t>") + c.html + "</div>", std::string(INTRINSIC_BASE_CSS) + c.css);
        layout(800, 600);
        LayoutContext ctx = context();
        // No case expects a negative width, so an output that is left unwritten fails its check.
        float min_w = -1, max_w = -1;
        intrinsic_widths(&ctx, by_id("t"), &min_w, &max_w);
        // A failed EXPECT lets the remaining rows run, and the name tells which row it was.
        EXPECT_NEAR(min_w, c.min, 0.01) << c.name;
        EXPECT_NEAR(max_w, c.max, 0.01) << c.name;
    }
}

// A shrink-to-fit box takes its max-content width, cut down to the space available but not below
// its min-content width. These checks go through a whole layout instead of calling
// intrinsic_widths.
TEST_F(IntrinsicTest, ShrinkToFitBoxesUseTheWidths) {
    load_page("<div id=p><span id=ib>ab cdef</span><div id=f>ab cd ef</div></div>",
              std::string(INTRINSIC_BASE_CSS) + "#p { width: 12px } #ib { display: inline-block } #f { float: left }");
    layout(800, 600);
    // Only 12 px are available, but the longest word needs 4 * 5 = 20, so the box overflows #p.
    EXPECT_NEAR(rect("ib").width, 20, 0.01);
    // "ab cd ef" has min 10 and max 40; the available 12 lies between them and is used as it is.
    EXPECT_NEAR(rect("f").width, 12, 0.01);
    load_page("<span id=ib>ab cdef</span>", std::string(INTRINSIC_BASE_CSS) + "#ib { display: inline-block }");
    layout(800, 600);
    // With 800 px available the whole line of 7 * 5 = 35 fits.
    EXPECT_NEAR(rect("ib").width, 35, 0.01);
    // A hidden br in an inline: one line, and the box as wide as it.
    load_page("<span id=ib><span>abc<br id=h>def</span></span>",
              std::string(INTRINSIC_BASE_CSS) + "#ib { display: inline-block } #h { display: none }");
    layout(800, 600);
    EXPECT_NEAR(rect("ib").width, 30, 0.01);
    // This is one line height; a break at the hidden br would give 24.
    EXPECT_NEAR(rect("ib").height, 12, 0.01);
}

TEST_F(IntrinsicTest, SecondRequestInOnePassIsFree) {
    load_page("<div id=t>ab cd <span>ef</span></div>", INTRINSIC_BASE_CSS);
    layout(800, 600);
    FixedAdvanceMeasurer measurer;
    LayoutContext ctx = context(measurer.get());
    UiNode* t = by_id("t");
    float min_w, max_w;
    intrinsic_widths(&ctx, t, &min_w, &max_w);
    // The cost of the first request serves as the unit, so the test does not depend on how many
    // pieces the text is measured in.
    const int first = measurer.width_calls;
    EXPECT_GT(first, 0);
    intrinsic_widths(&ctx, t, &min_w, &max_w);
    EXPECT_EQ(measurer.width_calls, first);
    EXPECT_NEAR(max_w, 40, 0.01);
    // A dirty node is measured again in the next pass, once.
    node_invalidate(t, UI_DIRTY_RELAYOUT);
    // The context is built by hand, so its generation is advanced here to stand for a new pass.
    // The widths of the old generation would otherwise still count as current.
    ++ctx.generation;
    intrinsic_widths(&ctx, t, &min_w, &max_w);
    intrinsic_widths(&ctx, t, &min_w, &max_w);
    // The two requests after the invalidation add the cost of one: the first measures and the
    // second reuses its result.
    EXPECT_EQ(measurer.width_calls, 2 * first);
}

}  // namespace
}  // namespace varnikui::test
