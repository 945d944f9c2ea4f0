// The drop-down list of a select and the tooltip: placement against the
// viewport, keys, wheel steps and their lifetimes. Rows are 24 px high
// here (18 px lines and the user-agent's 3 px paddings).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dom/document.hpp"
#include "events/hit_test.hpp"
#include "events/input.hpp"
#include "events/popups.hpp"
#include "support/geometry_fixture.hpp"
#include "support/german_locale.hpp"
#include "varnikui/events.hpp"

namespace varnikui::test {
namespace {

// Pins the sizes that the exact pixel numbers below rest on. The select is a plain 80 by 20 px box
// at left 100 with no margin, padding or border, so its rect is exactly its declared box, and a
// list below a select at top 100 starts at 120. Tests append their own #s rules, which win over
// the select rule by specificity.
constexpr const char* POPUP_CSS =
    "body { font-size: 10px; line-height: 12px } .ui-select-option { line-height: 18px } "
    "select { position: absolute; left: 100px; width: 80px; height: 20px; margin: 0; padding: 0; border: 0 }";
constexpr float ROW = 24;
constexpr float FRAME = 10;  // 1 px borders and 4 px paddings, top and bottom

// The text is copied with the length the getter reports, so it need not end in a null byte. A null
// result reads as an empty string.
std::string content_of(UiNode* n) {
    size_t length = 0;
    const char* text = get_text_content(n, &length);
    return text ? std::string(text, length) : "";
}

// Repeats the same option count times. The text goes into the markup unescaped, so it must not
// hold characters that HTML treats specially.
std::string options(int count, const char* text = "o") {
    std::string out;
    for (int i = 0; i < count; ++i) out += std::string("<option>") + text + "</option>";
    return out;
}

// Fixture for the drop-down tests. The list lives in doc->select_popup, which is null while no
// list is open, and only style() copes with that. popup_rect() and active_index() need an open
// list, so tests assert the pointer before calling them.
struct Popup : GeometryTest {
    // Loads a page with one select, #s, holding count options. extra_css comes last, so it can
    // override the top written here or the list's own rules. %g follows the process locale: a
    // whole number such as 100 prints the same everywhere, but a fractional top under a decimal
    // comma would give CSS that does not parse.
    void select_at(float top, int count, const std::string& extra_css = "", const char* attrs = "") {
        char css[64];
        std::snprintf(css, sizeof css, "#s { top: %gpx }", top);
        show(std::string("<select id=s ") + attrs + ">" + options(count) + "</select>", POPUP_CSS + std::string(css) + extra_css);
    }
    std::string style() {
        size_t length = 0;
        const char* s = doc->select_popup ? get_attribute(doc->select_popup, "style", 5, &length) : nullptr;
        return s ? std::string(s, length) : "<none>";
    }
    UiRect popup_rect() {
        // Layout has to be brought up to date first, as opening the list or changing its style
        // alters the geometry being read.
        document_ensure_layout(doc);
        UiRect r{};
        node_absolute_rect(&r, doc->select_popup);
        return r;
    }
    // Index of the first row with the active class, counting the list's children from 0, or -1
    // when no row has it.
    int active_index() {
        int i = 0;
        for (UiNode* c = doc->select_popup->first_child; c; c = c->next_sibling, ++i)
            if (class_has(c, "active", 6)) return i;
        return -1;
    }
};

// Compares the whole style text, so the order of the declarations matters too. Five rows need 10 +
// 5 * 24 = 130 px: below a select at 100 they start at 120, above one at 500 they start at 500 -
// 130 = 370. Thirty rows would need 730 px, so max-height is cut to whole rows: 10 + 13 * 24 = 322
// below, and 10 + 14 * 24 = 346 above, which puts the top at 350 - 346 = 4.
TEST_F(Popup, PlacementAgainstTheViewport) {
    struct Case {
        const char* name;
        float top;
        int count;
        const char* style;
        float height;
    } cases[] = {
        {"below", 100, 5, "left:100px;top:120px;min-width:80px;direction:ltr", FRAME + 5 * ROW},
        {"above, its bottom on the select's top", 500, 5, "left:100px;top:370px;min-width:80px;direction:ltr",
         FRAME + 5 * ROW},
        {"neither, more room below", 250, 30,
         "left:100px;top:270px;min-width:80px;max-height:322px;direction:ltr", FRAME + 13 * ROW},
        {"neither, more room above", 350, 30,
         "left:100px;top:4px;min-width:80px;max-height:346px;direction:ltr", FRAME + 14 * ROW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select_at(c.top, c.count);
        open_select_popup(doc, by_id("s"));
        ASSERT_NE(doc->select_popup, nullptr);
        EXPECT_EQ(style(), c.style);
        EXPECT_EQ(popup_rect().height, c.height);
        close_select_popup(doc);
        // Closing must clear both pointers, the list and the select it belongs to.
        EXPECT_EQ(doc->select_popup, nullptr);
        EXPECT_EQ(doc->popup_select, nullptr);
    }
}

TEST_F(Popup, RightToLeftListsAlignRightEdges) {
    show("<select id=s dir=rtl>" + options(3, "a much longer option") + "</select>",
         std::string(POPUP_CSS) + "#s { top: 100px; direction: rtl }");
    open_select_popup(doc, by_id("s"));
    ASSERT_NE(doc->select_popup, nullptr);
    const UiRect p = popup_rect();
    const UiRect s = rect("s");
    // The list has to be wider than the select for the next check to mean anything; at equal
    // widths left and right alignment would look the same.
    EXPECT_GT(p.width, s.width);
    EXPECT_FLOAT_EQ(p.x + p.width, s.x + s.width);
    EXPECT_NE(style().find("direction:rtl"), std::string::npos);
}

// A list wider than the room beside its select is moved back into the view,
// whichever edge it would cross, below the select or above it.
TEST_F(Popup, WideListsStayInsideTheView) {
    // The first two selects span 760 to 790, so a list starting at their left edge has only 40 px
    // before the view's edge at 800. The third ends at 40, and a right-aligned list of this width
    // would start at a negative x.
    struct Case {
        const char* name;
        const char* css;
        const char* dir;
        bool above;
    } cases[] = {
        {"near the right edge", "#s { top: 100px; left: 760px; width: 30px }", "ltr", false},
        {"near the right edge, opened upwards", "#s { top: 560px; left: 760px; width: 30px }", "ltr", true},
        {"right-to-left near the left edge", "#s { top: 100px; left: 10px; width: 30px; direction: rtl }", "rtl", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(std::string("<select id=s dir=") + c.dir + ">" + options(3, "a considerably longer option text") + "</select>",
             std::string(POPUP_CSS) + c.css);
        open_select_popup(doc, by_id("s"));
        ASSERT_NE(doc->select_popup, nullptr);
        const UiRect p = popup_rect();
        const UiRect s = rect("s");
        EXPECT_GT(p.width, 150);  // the rows' text on one line, not squeezed
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x + p.width, 800);
        if (c.above)
            EXPECT_FLOAT_EQ(p.y + p.height, s.y);
        else
            EXPECT_FLOAT_EQ(p.y, s.y + s.height);
        // A list squeezed by the edge would wrap its text and grow taller than 10 + 3 * 24 = 82
        // px.
        EXPECT_EQ(p.height, FRAME + 3 * ROW) << "one line per row";
        close_select_popup(doc);
    }
}

// The select d has no disabled attribute of its own; the one on the div around it is enough to
// keep its list shut.
TEST_F(Popup, RowsTrackOptionsAndDisabledSelectsStayShut) {
    show("<div id=off disabled><select id=d><option>x</option></select></div>"
         "<select id=s><option>a</option><option disabled>b</option><option selected>c</option></select>",
         std::string(POPUP_CSS) + "#s, #d { top: 100px }");
    open_select_popup(doc, by_id("d"));
    EXPECT_EQ(doc->select_popup, nullptr);
    open_select_popup(doc, by_id("s"));
    ASSERT_NE(doc->select_popup, nullptr);
    UiNode* rows[3];
    UiNode* c = doc->select_popup->first_child;
    // Each step asserts that a row exists before storing it, and the check after the loop that
    // nothing follows, so together they prove exactly three rows.
    for (UiNode*& row : rows) {
        ASSERT_NE(c, nullptr);
        row = c;
        c = c->next_sibling;
    }
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(content_of(rows[0]), "a");
    EXPECT_TRUE(has_attribute(rows[1], "disabled", 8));
    // The active row starts on the selected option, the third, not on the first.
    EXPECT_EQ(active_index(), 2);
}

TEST_F(Popup, KeysMoveTheActiveRow) {
    select_at(100, 4);
    open_select_popup(doc, by_id("s"));
    ASSERT_NE(doc->select_popup, nullptr);
    // Opening the list marks a row already, so the class is taken off to start with no active row.
    for (UiNode* c = doc->select_popup->first_child; c; c = c->next_sibling) class_remove(c, "active", 6);
    // The steps build on each other. Down with no active row picks row 0, then 1; Up goes back to
    // 0, and a further Up stays there without wrapping, though the key still counts as handled.
    struct Case {
        int32_t key;
        int active;
    } cases[] = {{UI_KEY_DOWN, 0}, {UI_KEY_DOWN, 1}, {UI_KEY_UP, 0}, {UI_KEY_UP, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(popup_key(doc, c.key), 1);
        EXPECT_EQ(active_index(), c.active);
    }
    // With no active row again, Up enters from the end and lands on the last of the four rows,
    // index 3.
    for (UiNode* c = doc->select_popup->first_child; c; c = c->next_sibling) class_remove(c, "active", 6);
    EXPECT_EQ(popup_key(doc, UI_KEY_UP), 1);
    EXPECT_EQ(active_index(), 3);
    // A return of 0 means the list did not use the key; the list stays open, as the Space that
    // follows still acts on it.
    EXPECT_EQ(popup_key(doc, 'A'), 0);
    EXPECT_EQ(popup_key(doc, UI_KEY_SPACE), 1);
    EXPECT_EQ(doc->select_popup, nullptr);
    EXPECT_EQ(get_selected_index(by_id("s")), 3u);
}

TEST_F(Popup, WheelScrollsWholeRows) {
    // With the padding gone and 1 px borders, 122 px leave 120 px for rows: five of the twenty are
    // in view.
    select_at(100, 20, ".ui-select-popup { padding: 0; max-height: 122px }");
    open_select_popup(doc, by_id("s"));
    ASSERT_NE(doc->select_popup, nullptr);
    UiNode* popup = doc->select_popup;
    // One wheel step is 96 px, four rows, so one of the five visible rows stays in view after it.
    EXPECT_EQ(popup_wheel_step(popup), 96);
    const UiRect p = popup_rect();
    handle_wheel(doc, p.x + 10, p.y + 10, -1, 0);
    EXPECT_EQ(popup->scroll_y, 96);
    EXPECT_EQ(doc->select_popup, popup);  // scrolling the list keeps it open
    // A partial step: 0.6 * 96 = 57.6 added to 96 gives 153.6, which is 6.4 rows and so snaps to
    // row 6 at 144.
    handle_wheel(doc, p.x + 10, p.y + 10, -0.6f, 0);
    EXPECT_EQ(popup->scroll_y, 144);  // 153.6 snaps to the nearest row start

    // Targets below 0 are held at 0. A tie at half a row, 12, goes to the earlier row, and just
    // past it to the next. The huge value stops at the largest scroll offset, 480 + 2 - 122 = 360,
    // which is row 15.
    struct Case {
        float wanted, snapped;
    } cases[] = {{-50, 0}, {11.9f, 0}, {12, 0}, {12.1f, 24}, {1e6f, 20 * ROW + 2 - 122}};
    for (const Case& c : cases) EXPECT_EQ(popup_snap_to_row(popup, c.wanted), c.snapped) << c.wanted;
    // A page scroll outside the list closes it.
    show("<div id=sc style='height:50px; overflow:auto'><div style='height:500px'></div></div>"
         "<select id=s>" + options(3) + "</select>", std::string(POPUP_CSS) + "#s { top: 100px }");
    open_select_popup(doc, by_id("s"));
    handle_wheel(doc, 10, 10, -1, 0);
    EXPECT_EQ(doc->select_popup, nullptr);
}

// Of 200 px, 190 remain for rows, so seven fit and the result is 7 * 24 + 10 = 178. The list has
// only five rows, so the function does not cap by their number. 58 px hold exactly two rows and
// are kept. At 57 only one whole row would fit, and the height comes back unrounded.
TEST_F(Popup, FitHeightKeepsWholeRows) {
    select_at(100, 5);
    open_select_popup(doc, by_id("s"));
    UiNode* popup = doc->select_popup;
    ASSERT_NE(popup, nullptr);
    struct Case {
        float available, height;
    } cases[] = {{200, 7 * ROW + FRAME}, {2 * ROW + FRAME, 2 * ROW + FRAME}, {2 * ROW + FRAME - 1, 2 * ROW + FRAME - 1}};
    for (const Case& c : cases) EXPECT_EQ(popup_fit_height(popup, c.available), c.height) << c.available;
}

TEST_F(Popup, ClicksOpenAndChoose) {
    select_at(100, 3);
    UiNode* s = by_id("s");
    int changes = 0;
    // The handler captures nothing and reaches the counter through the user pointer, so changes
    // must outlive the clicks below.
    ASSERT_EQ(on(s, "change", 6, [](UiEvent*, void* n) { ++*static_cast<int*>(n); }, &changes), UI_OK);
    const UiRect b = rect("s");
    // A click is a left press and a release at the same point.
    auto click = [&](float x, float y) {
        handle_mouse_button(doc, UI_BUTTON_LEFT, 1, x, y, 0, 0);
        handle_mouse_button(doc, UI_BUTTON_LEFT, 0, x, y, 0, 0);
    };
    click(b.x + 5, b.y + 5);
    ASSERT_NE(doc->select_popup, nullptr);
    EXPECT_EQ(doc->focus, s);
    click(b.x + 5, b.y + 5);  // the same select again: only closes
    EXPECT_EQ(doc->select_popup, nullptr);
    click(b.x + 5, b.y + 5);
    const UiRect p = popup_rect();
    // The third row starts 5 px of border and padding plus 48 px of rows below the list's top, at
    // 53. An offset of 7 + 48 = 55 is 2 px inside it.
    click(p.x + 5, p.y + 7 + 2 * ROW);  // the third row
    EXPECT_EQ(doc->select_popup, nullptr);
    EXPECT_EQ(get_selected_index(s), 2u);
    EXPECT_EQ(changes, 1);
    click(b.x + 5, b.y + 5);
    // p was measured on the earlier list and still holds, as the select has not moved. A click on
    // the padding closes the list without choosing, so the index stays 2 and no change event
    // fires.
    click(p.x + 5, p.y + 2);  // the list's own padding
    EXPECT_EQ(doc->select_popup, nullptr);
    EXPECT_EQ(get_selected_index(s), 2u);
    click(b.x + 5, b.y + 5);
    click(700, 500);  // outside
    EXPECT_EQ(doc->select_popup, nullptr);
    EXPECT_EQ(changes, 1);
}

// Fixture for the tooltip tests. frames counts the document's frame requests. Tests call
// show_tooltip() themselves instead of waiting for the delay to run out.
struct Tooltip : GeometryTest {
    int frames = 0;
    void page(float left, float top) {
        char css[128];
        std::snprintf(css, sizeof css, "#t { position: absolute; left: %gpx; top: %gpx; width: 100px; height: 20px }",
                      left, top);
        show("<div id=t title=hello><span id=in>x</span></div><div id=other title=other></div>", css);
        // Set after show(), on the document the test goes on to use. The callback gets frames
        // through the user pointer, as it cannot capture the fixture.
        doc->request_frame = [](UiDocument*, void* user) { ++*static_cast<int*>(user); };
        doc->request_frame_user = &frames;
    }
    // Needs a tooltip that is showing; doc->tooltip is not checked here.
    UiRect tip() {
        document_ensure_layout(doc);
        UiRect r{};
        node_absolute_rect(&r, doc->tooltip);
        return r;
    }
};

TEST_F(Tooltip, StaysInsideTheViewport) {
    struct Case {
        const char* name;
        float left, top, x, y;
        bool right_edge, above;
    } cases[] = {
        {"beside the pointer", 100, 100, 110, 105, false, false},
        {"near the right edge", 700, 100, 790, 105, true, false},
        {"near the bottom", 100, 578, 110, 590, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page(c.left, c.top);
        handle_mouse_move(doc, c.x, c.y, 0);
        EXPECT_EQ(doc->tooltip_target, by_id("t"));
        EXPECT_EQ(doc->tooltip_pending, 1);
        // Clears what the first move requested, so the next check sees only requests made by the
        // second move.
        frames = 0;
        handle_mouse_move(doc, c.x + 1, c.y, 0);  // the same target: no new delay
        EXPECT_EQ(frames, 0);
        show_tooltip(doc);
        ASSERT_NE(doc->tooltip, nullptr);
        EXPECT_EQ(doc->tooltip_pending, 0);
        EXPECT_EQ(content_of(doc->tooltip), "hello");
        const UiRect t = tip();
        EXPECT_GT(t.width, 0);
        // The tooltip follows the last move, at c.x + 1. Beside the pointer that gives 111 + 12 =
        // 123; at 791 it would start at 803, past the view's 800, so its right edge is put on 800
        // instead.
        EXPECT_EQ(t.x, c.right_edge ? 800 - t.width : c.x + 1 + 12);
        // Normally 20 px below the pointer, as 105 + 20 = 125. For a pointer at 590 that would be
        // 610, and the tooltip ends 8 px above the pointer instead.
        EXPECT_EQ(t.y, c.above ? c.y - t.height - 8 : c.y + 20);
        // The tooltip never catches the pointer.
        EXPECT_EQ(document_hit_test(doc, t.x + 2, t.y + 2) == doc->tooltip, false);
    }
}

// A title longer than the space wraps inside the tooltip, at its
// max-width when the page gives one, and every line stays in the view.
TEST_F(Tooltip, LongTitlesWrapInsideTheView) {
    const std::string hint = "Another program owns .jpg. Click to open the default-app picker for this extension.";
    std::string very_long;
    for (int i = 0; i < 30; ++i) very_long += "word" + std::to_string(i) + " ";
    // max_width exceeds the CSS value of 320 by 16 because it bounds the border box, with what
    // surrounds the content included. The second title has no max-width to obey and is long enough
    // to need several lines even at the full width of the view.
    struct Case {
        const char* name;
        std::string title;
        const char* css;
        float x;
        float max_width;  // of the border box; 0 for the view's
        bool wraps;
    } cases[] = {
        {"at the page's max-width", hint, ".ui-tooltip { max-width: 320px }", 700, 336, true},
        {"at the view's width", very_long, "", 400, 0, true},
        {"short, one line at the right edge", "Not applied", ".ui-tooltip { max-width: 320px }", 790, 336, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show("<div id=t></div>",
             std::string("#t { position: absolute; left: 0; top: 100px; width: 800px; height: 20px } ") + c.css);
        // Set through the API with an explicit length, so the title needs no quoting in the
        // markup.
        set_attribute(by_id("t"), "title", 5, c.title.data(), c.title.size());
        handle_mouse_move(doc, c.x, 105, 0);
        show_tooltip(doc);
        ASSERT_NE(doc->tooltip, nullptr);
        const UiRect t = tip();
        EXPECT_GE(t.x, 0);
        EXPECT_LE(t.x + t.width, 800);
        if (c.max_width > 0) { EXPECT_LE(t.width, c.max_width); }
        const UiNode* text = doc->tooltip->first_child;
        ASSERT_TRUE(text && text->box);
        ASSERT_GT(text->box->fragment_count, 0u);
        // last_y starts at -1 so that the first fragment counts as a line. Fragments with the same
        // y share a line, so lines grows only when y changes.
        float lines = 0, last_y = -1;
        for (uint32_t i = 0; i < text->box->fragment_count; ++i) {
            const TextFragment& f = text->box->fragments[i];
            // Fragment positions are relative to the text's box, and that box to the tooltip, so
            // both offsets are added to reach view coordinates.
            const float left = t.x + text->box->x + f.x;
            EXPECT_GE(left, t.x) << i;
            EXPECT_LE(left + f.width, t.x + t.width - 8) << i;  // inside the right padding
            if (f.y != last_y) ++lines;
            last_y = f.y;
        }
        EXPECT_EQ(lines > 1, c.wraps) << lines << " lines";
        // Placed as before: beside the pointer, or ending at the right edge.
        EXPECT_TRUE(t.x == c.x + 12 || t.x + t.width == 800) << t.x << " + " << t.width;
        hide_tooltip(doc);
    }
}

TEST_F(Tooltip, FollowsItsTargetsTitle) {
    page(100, 100);
    // A new target asks for a frame, which switches the host's timer on.
    update_tooltip_target(doc, by_id("in"));
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(doc->tooltip_target, by_id("t"));
    handle_mouse_move(doc, 110, 105, 0);
    show_tooltip(doc);
    ASSERT_NE(doc->tooltip, nullptr);
    // Changing the title while the tooltip is up must replace its text at once, and removing the
    // title must take it down.
    set_attribute(by_id("t"), "title", 5, "changed", 7);
    ASSERT_NE(doc->tooltip, nullptr);
    EXPECT_EQ(content_of(doc->tooltip), "changed");
    remove_attribute(by_id("t"), "title", 5);
    EXPECT_EQ(doc->tooltip, nullptr);
    // No title, no tooltip after the delay.
    show_tooltip(doc);
    EXPECT_EQ(doc->tooltip, nullptr);

    set_attribute(by_id("t"), "title", 5, "again", 5);
    handle_mouse_move(doc, 111, 105, 0);
    show_tooltip(doc);
    ASSERT_NE(doc->tooltip, nullptr);
    // Another title under the pointer starts a new delay.
    handle_mouse_move(doc, 700, 500, 0);
    EXPECT_EQ(doc->tooltip, nullptr);
    EXPECT_EQ(doc->tooltip_target, nullptr);
    EXPECT_EQ(doc->tooltip_pending, 0);
}

// Removing the select or the titled element takes its list or tooltip
// out of body too.
TEST_F(Tooltip, GoesWithItsTarget) {
    page(100, 100);
    handle_mouse_move(doc, 110, 105, 0);
    show_tooltip(doc);
    UiNode* tip = doc->tooltip;
    ASSERT_NE(tip, nullptr);
    node_remove(by_id("t"));
    EXPECT_EQ(doc->tooltip, nullptr);
    // The tooltip is a child of body, not of its target, so removing the target's subtree alone
    // would leave it there; the scan checks the tree itself and not just the pointer.
    for (UiNode* c = doc->body->first_child; c; c = c->next_sibling) EXPECT_FALSE(class_has(c, "ui-tooltip", 10));

    show("<div id=box><select id=s>" + options(2) + "</select></div>", std::string(POPUP_CSS) + "#s { top: 100px }");
    open_select_popup(doc, by_id("s"));
    ASSERT_NE(doc->select_popup, nullptr);
    // Removes an ancestor of the select, so the clean-up has to reach the whole removed subtree
    // and not only the node passed in.
    node_remove(by_id("box"));
    EXPECT_EQ(doc->select_popup, nullptr);
    for (UiNode* c = doc->body->first_child; c; c = c->next_sibling) EXPECT_FALSE(class_has(c, "ui-select-popup", 15));
}

// Under a locale with a decimal comma the style texts must still parse.
TEST_F(Popup, StyleTextIgnoresTheProcessLocale) {
    // Where the locale is not available the placement checks still run; only the proof that the
    // comma is in force is left out.
    GermanLocale german("varnikui-popup-locale");
    if (german.active()) {
        char text[16];
        std::snprintf(text, sizeof text, "%g", 12.5);
        EXPECT_STREQ(text, "12,5");  // the locale is in force
    }
    // The fraction sits in literal CSS, since a number printed by select_at() would itself get the
    // decimal comma.
    select_at(100, 3, "#s { left: 12.5px }");
    open_select_popup(doc, by_id("s"));
    EXPECT_EQ(style(), "left:12.5px;top:120px;min-width:80px;direction:ltr");
    // Written as 12,5px the left declaration would be invalid and dropped, and the list would not
    // land at 12.5.
    EXPECT_EQ(popup_rect().x, 12.5f);  // the declaration was accepted
    // Skipping comes last so the checks above have already run and can still fail.
    if (!german.active()) GTEST_SKIP() << "no de_DE locale sources (package locales)";
}

}  // namespace
}  // namespace varnikui::test
