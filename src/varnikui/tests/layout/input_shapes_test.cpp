// Inputs whose cost once grew faster than their size, checked for the
// results the faster mechanisms give: sibling positions whatever siblings
// hold, '~' chains that never match, every cell of a wide row, custom
// properties in linear memory, a click in a long text field, listeners
// checked for duplicates through their index, and a failed :has() cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "css/selectors.hpp"
#include "dom/document.hpp"
#include "events/edit.hpp"
#include "events/events.hpp"
#include "html/parser.hpp"
#include "dom/tags.hpp"
#include "paint/display_list.hpp"
#include "paint/paint.hpp"
#include "style/update.hpp"
#include "support/fixed_advance_measurer.hpp"
#include "support/layout_fixture.hpp"
#include "varnikui/events.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui::test {
namespace input_shapes {

std::string shapes_file(const std::string& name) {
    std::ifstream in(std::string(QUILLMERE_TEST_DATA) + "/hostile/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void shapes_split(const std::string& bytes, std::string* css, std::string* html) {
    const size_t nul = bytes.find('\0');
    *css = nul == std::string::npos ? "" : bytes.substr(0, nul);
    *html = nul == std::string::npos ? bytes : bytes.substr(nul + 1);
}

UiNode* shapes_next(UiNode* n) {
    if (n->first_child) return n->first_child;
    while (n && !n->next_sibling) n = n->parent;
    return n ? n->next_sibling : nullptr;
}

using InputShapes = LayoutTest;

// Positions and '~' answers kept for the pass agree with matching each
// element alone (outside any pass, where everything is counted afresh),
// for siblings with and without children, of mixed tags.
TEST_F(InputShapes, ScopedMatchingAgreesWithMatchingAlone) {
    std::string html = "<body>";
    for (int list = 0; list < 3; ++list) {
        html += "<ul>";
        for (int i = 0; i < 90; ++i) {
            switch ((i * 7 + list) % 5) {
                case 0: html += "<li><a href=#>a</a><b>b</b></li>"; break;
                case 1: html += "<li>x</li>"; break;
                case 2: html += "<p><i>i</i></p>"; break;
                case 3: html += "<li><ul><li>in</li><li>in</li></ul></li>"; break;
                default: html += "<p>y</p>"; break;
            }
        }
        html += "</ul>";
    }
    load_page(html + "</body>", "");
    layout();
    const char* selectors[] = {
        "li:nth-child(odd)", "li:nth-last-child(3n)", "p:nth-of-type(2n+1)", "li:nth-last-of-type(4n+2)",
        "li:nth-child(3n+1) + p + li:nth-last-child(odd) ~ li:nth-of-type(2n)",
        "p:nth-of-type(odd) ~ p:nth-last-of-type(4n+1)", "li ~ p ~ li:nth-child(5n) a", "ul > li:first-of-type ~ p",
        "li:nth-child(odd) ~ li:nth-child(2n) ~ li:last-of-type", "b ~ i", "li:has(a) ~ li:nth-child(even)",
    };
    for (const char* text : selectors) {
        SCOPED_TRACE(text);
        std::vector<UiNode*> found(2000);
        const uint32_t n = query_selector_all(doc, text, std::strlen(text), found.data(), 2000);
        found.resize(std::min<uint32_t>(n, 2000));
        uint16_t count = 0;
        Selector* list = query_selector(doc, text, std::strlen(text), &count);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(doc->has_cache_depth, 0u);
        std::vector<UiNode*> alone;
        for (UiNode* e = doc->root; e; e = shapes_next(e))
            if (e->kind == NODE_ELEMENT && selector_matches(&list[0], e)) alone.push_back(e);
        EXPECT_EQ(found, alone);
    }
}

// The zebra list as found (its rows nest, as this parser reads unclosed
// items): every row's background follows its own position, also after a
// class on the root restyles the page.
TEST_F(InputShapes, ZebraRowsWithLinksFollowTheirPositions) {
    std::string css, html;
    shapes_split(shapes_file("zebra_links_2000.bin"), &css, &html);
    ASSERT_FALSE(html.empty());
    load_page(html, css);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round) {
            ASSERT_EQ(class_add(doc->root, "changed", 7), UI_OK);
        }
        layout();
        UiNode* rows[2100];
        const uint32_t n = query_selector_all(doc, "li", 2, rows, 2100);
        ASSERT_EQ(n, 2000u);
        for (uint32_t i = 0; i < n; ++i) {
            int position = 1;
            for (const UiNode* p = rows[i]->prev_sibling; p; p = p->prev_sibling)
                position += p->kind == NODE_ELEMENT && !p->pseudo_kind;
            ASSERT_EQ(rows[i]->style->background_color, position % 2 ? 0xFFEEEEEEu : 0u) << i;
        }
    }
}

// A row of 70 cells, and a cell after colspan=64: every cell gets its box
// and its text is painted.
TEST_F(InputShapes, EveryCellOfAWideRowIsPainted) {
    struct Case {
        std::string html;
        uint32_t cells;
    };
    const Case cases[] = {
        {shapes_file("table_70_columns.html"), 70},
        {"<table><tr><td colspan=64>a</td><td>b</td></tr><tr><td>c</td></tr></table>", 3},
    };
    for (const Case& c : cases) {
        load_page(c.html, "");
        layout(4000, 600);  // wide enough that painting culls no cell
        UiNode* cells[100];
        const uint32_t n = query_selector_all(doc, "td", 2, cells, 100);
        ASSERT_EQ(n, c.cells);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_NE(cells[i]->box, nullptr) << i;
            EXPECT_GT(cells[i]->box->width, 0) << i;
        }
        DisplayList list;
        display_list_init(&list);
        ASSERT_EQ(paint_document(doc, &list), UI_OK);
        uint32_t texts = 0;
        for (uint32_t i = 0; i < list.count; ++i) texts += list.items[i].kind == UI_ITEM_TEXT;
        EXPECT_EQ(texts, c.cells);
        display_list_free(&list);
    }
}

// Custom properties declared on one element take memory in proportion to
// their number: twice the properties, about twice the style memory.
TEST_F(InputShapes, CustomPropertiesTakeLinearMemory) {
    auto used_for = [&](int n) {
        std::string css = ":root{";
        for (int i = 0; i < n; ++i) css += "--p" + std::to_string(i) + ":" + std::to_string(i) + "px;";
        css += "} p { margin-left: var(--p" + std::to_string(n - 1) + ") }";
        load_page("<p id=p>x</p>", css);
        layout();
        EXPECT_EQ(doc->root->style->custom_property_count, n);
        EXPECT_EQ(rect("p").x, float(n - 1) + 8);
        return double(doc->style_arenas[doc->style_arena_current].used);
    };
    const double small = used_for(2000), large = used_for(4000);
    EXPECT_LT(large, 2.5 * small);
    // The settings-sized page as found styles, with its palette resolved.
    std::string css, html;
    shapes_split(shapes_file("fuzz_slow_custom_properties_settings.bin"), &css, &html);
    load_page(html, css);
    layout();
    ASSERT_NE(doc->root->style, nullptr);
    EXPECT_GT(doc->root->style->custom_property_count, 10);
}

// A click in a long field places the caret at the boundary nearest the
// click, as measuring every prefix would, with a few dozen measurements.
TEST_F(InputShapes, AClickInALongFieldMeasuresLogarithmicallyOften) {
    FixedAdvanceMeasurer measurer;
    load_page(shapes_file("input_8k_value_click.html"), "body { margin: 0 } input { font-size: 10px }");
    layout(800, 600, measurer.get());
    UiNode* field = by_id("f");
    ASSERT_NE(field->box, nullptr);
    ASSERT_GT(field->box->fragment_count, 0u);
    const TextFragment f = field->box->fragments[0];
    ASSERT_GT(f.length, 8000u);
    UiRect border;
    node_absolute_rect(&border, field);
    for (const float x : {3.0f, 57.5f, 58.0f, 120.25f, 300.0f}) {
        SCOPED_TRACE(x);
        const float target = x - border.x - f.x;
        // Every prefix measured, the later boundary on a tie.
        uint32_t want = f.offset;
        float best = std::fabs(target);
        for (uint32_t p = f.offset + 1; p <= f.offset + f.length; ++p) {
            // The value is ASCII: 0.5 em, 5 px, a character.
            const float gap = std::fabs(float(p - f.offset) * 5 - target);
            if (gap <= best) {
                want = p;
                best = gap;
            }
        }
        measurer.reset_counts();
        edit_mouse_down(field, x, border.y + 5, 0, 1);
        edit_mouse_up(field);
        EXPECT_LT(measurer.width_calls, 64);
        EXPECT_EQ(field->edit->caret, want);
    }
}

int shapes_calls[8];
void shapes_count(UiEvent*, void* user) { ++shapes_calls[reinterpret_cast<uintptr_t>(user) & 7]; }
void shapes_other(UiEvent*, void* user) { shapes_calls[reinterpret_cast<uintptr_t>(user) & 7] += 100; }

// One listener per (type, callback, user): repeats are no-ops, others run
// in the order they were added, and a node's release takes its entries out
// of the index (a new node at the same address starts empty).
TEST_F(InputShapes, ListenersAreUniqueByTypeCallbackAndUser) {
    load_page("<div id=a></div><div id=b></div>", "");
    UiNode* a = by_id("a");
    UiNode* b = by_id("b");
    std::fill(std::begin(shapes_calls), std::end(shapes_calls), 0);
    for (int round = 0; round < 3; ++round) {
        for (uintptr_t user = 1; user <= 5; ++user) {
            ASSERT_EQ(on(a, "click", 5, shapes_count, reinterpret_cast<void*>(user)), UI_OK);
            ASSERT_EQ(on(a, "click", 5, shapes_other, reinterpret_cast<void*>(user)), UI_OK);
            ASSERT_EQ(on(a, "keydown", 7, shapes_count, reinterpret_cast<void*>(user)), UI_OK);
            ASSERT_EQ(on(b, "click", 5, shapes_count, reinterpret_cast<void*>(user)), UI_OK);
        }
    }
    // Many more on one element, each added twice.
    for (uintptr_t k = 8; k < 8 + 8 * 5000; k += 8)
        for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(on(b, "click", 5, shapes_count, reinterpret_cast<void*>(k)), UI_OK);
    EXPECT_EQ(doc->listener_index.count, 20u + 5000u);
    dispatch_mouse_event(UI_EVENT_CLICK, a, 1, 1, 0, 0);
    for (int user = 1; user <= 5; ++user) EXPECT_EQ(shapes_calls[user], 101) << user;
    std::fill(std::begin(shapes_calls), std::end(shapes_calls), 0);
    dispatch_mouse_event(UI_EVENT_CLICK, b, 1, 1, 0, 0);
    EXPECT_EQ(shapes_calls[0], 5000);
    for (int user = 1; user <= 5; ++user) EXPECT_EQ(shapes_calls[user], 1) << user;
    node_remove(b);
    document_free_deferred(doc);
    EXPECT_EQ(doc->listener_index.count, 15u);
    UiNode* c = create_element(doc, "div", 3);
    ASSERT_EQ(append_child(doc->body, c), UI_OK);
    ASSERT_EQ(on(c, "click", 5, shapes_count, reinterpret_cast<void*>(1)), UI_OK);
    std::fill(std::begin(shapes_calls), std::end(shapes_calls), 0);
    dispatch_mouse_event(UI_EVENT_CLICK, c, 1, 1, 0, 0);
    EXPECT_EQ(shapes_calls[1], 1);
    EXPECT_EQ(doc->listener_index.count, 16u);
}

// Whichever allocation fails, a style pass over nested :has() ends and gives
// every block back; when the :has() cache is what could not grow, no :has()
// of that pass matches from then on (nothing is searched uncached), and the
// next pass without the failure matches as ever.
TEST(InputShapesAlloc, AFailedHasCacheEndsEveryHasOfThePass) {
    std::string body = "<body>";
    for (int i = 0; i < 40; ++i) body += "<div><div><div><div><p>x</p></div></div></div></div>";
    body += "</body>";
    const std::string css = "div:has(div:has(div:has(p))) { background-color: #ff0000 }";
    auto red_divs = [](UiDocument* doc) {
        uint32_t red = 0;
        for (UiNode* e = doc->root; e; e = shapes_next(e))
            if (e->kind == NODE_ELEMENT && e->tag_id == TAG_DIV && e->style && e->style->background_color == 0xFFFF0000u)
                ++red;
        return red;
    };
    const int64_t live = alloc_live_count();
    auto fresh = [&]() {
        UiDocument* doc = document_create();
        EXPECT_NE(doc, nullptr);
        EXPECT_EQ(html_parse(doc, body.data(), body.size()), UI_OK);
        EXPECT_EQ(document_load_css(doc, css.data(), css.size()), UI_OK);
        return doc;
    };
    UiDocument* doc = fresh();
    const uint64_t before = alloc_call_count();
    document_update_styles(doc);
    const uint64_t calls = alloc_call_count() - before;
    EXPECT_EQ(red_divs(doc), 80u);
    document_destroy(doc);
    int cache_failures = 0;
    for (uint64_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        doc = fresh();
        alloc_fail_at(k);
        document_update_styles(doc);
        alloc_fail_at(0);
        if (doc->has_cache_failed) {
            // Styled in document order: the matches found before the
            // failure, then none.
            ++cache_failures;
            bool ended = false;
            for (UiNode* e = doc->root; e; e = shapes_next(e)) {
                if (e->kind != NODE_ELEMENT || e->tag_id != TAG_DIV || !e->style) continue;
                const bool outer = e->parent->tag_id != TAG_DIV || e->parent->parent->tag_id != TAG_DIV;
                if (!outer) continue;
                const bool red = e->style->background_color == 0xFFFF0000u;
                EXPECT_FALSE(ended && red);
                ended = ended || !red;
            }
            EXPECT_LT(red_divs(doc), 80u);
        }
        node_invalidate(doc->document_node, UI_DIRTY_RESTYLE);
        document_update_styles(doc);
        EXPECT_EQ(red_divs(doc), 80u);
        document_destroy(doc);
    }
    EXPECT_GT(cache_failures, 0);
    EXPECT_EQ(alloc_live_count(), live);
}

}  // namespace input_shapes
}  // namespace varnikui::test
