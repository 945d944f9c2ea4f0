// The document selection: positions under the pointer, ranges per node and
// the plain text handed to the clipboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/document.hpp"
#include "events/selection.hpp"
#include "layout/box.hpp"
#include "support/geometry_fixture.hpp"

namespace varnikui::test {
namespace {

struct Selection : GeometryTest {
    void select(UiNode* anchor, uint32_t anchor_offset, UiNode* focus, uint32_t focus_offset) {
        doc->selection_anchor = anchor;
        doc->selection_anchor_offset = anchor_offset;
        doc->selection_focus = focus;
        doc->selection_focus_offset = focus_offset;
    }
    std::string selected() {
        size_t length;
        const char* t = document_selection_text(doc, &length);
        return t ? std::string(t, length) : "<null>";
    }
    uint32_t length_of(const UiNode* text_node) {
        uint32_t n;
        node_display_text(text_node, &n);
        return n;
    }
};

// 16 px text, 8 px a character, 20 px lines (the test sheet's line height).
constexpr const char* TEXT_CSS = "body { font-size: 16px; line-height: 20px } #w { width: 80px }";

TEST_F(Selection, PlainTextJoinsBlocksLinesAndBreaks) {
    struct Case {
        const char* name;
        const char* html;
        const char* first;
        uint32_t first_offset;
        const char* last;
        int last_offset;  // -1: the end of the node
        const char* text;
    };
    const Case cases[] = {
        {"two table cells on one line: a tab", "<table><tr><td id=a>left cell</td><td id=b>right</td></tr></table>",
         "a", 5, "b", -1, "cell\tright"},
        {"two paragraphs: a line feed", "<p id=a>Hello world</p><p id=b>Second part</p>", "a", 6, "b", 6,
         "world\nSecond"},
        {"a wrapped paragraph: one space", "<p id=w>alpha beta gamma delta</p>", "w", 0, "w", -1,
         "alpha beta gamma delta"},
        {"pre keeps its line feed", "<pre id=p>one\ntwo</pre>", "p", 0, "p", -1, "one\ntwo"},
        {"a br", "<p id=a>one<br>two</p>", "a", 0, "a", -1, "one\ntwo"},
        {"inline elements on one line", "<p id=a>one <b id=b>two</b> three</p>", "a", 0, "b", -1, "one two"},
        {"a space before the next node", "<p><span id=a>one </span><span id=b>two</span></p>", "a", 0, "b", 2,
         "one tw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.html, TEXT_CSS);
        UiNode* first = text_of(c.first);
        UiNode* last = by_id(c.last)->last_child;
        ASSERT_EQ(last->kind, NODE_TEXT);
        const uint32_t end = c.last_offset < 0 ? length_of(last) : static_cast<uint32_t>(c.last_offset);
        select(first, c.first_offset, last, end);
        EXPECT_EQ(selected(), c.text);
        select(last, end, first, c.first_offset);  // made backwards
        EXPECT_EQ(selected(), c.text);
    }
}

TEST_F(Selection, RangesOfTheFirstMiddleAndLastNodes) {
    show("<p id=a>first</p><p id=b>middle</p><p id=c>last</p><p id=d>after</p>", TEXT_CSS);
    UiNode* a = text_of("a");
    UiNode* b = text_of("b");
    UiNode* c = text_of("c");
    UiNode* d = text_of("d");
    struct Case {
        UiNode* node;
        int covered;
        uint32_t start, end;
    };
    const Case cases[] = {{a, 1, 2, 5}, {b, 1, 0, 6}, {c, 1, 0, 3}, {d, 0, 0, 0}};
    for (bool backwards : {false, true}) {
        if (backwards)
            select(c, 3, a, 2);
        else
            select(a, 2, c, 3);
        for (const Case& k : cases) {
            uint32_t start = 9, end = 9;
            EXPECT_EQ(selection_range_in(doc, k.node, &start, &end), k.covered) << &k - cases;
            if (k.covered) {
                EXPECT_EQ(start, k.start) << &k - cases;
                EXPECT_EQ(end, k.end) << &k - cases;
            }
        }
    }
    uint32_t start, end;
    select(b, 3, b, 3);  // empty
    EXPECT_EQ(selection_range_in(doc, b, &start, &end), 0);
    EXPECT_EQ(selected(), "");
    select(b, 1, b, 4);
    EXPECT_EQ(selection_range_in(doc, b, &start, &end), 1);
    EXPECT_EQ(selected(), "idd");
}

TEST_F(Selection, PositionsUnderThePointer) {
    show("<p id=a>abcdef</p><p id=n>none</p><p id=r dir=rtl>אבגדהו</p>",
         TEXT_CSS + std::string("#n { user-select: none } #a, #r { width: 200px }"));
    struct Case {
        float x, y;
        int found;
        const char* id;
        uint32_t offset;
    };
    // Characters are 8 px wide: a boundary is taken when the pointer is
    // nearer to it than to the one before; beyond a line its nearest end.
    // Right-to-left text counts from its right edge (two bytes a letter).
    const Case cases[] = {
        {1, 5, 1, "a", 0}, {3.9f, 5, 1, "a", 0}, {4.1f, 5, 1, "a", 1}, {19, 5, 1, "a", 2},
        {21, 5, 1, "a", 3}, {150, 5, 1, "a", 6}, {10, 25, 0, nullptr, 0},
        {199, 45, 1, "r", 0}, {189, 45, 1, "r", 2}, {100, 45, 1, "r", 12},
    };
    for (const Case& c : cases) {
        UiNode* node = nullptr;
        uint32_t offset = 99;
        EXPECT_EQ(text_position_at(doc, c.x, c.y, &node, &offset), c.found) << c.x << "," << c.y;
        if (!c.found) continue;
        EXPECT_EQ(node, text_of(c.id)) << c.x << "," << c.y;
        EXPECT_EQ(offset, c.offset) << c.x << "," << c.y;
    }
}

TEST_F(Selection, DraggingSelectsAndCopyHandsTheTextOver) {
    show("<p id=a>Hello world</p><p id=b>Second part</p>", TEXT_CSS);
    begin_document_selection(doc, 49, 5);  // before "world"
    EXPECT_EQ(doc->selecting, 1);
    selection_drag_move(doc, 45, 25);  // after "Second"
    end_selection_drag(doc);
    EXPECT_EQ(doc->selecting, 0);
    EXPECT_EQ(selected(), "world\nSecond");

    ASSERT_EQ(copy_document_selection(doc), 1);  // no hook: the internal clipboard
    EXPECT_EQ(std::string(doc->clipboard_text, doc->clipboard_length), "world\nSecond");
    std::string handed;
    doc->clipboard_set = [](void* user, const char* text, size_t length) {
        static_cast<std::string*>(user)->assign(text, length);
        return 1;
    };
    doc->clipboard_user = &handed;
    ASSERT_EQ(copy_document_selection(doc), 1);
    EXPECT_EQ(handed, "world\nSecond");

    extend_document_selection(doc, 3, 5);  // Shift-press: the focus moves
    EXPECT_EQ(selected(), "Hello ");  // ordered, the far end is the old anchor
    extend_document_selection(doc, 10, 700);  // outside the view: cleared
    EXPECT_EQ(doc->selection_anchor, nullptr);
    EXPECT_EQ(copy_document_selection(doc), 0);
    EXPECT_EQ(selected(), "<null>");
}

}  // namespace
}  // namespace varnikui::test
