// The text pieces of a layout reference page's element, the engine's and
// the ones headless Chromium recorded (scripts/layout-reference.sh), in the
// same order: the element's own text nodes and those of its inline children
// without an id, in document order; each node's pieces in visual order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "dom/document.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "support/layout_fixture.hpp"
#include "text/measurer.hpp"

namespace varnikui::test {

struct ReferencePiece {
    UiRect rect;
    std::string text;
    // The engine's: a right-to-left run, and one space's width in its font.
    bool rtl = false;
    float space_width = 0;
};

// Spaces are compared collapsed and without the ends: which collapsible
// space a browser keeps at a break is not the text's order.
inline std::string reference_normalized(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The white-space characters a text ends with.
inline size_t reference_trailing_spaces(const std::string& s) {
    size_t n = 0;
    for (size_t i = s.size(); i > 0 && std::string_view(" \t\n\r\f").find(s[i - 1]) != std::string_view::npos; --i) ++n;
    return n;
}

// Line by line from the top, then from the left. A piece of nothing but
// spaces joins the piece it touches on its line: Chromium gives a hanging
// preserved space a rectangle of its own. Empty ones (a line feed) go.
inline std::vector<ReferencePiece> reference_visual_order(std::vector<ReferencePiece> pieces) {
    std::sort(pieces.begin(), pieces.end(), [](const ReferencePiece& a, const ReferencePiece& b) {
        return a.rect.y != b.rect.y ? a.rect.y < b.rect.y : a.rect.x < b.rect.x;
    });
    std::vector<ReferencePiece> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        ReferencePiece p = pieces[i];
        if (p.rect.width <= 0.01f) continue;
        auto touches = [](const UiRect& left, const UiRect& right) {
            return std::abs(left.y - right.y) < 0.5f && std::abs(left.x + left.width - right.x) < 0.5f;
        };
        if (reference_normalized(p.text).empty()) {
            if (!out.empty() && touches(out.back().rect, p.rect)) {
                out.back().rect.width += p.rect.width;
                out.back().text += p.text;
                continue;
            }
            if (i + 1 < pieces.size() && touches(p.rect, pieces[i + 1].rect)) {
                pieces[i + 1].rect.x = p.rect.x;
                pieces[i + 1].rect.width += p.rect.width;
                pieces[i + 1].text = p.text + pieces[i + 1].text;
                continue;
            }
        }
        out.push_back(p);
    }
    return out;
}

inline void reference_text_nodes(const UiNode* element, std::vector<const UiNode*>& out) {
    for (const UiNode* c = element->first_child; c; c = c->next_sibling) {
        if (c->kind == NODE_TEXT)
            out.push_back(c);
        else if (c->kind == NODE_ELEMENT && c->id == 0 && c->style && c->style->display == DISPLAY_INLINE)
            reference_text_nodes(c, out);
    }
}

// The engine's pieces per text node that has any.
inline std::vector<std::vector<ReferencePiece>> engine_text_pieces(const UiNode* element) {
    std::vector<const UiNode*> nodes;
    reference_text_nodes(element, nodes);
    std::vector<std::vector<ReferencePiece>> out;
    for (const UiNode* n : nodes) {
        if (!n->box) continue;
        UiRect box;
        node_absolute_rect(&box, n);
        uint32_t length;
        const char* text = node_display_text(n, &length);
        FontDesc font;
        computed_style_font(n->parent->style, &font);
        const float space = fallback_text_measurer()->measure_width(nullptr, &n->document->atoms, &font, " ", 1);
        std::vector<ReferencePiece> pieces;
        for (uint32_t i = 0; i < n->box->fragment_count; ++i) {
            const TextFragment& f = n->box->fragments[i];
            pieces.push_back({{box.x + f.x, box.y + f.y, f.width, f.height}, std::string(text + f.offset, f.length),
                              f.rtl != 0, space});
        }
        pieces = reference_visual_order(pieces);
        if (!pieces.empty()) out.push_back(pieces);
    }
    return out;
}

// Chromium's pieces per text node. Its rectangle is the font's content
// area; the engine's piece is the line-height box around it, and the test
// font's ascent and descent make exactly one em, so the two differ by half
// the leading.
inline std::vector<std::vector<ReferencePiece>> answer_text_pieces(const nlohmann::json& texts) {
    std::vector<std::vector<ReferencePiece>> out;
    for (const auto& t : texts) {
        const float font_size = t["font_size"].get<float>();
        const float line_height = std::stof(t["line_height"].get<std::string>());
        std::vector<ReferencePiece> pieces;
        for (const auto& q : t["pieces"])
            pieces.push_back({{q[0].get<float>(), q[1].get<float>() - (line_height - font_size) / 2, q[2].get<float>(),
                               line_height},
                              q[4].get<std::string>()});
        pieces = reference_visual_order(pieces);
        if (!pieces.empty()) out.push_back(pieces);
    }
    return out;
}

}  // namespace varnikui::test
