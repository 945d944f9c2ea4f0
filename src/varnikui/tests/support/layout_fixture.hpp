// A parsed page with an author sheet, laid out through document_layout, and
// queried by element id.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "html/parser.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/cascade.hpp"
#include "style/computed_style.hpp"
#include "support/document_fixture.hpp"

namespace varnikui::test {

struct LayoutTest : DocumentTest {
    void TearDown() override {
        if (doc->document_node) node_drop_style_pointers(doc->document_node);
        DocumentTest::TearDown();
    }
    void load(const std::string& html, const std::string& css) {
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        style_sheet_reset(doc->author_sheet);
        ASSERT_EQ(style_sheet_parse(doc->author_sheet, css.data(), css.size()), UI_OK);
        restyle();
    }
    // Brings every style up to date the way a full style update does.
    void restyle() {
        arena_reset(&doc->style_arenas[doc->style_arena_current]);
        ASSERT_TRUE(style_subtree(doc->document_node, nullptr));
        for (UiNode* n = doc->document_node; n;) {
            n->dirty &= static_cast<uint8_t>(~UI_DIRTY_RESTYLE);
            if (n->first_child) {
                n = n->first_child;
                continue;
            }
            while (n && !n->next_sibling) n = n->parent;
            if (n) n = n->next_sibling;
        }
        doc->needs_layout = 1;
    }
    bool style_subtree(UiNode* node, const ComputedStyle* parent) {
        for (UiNode* c = node->first_child; c; c = c->next_sibling) {
            if (c->kind == NODE_TEXT) {
                c->style = const_cast<ComputedStyle*>(parent);
                continue;
            }
            if (c->kind != NODE_ELEMENT) continue;
            c->style = style_compute(doc, c, parent);
            if (!c->style || !style_subtree(c, c->style)) return false;
        }
        return true;
    }
    void layout(float width = 800, float height = 600, const TextMeasurer* measurer = nullptr) {
        document_layout(doc, width, height, measurer);
    }
    UiNode* by_id(const std::string& id) {
        std::string selector = "#" + id;
        UiNode* found = nullptr;
        EXPECT_EQ(query_selector_all(doc, selector.data(), selector.size(), &found, 1), 1u) << id;
        return found;
    }
    UiRect rect(const std::string& id) {
        UiRect r;
        node_absolute_rect(&r, by_id(id));
        return r;
    }
};

inline std::string describe(const UiRect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x, r.y, r.width, r.height);
    return text;
}

}  // namespace varnikui::test
