// Scroll ranges, scrollbars, clamping and scrolling into view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dom/document.hpp"
#include "events/scroll.hpp"
#include "varnikui/events.hpp"
#include "support/geometry_fixture.hpp"

namespace varnikui::test {
namespace {

struct Scroll : GeometryTest {
    void count_scrolls(UiNode* n) {
        ASSERT_EQ(on(n, "scroll", 6, [](UiEvent*, void* user) { ++*static_cast<int*>(user); }, &scrolls), UI_OK);
    }
    int scrolls = 0;
};

constexpr const char* BOX_CSS =
    "#s { width: 200px; height: 100px; overflow: auto } #c { height: 400px }"
    "#r { width: 100px; height: 50px; overflow: auto; direction: rtl } #rc { width: 300px; height: 10px }";
constexpr const char* BOX_HTML =
    "<div id=s><div id=c></div></div><div id=r><div id=rc></div></div>";

TEST_F(Scroll, RangesThumbsAndClamping) {
    show(BOX_HTML, BOX_CSS);
    UiNode* s = by_id("s");
    ScrollMetrics m;
    ASSERT_EQ(scroll_metrics(s, &m), 1);
    EXPECT_EQ(m.max_y, 300);
    EXPECT_EQ(m.max_x, 0);
    EXPECT_EQ(m.client_height, 100);
    EXPECT_EQ(m.content_height, 400);
    // The track runs down the right edge; the thumb is max(20, 96 * 100 / 400).
    EXPECT_EQ(describe(m.vertical_track), describe({190, 0, 10, 100}));
    EXPECT_EQ(describe(m.vertical_thumb), describe({192, 2, 6, 24}));
    EXPECT_EQ(describe(m.horizontal_track), describe({0, 0, 0, 0}));

    count_scrolls(s);
    node_scroll_to(s, 0, 1000);
    EXPECT_EQ(s->scroll_y, 300);
    EXPECT_EQ(scrolls, 1);
    node_scroll_to(s, 0, 300);  // no change, no event
    node_scroll_to(s, 50, 1000);
    EXPECT_EQ(s->scroll_x, 0);
    EXPECT_EQ(scrolls, 1);
    ASSERT_EQ(scroll_metrics(s, &m), 1);
    EXPECT_EQ(m.vertical_thumb.y, 2 + 72);  // at the end of its travel

    // Nothing to scroll: no metrics at all.
    EXPECT_EQ(scroll_metrics(by_id("c"), &m), 0);
    EXPECT_EQ(m.vertical_thumb.height, 0);
}

TEST_F(Scroll, ScrollingOutsideAnOpenPopupClosesIt) {
    show(BOX_HTML, BOX_CSS);
    UiNode* s = by_id("s");
    UiNode* r = by_id("r");
    doc->select_popup = s;  // stands for the popup's list
    node_scroll_to(s, 0, 40);
    EXPECT_EQ(doc->select_popup, s);
    node_scroll_to(r, -40, 0);
    EXPECT_EQ(doc->select_popup, nullptr);
}

TEST_F(Scroll, RightToLeftScrollsToNegativeX) {
    show(BOX_HTML, BOX_CSS);
    UiNode* r = by_id("r");
    ScrollMetrics m;
    ASSERT_EQ(scroll_metrics(r, &m), 1);
    EXPECT_EQ(m.max_x, 200);
    // Thumb max(20, 96 * 100 / 300) = 32 long; at x 0 it sits at the right end.
    struct Case {
        float asked, stored, thumb_x;
    };
    for (const Case& c : {Case{-150, -150, 18}, Case{50, 0, 66}, Case{-500, -200, 2}, Case{-100, -100, 34}}) {
        node_scroll_to(r, c.asked, 0);
        EXPECT_EQ(r->scroll_x, c.stored) << c.asked;
        ASSERT_EQ(scroll_metrics(r, &m), 1);
        EXPECT_EQ(describe(m.horizontal_thumb), describe({c.thumb_x, 42, 32, 6})) << c.asked;
    }
    EXPECT_EQ(describe(m.horizontal_track), describe({0, 40, 100, 10}));
}

TEST_F(Scroll, TrackClicksPageAndThumbDragsReachTheEnds) {
    show(BOX_HTML, BOX_CSS);
    UiNode* s = by_id("s");
    UiRect box = rect("s");
    // Below the thumb: 0.9 of the client height down; above it: back up.
    EXPECT_EQ(scrollbar_press(s, box.x + 195, box.y + 80), 1);
    EXPECT_EQ(s->scroll_y, 90);
    EXPECT_EQ(doc->scrollbar_drag, nullptr);
    EXPECT_EQ(scrollbar_press(s, box.x + 195, box.y + 5), 1);
    EXPECT_EQ(s->scroll_y, 0);
    EXPECT_EQ(scrollbar_press(s, box.x + 100, box.y + 50), 0);  // not on a bar

    ASSERT_EQ(scrollbar_press(s, box.x + 195, box.y + 10), 1);  // on the thumb
    EXPECT_EQ(doc->scrollbar_drag, s);
    EXPECT_EQ(doc->scrollbar_drag_axis, 0);
    EXPECT_EQ(doc->scrollbar_grab_offset, 8);
    scrollbar_drag_move(doc, box.x + 195, box.y + 10 + 36);  // half of the 72 px travel
    EXPECT_EQ(s->scroll_y, 150);
    scrollbar_drag_move(doc, box.x + 195, box.y + 100);
    EXPECT_EQ(s->scroll_y, 300);

    // Right to left: dragging the thumb to the left end reaches -max x.
    UiNode* r = by_id("r");
    UiRect rbox = rect("r");
    ASSERT_EQ(scrollbar_press(r, rbox.x + 70, rbox.y + 45), 1);
    EXPECT_EQ(doc->scrollbar_drag_axis, 1);
    EXPECT_EQ(doc->scrollbar_grab_offset, 4);
    scrollbar_drag_move(doc, rbox.x + 4, rbox.y + 45);
    EXPECT_EQ(r->scroll_x, -200);
    scrollbar_drag_move(doc, rbox.x + 2 + 32 + 4, rbox.y + 45);  // half way
    EXPECT_EQ(r->scroll_x, -100);
    // Left of the thumb (34 to 66): 0.9 of the client width to the left.
    EXPECT_EQ(scrollbar_press(r, rbox.x + 10, rbox.y + 45), 1);
    EXPECT_EQ(r->scroll_x, -190);
}

TEST_F(Scroll, MovesFallThroughToTheNearestAncestorThatCan) {
    show("<div id=o><div id=pad></div><div id=i><div id=ic></div></div></div>",
         "#o { height: 100px; overflow: auto } #pad { height: 50px }"
         "#i { height: 60px; overflow: scroll } #ic { height: 120px }");
    UiNode* o = by_id("o");
    UiNode* i = by_id("i");
    UiNode* ic = by_id("ic");
    struct Case {
        float inner_y, outer_y, dy;
        UiNode* expected;
    };
    const Case cases[] = {
        {0, 0, 1, i}, {0, 0, -1, nullptr}, {0, 10, -1, o}, {60, 0, 1, o}, {60, 5, 1, o}, {60, 10, 1, nullptr}, {60, 10, -1, i},
        {60, 10, 0, i},
    };
    for (const Case& c : cases) {
        i->scroll_y = c.inner_y;
        o->scroll_y = c.outer_y;
        EXPECT_EQ(find_scroll_container(ic, 0, c.dy), c.expected) << c.inner_y << " " << c.outer_y << " " << c.dy;
    }
    EXPECT_EQ(find_scroll_container(ic, 1, 0), nullptr);  // nothing moves sideways
}

TEST_F(Scroll, LayoutClampsOffsetsAfterTheContentShrinks) {
    show(BOX_HTML, BOX_CSS);
    UiNode* s = by_id("s");
    node_scroll_to(s, 0, 300);
    node_scroll_to(by_id("r"), -150, 0);
    ASSERT_EQ(set_attribute(by_id("c"), "style", 5, "height:150px", 12), UI_OK);
    ASSERT_EQ(set_attribute(by_id("rc"), "style", 5, "width:120px", 11), UI_OK);
    layout(800, 600, fixed.get());
    EXPECT_EQ(s->scroll_y, 50);
    EXPECT_EQ(by_id("r")->scroll_x, -20);
    ASSERT_EQ(set_attribute(by_id("c"), "style", 5, "height:10px", 11), UI_OK);
    layout(800, 600, fixed.get());
    EXPECT_EQ(s->scroll_y, 0);
}

TEST_F(Scroll, IntoViewRevealsTheElement) {
    struct Case {
        const char* name;
        const char* css;
        float scroll_y;
    };
    const Case cases[] = {
        {"below: its bottom on the client bottom", "", 140},
        {"below, over a horizontal bar: 10 px less room", "#wide { width: 500px }", 150},
        {"taller than the client: its top", "#t { height: 150px }", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show("<div id=s><div id=wide></div><div id=pad></div><div id=t></div><div id=after></div></div>",
             std::string("#s { width: 200px; height: 100px; overflow: auto } #wide { height: 0 }"
                         "#pad { height: 200px } #t { height: 40px } #after { height: 100px }") + c.css);
        scroll_into_view(by_id("t"));
        EXPECT_EQ(by_id("s")->scroll_y, c.scroll_y);
        scroll_into_view(by_id("t"));  // already in view: stays
        EXPECT_EQ(by_id("s")->scroll_y, c.scroll_y);
        scroll_into_view(by_id("pad"));  // above: its top on the client top
        EXPECT_EQ(by_id("s")->scroll_y, 0);
    }
}

TEST_F(Scroll, IntoViewMovesNestedContainers) {
    show("<div id=o><div id=op></div><div id=i><div id=ip></div><div id=t></div></div></div>",
         "#o { height: 100px; overflow: auto } #op { height: 200px }"
         "#i { height: 100px; overflow: auto } #ip { height: 300px } #t { height: 20px }");
    scroll_into_view(by_id("t"));
    EXPECT_EQ(by_id("i")->scroll_y, 220);
    EXPECT_EQ(by_id("o")->scroll_y, 200);
    UiRect t = rect("t");
    EXPECT_EQ(describe(t), describe({0, 80, 800, 20}));
}

}  // namespace
}  // namespace varnikui::test
