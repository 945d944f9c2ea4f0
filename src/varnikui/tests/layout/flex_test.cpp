#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "core/arena.hpp"
#include "layout/flex.hpp"
#include "layout/layout_item.hpp"
#include "support/fixed_advance_measurer.hpp"
#include "support/layout_fixture.hpp"
#include "text/measurer.hpp"

namespace varnikui::test {
namespace {

constexpr const char* FLEX_BASE_CSS =
    "body { margin: 0; font-size: 10px; line-height: 16px } div { display: block } .f { display: flex } ";

struct FlexExpected {
    const char* id;
    float x, y, width, height;
};

struct FlexCase {
    const char* name;
    const char* css;
    const char* html;
    std::vector<FlexExpected> expected;
};

using FlexLayout = LayoutTest;

TEST_F(FlexLayout, Cases) {
    const std::vector<FlexCase> cases = {
        {"whitespace text makes no item, other text is an item of its own",
         "#a, #b { width: 30px; height: 10px }",
         "<div class=f id=c>  <div id=a></div>\n <div id=b></div>  </div>",
         {{"c", 0, 0, 800, 10}, {"a", 0, 0, 30, 10}, {"b", 30, 0, 30, 10}}},
        {"positioned and hidden children make no item",
         "#a, #b { width: 30px; height: 10px } #p { position: absolute; width: 5px; height: 5px } #n { display: none }",
         "<div class=f id=c><div id=a></div><div id=p></div><div id=n></div><div id=b></div></div>",
         {{"a", 0, 0, 30, 10}, {"b", 30, 0, 30, 10}}},
        {"order ties keep document order",
         ".f > div { width: 10px; height: 10px } #a, #c { order: 1 }",
         "<div class=f><div id=a></div><div id=b></div><div id=c></div><div id=d></div></div>",
         {{"b", 0, 0, 10, 10}, {"d", 10, 0, 10, 10}, {"a", 20, 0, 10, 10}, {"c", 30, 0, 10, 10}}},
        {"row-reverse reverses after sorting",
         ".f { flex-direction: row-reverse; width: 100px } .f > div { width: 10px; height: 10px } #a { order: 1 }",
         "<div class=f><div id=a></div><div id=b></div><div id=c></div></div>",
         {{"a", 70, 0, 10, 10}, {"c", 80, 0, 10, 10}, {"b", 90, 0, 10, 10}}},
        {"a line takes up to 0.01 px more than it has",
         ".f { flex-wrap: wrap; width: 100px } .f > div { flex-shrink: 0 } #a { width: 50.005px; height: 10px } "
         "#b { width: 50.004px; height: 10px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"b", 50.005f, 0, 50.004f, 10}}},
        {"and wraps beyond that",
         ".f { flex-wrap: wrap; width: 100px } #a { width: 50.006px; height: 10px } #b { width: 50.006px; height: 10px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"b", 0, 10, 50.006f, 10}}},
        {"wrap-reverse stacks lines like wrap",
         ".f { flex-wrap: wrap-reverse; width: 100px } .f > div { width: 60px; height: 10px }",
         "<div class=f id=c><div id=a></div><div id=b></div></div>",
         {{"c", 0, 0, 100, 20}, {"a", 0, 0, 60, 10}, {"b", 0, 10, 60, 10}}},
        {"zero grow leaves the free space to justify-content",
         ".f { width: 100px; justify-content: center } .f > div { flex: 0 1 20px; height: 10px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 30, 0, 20, 10}, {"b", 50, 0, 20, 10}}},
        {"zero shrink overflows and moves nothing",
         ".f { width: 100px; justify-content: center } .f > div { flex: 0 0 80px; height: 10px } #b { margin: 0 auto }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 0, 0, 80, 10}, {"b", 80, 0, 80, 10}}},
        {"a clamped growing item leaves the others at their hypothetical sizes",
         ".f { width: 300px } #a { flex: 1 1 0px; max-width: 40px; height: 10px } #b { flex: 0 1 100px; height: 10px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 0, 0, 40, 10}, {"b", 40, 0, 100, 10}}},
        {"one line stretches to a definite height",
         ".f { height: 50px; padding: 5px } #a { width: 10px } #b { width: 10px; margin-bottom: 4px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 5, 5, 10, 50}, {"b", 15, 5, 10, 46}}},
        {"also when it may wrap",
         ".f { height: 50px; flex-wrap: wrap } .f > div { width: 10px }",
         "<div class=f><div id=a></div></div>",
         {{"a", 0, 0, 10, 50}}},
        {"align-self end stays at the cross start",
         ".f { height: 50px; align-items: center } .f > div { width: 10px; height: 10px } #a { align-self: end }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 0, 0, 10, 10}, {"b", 10, 20, 10, 10}}},
        {"flex-start in row-reverse packs against the right edge",
         ".f { width: 100px; flex-direction: row-reverse; justify-content: flex-start } .f > div { width: 10px; height: 10px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 90, 0, 10, 10}, {"b", 80, 0, 10, 10}}},
        {"right to left: the first item at the right, its right margin leads",
         ".f { width: 100px; direction: rtl } .f > div { width: 10px; height: 10px } #a { margin-right: 5px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 85, 0, 10, 10}, {"b", 75, 0, 10, 10}}},
        {"right to left column: the cross start is the right",
         ".f { width: 100px; direction: rtl; flex-direction: column; align-items: flex-start } "
         ".f > div { width: 10px; height: 10px } #a { margin-right: 5px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 85, 0, 10, 10}, {"b", 90, 10, 10, 10}}},
        {"left wins over right",
         ".f > div { width: 10px; height: 10px; position: relative } #a { left: 5px; right: 30px; top: 2px } "
         "#b { right: 4px; bottom: 3px }",
         "<div class=f><div id=a></div><div id=b></div></div>",
         {{"a", 5, 2, 10, 10}, {"b", 6, -3, 10, 10}}},
    };
    for (const FlexCase& c : cases) {
        load_page(c.html, std::string(FLEX_BASE_CSS) + c.css);
        layout(800, 600);
        for (const FlexExpected& e : c.expected) {
            const UiRect r = rect(e.id);
            const std::string where = std::string(c.name) + " #" + e.id + " " + describe(r);
            EXPECT_NEAR(r.x, e.x, 0.001) << where;
            EXPECT_NEAR(r.y, e.y, 0.001) << where;
            EXPECT_NEAR(r.width, e.width, 0.001) << where;
            EXPECT_NEAR(r.height, e.height, 0.001) << where;
        }
    }
}

// Text items: one per text node, laid out as a run of its own.
TEST_F(FlexLayout, TextItems) {
    load_page("<div class=f id=r>ab cd<div id=a></div>ef</div><div class=f id=c style='flex-direction: column'>"
              "ab cd<div id=b></div></div>",
              std::string(FLEX_BASE_CSS) + "#r { width: 100px } #a, #b { width: 10px; height: 5px } #c { width: 30px }");
    layout(800, 600);
    std::vector<TextPiece> row;
    text_pieces(by_id("r"), row);
    // The fallback measurer gives 5 px a character at 10 px and 16 px lines.
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].text, "ab cd");
    EXPECT_EQ(row[0].rect.x, 0);
    EXPECT_EQ(rect("a").x, 25);
    EXPECT_EQ(row[1].rect.x, 35);
    std::vector<TextPiece> column;
    text_pieces(by_id("c"), column);
    ASSERT_EQ(column.size(), 1u);
    EXPECT_EQ(column[0].rect.width, 25);
    EXPECT_EQ(rect("b").y, rect("c").y + column[0].rect.height);
    EXPECT_EQ(rect("b").width, 10);  // a stretched item keeps its width
}

struct FlexWidthCase {
    const char* name;
    const char* css;
    float width;
};

// Shrink-to-fit flex containers take their items' contributions.
TEST_F(FlexLayout, IntrinsicWidths) {
    const std::string html =
        "<div id=outer><span id=c><div id=a>aaaa bb</div><div id=b>cc dddddd</div></span></div>";
    const std::vector<FlexWidthCase> cases = {
        {"row max-content: contributions plus gap", "", 55 + 5 + 60},
        {"row min-content without wrapping: the sum", "#outer { width: 1px }", 40 + 5 + 45},
        {"row min-content under wrap: the largest", "#outer { width: 1px } #c { flex-wrap: wrap }", 45},
        {"column: the largest max-content", "#c { flex-direction: column }", 60},
        {"column min-content: the largest", "#outer { width: 1px } #c { flex-direction: column }", 45},
        {"a px basis raises the max contribution", "#a { flex-basis: 80px }", 100 + 5 + 60},
        {"and never lowers it", "#a { flex-basis: 10px }", 55 + 5 + 60},
        {"border-box bases count no edges", "#a { flex-basis: 80px; box-sizing: border-box }", 90 + 5 + 60},
    };
    const std::string css = std::string(FLEX_BASE_CSS) +
                            "#c { display: inline-flex; column-gap: 5px } #a { margin-right: 10px; padding-left: 5px;"
                            " border-left: 5px solid black } #b { margin: 0 10% 0 5px; padding-right: 5px }"
                            " #b { border-right: 5px solid black } ";
    // With margins: a contributes 40 min and 55 max, b 45 and 60 (the
    // percentage margin counts 0).
    for (const FlexWidthCase& c : cases) {
        load_page(html, css + c.css);
        layout(800, 600);
        EXPECT_NEAR(rect("c").width, c.width, 0.001) << c.name;
    }
}

TEST_F(FlexLayout, SecondCleanFrameServesItemsFromTheCache) {
    FixedAdvanceMeasurer measurer;
    load_page("<div class=f id=c><div id=a>one two</div><div id=b style='flex: 1'>three</div></div>"
              "<div class=f id=d style='flex-direction: column; height: 100px'><div id=e>four</div></div>",
              FLEX_BASE_CSS);
    layout(800, 600, measurer.get());
    EXPECT_GT(measurer.width_calls, 0);
    const UiRect a = rect("a"), b = rect("b"), e = rect("e");
    measurer.reset_counts();
    node_invalidate(by_id("c"), UI_DIRTY_RELAYOUT);
    node_invalidate(by_id("d"), UI_DIRTY_RELAYOUT);
    layout(800, 600, measurer.get());
    EXPECT_EQ(measurer.width_calls + measurer.metrics_calls, 0);
    for (const auto& [id, before] : {std::pair{"a", a}, std::pair{"b", b}, std::pair{"e", e}}) {
        const UiRect now = rect(id);
        EXPECT_EQ(describe(now), describe(before)) << id;
    }
}

TEST_F(FlexLayout, NoItemsOrNoMemoryLeaveEveryBoxAlone) {
    load_page("<div class=f id=empty> <div style='position: absolute'></div> </div>"
              "<div class=f id=c><div id=a></div>text</div>",
              std::string(FLEX_BASE_CSS) + "#a { width: 10px; height: 10px }");
    layout(800, 600);
    LayoutContext context{};
    context.document = doc;
    context.measurer = fallback_text_measurer();
    context.generation = doc->layout_generation + 1;
    context.float_right_limit = LAYOUT_UNLIMITED;
    context.float_left_limit = -LAYOUT_UNLIMITED;
    Arena arena;
    arena_init(&arena, 256);
    context.arena = &arena;

    UiNode* empty = by_id("empty");
    empty->box->baseline = 7;
    empty->box->content_width = 9;
    EXPECT_EQ(flex_layout(&context, empty, 800, -1, -1), 0);
    EXPECT_EQ(empty->box->baseline, 7);
    EXPECT_EQ(empty->box->content_width, 9);

    UiNode* c = by_id("c");
    UiNode* a = by_id("a");
    UiNode* text = a->next_sibling;
    ASSERT_TRUE(is_layout_item(a) && is_layout_item(text));
    a->box->x = 777;
    text->box->x = 778;
    c->box->baseline = 7;
    alloc_fail_at(1);
    EXPECT_EQ(flex_layout(&context, c, 800, -1, -1), 0);
    alloc_fail_at(0);
    EXPECT_EQ(a->box->x, 777);
    EXPECT_EQ(text->box->x, 778);
    EXPECT_EQ(c->box->baseline, 7);
    // With memory the same call lays the items out again.
    EXPECT_GT(flex_layout(&context, c, 800, -1, -1), 0);
    EXPECT_EQ(a->box->x, 0);
    for (uint32_t i = 0; i < context.scratch_count; ++i) ui_free(context.scratch[i].data);
    arena_free(&arena);
}

}  // namespace
}  // namespace varnikui::test
