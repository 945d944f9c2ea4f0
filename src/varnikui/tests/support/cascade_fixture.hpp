// A parsed page with an author sheet, styled element by element in document
// order the way a full style update would.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "html/parser.hpp"
#include "style/cascade.hpp"
#include "style/computed_style.hpp"
#include "support/document_fixture.hpp"

namespace varnikui::test {

struct CascadeTest : DocumentTest {
    void SetUp() override {
        DocumentTest::SetUp();
        doc->viewport_width = 800;
        doc->viewport_height = 600;
    }
    void TearDown() override {
        if (doc->document_node) node_drop_style_pointers(doc->document_node);
        DocumentTest::TearDown();
    }
    // Parses the page and the author sheet, then styles every element.
    void load(const std::string& html, const std::string& css = "") {
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        style_sheet_reset(doc->author_sheet);
        if (!css.empty()) {
            ASSERT_EQ(style_sheet_parse(doc->author_sheet, css.data(), css.size()), UI_OK);
        }
        ASSERT_TRUE(style_all());
    }
    // Styles the whole tree in document order; false when a computation failed.
    bool style_all() {
        arena_reset(&doc->style_arenas[doc->style_arena_current]);
        return style_subtree(doc->document_node, nullptr);
    }
    bool style_subtree(UiNode* node, const ComputedStyle* parent) {
        for (UiNode* c = node->first_child; c; c = c->next_sibling) {
            if (c->kind != NODE_ELEMENT) continue;
            c->style = style_compute(doc, c, parent);
            if (!c->style) return false;
            if (!style_subtree(c, c->style)) return false;
        }
        return true;
    }
    UiNode* by_id(const std::string& id) {
        std::string selector = "#" + id;
        UiNode* found = nullptr;
        EXPECT_EQ(query_selector_all(doc, selector.data(), selector.size(), &found, 1), 1u) << id;
        return found;
    }
    const ComputedStyle& style_of(const std::string& id) {
        static ComputedStyle none{};
        UiNode* n = by_id(id);
        return n && n->style ? *n->style : none;
    }
};

}  // namespace varnikui::test
