#include "style/generated.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "css/keywords.hpp"
#include "css/selectors.hpp"
#include "support/dump_tree.hpp"
#include "support/update_fixture.hpp"

namespace varnikui::test {
namespace {

using GeneratedTest = StyleUpdateTest;

const std::string DISC = "\xE2\x80\xA2", CIRCLE = "\xE2\x97\xA6", SQUARE = "\xE2\x96\xAA";

// The element's children in one line: generated boxes with their text in
// parentheses, text quoted, elements by tag.
std::string children(const UiNode* element) {
    std::string out;
    for (const UiNode* c = element->first_child; c; c = c->next_sibling) {
        if (!out.empty()) out += ' ';
        if (c->kind == NODE_TEXT) {
            quote(out, c->text, c->text_length);
        } else if (c->pseudo_kind) {
            out += atom_str(&c->document->atoms, c->tag);
            out += '(';
            for (const UiNode* t = c->first_child; t; t = t->next_sibling)
                out += t->kind == NODE_TEXT ? std::string(t->text, t->text_length) : "?";
            out += ')';
        } else {
            out += atom_str(&c->document->atoms, c->tag);
        }
    }
    return out;
}

TEST_F(GeneratedTest, MarkersFollowListNesting) {
    page("<html><body>"
         "<ul><li id=u1>a<ul><li id=u2>b<ul><li id=u3>c</li></ul></li></ul></li></ul>"
         "<ol><li id=o1>d<ul><li id=o2>e</li></ul></li><li id=o3>f</li></ol>"
         "<div><li id=loose>g</li></div>"
         "</body></html>");
    EXPECT_EQ(marker_text("u1"), DISC);
    EXPECT_EQ(marker_text("u2"), CIRCLE);
    EXPECT_EQ(marker_text("u3"), SQUARE);
    EXPECT_EQ(marker_text("o1"), "1.");
    EXPECT_EQ(marker_text("o2"), CIRCLE);
    EXPECT_EQ(marker_text("o3"), "2.");
    EXPECT_EQ(marker_text("loose"), "<none>");
    // The marker is the first child and its text shares its style.
    UiNode* li = by_id("o1");
    UiNode* marker = li->first_child;
    ASSERT_EQ(marker->pseudo_kind, PSEUDO_MARKER);
    EXPECT_EQ(marker->first_child->style, marker->style);
    EXPECT_EQ(marker->first_child->next_sibling, nullptr);
    EXPECT_EQ(marker->dirty & UI_DIRTY_RESTYLE, 0);
}

TEST_F(GeneratedTest, MarkerTextsByTypeAndStart) {
    struct Case {
        const char* type;
        const char* start;  // null: no start attribute
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"decimal", "5", "5.", "6."},
        {"decimal", "abc", "0.", "1."},
        {"decimal", "  -3x", "-3.", "-2."},
        {"decimal", "", "1.", "2."},
        {"upper-alpha", "26", "Z.", "AA."},
        {"lower-alpha", "702", "zz.", "aaa."},
        {"lower-alpha", "0", ".", "a."},
        {"lower-roman", "3999", "mmmcmxcix.", "?."},
        {"upper-roman", "1994", "MCMXCIV.", "MCMXCV."},
        {"lower-roman", "-1", "?.", "?."},
        {"disc", nullptr, "\xE2\x80\xA2", "\xE2\x80\xA2"},
        {"circle", "7", "\xE2\x97\xA6", "\xE2\x97\xA6"},
        {"square", nullptr, "\xE2\x96\xAA", "\xE2\x96\xAA"},
        {"none", nullptr, "<none>", "<none>"},
        // Beyond the int range the count saturates instead of wrapping.
        {"decimal", "99999999999999999999", "2147483647.", "2147483647."},
        {"decimal", "2147483647", "2147483647.", "2147483647."},
        {"decimal", "-99999999999999999999", "-2147483648.", "-2147483647."},
        {"upper-alpha", "2147483647", "XSHRXW.", "XSHRXW."},  // seven letters, the first dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.start ? c.start : "(none)"));
        std::string start = c.start ? std::string(" start='") + c.start + "'" : "";
        page("<html><body><ol" + start + " style='list-style-type:" + c.type +
             "'><li id=a>x</li><li id=b>y</li></ol></body></html>");
        EXPECT_EQ(marker_text("a"), c.first);
        EXPECT_EQ(marker_text("b"), c.second);
    }
}

TEST_F(GeneratedTest, OrdinalSaturatesAndCountsOnlyListItems) {
    page("<html><body><ol start='2147483640'><li id=a>x</li><p></p><li id=b>y</li></ol></body></html>");
    EXPECT_EQ(list_item_ordinal(by_id("a")), 2147483640);
    EXPECT_EQ(list_item_ordinal(by_id("b")), 2147483641);
    char buffer[4];
    EXPECT_EQ(list_marker_text(by_id("a"), KW_DECIMAL, buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "214");
}

TEST_F(GeneratedTest, MarkerPlacementBySideAndDirection) {
    struct Case {
        const char* what;
        const char* list;
        uint8_t display;
        uint8_t float_;
        int margin_side;  // the margin that is set
        float margin;
    };
    const Case cases[] = {
        {"outside ltr", "<ul>", DISPLAY_BLOCK, KW_LEFT, 3, -2.4f * 20},
        {"outside rtl", "<ul dir=rtl>", DISPLAY_BLOCK, KW_RIGHT, 1, -2.4f * 20},
        {"inside ltr", "<ul style='list-style-position:inside'>", DISPLAY_INLINE, KW_NONE, 1, 0.4f * 20},
        {"inside rtl", "<ul dir=rtl style='list-style-position:inside'>", DISPLAY_INLINE, KW_NONE, 3,
         0.4f * 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page(std::string("<html><body>") + c.list + "<li id=i style='font-size:20px'>x</li></ul></body></html>");
        UiNode* marker = generated_child(by_id("i"), PSEUDO_MARKER);
        ASSERT_NE(marker, nullptr);
        const ComputedStyle& s = *marker->style;
        EXPECT_EQ(s.display, c.display);
        EXPECT_EQ(s.float_, c.float_);
        EXPECT_FLOAT_EQ(s.margin[c.margin_side].value, c.margin);
        EXPECT_EQ(s.margin[c.margin_side].unit, UNIT_PX);
        EXPECT_FLOAT_EQ(s.margin[4 - c.margin_side].value, 0);
        if (c.display == DISPLAY_BLOCK) {
            EXPECT_FLOAT_EQ(s.width.value, 40);
            EXPECT_EQ(s.text_align, KW_END);
            EXPECT_EQ(s.white_space, KW_NOWRAP);
        }
    }
}

TEST_F(GeneratedTest, MarkersComeAndGoWithTheListItemsStyle) {
    page("<html><body><ul><li id=f style='display:flex'>x</li><li id=n>y</li></ul></body></html>",
         ".plain{list-style-type:none} .hidden{display:none}");
    EXPECT_EQ(marker_text("f"), DISC);
    EXPECT_EQ(marker_text("n"), DISC);
    UiNode* n = by_id("n");
    for (const char* klass : {"plain", "hidden"}) {
        SCOPED_TRACE(klass);
        ASSERT_EQ(class_add(n, klass, std::strlen(klass)), UI_OK);
        document_update_styles(doc);
        EXPECT_EQ(marker_text("n"), "<none>");
        ASSERT_EQ(class_remove(n, klass, std::strlen(klass)), UI_OK);
        document_update_styles(doc);
        EXPECT_EQ(marker_text("n"), DISC);
    }
    // A new item before renumbers the ones after it.
    page("<html><body><ol><li id=a>a</li><li id=b>b</li></ol></body></html>");
    UiNode* extra = element("li");
    ASSERT_EQ(insert(by_id("a")->parent, extra, by_id("a")), UI_OK);
    document_update_styles(doc);
    EXPECT_EQ(marker_text("a"), "2.");
    EXPECT_EQ(marker_text("b"), "3.");
}

TEST_F(GeneratedTest, BeforeAndAfterBoxesFollowTheirContentRules) {
    page("<html><body><ul><li id=t class=on>text</li></ul></body></html>",
         "#t.on::before{content:\"\"} #t.on::after{content:\"z\"} #t::after{color:red}");
    UiNode* t = by_id("t");
    EXPECT_EQ(children(t), "::marker(" + DISC + ") ::before() \"text\" ::after(z)");
    UiNode* after = generated_child(t, PSEUDO_AFTER);
    EXPECT_EQ(after->style->color, 0xFFFF0000u);
    EXPECT_EQ(after->first_child->style, after->style);
    EXPECT_TRUE(after->dirty & UI_DIRTY_RELAYOUT);
    // Restyled without change: kept, and nothing to redo.
    clear_dirty();
    node_invalidate(t, UI_DIRTY_RESTYLE);
    document_update_styles(doc);
    EXPECT_EQ(generated_child(t, PSEUDO_AFTER), after);
    EXPECT_EQ(after->dirty & (UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT), 0);
    // Without content rules both boxes go at the next restyle.
    ASSERT_EQ(class_remove(t, "on", 2), UI_OK);
    document_update_styles(doc);
    EXPECT_EQ(children(t), "::marker(" + DISC + ") \"text\"");
    css("");
    EXPECT_EQ(generated_child(t, PSEUDO_BEFORE), nullptr);
}

TEST_F(GeneratedTest, MakingBoxesSettlesUnderStructuralSelectors) {
    // Inserting a box re-marks its element under such sheets; the next
    // update finds every box in place and marks nothing again.
    page("<html><body><ul><li>a</li><li>b</li></ul><div><p>c</p></div></body></html>",
         "li:first-child{color:red} li::before{content:\"x\"} div:has(p){color:blue}");
    document_update_styles(doc);
    const uint64_t used = doc->style_arenas[doc->style_arena_current].used;
    const int frames_before = frames;
    document_update_styles(doc);
    EXPECT_EQ(doc->style_arenas[doc->style_arena_current].used, used);
    EXPECT_EQ(frames, frames_before);
    for (UiNode* n = doc->document_node; n; n = next(n)) EXPECT_EQ(n->dirty & UI_DIRTY_RESTYLE, 0);
}

TEST_F(GeneratedTest, NoBoxesWithoutPseudoElementSelectors) {
    page("<html><body><div id=t>x</div><p>y</p></body></html>", "div{content:\"no\"} p{color:red}");
    EXPECT_FALSE(doc->author_sheet->has_pseudo_elements);
    for (UiNode* n = doc->root; n; n = next(n))
        EXPECT_TRUE(n->kind != NODE_ELEMENT || n->pseudo_kind == PSEUDO_NONE) << dump_tree(doc->root);
}

TEST_F(GeneratedTest, BoxesPushedOutOfPlaceAreReplaced) {
    page("<html><body><div id=t>x</div></body></html>", "#t::after{content:\"a\"}");
    UiNode* t = by_id("t");
    UiNode* extra = element("span");
    ASSERT_EQ(append_child(t, extra), UI_OK);  // after the ::after box
    node_invalidate(t, UI_DIRTY_RESTYLE);
    document_update_styles(doc);
    EXPECT_EQ(children(t), "\"x\" span ::after(a)");
    EXPECT_TRUE(styles_in_current_arena());
}

}  // namespace
}  // namespace varnikui::test
