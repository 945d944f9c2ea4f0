// Painting checked on the items it produces, never on pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "paint/paint.hpp"
#include "support/layout_fixture.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui::test {
namespace {

// Goes in front of each test's own rules, so a later rule of equal specificity overrides it. The
// zero body margin lets tests expect boxes to start at 0, 0.
constexpr const char* PAINT_BASE_CSS = "body { margin: 0 } div { display: block } ";

// Adds a display list to the layout fixture and reuses it for every paint within a test. A repaint
// starts the list over instead of appending, so counts refer to the latest paint only. The list is
// released before the base fixture tears down.
struct PaintTest : LayoutTest {
    DisplayList list{};
    void TearDown() override {
        display_list_free(&list);
        LayoutTest::TearDown();
    }
    // Runs the whole chain of load, layout and paint, so one test can go through many pages. Only
    // the status of the paint step is returned. Tests that must change state between layout and
    // paint do the steps themselves.
    UiStatus paint(const std::string& html, const std::string& css, float width = 800, float height = 600) {
        load_page(html, PAINT_BASE_CSS + css);
        layout(width, height);
        return paint_document(doc, &list);
    }
    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < list.count; ++i) out.push_back(list.items[i].kind);
        return out;
    }
    // The pointers lead into the list's own array, so they must not be used after the next paint.
    // They do outlive the returned vector.
    std::vector<const DisplayItem*> of_kind(uint32_t kind) const {
        std::vector<const DisplayItem*> out;
        for (uint32_t i = 0; i < list.count; ++i)
            if (list.items[i].kind == kind) out.push_back(&list.items[i]);
        return out;
    }
    // The colours of the fills in list order.
    std::vector<uint32_t> fill_colors() const {
        std::vector<uint32_t> out;
        for (const DisplayItem* f : of_kind(UI_ITEM_FILL)) out.push_back(f->fill.color);
        return out;
    }
    // Registers an empty SVG whose only useful property is its natural size. The image stays with
    // the document when another page is loaded, so one call serves every case of a test. A failed
    // assertion here leaves only this helper, not the calling test.
    void add_svg(const char* name, int w, int h) {
        std::string svg = "<svg width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"/>";
        ASSERT_EQ(image_set(doc, name, std::strlen(name), svg.data(), svg.size()), UI_OK);
    }
};

TEST_F(PaintTest, EmptyDocumentPaintsNothing) {
    // No page has been loaded at this point, so an empty document must count as success and not as
    // an error.
    EXPECT_EQ(paint_document(doc, &list), UI_OK);
    EXPECT_EQ(list.count, 0u);
}

TEST_F(PaintTest, PageBackgroundComesFromTheRootElseTheBody) {
    struct Case {
        const char* css;
        bool fill;
        uint32_t color;
    } cases[] = {
        {"body { background: #00ff00 }", true, 0xFF00FF00},
        {"html { background: #0000ff } body { background: #00ff00 }", true, 0xFF0000FF},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        ASSERT_EQ(paint("<p>x</p>", c.css), UI_OK);
        // The fill must cover the full 800 by 600 viewport, although the body holds a single line
        // of text. The count is tested first because the list may be empty.
        const bool first_is_viewport = list.count > 0 && list.items[0].kind == UI_ITEM_FILL &&
                                       list.items[0].fill.w == 800 && list.items[0].fill.h == 600 &&
                                       list.items[0].fill.x == 0 && list.items[0].fill.y == 0;
        EXPECT_EQ(first_is_viewport, c.fill);
        // Without a page background the first item can be of another kind, whose fields must not
        // be read as a fill.
        if (c.fill) {
            EXPECT_EQ(list.items[0].fill.color, c.color);
        }
    }
}

TEST_F(PaintTest, GroupsOpenTransformFilterOpacityAndCloseInReverse) {
    ASSERT_EQ(paint("<div id=a>x</div>",
                    "#a { width: 100px; height: 50px; opacity: 0.5; transform: translate(10px, 0);"
                    " filter: blur(2px); background: red }"),
              UI_OK);
    std::vector<uint32_t> groups;
    // Relies on the group kinds being consecutive in the enum, from the clip push to the filter
    // pop. Clips are left out because this test is about the other three pairs.
    for (uint32_t k : kinds())
        if (k >= UI_ITEM_PUSH_CLIP && k <= UI_ITEM_POP_FILTER && k != UI_ITEM_PUSH_CLIP && k != UI_ITEM_POP_CLIP)
            groups.push_back(k);
    const std::vector<uint32_t> expected = {UI_ITEM_PUSH_TRANSFORM, UI_ITEM_PUSH_FILTER, UI_ITEM_PUSH_OPACITY,
                                            UI_ITEM_POP_OPACITY, UI_ITEM_POP_FILTER, UI_ITEM_POP_TRANSFORM};
    EXPECT_EQ(groups, expected);
    // With a reach of 3 * 2 + 1 = 7 on each side, the area starts at -7 and is 100 + 14 wide. It
    // does not include the translation by 10, since the filter is recorded inside the transform.
    const DisplayItem* f = of_kind(UI_ITEM_PUSH_FILTER)[0];
    // Reach of a 2 px blur: three radii plus one.
    EXPECT_FLOAT_EQ(f->filter.x, -7);
    EXPECT_FLOAT_EQ(f->filter.w, 114);
    EXPECT_EQ(f->filter.count, 1);
    EXPECT_FLOAT_EQ(of_kind(UI_ITEM_PUSH_TRANSFORM)[0]->transform.dx, 10);
    EXPECT_FLOAT_EQ(of_kind(UI_ITEM_PUSH_OPACITY)[0]->opacity.opacity, 0.5f);
}

TEST_F(PaintTest, PositionedElementsPaintByZIndexAfterInFlowContent) {
    // In tree order the colours are 3, 2, 1, so a plain walk of the tree matches none of the rows.
    // The in-flow box comes first in each of them; z-index only sorts the positioned boxes among
    // themselves, with auto ranking above -1.
    struct Case {
        const char* name;
        const char* css;
        std::vector<uint32_t> colors;
    } cases[] = {
        {"higher z-index later", "#a { z-index: 2 } #b { z-index: 1 }", {0xFF000001, 0xFF000002, 0xFF000003}},
        {"ties keep tree order", "#a { z-index: 1 } #b { z-index: 1 }", {0xFF000001, 0xFF000003, 0xFF000002}},
        {"negative still above in-flow", "#a { z-index: -1 } #b { z-index: auto }",
         {0xFF000001, 0xFF000003, 0xFF000002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(paint("<div id=p><div id=a></div><div id=b></div><div id=in></div></div>",
                        std::string("#p { position: relative; height: 50px }"
                                    "#a, #b { position: absolute; width: 10px; height: 10px }"
                                    "#a { background: #000003 } #b { background: #000002 }"
                                    "#in { height: 10px; background: #000001 }") +
                            c.css),
                  UI_OK);
        EXPECT_EQ(fill_colors(), c.colors);
    }
}

// However many positioned descendants a stacking context has, each is
// painted: the page paints as many items, in the same order, as it does
// without the positioning.
TEST_F(PaintTest, EveryPositionedDescendantIsPainted) {
    // Builds count elements with the distinct colours 1 to count, so both a lost and a misplaced
    // element show up. The opening tag is passed without its closing bracket, because the style
    // attribute is appended to it.
    auto colored = [](int count, const char* open, const char* close) {
        std::string html;
        for (int i = 0; i < count; ++i) {
            char color[16];
            std::snprintf(color, sizeof color, "#%06x", i + 1);
            html += std::string(open) + " style=\"background:" + color + "\">" + close;
        }
        return html;
    };
    struct Case {
        const char* name;
        std::string html;
        const char* positioned;
    };
    const std::string inner = colored(8, "<div class=c", "</div>");
    std::string nested;
    // Gives 100 outer boxes with 8 inner ones each, 900 fills in total. All outer boxes share one
    // colour; the inner colours repeat from group to group.
    for (int i = 0; i < 100; ++i) nested += "<div class=\"p n\" style=\"background:#ff0000\">" + inner + "</div>";
    const std::vector<Case> cases = {
        {"700 siblings", "<div>" + colored(700, "<div class=p", "</div>") + "</div>", ".p { position: relative }"},
        {"700 inside blocks", "<div>" + colored(700, "<div><div class=p", "</div></div>") + "</div>",
         ".p { position: relative }"},
        {"stacking contexts inside each other", nested, ".p, .c { position: relative }"},
    };
    // Rows of 1 px keep hundreds of boxes inside the 4000 px viewport, so none is culled. The
    // outer nested boxes need automatic height to make room for their children.
    const std::string css = "div { height: 1px } .n { height: auto }";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(paint("<body>" + c.html + "</body>", css, 800, 4000), UI_OK);
        // The page without positioning supplies the reference. Positioned boxes without a z-index
        // keep tree order, so the second paint must give the same colours in the same order.
        const std::vector<uint32_t> expected = fill_colors();
        // Guards the comparison below, which two equally short lists would also pass.
        ASSERT_GE(expected.size(), 700u);
        ASSERT_EQ(paint("<body>" + c.html + "</body>", css + c.positioned, 800, 4000), UI_OK);
        EXPECT_EQ(fill_colors(), expected);
    }

    // z-index orders all of them, ties in tree order.
    std::string html = "<div style=\"position:relative\">";
    // The z-index falls by one every 100 elements: 0 to 99 get 10, and 600 to 699 get 4. Paint
    // order is therefore the reverse of tree order between bands but equal to it within a band.
    for (int i = 0; i < 700; ++i) {
        char item[128];
        std::snprintf(item, sizeof item,
                      "<div style=\"position:relative;height:1px;z-index:%d;background:#%06x\"></div>", 10 - i / 100,
                      i + 1);
        html += item;
    }
    ASSERT_EQ(paint("<body>" + html + "</div></body>", "", 800, 4000), UI_OK);
    std::vector<uint32_t> expected;
    // Starts with band 6, which has the lowest z-index. The alpha byte is added because a
    // six-digit CSS colour is opaque.
    for (int band = 6; band >= 0; --band)
        for (int i = band * 100; i < band * 100 + 100; ++i) expected.push_back(0xFF000000u | static_cast<uint32_t>(i + 1));
    EXPECT_EQ(fill_colors(), expected);

    // The reproducer as found: one item for each of the 700 and the page.
    std::ifstream in(std::string(QUILLMERE_TEST_DATA) + "/hostile/positioned_700_siblings.bin", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string bin = bytes.str();
    // The file holds the style sheet, a zero byte and then the markup. If it cannot be opened the
    // string is empty, no separator is found and the test stops here.
    const size_t nul = bin.find('\0');
    ASSERT_NE(nul, std::string::npos);
    load_page(bin.substr(nul + 1), bin.substr(0, nul));
    layout(800, 4000);
    ASSERT_EQ(paint_document(doc, &list), UI_OK);
    EXPECT_EQ(of_kind(UI_ITEM_FILL).size(), 700u);
}

// Repainting deeply nested stacking contexts allocates a few times per
// paint, not once per context.
TEST_F(PaintTest, NestedStackingContextsShareOneBuffer) {
    std::string html = "<body>";
    // The divs are never closed, so each one nests inside the one before.
    for (int i = 0; i < 250; ++i) html += "<div class=s>x";
    // The first paint grows the list to its full size. The second can reuse that storage, so the
    // count below measures the cost of the traversal rather than of list growth.
    ASSERT_EQ(paint(html + "</body>", "div { position: sticky; top: 0 }", 800, 8000), UI_OK);
    ASSERT_GE(list.count, 250u);
    // The counter is a running total, so only the difference across the repaint means anything.
    const uint64_t before = alloc_call_count();
    ASSERT_EQ(paint_document(doc, &list), UI_OK);
    EXPECT_LT(alloc_call_count() - before, 10u);
}

TEST_F(PaintTest, HiddenElementsPaintOnlyVisibleChildren) {
    add_svg("i.svg", 10, 10);
    ASSERT_EQ(paint("<div id=h><div id=v></div></div><img id=img src=i.svg>",
                    "#h { visibility: hidden; background: #000001; height: 20px; overflow: hidden }"
                    "#v { visibility: visible; background: #000002; height: 10px }"
                    "#img { visibility: hidden; width: 10px; height: 10px }"),
              UI_OK);
    // Visibility is inherited but can be switched back on: the parent's own background is missing
    // while the child inside it still paints.
    EXPECT_EQ(fill_colors(), std::vector<uint32_t>{0xFF000002});
    EXPECT_EQ(of_kind(UI_ITEM_PUSH_CLIP).size(), 1u);  // the hidden parent's clip stays
    EXPECT_TRUE(of_kind(UI_ITEM_IMAGE).empty());
}

TEST_F(PaintTest, BoxShadowRampsReachTheShadowAlpha) {
    // The element has no background, so every fill belongs to the shadow. A shadow without blur
    // needs one fill; blurred ones are built from several nested fills, 12 for 30 px and 2 for 4
    // px.
    struct Case {
        const char* shadow;
        size_t fills;
        uint32_t innermost_alpha;
    } cases[] = {{"0 0 0 0 rgba(0,0,0,0.5)", 1, 0x80}, {"0 0 30px 0 #000", 12, 0xFF}, {"0 0 4px 2px #000", 2, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shadow);
        ASSERT_EQ(paint("<div id=a></div>", std::string("#a { width: 40px; height: 40px; box-shadow: ") + c.shadow + " }"),
                  UI_OK);
        const auto fills = of_kind(UI_ITEM_FILL);
        ASSERT_EQ(fills.size(), c.fills);
        // Stacked layers composite to the full alpha.
        float coverage = 0;
        // Each layer covers its share of what is still uncovered: two layers at half alpha give
        // 0.5 and then 0.75. The tolerance of 2 in 255 leaves room for rounding each layer's alpha
        // to a byte.
        for (const DisplayItem* f : fills) coverage += (1 - coverage) * static_cast<float>(f->fill.color >> 24) / 255;
        EXPECT_NEAR(coverage * 255, static_cast<float>(c.innermost_alpha), 2.0f);
        EXPECT_GE(fills.front()->fill.w, fills.back()->fill.w);  // outermost first
    }
}

TEST_F(PaintTest, BordersRadiiAndOutlines) {
    ASSERT_EQ(paint("<div id=a></div>",
                    "#a { width: 100px; height: 200px; border-radius: 60px 60px 0 0; background: #fff;"
                    " border: 2px dashed #f00; border-left-color: transparent; outline: 3px dotted #00f;"
                    " outline-offset: 1px }"),
              UI_OK);
    const auto fills = of_kind(UI_ITEM_FILL);
    ASSERT_EQ(fills.size(), 1u);
    // Radii of 60 on a 104 px wide box become 52: the side cannot hold 120.
    EXPECT_FLOAT_EQ(fills[0]->fill.radii[0], 52);
    EXPECT_FLOAT_EQ(fills[0]->fill.radii[1], 52);
    EXPECT_FLOAT_EQ(fills[0]->fill.radii[2], 0);
    const auto borders = of_kind(UI_ITEM_BORDER);
    ASSERT_EQ(borders.size(), 2u);
    // The style is 1 for dashed and 2 for dotted, and sides run top, right, bottom, left. The
    // transparent left side gets colour 0 in the same item instead of splitting the border.
    EXPECT_EQ(borders[0]->border.style, 1);
    EXPECT_EQ(borders[0]->border.colors[3], 0u);
    EXPECT_FLOAT_EQ(borders[0]->border.widths[0], 2);
    // The outline is a second border item around the box. Offset 1 plus width 3 moves it out by 4
    // on each side: x is -4, the width is 104 + 8, and the radius is 52 + 4.
    const BorderFields& o = borders[1]->border;
    EXPECT_EQ(o.style, 2);
    EXPECT_FLOAT_EQ(o.x, -4);
    EXPECT_FLOAT_EQ(o.w, 112);
    EXPECT_EQ(o.colors[0], 0xFF0000FFu);
    EXPECT_FLOAT_EQ(o.radii[0], 56);
}

TEST_F(PaintTest, CornerRadiiScaleDownTogether) {
    ComputedStyle s{};
    computed_style_init(&s, doc);
    s.border_radius[0] = s.border_radius[1] = css_length_of(60, UNIT_PX);
    CornerRadii r = resolve_corner_radii(&s, 100, 200);
    // The two radii of 60 need 120 on a side of 100, so both are scaled by 100 / 120 to 50.
    EXPECT_FLOAT_EQ(r.r[0], 50);
    EXPECT_FLOAT_EQ(r.r[1], 50);
    EXPECT_FLOAT_EQ(r.r[2], 0);
    // The third corner resolves to 50, and its own sides have room for it. It still shrinks to
    // about 41.67, because the tightest side sets one factor for all corners.
    s.border_radius[2] = css_length_of(50, UNIT_PERCENT);
    r = resolve_corner_radii(&s, 100, 200);
    EXPECT_NEAR(r.r[2], 50 * 100.0f / 120, 1e-4);  // scaled with the top side's pair
    // Shrinking stops at 0 instead of going negative. A square corner also stays square when the
    // box grows, so 0 adjusted by 3 is still 0.
    EXPECT_EQ(radii_adjust(r, -60).r[0], 0);
    EXPECT_EQ(radii_adjust(CornerRadii{{0, 4, 0, 0}}, 3).r[0], 0);
}

TEST_F(PaintTest, BackgroundImageSizesAndImageFitting) {
    add_svg("t.svg", 10, 10);
    // The 10 by 10 image scales evenly in all three rows. Half of 40 gives 20 by 20; contain uses
    // the smaller factor 2 and the position moves it to x = 40 - 20; cover uses the larger factor
    // 4 and makes it 40 high in a box of 20, which is why only that row needs a clip.
    struct Case {
        const char* css;
        UiRect dest;
        bool clipped;
    } cases[] = {
        {"#a { width: 40px; height: 20px; background: url(t.svg) no-repeat; background-size: 50% auto }",
         {0, 0, 20, 20}, false},
        {"#a { width: 40px; height: 20px; background: url(t.svg) no-repeat right bottom; background-size: contain }",
         {20, 0, 20, 20}, false},
        {"#a { width: 40px; height: 20px; background: url(t.svg) no-repeat; background-size: cover }",
         {0, 0, 40, 40}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        ASSERT_EQ(paint("<div id=a></div>", c.css), UI_OK);
        const auto images = of_kind(UI_ITEM_IMAGE);
        ASSERT_EQ(images.size(), 1u);
        const ImageFields& f = images[0]->image;
        EXPECT_FLOAT_EQ(f.x, c.dest.x);
        EXPECT_FLOAT_EQ(f.y, c.dest.y);
        EXPECT_FLOAT_EQ(f.w, c.dest.width);
        EXPECT_FLOAT_EQ(f.h, c.dest.height);
        // The source size remains the natural one; only the destination is scaled.
        EXPECT_FLOAT_EQ(f.src_w, 10);
        EXPECT_EQ(of_kind(UI_ITEM_PUSH_CLIP).size(), c.clipped ? 1u : 0u);
    }

    // object-fit on an img, placed by object-position.
    ASSERT_EQ(paint("<img id=i src=t.svg>",
                    "#i { display: block; width: 60px; height: 20px; object-fit: contain;"
                    " object-position: 100% 0 }"),
              UI_OK);
    const auto images = of_kind(UI_ITEM_IMAGE);
    ASSERT_EQ(images.size(), 1u);
    // Contain gives 20 by 20 in a box of 60 by 20. The position of 100% applies to the free space,
    // 60 - 20, hence x = 40.
    EXPECT_FLOAT_EQ(images[0]->image.x, 40);
    EXPECT_FLOAT_EQ(images[0]->image.w, 20);
    EXPECT_FLOAT_EQ(images[0]->image.area_w, 20);
    EXPECT_EQ(images[0]->image.repeat_x, 0);
}

TEST_F(PaintTest, ObjectFitTable) {
    ComputedStyle s{};
    computed_style_init(&s, doc);
    // A 20 by 20 image goes into a box of 100 by 50. Contain scales by 2.5 and centres the result
    // in the remaining 50, so x = 25. With none, the size is kept, 5px is a plain offset, and 100%
    // takes all of the free height, 50 - 20 = 30.
    struct Case {
        uint8_t fit;
        CssLength px, py;
        UiRect expected;
    } cases[] = {
        {KW_FILL, css_length_of(50, UNIT_PERCENT), css_length_of(50, UNIT_PERCENT), {0, 0, 100, 50}},
        {KW_CONTAIN, css_length_of(50, UNIT_PERCENT), css_length_of(50, UNIT_PERCENT), {25, 0, 50, 50}},
        {KW_COVER, css_length_of(0, UNIT_PERCENT), css_length_of(0, UNIT_PERCENT), {0, 0, 100, 100}},
        {KW_NONE, css_length_of(5, UNIT_PX), css_length_of(100, UNIT_PERCENT), {5, 30, 20, 20}},
    };
    for (const Case& c : cases) {
        s.object_fit = c.fit;
        s.object_position_x = c.px;
        s.object_position_y = c.py;
        UiRect r = object_fit_rect(&s, UiRect{0, 0, 100, 50}, 20, 20);
        // The cast makes the keyword print as a number, since a uint8_t would be streamed as a
        // character.
        EXPECT_FLOAT_EQ(r.x, c.expected.x) << int(c.fit);
        EXPECT_FLOAT_EQ(r.y, c.expected.y) << int(c.fit);
        EXPECT_FLOAT_EQ(r.width, c.expected.width) << int(c.fit);
        EXPECT_FLOAT_EQ(r.height, c.expected.height) << int(c.fit);
    }
}

TEST_F(PaintTest, RightToLeftRunDropsItsOuterSpaces) {
    load_page("<p id=p>x</p>", PAINT_BASE_CSS);
    layout();
    // Sets up the painter by hand, so a single run can be painted without walking the document.
    // Culling is on, and the run at x = 100 lies within the visible area.
    Painter p{};
    p.document = doc;
    p.list = &list;
    p.visible = UiRect{0, 0, 800, 600};
    p.culling = 1;
    const ComputedStyle* s = by_id("p")->style;  // 16 px: a space is 8 px wide
    const char* text = " abc ";
    TextFragment f{};
    f.width = 40;
    f.height = 20;
    f.length = 5;
    f.rtl = 1;
    paint_text_run(&p, 100, 0, f, text, s, 0xFF000000);
    f.length = 2;
    // A run made up of spaces has nothing left after trimming and must not push an item, so the
    // count below stays at 1.
    paint_text_run(&p, 100, 0, f, "  ", s, 0xFF000000);
    ASSERT_EQ(list.count, 1u);
    const TextFields& t = list.items[0].text;
    EXPECT_EQ(std::string(t.text, t.length), "abc");
    // Five characters in 40 px are 8 px each. Dropping a space at either end moves x from 100 to
    // 108 and leaves 40 - 16 = 24. The hash is taken from the trimmed text as well.
    EXPECT_FLOAT_EQ(t.x, 108);
    EXPECT_FLOAT_EQ(t.width, 24);
    EXPECT_EQ(t.rtl, 1);
    EXPECT_EQ(t.hash, atom_hash("abc", 3));
}

TEST_F(PaintTest, CheckboxAndRadioMarksFollowTheAccentColour) {
    // The mark contrasts with the accent: black on white, white on black. A checkbox mark consists
    // of two fills, one per stroke. A radio without an accent colour has only a dot in the text
    // colour, half the box wide; with one, it gets an accent fill and a smaller dot of 8.
    struct Case {
        const char* html;
        const char* css;
        std::vector<uint32_t> fills;  // in order: accent box, then the mark
        float dot;  // radio dot side, 0 for a checkbox
    } cases[] = {
        {"<input id=c type=checkbox checked>", "#c { accent-color: #ffffff }", {0xFFFFFFFF, 0xFF000000, 0xFF000000}, 0},
        {"<input id=c type=checkbox checked>", "#c { accent-color: #000000 }", {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF}, 0},
        {"<input id=c type=radio checked>", "#c { width: 20px; height: 20px; color: #010203 }", {0xFF010203}, 10},
        {"<input id=c type=radio checked>", "#c { width: 20px; height: 20px; accent-color: #000000 }",
         {0xFF000000, 0xFFFFFFFF}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        // Border and background are switched off, so the fills that remain come from the control's
        // mark.
        ASSERT_EQ(paint(c.html, std::string("#c { border: 0; background: none; margin: 0 }") + c.css), UI_OK);
        EXPECT_EQ(fill_colors(), c.fills);
        if (c.dot > 0) {
            // The dot is painted last. Its radius is half its side, which makes it a circle, and
            // it is centred: a dot of 10 in a box of 20 starts at 5.
            const DisplayItem* dot = of_kind(UI_ITEM_FILL).back();
            EXPECT_FLOAT_EQ(dot->fill.w, c.dot);
            EXPECT_FLOAT_EQ(dot->fill.x, (20 - c.dot) / 2);
            EXPECT_FLOAT_EQ(dot->fill.radii[0], c.dot / 2);
        } else {
            EXPECT_EQ(of_kind(UI_ITEM_PUSH_TRANSFORM).size(), 2u);  // two stroke segments
        }
    }
}

TEST_F(PaintTest, RootScrollbarThumbStaysInTheViewport) {
    std::vector<float> thumb_y;
    for (float scroll : {0.0f, 300.0f}) {
        load_page("<div id=tall></div>", std::string(PAINT_BASE_CSS) + "#tall { height: 2000px }");
        layout();
        // The offset is set between layout and paint, since loading the page again starts from a
        // new tree.
        doc->root->scroll_y = scroll;
        ASSERT_EQ(paint_document(doc, &list), UI_OK);
        const auto fills = of_kind(UI_ITEM_FILL);
        // The tall box has no background, so the only fill is the thumb. A radius of half its
        // width rounds its ends fully.
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0]->fill.color >> 24, 0x59u);
        EXPECT_FLOAT_EQ(fills[0]->fill.radii[0], fills[0]->fill.w / 2);
        thumb_y.push_back(fills[0]->fill.y);
        EXPECT_GE(fills[0]->fill.y, 0);
        EXPECT_LE(fills[0]->fill.y + fills[0]->fill.h, 600);
    }
    EXPECT_GT(thumb_y[1], thumb_y[0]);  // the thumb moves down the track
}

TEST_F(PaintTest, TextFarOutsideTheViewportIsCulledExceptInsideTransforms) {
    // The visible area is extended by 32 px: text at 620 is within 632, text at 900 is not. Inside
    // the 20 px clip the limit is 20 + 32 = 52, so 40 is kept and 100 dropped. Under a transform
    // the untransformed position says nothing about where text lands, so it is kept.
    struct Case {
        const char* css;
        size_t texts;
    } cases[] = {
        {"#a { margin-top: 900px }", 0},
        {"#a { margin-top: 900px; transform: translate(0, -800px) }", 1},
        {"#a { margin-top: 620px }", 1},  // within the 32 px margin
        // A clip narrows the visible area for what it holds.
        {"#c { height: 20px; overflow: hidden } #a { margin-top: 100px }", 0},
        {"#c { height: 20px; overflow: hidden } #a { margin-top: 40px }", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        ASSERT_EQ(paint("<div id=c><div id=a>far</div></div>", c.css), UI_OK);
        EXPECT_EQ(of_kind(UI_ITEM_TEXT).size(), c.texts);
    }
}

TEST_F(PaintTest, UnchangedDocumentPaintsByteEqualLists) {
    const char* css = "#a { color: #123456; box-shadow: 0 1px 4px #0008; border: 1px solid; opacity: 0.9 }";
    ASSERT_EQ(paint("<div id=a>Hello <b>world</b></div>", css), UI_OK);
    std::vector<DisplayItem> first(list.items, list.items + list.count);
    // Overwrites the whole array, including unused slots, so that the repaint can match the saved
    // copy only if every byte of each item is written again.
    std::memset(static_cast<void*>(list.items), 0x5A, sizeof(DisplayItem) * list.capacity);
    ASSERT_EQ(paint_document(doc, &list), UI_OK);
    ASSERT_EQ(list.count, first.size());
    EXPECT_EQ(std::memcmp(first.data(), list.items, sizeof(DisplayItem) * list.count), 0);
    const auto texts = of_kind(UI_ITEM_TEXT);
    // The bold word splits the line into two runs. The first one takes its colour from the
    // element.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text.color, 0xFF123456u);
    // Painting also clears the repaint flag on the root.
    EXPECT_EQ(doc->root->dirty & UI_DIRTY_REPAINT, 0);
}

TEST_F(PaintTest, FailedPushStopsPaintingWithStatus5) {
    load_page("<div id=a>x</div>", std::string(PAINT_BASE_CSS) + "#a { background: red }");
    layout();
    // Armed only after load and layout, so the failure hits the paint. The list has no storage
    // yet, which means its first push has to allocate.
    alloc_fail_at(1);
    EXPECT_EQ(paint_document(doc, &list), UI_OUT_OF_MEMORY);
    // Switched off again before anything else allocates, as the setting outlasts this call.
    alloc_fail_at(0);
    EXPECT_EQ(list.count, 0u);
}

TEST(PaintMath, TransformMatrixAboutTheOrigin) {
    UiDocument* doc = document_create();
    ComputedStyle s{};
    computed_style_init(&s, doc);
    TransformFn fns[2] = {};
    // The functions apply about the origin with the last one acting first. The point 30, 30 is the
    // origin, so scaling leaves it alone and the translation by 50% of 40 and by 5 gives 50, 35.
    // In the opposite order it would land on 70, 45.
    fns[0].kind = TRANSFORM_TRANSLATE;
    fns[0].first.length = css_length_of(50, UNIT_PERCENT);
    fns[0].second.length = css_length_of(5, UNIT_PX);
    fns[1].kind = TRANSFORM_SCALE;
    fns[1].first.number = 2;
    fns[1].second.number = 3;
    s.transforms = fns;
    s.transform_count = 2;
    // Box at 10, 20, 40 x 20: origin 30, 30; translate then scale about it.
    DisplayMatrix m = style_transform_matrix(&s, 10, 20, 40, 20);
    // Captures the matrix by reference, so it also applies to the rotation assigned to m later.
    auto map = [&](float x, float y) { return std::pair{x * m.m11 + y * m.m21 + m.dx, x * m.m12 + y * m.m22 + m.dy}; };
    EXPECT_FLOAT_EQ(map(30, 30).first, 50);
    EXPECT_FLOAT_EQ(map(30, 30).second, 35);
    EXPECT_FLOAT_EQ(map(31, 31).first, 52);
    EXPECT_FLOAT_EQ(map(31, 31).second, 38);

    // Changes the array that the style already points to, and the lower count hides the scale.
    // With y pointing down, 90 degrees take 1, 0 to 0, 1; the small tolerance is for the rounding
    // of sine and cosine.
    fns[0].kind = TRANSFORM_ROTATE;
    fns[0].first.number = 90;
    s.transform_count = 1;
    s.transform_origin_x = s.transform_origin_y = css_length_of(0, UNIT_PX);
    m = style_transform_matrix(&s, 0, 0, 10, 10);
    EXPECT_NEAR(map(1, 0).first, 0, 1e-6);
    EXPECT_NEAR(map(1, 0).second, 1, 1e-6);
    document_destroy(doc);
}

TEST(PaintMath, SnapRectToDevicePixels) {
    // Edges are rounded in device pixels and mapped back. At a scale of 1.5 the edges 0.2 and 10.2
    // become 0.3 and 15.3, round to 0 and 15 and return as 0 and 10, while the width 1.2 becomes
    // 1.8, then 2, then 2 / 1.5. With an offset of 0.5, x = 0.2 goes to 0.7, then 1, and returns
    // as 0.5. A quarter turn is refused and changes nothing.
    struct Case {
        DisplayMatrix m;
        UiRect in;
        int result;
        UiRect out;
        float width_out;
    } cases[] = {
        {{1.5f, 0, 0, 1.5f, 0, 0}, {0.2f, 0.2f, 10, 10}, 1, {0, 0, 10, 10}, 2.0f / 1.5f},
        {{1, 0, 0, 1, 0.5f, 0}, {0.2f, 1, 3.4f, 2}, 1, {0.5f, 1, 3, 2}, 1},
        {{0, 1, -1, 0, 0, 0}, {0.2f, 0.2f, 1, 1}, 0, {0.2f, 0.2f, 1, 1}, 1.2f},
    };
    for (const Case& c : cases) {
        UiRect r = c.in;
        // Made anew for each case because the call modifies the widths in place, as it does the
        // rectangle copy.
        float widths[4] = {1.2f, 0, 0.2f, 0};
        EXPECT_EQ(snap_rect_to_pixels(&r, c.m, widths), c.result);
        EXPECT_NEAR(r.x, c.out.x, 1e-5);
        EXPECT_NEAR(r.y, c.out.y, 1e-5);
        EXPECT_NEAR(r.width, c.out.width, 1e-5);
        EXPECT_NEAR(r.height, c.out.height, 1e-5);
        EXPECT_NEAR(widths[0], c.width_out, 1e-5);
        // A side without a border stays at 0 and is not raised to the one-pixel minimum.
        EXPECT_EQ(widths[1], 0);
        if (c.result) {
            EXPECT_NEAR(widths[2] * std::fabs(c.m.m22), 1, 1e-5);  // at least one device pixel
        }
    }
}

}  // namespace
}  // namespace varnikui::test

namespace varnikui::test {
namespace {

// A cell of a collapsed table draws the resolved edge colours, even with no
// border style of its own.
TEST_F(PaintTest, CollapsedTableBordersUseTheResolvedColours) {
    ASSERT_EQ(paint("<table id=t><tr><td id=c>x</td></tr></table>",
                    "#t { border-collapse: collapse; border: 4px solid #0000ff }"
                    "#c { border: none; padding: 0 }"),
              UI_OK);
    const LayoutBox* cell = by_id("c")->box;
    // The cell's box must carry the resolved edges, as the cell's own style has no border to fall
    // back on.
    ASSERT_TRUE(cell->collapsed_borders);
    EXPECT_EQ(of_kind(UI_ITEM_BORDER).size(), 1u);  // the cell draws the table's edges
    const UiRect r = rect("c");
    // Makes sure the loop has matched an item with the cell's exact box; without it the colour
    // checks could be skipped unnoticed.
    bool found = false;
    for (const DisplayItem* b : of_kind(UI_ITEM_BORDER)) {
        if (b->border.x != r.x || b->border.y != r.y || b->border.w != r.width || b->border.h != r.height) continue;
        found = true;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(b->border.colors[i], cell->collapsed_border_colours[i]);
        EXPECT_EQ(b->border.colors[0], 0xFF0000FFu);
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace varnikui::test

namespace varnikui::test {
namespace {

TEST_F(PaintTest, DocumentSelectionHighlightsTheSelectedPartOfEachFragment) {
    // Offsets count bytes and each character is 8 px wide. Offsets 2 to 4 in the Latin text start
    // at 16 and cover 16 px. The Hebrew letters take two bytes each, so 0 to 2 is one letter,
    // found at 24 - 8 = 16 from the left. The default highlight is translucent.
    struct Case {
        const char* html;
        const char* css;
        uint32_t start, end;
        float x_from_fragment, width;  // width < 0: the whole fragment
        uint32_t fill;
        size_t clips;  // the selected text drawn again in its own colour
        uint8_t rtl;
    } cases[] = {
        {"<p id=p>abcdef</p>", "", 2, 4, 16, 16, 0x663390FF, 0, 0},
        {"<p id=p>abcdef</p>", "::selection { background: #00ff00; color: #ff0000 }", 0, 1, 0, 8, 0xFF00FF00, 1, 0},
        {"<p id=p dir=rtl>\xD7\x90\xD7\x91\xD7\x92</p>", "", 0, 6, 0, -1, 0x663390FF, 0, 1},
        // The first letter of a right-to-left run is its rightmost.
        {"<p id=p dir=rtl>\xD7\x90\xD7\x91\xD7\x92</p>", "", 0, 2, 16, 8, 0x663390FF, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        load_page(c.html, std::string(PAINT_BASE_CSS) + "p { margin: 0; font-size: 16px } " + c.css);
        layout();
        UiNode* text = by_id("p")->first_child;
        // Both ends are set on the same text node, after layout and before paint.
        doc->selection_anchor = text;
        doc->selection_anchor_offset = c.start;
        doc->selection_focus = text;
        doc->selection_focus_offset = c.end;
        ASSERT_EQ(paint_document(doc, &list), UI_OK);
        std::vector<TextPiece> pieces;
        text_pieces(doc->document_node, pieces);
        // With a single fragment, its rectangle can serve as the reference for the highlight's
        // position.
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].fragment->rtl, c.rtl);
        const auto fills = of_kind(UI_ITEM_FILL);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0]->fill.color, c.fill);
        EXPECT_FLOAT_EQ(fills[0]->fill.x, pieces[0].rect.x + c.x_from_fragment);
        EXPECT_FLOAT_EQ(fills[0]->fill.w, c.width < 0 ? pieces[0].rect.width : c.width);
        EXPECT_FLOAT_EQ(fills[0]->fill.h, pieces[0].rect.height);
        EXPECT_EQ(of_kind(UI_ITEM_PUSH_CLIP).size(), c.clips);
        // A selection style with its own text colour adds a second, clipped copy of the text; the
        // default highlight leaves the text as it is.
        EXPECT_EQ(of_kind(UI_ITEM_TEXT).size(), 1 + c.clips);
        // Cleared so that the document does not keep pointing at nodes of this page when the next
        // case loads another.
        doc->selection_anchor = doc->selection_focus = nullptr;
    }
}

}  // namespace
}  // namespace varnikui::test

namespace varnikui::test {
namespace {

TEST_F(PaintTest, TextShadowsPaintFirstAndEllipsisEndsTheRun) {
    ASSERT_EQ(paint("<p id=p>abcdefghij</p>",
                    "p { margin: 0; font-size: 16px; width: 50px; white-space: nowrap; overflow: hidden;"
                    " text-overflow: ellipsis; color: #000001; text-shadow: 2px 3px #000002, 0 0 transparent }"),
              UI_OK);
    std::vector<TextPiece> pieces;
    text_pieces(doc->document_node, pieces);
    // The ten letters would need 80 px but the box has 50, so the fragment is cut and flagged to
    // end in an ellipsis.
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].fragment->ellipsis, 1);
    const auto texts = of_kind(UI_ITEM_TEXT);
    ASSERT_EQ(texts.size(), 3u);  // shadow, text, mark; the transparent shadow paints nothing
    EXPECT_EQ(texts[0]->text.color, 0xFF000002u);
    EXPECT_FLOAT_EQ(texts[0]->text.x, texts[1]->text.x + 2);
    EXPECT_FLOAT_EQ(texts[0]->text.y, texts[1]->text.y + 3);
    EXPECT_EQ(texts[1]->text.color, 0xFF000001u);
    const TextFields& mark = texts[2]->text;
    // These bytes are the UTF-8 form of the single ellipsis character. The mark is an item of its
    // own, and its right edge must meet the right edge of the fragment.
    EXPECT_EQ(std::string(mark.text, mark.length), "\xE2\x80\xA6");
    EXPECT_FLOAT_EQ(mark.x + mark.width, pieces[0].rect.x + pieces[0].rect.width);
}

}  // namespace
}  // namespace varnikui::test

namespace varnikui::test {
namespace {

TEST_F(PaintTest, OneBoxPaintsShadowsBackdropBackgroundsAndBorderInOrder) {
    ASSERT_EQ(paint("<div id=a></div>",
                    "#a { width: 40px; height: 30px; border: 2px solid #000; border-radius: 6px;"
                    " background: linear-gradient(red, blue) #00ff00; backdrop-filter: blur(3px);"
                    " box-shadow: 4px 0 0 #111, inset 1px 2px 0 #222 }"),
              UI_OK);
    // Back to front: outer shadow, backdrop, background colour, gradient, inset shadow within its
    // clip, and last the border, which covers the edge of everything before it.
    const std::vector<uint32_t> expected = {UI_ITEM_FILL,      UI_ITEM_BACKDROP, UI_ITEM_FILL,     UI_ITEM_GRADIENT,
                                            UI_ITEM_PUSH_CLIP, UI_ITEM_BORDER,   UI_ITEM_POP_CLIP, UI_ITEM_BORDER};
    EXPECT_EQ(kinds(), expected);
    const DisplayItem& shadow = list.items[0];
    // The shadow has the size of the border box, 40 + 2 * 2 = 44, moved right by its offset of 4.
    // Without blur it is a single fill.
    EXPECT_FLOAT_EQ(shadow.fill.x, 4);
    EXPECT_FLOAT_EQ(shadow.fill.w, 44);
    EXPECT_EQ(shadow.fill.color, 0xFF111111u);
    EXPECT_EQ(list.items[1].backdrop.count, 1);
    EXPECT_FLOAT_EQ(list.items[1].backdrop.radii[0], 6);
    EXPECT_FLOAT_EQ(list.items[3].gradient.w, 44);
    EXPECT_NE(list.items[3].gradient.gradient, nullptr);
    // The inset ring sits on the padding box: widths top dy+g, right g-dx,
    // bottom g-dy, left dx+g with g = 0.
    const ClipFields& clip = list.items[4].clip;
    EXPECT_FLOAT_EQ(clip.x, 2);
    // The padding box starts inside the 2 px border, so it is 40 wide and its corner radius is 6 -
    // 2 = 4.
    EXPECT_FLOAT_EQ(clip.w, 40);
    EXPECT_FLOAT_EQ(clip.radii[0], 4);
    const BorderFields& ring = list.items[5].border;
    // With offsets 1 and 2 the top is 2 and the left is 1. The right and bottom would be -1 and -2
    // and are held at 0, though the bottom still carries the shadow colour.
    EXPECT_FLOAT_EQ(ring.widths[0], 2);
    EXPECT_FLOAT_EQ(ring.widths[1], 0);
    EXPECT_FLOAT_EQ(ring.widths[2], 0);
    EXPECT_FLOAT_EQ(ring.widths[3], 1);
    EXPECT_EQ(ring.colors[2], 0xFF222222u);
}

TEST_F(PaintTest, InlineBackgroundsFollowTheFragments) {
    ASSERT_EQ(paint("<p><span id=s>aaaa bbbb cccc</span></p>",
                    "p { margin: 0; width: 80px; font-size: 16px } #s { background: #000005 }"),
              UI_OK);
    const std::vector<UiRect> fragments = box_fragments(by_id("s"));
    // At 8 px per character the 80 px line holds two of the words, so the third wraps and the span
    // has more than one fragment.
    ASSERT_GE(fragments.size(), 2u);
    const auto fills = of_kind(UI_ITEM_FILL);
    // The background is painted once per fragment, in fragment order, rather than as one rectangle
    // around the whole span.
    ASSERT_EQ(fills.size(), fragments.size());
    for (size_t i = 0; i < fills.size(); ++i) {
        EXPECT_FLOAT_EQ(fills[i]->fill.x, fragments[i].x);
        EXPECT_FLOAT_EQ(fills[i]->fill.y, fragments[i].y);
        EXPECT_FLOAT_EQ(fills[i]->fill.w, fragments[i].width);
    }
}

}  // namespace
}  // namespace varnikui::test
