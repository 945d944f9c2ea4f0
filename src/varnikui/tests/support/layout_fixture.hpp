// A parsed page with an author sheet, styled and laid out through
// document_layout, and queried by element id.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dom/node.hpp"
#include "html/parser.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/update.hpp"
#include "support/cascade_fixture.hpp"

namespace varnikui::test {

struct LayoutTest : CascadeTest {
    // The page and its author sheet; styles come with the first layout.
    void load_page(const std::string& html, const std::string& css) {
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        ASSERT_EQ(document_load_css(doc, css.data(), css.size()), UI_OK);
    }
    void layout(float width = 800, float height = 600, const TextMeasurer* measurer = nullptr) {
        document_layout(doc, width, height, measurer);
    }
    UiRect rect(const std::string& id) {
        UiRect r;
        node_absolute_rect(&r, by_id(id));
        return r;
    }
};

// One text fragment in view coordinates with the text it holds.
struct TextPiece {
    UiRect rect;
    std::string text;
    const TextFragment* fragment;
};

// The fragments of every text node below n, in document order.
inline void text_pieces(const UiNode* n, std::vector<TextPiece>& out) {
    for (const UiNode* c = n->first_child; c; c = c->next_sibling) {
        if (c->kind == NODE_ELEMENT) {
            text_pieces(c, out);
            continue;
        }
        if (c->kind != NODE_TEXT || !c->box) continue;
        UiRect box;
        node_absolute_rect(&box, c);
        uint32_t length;
        const char* text = node_display_text(c, &length);
        for (uint32_t i = 0; i < c->box->fragment_count; ++i) {
            const TextFragment& f = c->box->fragments[i];
            out.push_back({{box.x + f.x, box.y + f.y, f.width, f.height}, std::string(text + f.offset, f.length), &f});
        }
    }
}

// An inline element's fragments in view coordinates.
inline std::vector<UiRect> box_fragments(const UiNode* n) {
    std::vector<UiRect> out;
    UiRect box;
    node_absolute_rect(&box, n);
    for (uint32_t i = 0; n->box && i < n->box->fragment_count; ++i) {
        const TextFragment& f = n->box->fragments[i];
        out.push_back({box.x + f.x, box.y + f.y, f.width, f.height});
    }
    return out;
}

inline std::string describe(const UiRect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x, r.y, r.width, r.height);
    return text;
}

}  // namespace varnikui::test
