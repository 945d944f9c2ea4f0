/*
 * Checks the positions and sizes that layout gives to blocks and floats, and when the layout
 * driver lays a page out again. Table cases load a page, lay it out and compare absolute
 * rectangles, while smaller tests call the length, text-copy and float-band helpers on values
 * built by hand. The driver tests watch the document's layout generation, which rises by one per
 * pass, and plant a false coordinate such as 777 in a box: it survives when the box is left alone
 * and is overwritten when it is placed again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/images.hpp"
#include "layout/block.hpp"
#include "support/fixed_advance_measurer.hpp"
#include "support/layout_fixture.hpp"

namespace varnikui::test {
namespace {

// The rectangle is the border box in page coordinates: 100px of content with 10px of padding all
// round is expected as 120 wide.
struct Expected {
    const char* id;
    float x, y, width, height;
};

// The checks do not stop at a mismatch, so one run reports every wrong edge of every listed box,
// each with the full rectangle that was found.
void expect_rects(LayoutTest& t, const std::vector<Expected>& expected, const std::string& name) {
    for (const Expected& e : expected) {
        UiRect r = t.rect(e.id);
        EXPECT_NEAR(r.x, e.x, 0.01) << name << " #" << e.id << " " << describe(r);
        EXPECT_NEAR(r.y, e.y, 0.01) << name << " #" << e.id << " " << describe(r);
        EXPECT_NEAR(r.width, e.width, 0.01) << name << " #" << e.id << " " << describe(r);
        EXPECT_NEAR(r.height, e.height, 0.01) << name << " #" << e.id << " " << describe(r);
    }
}

constexpr const char* LAYOUT_BASE_CSS = "body { margin: 0 } div { display: block } ";

struct BoxCase {
    const char* name;
    const char* css;
    // This is a std::string, unlike the css, because some pages are put together at run time from
    // many generated elements.
    std::string html;
    std::vector<Expected> expected;
};

// Each case gets a fresh page in an 800 by 600 viewport, which is why a block without a width is
// expected to be 800 wide. The case's rules come after the base rules and so win over them at
// equal specificity.
void run_cases(LayoutTest& t, const std::vector<BoxCase>& cases) {
    for (const BoxCase& c : cases) {
        t.load_page(c.html, std::string(LAYOUT_BASE_CSS) + c.css);
        t.layout(800, 600);
        expect_rects(t, c.expected, c.name);
    }
}

using BoxSizing = LayoutTest;

TEST_F(BoxSizing, WidthsHeightsAndEdges) {
    // Some results traced: a 10% top padding is taken from the parent's width, so 40 + 5 = 45. A
    // ratio of 2 applies to the box that box-sizing names: 300 / 2 = 150 for the border box, but
    // 150 + 10 = 160 high when 300 is the content width. The button puts its 16px child at (40 -
    // 16) / 2 = 12. In the last case 10 - 40 - 14 is negative, so the content width stops at 0 and
    // the two paddings leave 14.
    const std::vector<BoxCase> cases = {
        {"content box adds padding", "#p { width: 200px } #a { width: 100px; padding: 10px; height: 5px }",
         "<div id=p><div id=a></div></div>", {{"a", 0, 0, 120, 25}}},
        {"border box includes padding",
         "#p { width: 200px } #a { width: 100px; padding: 10px; height: 5px; box-sizing: border-box }",
         "<div id=p><div id=a></div></div>", {{"a", 0, 0, 100, 20}}},
        {"min-width wins over max-width", "#a { min-width: 300px; max-width: 200px; padding: 0 5px; height: 1px }",
         "<div id=a></div>", {{"a", 0, 0, 310, 1}}},
        {"min-width wins, border box", "#a { min-width: 300px; max-width: 200px; box-sizing: border-box; height: 1px }",
         "<div id=a></div>", {{"a", 0, 0, 300, 1}}},
        {"percent top padding from the width", "#p { width: 400px } #a { padding-top: 10%; height: 5px }",
         "<div id=p><div id=a></div></div>", {{"a", 0, 0, 400, 45}}},
        {"aspect ratio, border box", "#a { width: 300px; aspect-ratio: 2; box-sizing: border-box; padding: 5px }",
         "<div id=a></div>", {{"a", 0, 0, 300, 150}}},
        {"aspect ratio, content box", "#a { width: 300px; aspect-ratio: 2; padding: 5px }", "<div id=a></div>",
         {{"a", 0, 0, 310, 160}}},
        {"percent height of an indefinite parent is auto", "#a { height: 50%; border: 2px solid }",
         "<div id=p><div id=a></div></div>", {{"a", 0, 0, 800, 4}}},
        {"max-height clamps", "#a { height: 100px; max-height: 40px; padding: 5px }", "<div id=a></div>",
         {{"a", 0, 0, 800, 50}}},
        {"the root is placed at its margins", "html { margin: 5px 7px } #a { height: 1px }", "<div id=a></div>",
         {{"a", 7, 5, 786, 1}}},
        {"a button centres its content", "button { display: block; height: 40px; padding: 0; border: 0 } #i { height: 16px }",
         "<button id=b><div id=i></div></button>", {{"b", 0, 0, 800, 40}, {"i", 0, 12, 800, 16}}},
        {"a collapsing table keeps no borders of its own",
         "#t { display: table; width: 100px; height: 10px; border: 3px solid; border-collapse: collapse }",
         "<div id=t></div>", {{"t", 0, 0, 100, 10}}},
        {"negative fill never goes below the edges", "#p { width: 10px } #a { margin: 0 20px; padding: 0 7px; height: 1px }",
         "<div id=p><div id=a></div></div>", {{"a", 20, 0, 14, 1}}},
    };
    run_cases(*this, cases);
}

using BlockFlow = LayoutTest;

TEST_F(BlockFlow, SiblingsFloatsAndClearance) {
    // Seventy floats go past the sixty-four that a float context records. The later ones are still
    // placed beside the recorded ones, all at x 64, but push nothing aside, so #b also starts at
    // 64 and gets 1000 - 64 = 936.
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "<div class=f id=f" + std::to_string(i) + "></div>";
    std::string run;
    for (int i = 0; i < 300; ++i) run += "<div class=f id=m" + std::to_string(i) + "></div>";
    // Sibling margins collapse to the larger one, and a negative margin is not subtracted: 20 and
    // -10 put #b at 10 + 20 = 30. A child's margins do not pass through its parent: 15 + 10 + 7 =
    // 32. Clearance replaces the pending margin, so #b lands at the float's bottom, 100, not 120.
    // #r3 needs 150 but only 100 is free beside #r1 and #r2, so it drops to y 20, where #r2 ends,
    // and sits at 200 - 150 = 50. With the gutter, the float's right edge is 200 + 4 - 10 = 194.
    const std::vector<BoxCase> cases = {
        {"margins 20 and 30 are 30 apart", "#a, #b { height: 10px } #a { margin-bottom: 20px } #b { margin-top: 30px }",
         "<div id=a></div>\n<div id=b></div>", {{"a", 0, 0, 800, 10}, {"b", 0, 40, 800, 10}}},
        {"margins 20 and -10 are 20 apart", "#a, #b { height: 10px } #a { margin-bottom: 20px } #b { margin-top: -10px }",
         "<div id=a></div> <div id=b></div>", {{"b", 0, 30, 800, 10}}},
        {"first and last child margins stay inside the parent",
         "#a { height: 10px; margin: 15px 0 7px }", "<div id=p><div id=a></div></div>",
         {{"p", 0, 0, 800, 32}, {"a", 0, 15, 800, 10}}},
        {"auto margins centre", "#p { width: 600px; border: 3px solid; padding: 7px } #a { width: 200px; height: 1px; margin: 0 auto }",
         "<div id=p><div id=a></div></div>", {{"a", 210, 10, 200, 1}}},
        {"auto margins with auto width do nothing", "#p { width: 600px; padding: 7px } #a { height: 1px; margin: 0 auto }",
         "<div id=p><div id=a></div></div>", {{"a", 7, 7, 600, 1}}},
        {"a left auto margin pushes right", "#p { width: 600px } #a { width: 200px; height: 1px; margin-left: auto }",
         "<div id=p><div id=a></div></div>", {{"a", 400, 0, 200, 1}}},
        {"rtl hugs the right edge", "#p { width: 600px; direction: rtl; padding: 0 5px } #a { width: 200px; height: 1px }",
         "<div id=p><div id=a></div></div>", {{"a", 405, 0, 200, 1}}},
        {"rtl overflow spills to the left", "#p { width: 600px; direction: rtl } #a { width: 700px; height: 1px }",
         "<div id=p><div id=a></div></div>", {{"a", -100, 0, 700, 1}}},
        {"clear both drops the pending margin",
         "#f { float: left; width: 50px; height: 100px } #a { height: 10px; margin-bottom: 20px } #b { clear: both; height: 10px }",
         "<div id=f></div><div id=a></div><div id=b></div>", {{"a", 0, 0, 800, 10}, {"b", 0, 100, 800, 10}}},
        {"clear left ignores right floats",
         "#f { float: right; width: 50px; height: 100px } #b { clear: left; height: 10px }",
         "<div id=f></div><div id=b></div>", {{"f", 750, 0, 50, 100}, {"b", 0, 0, 800, 10}}},
        {"overflow hidden beside a float",
         "#p { width: 600px } #f { float: left; width: 150px; height: 50px } #b { overflow: hidden; height: 10px }",
         "<div id=p><div id=f></div><div id=b></div></div>", {{"b", 150, 0, 450, 10}}},
        {"a plain block overlaps the float",
         "#p { width: 600px } #f { float: left; width: 150px; height: 50px } #b { height: 10px }",
         "<div id=p><div id=f></div><div id=b></div></div>", {{"b", 0, 0, 600, 10}}},
        {"right floats fill from the right, then move down",
         "#p { width: 300px } .f { float: right; height: 20px } #r1 { width: 100px; height: 30px }"
         " #r2 { width: 100px } #r3 { width: 150px }",
         "<div id=p><div class=f id=r1></div><div class=f id=r2></div><div class=f id=r3></div></div>",
         {{"r1", 200, 0, 100, 30}, {"r2", 100, 0, 100, 20}, {"r3", 50, 20, 150, 20}}},
        {"a float wider than the band sits at the band's left",
         "#p { width: 100px } #f { float: right; width: 150px; height: 10px }", "<div id=p><div id=f></div></div>",
         {{"f", -50, 0, 150, 10}}},
        {"floats past sixty-four are placed but exclude nothing",
         ".f { float: left; width: 1px; height: 1px } #p { width: 1000px } #b { overflow: hidden; height: 1px }",
         "<div id=p>" + seventy + "<div id=b></div></div>",
         {{"f63", 63, 0, 1, 1}, {"f64", 64, 0, 1, 1}, {"f69", 64, 0, 1, 1}, {"b", 64, 0, 936, 1}}},
        {"a stable gutter eats the padding first",
         "#p { width: 200px; padding-right: 4px; overflow: auto; scrollbar-gutter: stable; height: 50px }"
         " #f { float: right; width: 50px; height: 10px }",
         "<div id=p><div id=f></div></div>", {{"f", 144, 0, 50, 10}}},
        {"a floating block is a run member and the run ends at a block",
         "#f { float: left; display: block; width: 30px; height: 30px } #a { height: 5px } #g { float: left; width: 10px; height: 10px }",
         "<div id=a></div><div id=f></div><div id=b></div><div id=g></div>",
         {{"f", 0, 5, 30, 30}, {"g", 30, 5, 10, 10}}},
        {"relative offsets: left wins over right, bottom moves up",
         "#p { width: 400px; height: 100px } #a { position: relative; left: 10px; right: 30px; top: 10%; width: 5px; height: 5px }"
         " #b { position: relative; right: 20px; bottom: 3px; width: 5px; height: 5px }",
         "<div id=p><div id=a></div><div id=b></div></div>", {{"a", 10, 10, 5, 5}, {"b", -20, 2, 5, 5}}},
    };
    run_cases(*this, cases);

    // A run of 300 members keeps them all.
    load_page("<div id=p>" + run + "</div>", std::string(LAYOUT_BASE_CSS) + ".f { float: left; width: 1px; height: 1px }");
    layout();
    // The first and last members are checked, and the two on either side of index 256.
    for (const char* id : {"m0", "m255", "m256", "m299"}) {
        // ASSERT ends the test here, before the next line would follow a null box.
        ASSERT_NE(by_id(id)->box, nullptr) << id;
        EXPECT_EQ(by_id(id)->box->width, 1) << id;
    }
}

// A base of -1 stands for an indefinite one, and the last argument of length_resolve is what comes
// back when a length can't be resolved. The value -7 is used because no resolvable case gives it.
TEST(LengthResolve, UnitsAndIndefiniteBases) {
    // Builds a length that joins a px part and a percent part by an operation. The percent is held
    // in 64ths, so 50% is passed as 50 * 64.
    auto mixed = [](float px, uint8_t op, int16_t percent64) {
        CssLength l = css_length_of(px, UNIT_MIXED);
        l.op = op;
        l.percent = percent64;
        return l;
    };
    // With base 200, 50% is 100: the sum with 10 is 110, with -50% it is -90, min gives 10 and max
    // gives 100. Without a base the sum falls back to -7, while max keeps its px part, 10. Auto
    // and em are not resolved here even with a definite base.
    struct {
        CssLength length;
        float base, expected;
    } const cases[] = {
        {css_length_of(12, UNIT_PX), -1, 12},
        {css_length_of(25, UNIT_PERCENT), 200, 50},
        {css_length_of(25, UNIT_PERCENT), -1, -7},
        {mixed(10, LENGTH_OP_SUM, 50 * 64), 200, 110},
        {mixed(10, LENGTH_OP_SUM, -50 * 64), 200, -90},
        {mixed(10, LENGTH_OP_SUM, 50 * 64), -1, -7},
        {mixed(10, LENGTH_OP_MIN, 50 * 64), 200, 10},
        {mixed(10, LENGTH_OP_MAX, 50 * 64), 200, 100},
        {mixed(10, LENGTH_OP_MAX, 50 * 64), -1, 10},
        {css_length_of(0, UNIT_AUTO), 200, -7},
        {css_length_of(3, UNIT_EM), 200, -7},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(length_resolve(c.length, c.base, -7), c.expected)
            << "unit " << int(c.length.unit) << " op " << int(c.length.op) << " base " << c.base;
}

TEST(LayoutBoxes, TextAndFragmentCopies) {
    // Compared again at the end, so a buffer that is replaced or dropped without being freed shows
    // up as a difference.
    const int64_t live = alloc_live_count();
    LayoutBox box{};
    std::string long_text(100, 'x');
    ASSERT_TRUE(box_set_text(&box, "abc", 3));
    EXPECT_EQ(box.text_capacity, 64u);
    EXPECT_STREQ(box.text, "abc");
    ASSERT_TRUE(box_set_text(&box, long_text.data(), 100));
    // The 100 characters and the terminator need 101 bytes, more than the first 64, so the buffer
    // has to grow.
    EXPECT_EQ(box.text_capacity, 128u);
    EXPECT_EQ(box.text_length, 100u);
    EXPECT_EQ(box.text[100], '\0');
    // Makes the next counted allocation fail. The 300 characters don't fit in 128 bytes, so
    // box_set_text can't avoid that allocation.
    alloc_fail_at(1);
    std::string longer(300, 'y');
    EXPECT_FALSE(box_set_text(&box, longer.data(), 300));
    // After a failure the box reads as having no text; it does not keep the previous 100
    // characters.
    EXPECT_EQ(box.text, nullptr);
    EXPECT_EQ(box.text_length, 0u);

    TextFragment fragments[3] = {{1, 2, 3, 4, 5, 0, 1, 0, 0, 0}, {6, 7, 8, 9, 10, 1, 2, 1, 1, 0}, {}};
    ASSERT_TRUE(box_set_fragments(&box, fragments, 2));
    // The fragment capacity is exactly the count asked for, unlike the text's, so setting three
    // below must allocate again and meets the injected failure.
    EXPECT_EQ(box.fragment_capacity, 2u);
    EXPECT_EQ(box.fragments[1].offset, 1u);
    alloc_fail_at(1);
    EXPECT_FALSE(box_set_fragments(&box, fragments, 3));
    EXPECT_EQ(box.fragment_count, 0u);
    // No teardown runs for a box on the stack, so its two owned buffers are freed by hand. The
    // text is freed through text_buffer, since text itself is null after the failure above.
    ui_free(box.text_buffer);
    ui_free(box.fragments);
    EXPECT_EQ(alloc_live_count(), live);
}

// The left float covers x 0 to 100 and y 0 to 50; the right one covers x 250 to 300 and y 20 to
// 30.
TEST(FloatBand, BandAndBottoms) {
    FloatContext fc{};
    fc.floats[0] = {0, 0, 100, 50, 0};
    fc.floats[1] = {250, 20, 50, 10, 1};
    fc.count = 2;
    // A float counts only where it overlaps the band, and touching is not overlap. From y 10, a
    // height of 10 ends at 20 and misses the right float, while 11 reaches it and cuts the right
    // edge to 250. At y 30 that float is already over. In the last row the left float reaches past
    // the right limit of 80, and the right edge is raised to 100 so that the band is empty, not
    // negative.
    struct {
        float y, height, right_in;
        float left_out, right_out;
    } const bands[] = {
        {0, 1, 300, 100, 300}, {25, 1, 300, 100, 250}, {30, 1, 300, 100, 300}, {50, 10, 300, 0, 300},
        {10, 10, 300, 100, 300}, {10, 11, 300, 100, 250}, {0, 1, 80, 100, 100},
    };
    for (const auto& b : bands) {
        float left, right;
        float_band(&fc, b.y, b.height, 0, b.right_in, &left, &right);
        EXPECT_EQ(left, b.left_out) << b.y << "+" << b.height;
        EXPECT_EQ(right, b.right_out) << b.y << "+" << b.height;
    }
    EXPECT_EQ(float_bottom(&fc, FLOAT_SIDE_LEFT), 50);
    EXPECT_EQ(float_bottom(&fc, FLOAT_SIDE_RIGHT), 30);
    EXPECT_EQ(float_bottom(&fc, FLOAT_SIDE_BOTH), 50);
    FloatContext empty{};
    // Without floats the result is far below any real position, so taking the larger of it and a y
    // leaves the y unchanged.
    EXPECT_LT(float_bottom(&empty, FLOAT_SIDE_BOTH), -1e29f);
}

using LayoutDriver = LayoutTest;

TEST_F(LayoutDriver, SecondLayoutWithoutChangeLaysOutNothing) {
    FixedAdvanceMeasurer measurer;
    load_page("<div id=a><div id=b></div><div id=c></div></div>", std::string(LAYOUT_BASE_CSS) + "#b, #c { height: 10px }");
    layout(800, 600, measurer.get());
    const uint32_t generation = doc->layout_generation;
    UiNode* c = by_id("c");
    ASSERT_NE(c->box, nullptr);
    EXPECT_EQ(c->box->y, 10);
    c->box->y = 777;  // a pass that lays c out again puts it back
    // Drops the counts of the first layout, so that the sum checked below belongs to the second
    // alone.
    measurer.reset_counts();
    layout(800, 600, measurer.get());
    // No pass ran: the generation stands still and the planted 777 is untouched.
    EXPECT_EQ(doc->layout_generation, generation);
    EXPECT_EQ(c->box->y, 777);
    EXPECT_EQ(measurer.width_calls + measurer.metrics_calls, 0);
    EXPECT_TRUE(doc->document_node->dirty & UI_DIRTY_REPAINT);

    // An invalidated element is laid out again; its clean siblings reuse
    // their last record.
    node_invalidate(by_id("a"), UI_DIRTY_RELAYOUT);
    layout(800, 600, measurer.get());
    EXPECT_EQ(doc->layout_generation, generation + 1);
    // Laying out #a places its children anew, so #c returns to 10, below #b, even though its own
    // record could be reused.
    EXPECT_EQ(c->box->y, 10);
    EXPECT_EQ(by_id("a")->dirty & (UI_DIRTY_RELAYOUT | UI_DIRTY_DESCENDANT), 0);

    // A viewport change lays out again.
    layout(700, 600, measurer.get());
    // The count is two above the start: one pass for the invalidated element and one for the new
    // width. The call without changes added none.
    EXPECT_EQ(doc->layout_generation, generation + 2);
    EXPECT_EQ(rect("a").width, 700);
}

// Nothing is invalidated by hand between the layouts. 50vw goes from 400 to 300 and 10vh from 60
// to 40, which needs the styles computed again before the boxes, and #b moves with the height of
// #a.
TEST_F(LayoutDriver, ViewportUnitsRestyleOnViewportChange) {
    load_page("<div id=a></div><div id=b></div>", std::string(LAYOUT_BASE_CSS) + "#a { width: 50vw; height: 10vh } #b { height: 1px }");
    layout(800, 600);
    EXPECT_EQ(rect("a").width, 400);
    EXPECT_EQ(rect("b").y, 60);
    layout(600, 400);
    EXPECT_EQ(rect("a").width, 300);
    EXPECT_EQ(rect("b").y, 40);
    EXPECT_EQ(doc->root->dirty & UI_DIRTY_RESTYLE, 0);
}

TEST_F(LayoutDriver, NothingWithoutRootOrWhileLayingOut) {
    layout();
    // With no page loaded, layout returns without counting a pass.
    EXPECT_EQ(doc->layout_generation, 0u);
    load_page("<div id=a></div>", LAYOUT_BASE_CSS);
    // Set by hand to imitate a call from inside a running pass, for example from a host callback.
    // Such a call must return before it touches any box, so #a still has none afterwards.
    doc->layout_in_progress = 1;
    layout();
    EXPECT_EQ(by_id("a")->box, nullptr);
    doc->layout_in_progress = 0;
    layout();
    EXPECT_NE(by_id("a")->box, nullptr);
}

// The smallest header the built-in probe accepts.
std::vector<unsigned char> png_header(uint32_t w, uint32_t h) {
    std::vector<unsigned char> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Width and height go in as four bytes each, highest byte first: 4 becomes 0, 0, 0, 4.
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
    // The vector holds 24 bytes by now, and the resize adds nine zeros to fill the header; no
    // pixel data follows.
    b.resize(33, 0);
    return b;
}

// State shared between the test and its image callback. The element's style points straight into
// these arrays, so the host must outlive every layout that uses them.
struct ChainHost {
    UiDocument* doc;
    UiNode* element;
    ComputedStyle styles[8];
    BackgroundLayer layers[8];
    int requests = 0;
};

// Answers each request at once and then shows a new, missing image, so that
// every pass asks for another one.
void answer_and_ask_again(UiDocument* doc, const char* name, size_t length, void* user) {
    auto* host = static_cast<ChainHost*>(user);
    std::vector<unsigned char> png = png_header(4, 4);
    EXPECT_EQ(image_set(doc, name, length, png.data(), png.size()), UI_OK);
    // The new count is also the index of the next style. The bound keeps it inside the eight
    // entries, so the chain would end there even if layout did not stop it.
    int next = ++host->requests;
    if (next < 8) {
        host->element->style = &host->styles[next];
        node_invalidate(host->element, UI_DIRTY_RELAYOUT);
    }
}

TEST_F(LayoutDriver, SynchronousImageHostGetsThreePasses) {
    load_page("<div id=a></div>", std::string(LAYOUT_BASE_CSS) + "#a { height: 10px }");
    layout();
    // Taken after a first plain layout, so only the passes of the second call are counted.
    const uint32_t generation = doc->layout_generation;
    ChainHost host;
    host.doc = doc;
    host.element = by_id("a");
    for (int i = 0; i < 8; ++i) {
        std::string name = "image" + std::to_string(i);
        host.layers[i] = BackgroundLayer{};
        host.layers[i].image = atom_intern(&doc->atoms, name.data(), name.size());
        // Each style is a copy of the real one and differs only in its background, so the size and
        // position of #a stay the same from pass to pass.
        std::memcpy(&host.styles[i], host.element->style, sizeof(ComputedStyle));
        host.styles[i].background_layers = &host.layers[i];
        host.styles[i].background_layer_count = 1;
    }
    host.element->style = &host.styles[0];
    node_invalidate(host.element, UI_DIRTY_RELAYOUT);
    doc->request_image = answer_and_ask_again;
    doc->request_user = &host;
    layout();
    EXPECT_EQ(doc->layout_generation, generation + 3);
    // One layout call runs three passes: the first asks for image0, the second for image1 and the
    // third for image2. The third answer invalidates the element again, but layout stops there,
    // though eight images were prepared.
    EXPECT_EQ(host.requests, 3);
    // The style lies inside host on this stack frame, so the pointer is cleared before host goes
    // away and the fixture takes the document down.
    host.element->style = nullptr;
}

TEST_F(LayoutDriver, DisplayNoneFreesTheSubtreeBoxes) {
    load_page("<div id=p><div id=a><div id=b></div>text</div><div id=c></div></div>",
         std::string(LAYOUT_BASE_CSS) + "#a, #c { height: 10px } .gone { display: none }");
    layout();
    UiNode* a = by_id("a");
    UiNode* b = by_id("b");
    ASSERT_NE(a->box, nullptr);
    ASSERT_NE(b->box, nullptr);
    ASSERT_EQ(class_add(a, "gone", 4), UI_OK);
    layout();
    EXPECT_EQ(a->box, nullptr);
    EXPECT_EQ(b->box, nullptr);
    // #c moves up from 10 to 0, since the hidden #a no longer takes up height.
    EXPECT_EQ(rect("c").y, 0);
    UiRect none;
    // A node without a box gives a rectangle of no width.
    node_absolute_rect(&none, a);
    EXPECT_EQ(none.width, 0);
}

TEST_F(LayoutDriver, AbsoluteRectsFollowScrolling) {
    load_page("<div id=s><div id=a></div></div>",
         std::string(LAYOUT_BASE_CSS) + "#s { overflow: auto; height: 50px; margin: 0 0 0 20px; border: 2px solid }"
                                 " #a { height: 200px; margin-top: 5px }");
    layout();
    UiNode* s = by_id("s");
    // The offsets are set after layout and no new layout follows: the absolute rectangle is worked
    // out from the current scroll values at each call.
    s->scroll_x = 3;
    s->scroll_y = 30;
    EXPECT_EQ(rect("s").x, 20);
    EXPECT_EQ(rect("s").y, 0);
    // The margin of 20 and the border of 2 put the content at x 22, and border and top margin put
    // #a at y 2 + 5 = 7. The offset of #s moves its content but not #s itself.
    EXPECT_EQ(rect("a").x, 22 - 3);
    EXPECT_EQ(rect("a").y, 7 - 30);
    // The root's own offset counts for the root itself.
    doc->root->scroll_y = 4;
    UiRect root;
    node_absolute_rect(&root, doc->root);
    EXPECT_EQ(root.y, -4);
    EXPECT_EQ(rect("s").y, -4);
    EXPECT_EQ(rect("a").y, 7 - 30 - 4);
    UiRect missing;
    node_absolute_rect(&missing, nullptr);
    EXPECT_EQ(missing.width, 0);
}

TEST_F(LayoutDriver, CachedLayoutKeepsThreeRecords) {
    load_page("<div id=a><div id=b></div></div>", std::string(LAYOUT_BASE_CSS) + "#b { height: 10px; margin-left: 10% }");
    layout();
    UiNode* a = by_id("a");
    UiNode* b = by_id("b");
    // Built by hand so that layout_element_cached can be called outside a pass. It carries the
    // generation of the pass that just ran, and the float limits are left wide open.
    LayoutContext context{};
    context.document = doc;
    context.measurer = fallback_text_measurer();
    context.arena = &doc->layout_arena;
    context.generation = doc->layout_generation;
    context.float_right_limit = LAYOUT_UNLIMITED;
    context.float_left_limit = -LAYOUT_UNLIMITED;
    // Only the width differs between the calls, so each one is a new input for the cache.
    for (float w : {100.0f, 200.0f, 300.0f}) layout_element_cached(&context, a, w, -1, -1, -1);
    // The pass's own record for 800 makes four inputs in all, yet three records are kept.
    EXPECT_EQ(a->box->cache_count, 3);
    // A hit copies the record and leaves the children alone.
    b->box->x = 777;
    layout_element_cached(&context, a, 200, -1, -1, -1);
    EXPECT_EQ(a->box->width, 200);
    EXPECT_EQ(b->box->x, 777);
    // A fourth input pushes the oldest out: 800 (the pass's own) is gone.
    layout_element_cached(&context, a, 800, -1, -1, -1);
    // 10% of 800 is 80, so the children were laid out again: the record for 800 had been dropped.
    EXPECT_EQ(b->box->x, 80);
    b->box->x = 777;
    layout_element_cached(&context, a, 100, -1, -1, -1);
    // Bringing back 800 pushed out 100, by then the oldest, so this call lays out again and #b
    // lands at 10% of 100.
    EXPECT_EQ(b->box->x, 10);
}

// A clean layout is run first to count its allocations, then the page is laid out once for each of
// them with just that one failing. This reaches every allocation the layout makes.
TEST_F(LayoutDriver, AllocationFailureSkipsSubtreeAndCompletes) {
    const std::string html = "<div id=a><div id=b><div id=c></div></div><div id=f></div><div id=d></div></div>";
    const std::string css = std::string(LAYOUT_BASE_CSS) + "#c, #d { height: 10px } #f { float: left; width: 5px; height: 5px }";
    load_page(html, css);
    uint64_t before = alloc_call_count();
    layout();
    const uint64_t calls = alloc_call_count() - before;
    ASSERT_GT(calls, 0u);
    for (uint64_t k = 1; k <= calls; ++k) {
        // The page is loaded anew, since boxes kept from the previous round would change which
        // allocations take place. The failure is armed only afterwards, so that it hits layout and
        // not the loading.
        load_page(html, css);
        alloc_fail_at(k);
        layout();
        // Disarms the injection, so that the second layout below can allocate freely.
        alloc_fail_at(0);
        EXPECT_EQ(doc->layout_in_progress, 0) << k;
        for (UiNode* n = doc->root; n;) {
            // A visible element without a box is one whose allocation failed, so none of its
            // children may have a box either. Elements with display: none have no box by rule and
            // are passed over.
            if (n->kind == NODE_ELEMENT && !n->box && n->style && n->style->display != DISPLAY_NONE) {
                for (UiNode* d = n->first_child; d; d = d->next_sibling) EXPECT_EQ(d->box, nullptr) << k;
            }
            if (n->first_child) {
                // Walks the tree without recursion: down to the first child if there is one, else
                // up to the nearest node that has a next sibling, and on to that.
                n = n->first_child;
                continue;
            }
            while (n && !n->next_sibling) n = n->parent;
            if (n) n = n->next_sibling;
        }
        // The next frame's layout fills in what was skipped.
        layout();
        EXPECT_EQ(rect("c").height, 10) << k;
        // The float #f takes no height in the flow, so #d follows directly below the 10px of #b.
        EXPECT_EQ(rect("d").y, 10) << k;
        EXPECT_EQ(rect("f").width, 5) << k;
    }
}

}  // namespace
}  // namespace varnikui::test
