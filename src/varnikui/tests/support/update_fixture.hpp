// A parsed page styled by the style update itself, with helpers to read the
// generated children and to check where style pointers point.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/arena.hpp"
#include "css/selectors.hpp"
#include "dom/document.hpp"
#include "html/parser.hpp"
#include "style/computed_style.hpp"
#include "style/update.hpp"
#include "support/cascade_fixture.hpp"

namespace varnikui::test {

struct StyleUpdateTest : CascadeTest {
    // Parses the page, loads the author sheet and runs one update.
    void page(const std::string& html, const std::string& css = "") {
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        ASSERT_EQ(document_load_css(doc, css.data(), css.size()), UI_OK);
        document_update_styles(doc);
    }
    void css(const std::string& text) {
        ASSERT_EQ(document_load_css(doc, text.data(), text.size()), UI_OK);
        document_update_styles(doc);
    }
    // What the layout pass leaves behind: no dirty bits anywhere.
    void clear_dirty() {
        for (UiNode* n = doc->document_node; n; n = next(n)) n->dirty = 0;
        doc->needs_layout = 0;
    }
    static UiNode* next(UiNode* n) {
        if (n->first_child) return n->first_child;
        while (n && !n->next_sibling) n = n->parent;
        return n ? n->next_sibling : nullptr;
    }
    static UiNode* generated_child(const UiNode* element, uint8_t kind) {
        for (UiNode* c = element->first_child; c; c = c->next_sibling)
            if (c->kind == NODE_ELEMENT && c->pseudo_kind == kind) return c;
        return nullptr;
    }
    // The text of the element's marker, "<none>" without one.
    std::string marker_text(const std::string& id) {
        UiNode* li = by_id(id);
        UiNode* marker = li ? generated_child(li, 4) : nullptr;
        if (!marker) return "<none>";
        UiNode* t = marker->first_child;
        return t && t->kind == NODE_TEXT ? std::string(t->text, t->text_length) : std::string();
    }
    bool in_current_arena(const void* p) const {
        const Arena* arena = &doc->style_arenas[doc->style_arena_current];
        auto* q = static_cast<const unsigned char*>(p);
        for (ArenaBlock* b = arena->first; b; b = b->next)
            if (q >= arena_block_data(b) && q < arena_block_data(b) + b->used) return true;
        return false;
    }
    // Every style pointer of the tree is null or lies in the current arena.
    ::testing::AssertionResult styles_in_current_arena() {
        for (UiNode* n = doc->document_node; n; n = next(n))
            if (n->style && !in_current_arena(n->style))
                return ::testing::AssertionFailure() << "stale style on node kind " << int(n->kind) << " tag "
                                                     << n->tag_id << " pseudo " << int(n->pseudo_kind);
        return ::testing::AssertionSuccess();
    }
    // Every element has a style; text takes its parent's.
    ::testing::AssertionResult everything_styled() {
        for (UiNode* n = doc->root; n; n = next(n)) {
            if (n->kind == NODE_ELEMENT && !n->style)
                return ::testing::AssertionFailure() << "unstyled element tag " << n->tag_id;
            if (n->kind == NODE_TEXT && n->style != n->parent->style)
                return ::testing::AssertionFailure() << "text without its parent's style";
        }
        return ::testing::AssertionSuccess();
    }
};

}  // namespace varnikui::test
