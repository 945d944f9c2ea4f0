// Hit testing cases the browser reference cannot show, and document order.
#include <gtest/gtest.h>

#include <string>

#include "dom/document.hpp"
#include "events/hit_test.hpp"
#include "support/geometry_fixture.hpp"

namespace varnikui::test {
namespace {

using HitTest = GeometryTest;

TEST_F(HitTest, ScrollbarTracksCatchThePointerOverTheContent) {
    show("<div id=s><div id=c></div></div><div id=w><div id=wc></div></div>",
         "#s { width: 200px; height: 100px; overflow: auto } #c { height: 400px }"
         "#w { width: 200px; height: 100px; overflow: auto } #wc { width: 400px; height: 20px }");
    // The first box covers y 0 to 100 and the second y 100 to 200. A point 5 px from the right
    // edge is on the track, and one 15 px away is already on the content.
    EXPECT_EQ(hit_test(doc, 195, 50), by_id("s"));  // the vertical track
    EXPECT_EQ(hit_test(doc, 185, 50), by_id("c"));
    EXPECT_EQ(hit_test(doc, 50, 195), by_id("w"));  // the horizontal track
    EXPECT_EQ(hit_test(doc, 50, 115), by_id("wc"));
    // Scrolled, the children move under the point and the bar stays.
    by_id("s")->scroll_y = 300;
    // 400 px of content in a 100 px view can scroll by 300, so the content now spans y -300 to 100
    // and still covers the point at y 50.
    EXPECT_EQ(hit_test(doc, 195, 50), by_id("s"));
    EXPECT_EQ(hit_test(doc, 50, 50), by_id("c"));
}

TEST_F(HitTest, TheTooltipNeverCatchesThePointer) {
    show("<div id=under></div><div id=tip>hint</div>",
         "#under { height: 50px } #tip { position: absolute; left: 0; top: 0; width: 100px; height: 30px }");
    EXPECT_EQ(hit_test(doc, 10, 10), by_id("tip"));
    // The same element is hit while it is an ordinary positioned box. Only being named as the
    // document's tooltip makes the test look through it to what lies below.
    doc->tooltip = by_id("tip");
    EXPECT_EQ(hit_test(doc, 10, 10), by_id("under"));
    doc->tooltip = nullptr;
}

TEST_F(HitTest, OutsideTheViewportNothingIsHit) {
    // The view is 300 by 200 and the content only 50 high: y 100 falls to the root element, y 250
    // is outside the view.
    show("<div id=a></div>", "#a { height: 50px }", 300, 200);
    EXPECT_EQ(hit_test(doc, 10, 100), doc->root);  // below the content, inside the view
    EXPECT_EQ(hit_test(doc, 10, 250), nullptr);
    EXPECT_EQ(hit_test(doc, -1, 10), nullptr);
}

// The order is -1 if x comes first in the document, 1 if it comes later and 0 for the same node.
// An ancestor comes before its descendants.
TEST_F(HitTest, NodeOrder) {
    show("<div id=a><p id=a1>x</p><p id=a2>y</p></div><div id=b><p id=b1>z</p></div>", "");
    UiNode* a = by_id("a");
    UiNode* a1 = by_id("a1");
    UiNode* a2 = by_id("a2");
    UiNode* b1 = by_id("b1");
    struct Case {
        const UiNode* x;
        const UiNode* y;
        int order;
    };
    const Case cases[] = {
        {a1, a1, 0},
        {a, a1, -1}, {a1, a, 1}, {a, a1->first_child, -1}, {doc->document_node, b1, -1},
        {a1, a2, -1}, {a2, a1, 1},
        {a2->first_child, b1, -1}, {b1, a1->first_child, 1}, {a, b1, -1},
    };
    // The message is the index of the failing case, found by pointer difference; this needs c to
    // be a reference into the array.
    for (const Case& c : cases) EXPECT_EQ(node_order(c.x, c.y), c.order) << &c - cases;
}

}  // namespace
}  // namespace varnikui::test
