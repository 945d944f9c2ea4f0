// Absolutely, fixed and sticky positioned elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/node.hpp"
#include "layout/positioned.hpp"
#include "support/layout_fixture.hpp"

namespace varnikui::test {
namespace {

// Checks where out-of-flow boxes land and how far scrolling moves them. The first test runs a
// table of small pages through load, layout and a comparison of rects, so a new placement rule
// normally needs only a new row. The other two lay out once, then write scroll positions straight
// into the nodes and ask for the resulting offset, which shows that fixed and sticky offsets
// follow the current scroll values without another layout. The shared base CSS zeroes the body
// margin, so expected coordinates can be added up from the numbers in each page's own CSS.
constexpr const char* POSITIONED_BASE_CSS = "body { margin: 0 } div { display: block } ";

// The rect expected for the element with this id, in the same coordinates that the fixture's
// rect() returns.
struct PositionedExpected {
    const char* id;
    float x, y, width, height;
};

// One page with the elements to check on it. The css is appended to the base CSS, and elements
// left out of expected are laid out but not compared.
struct PlacementCase {
    const char* name;
    const char* css;
    const char* html;
    std::vector<PositionedExpected> expected;
};

using Positioned = LayoutTest;

// Insets count from the padding box, inside the border, and margins are added after them. In the
// first case x is 5 border + 10 left + 3 margin = 18 and y is 5 + 20 + 3 = 28. When both opposite
// insets are set and the size is auto, the size is what remains: 200 + 20 padding - 8 margins =
// 212 wide, and 100 - 10 - 20 - 4 = 66 high.
TEST_F(Positioned, InsetsMarginsAndStaticPositions) {
    // The rtl static position is measured from the far side: #q's content ends at 1 + 4 + 200 =
    // 205, and taking off the 2 px margin and 20 px width gives x = 183. In ltr the same box
    // starts at the border box corner plus its margin, so #q's padding and border do not show in x
    // = 2.
    const std::vector<PlacementCase> cases = {
        {"left and top inside a bordered relative parent",
         "#p { position: relative; border: 5px solid; width: 200px; height: 100px }"
         "#a { position: absolute; left: 10px; top: 20px; width: 50px; height: 10px; margin: 3px }",
         "<div id=p><div id=a></div></div>", {{"a", 18, 28, 50, 10}}},
        {"left and right stretch over the padding box",
         "#p { position: relative; border: 5px solid; padding: 10px; width: 200px; height: 50px }"
         "#a { position: absolute; left: 0; right: 0; margin: 0 4px; height: 10px }",
         "<div id=p><div id=a></div></div>", {{"a", 9, 0, 212, 10}}},
        {"right only shrinks to fit and hugs the right padding edge",
         "#p { position: relative; border: 5px solid; padding: 10px; width: 200px; height: 50px }"
         "#a { position: absolute; right: 0; top: 0 }",
         "<div id=p><div id=a>abcd</div></div>", {{"a", 193, 5, 32, 19.2f}}},
        {"top and bottom give the height between",
         "#p { position: relative; border: 5px solid; width: 200px; height: 100px }"
         "#a { position: absolute; top: 10px; bottom: 20px; left: 0; width: 10px; margin: 2px 0 }",
         "<div id=p><div id=a></div></div>", {{"a", 5, 17, 10, 66}}},
        {"bottom and right place the far edges",
         "#p { position: relative; width: 200px; height: 100px; padding: 10px }"
         "#a { position: absolute; bottom: 5px; right: 5px; width: 20px; height: 10px; margin: 1px }",
         "<div id=p><div id=a></div></div>", {{"a", 194, 104, 20, 10}}},
        {"all insets auto keep the static position of the parent's border box",
         "#p { position: relative; width: 300px } #s { height: 30px }"
         "#q { padding: 4px; border: 1px solid; width: 200px }"
         "#a { position: absolute; width: 20px; height: 10px; margin: 2px }",
         "<div id=p><div id=s></div><div id=q><div id=a></div></div></div>", {{"a", 2, 32, 20, 10}}},
        {"all insets auto in an rtl parent sit at its content end",
         "#p { position: relative; width: 300px } #s { height: 30px }"
         "#q { padding: 4px; border: 1px solid; width: 200px; direction: rtl }"
         "#a { position: absolute; width: 20px; height: 10px; margin: 2px }",
         "<div id=p><div id=s></div><div id=q><div id=a></div></div></div>", {{"a", 183, 32, 20, 10}}},
        {"left wins in an ltr containing block",
         "#p { position: relative; width: 200px; height: 50px }"
         "#a { position: absolute; left: 10px; right: 20px; width: 50px; height: 10px }",
         "<div id=p><div id=a></div></div>", {{"a", 10, 0, 50, 10}}},
        {"right wins in an rtl containing block",
         "#p { position: relative; width: 200px; height: 50px; direction: rtl }"
         "#a { position: absolute; left: 10px; right: 20px; width: 50px; height: 10px }",
         "<div id=p><div id=a></div></div>", {{"a", 130, 0, 50, 10}}},
        {"percent insets resolve against the padding box",
         "#p { position: relative; width: 200px; height: 100px; border: 10px solid }"
         "#a { position: absolute; left: 50%; top: 25%; width: 10px; height: 10px }",
         "<div id=p><div id=a></div></div>", {{"a", 110, 35, 10, 10}}},
        {"an absolute box inside a static box belongs to the positioned ancestor",
         "#p { position: relative; width: 200px; height: 100px; padding: 5px }"
         "#q { margin: 20px; height: 10px } #a { position: absolute; left: 0; top: 0; width: 10px; height: 10px }",
         "<div id=p><div id=q><div id=a></div></div></div>", {{"a", 0, 0, 10, 10}}},
        {"a fixed box uses the viewport",
         "#p { position: relative; left: 30px; top: 40px; width: 200px; height: 100px; border: 5px solid }"
         "#f { position: fixed; right: 0; bottom: 0; width: 100px; height: 50px }",
         "<div id=p><div id=f></div></div>", {{"f", 700, 550, 100, 50}}},
        {"a fixed box inside a fixed box is placed against the viewport",
         "#f1 { position: fixed; left: 100px; top: 50px; width: 200px; height: 100px }"
         "#f2 { position: fixed; left: 10px; top: 5px; width: 20px; height: 20px }"
         "#f3 { position: fixed; right: 10px; top: 5px; width: 20px; height: 20px }",
         "<div id=f1><div id=f2><div id=f3></div></div></div>",
         {{"f1", 100, 50, 200, 100}, {"f2", 10, 5, 20, 20}, {"f3", 770, 5, 20, 20}}},
        {"an absolute box inside a fixed box belongs to it",
         "#f { position: fixed; left: 100px; top: 50px; width: 200px; height: 100px }"
         "#a { position: absolute; right: 0; bottom: 0; width: 20px; height: 20px }",
         "<div id=f><div id=a></div></div>", {{"a", 280, 130, 20, 20}}},
    };
    for (const PlacementCase& c : cases) {
        load_page(c.html, std::string(POSITIONED_BASE_CSS) + c.css);
        // The fixed cases depend on this viewport size: right: 0 with a 100 px width gives 800 -
        // 100 = 700, and bottom: 0 with a 50 px height gives 600 - 50 = 550.
        layout(800, 600);
        for (const PositionedExpected& e : c.expected) {
            UiRect r = rect(e.id);
            // Compared with a small tolerance because sizes such as the 19.2 px line height have
            // no exact float value. The message names the case and element, since all cases share
            // these four checks.
            EXPECT_NEAR(r.x, e.x, 0.01) << c.name << " #" << e.id << " " << describe(r);
            EXPECT_NEAR(r.y, e.y, 0.01) << c.name << " #" << e.id << " " << describe(r);
            EXPECT_NEAR(r.width, e.width, 0.01) << c.name << " #" << e.id << " " << describe(r);
            EXPECT_NEAR(r.height, e.height, 0.01) << c.name << " #" << e.id << " " << describe(r);
        }
    }
}

// A fixed box must stay put while its ancestors scroll, so its offset is the sum of the scrolling
// above it: 40 from #s and 3 from the root give 43.
TEST_F(Positioned, FixedBoxUndoesAncestorScrolling) {
    load_page("<div id=s><div id=t><div id=f></div></div></div>",
              std::string(POSITIONED_BASE_CSS) + "#s { height: 100px; overflow: auto } #t { height: 500px }"
                                      "#f { position: fixed; left: 10px; top: 20px; width: 5px; height: 5px }");
    layout(800, 600);
    UiNode* s = by_id("s");
    // Set after layout on purpose: the offset has to come from these values, not from anything the
    // layout pass stored.
    s->scroll_y = 40;
    doc->root->scroll_y = 3;
    float dx, dy;
    node_fixed_scroll_offset(by_id("f"), &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 43);
    UiRect r = rect("f");
    // The rect still includes the ancestors' scrolling, 20 - 43 = -23, and adding the offset
    // brings the box back to its top: 20px.
    EXPECT_NEAR(r.y + dy, 20, 0.01);
    // #t scrolls with #s like normal content, so the offset is zero for a box that is not fixed.
    node_fixed_scroll_offset(by_id("t"), &dx, &dy);
    EXPECT_EQ(dy, 0);
}

// The shift is the amount by which scrolling has passed the box's own place, 50 px down, held
// between 0 and the room left in the parent. Scroll 30 has not reached it, 100 gives 100 - 50 =
// 50, and 400 would give 350 but stops at 280. The parent's 10 px bottom padding adds no room.
TEST_F(Positioned, StickyShiftFollowsScrollingWithinItsParent) {
    load_page("<div id=sc><div id=gap></div><div id=par><div id=st></div><div id=plain></div></div></div>",
              std::string(POSITIONED_BASE_CSS) + "#sc { height: 100px; overflow: auto } #gap { height: 50px }"
                                      "#par { height: 300px; padding-bottom: 10px } #st { position: sticky; top: 0; height: 20px }"
                                      "#plain { position: sticky; height: 20px }");
    layout(800, 600);
    UiNode* sc = by_id("sc");
    struct Case {
        float scroll;
        float shift;
    };
    // Room inside the parent's content box: 50 + 300 - (50 + 20) = 280.
    for (Case c : std::vector<Case>{{0, 0}, {30, 0}, {100, 50}, {400, 280}}) {
        sc->scroll_y = c.scroll;
        float dx, dy;
        node_sticky_offset(by_id("st"), &dx, &dy);
        EXPECT_EQ(dx, 0) << c.scroll;
        EXPECT_NEAR(dy, c.shift, 0.01) << c.scroll;
        // A sticky box with no inset set has no edge to stick to, so it does not shift at any
        // scroll position.
        node_sticky_offset(by_id("plain"), &dx, &dy);
        EXPECT_EQ(dy, 0) << c.scroll;
    }
}

}  // namespace
}  // namespace varnikui::test
