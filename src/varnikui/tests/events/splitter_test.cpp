// Column splitters: finding panel edges and dragging them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dom/document.hpp"
#include "events/splitter.hpp"
#include "support/geometry_fixture.hpp"
#include "support/german_locale.hpp"
#include "varnikui/events.hpp"

namespace varnikui::test {
namespace {

// Panels stack as blocks here; only their right edges matter.
constexpr const char* PANELS_CSS =
    "#p0 { width: 100px; height: 20px } #p1 { width: 200px; height: 20px } #gone { display: none }"
    "#p2 { width: 300px; height: 20px; box-sizing: border-box }";

struct Splitter : GeometryTest {
    void drag(const char* hover, float from, float to) {
        doc->hover = by_id(hover);
        ASSERT_EQ(splitter_begin_drag(doc, from, 5), 1);
        splitter_drag_move(doc, to);
        splitter_end_drag(doc);
    }
};

TEST_F(Splitter, EdgesWithinFourPixels) {
    show("<div id=out><div id=c data-resize=col><div id=p0><span id=in>x</span></div><div id=gone></div>"
         "<div id=p1></div><div id=p2></div></div></div>",
         PANELS_CSS);
    struct Case {
        const char* hover;
        float x, y;
        UiNode* container;
        uint32_t index;
    };
    UiNode* c = by_id("c");
    const Case cases[] = {
        {"in", 100, 5, c, 0}, {"in", 96, 5, c, 0}, {"in", 104, 5, c, 0}, {"in", 104.5f, 5, nullptr, 0},
        {"in", 95.5f, 5, nullptr, 0}, {"p1", 202, 30, c, 1},  // the hidden panel is not counted
        {"p2", 300, 59, c, 2}, {"c", 300, 61, nullptr, 0},  // below the container
        {"out", 100, 5, nullptr, 0},  // not inside a container
    };
    for (const Case& k : cases) {
        doc->hover = by_id(k.hover);
        uint32_t index = 77;
        EXPECT_EQ(splitter_at(doc, k.x, k.y, &index), k.container) << k.hover << " " << k.x << "," << k.y;
        if (k.container) {
            EXPECT_EQ(index, k.index) << k.x;
        }
    }
}

TEST_F(Splitter, DraggingRewritesThePanelStyle) {
    struct Case {
        const char* name;
        const char* style;
        const char* css;
        float to;
        const char* written;
    };
    const Case cases[] = {
        {"30 px right, other declarations kept, width and flex replaced",
         " flex: 1;color: red;\twidth: 100px; margin-left:2px", "", 130,
         "color: red;margin-left:2px;width:130px;flex:none"},
        {"never below 16 px", "", "#p0 { box-sizing: border-box }", 10, "width:16px;flex:none"},
        {"nor below a px min-width", "", "#p0 { box-sizing: border-box; min-width: 40px }", 10,
         "width:40px;flex:none"},
        {"a content-box panel loses its paddings and borders", "",
         "#p0 { padding: 0 4px; border: 1px solid; }", 130, "width:130px;flex:none"},
        {"a fraction as %g writes it", "", "", 146.25f, "width:146.25px;flex:none"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        show(std::string("<div id=c data-resize=col><div id=p0 style='") + k.style + "'></div><div id=p1></div></div>",
             PANELS_CSS + std::string(k.css));
        UiRect p0 = rect("p0");
        drag("p0", p0.x + p0.width, k.to + (p0.x + p0.width - 100));
        EXPECT_EQ(attr(by_id("p0"), "style"), k.written);
        EXPECT_EQ(attr(by_id("p1"), "style"), "<none>");
        layout(800, 600, fixed.get());  // the new width takes effect
    }
}

TEST_F(Splitter, RowsSharingTheColumnsChangeAndResizeComesAtTheEnd) {
    show("<div id=t><div id=r0 data-resize=col><div id=a0></div><div id=a1></div></div>"
         "<div id=r1><div id=b0></div><div id=b1></div></div><div id=empty></div></div>",
         "#a0, #b0 { width: 100px; height: 20px } #a1, #b1 { width: 50px; height: 20px }");
    int resized = 0;
    ASSERT_EQ(on(by_id("a1"), "resize", 6, [](UiEvent*, void* user) { ++*static_cast<int*>(user); }, &resized),
              UI_OK);
    doc->hover = by_id("a1");
    ASSERT_EQ(splitter_begin_drag(doc, 50, 25), 1);
    EXPECT_EQ(doc->splitter_panel, 1u);
    splitter_drag_move(doc, 70);
    EXPECT_EQ(resized, 0);
    splitter_end_drag(doc);
    EXPECT_EQ(resized, 1);
    EXPECT_EQ(doc->splitter_drag, nullptr);
    EXPECT_EQ(attr(by_id("a1"), "style"), "width:70px;flex:none");
    EXPECT_EQ(attr(by_id("b1"), "style"), "width:70px;flex:none");
    EXPECT_EQ(attr(by_id("a0"), "style"), "<none>");
    EXPECT_EQ(attr(by_id("empty"), "style"), "<none>");
}

// Under a locale with a decimal comma the written width must still parse.
TEST_F(Splitter, WidthTextIgnoresTheProcessLocale) {
    GermanLocale german("varnikui-locale");
    if (german.active()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%g", 46.5);
        EXPECT_STREQ(buf, "46,5");  // the locale is in force
    }
    show("<div id=c data-resize=col><div id=p0 style='color:red'></div><div id=p1></div></div>", PANELS_CSS);
    drag("p0", 100, 46.5f);
    EXPECT_EQ(attr(by_id("p0"), "style"), "color:red;width:46.5px;flex:none");
    layout(800, 600, fixed.get());
    EXPECT_EQ(rect("p0").width, 46.5f);  // the declaration was accepted
    if (!german.active()) GTEST_SKIP() << "no de_DE locale sources (package locales)";
}

}  // namespace
}  // namespace varnikui::test
