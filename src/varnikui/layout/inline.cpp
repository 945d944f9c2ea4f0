/*
 * Decides whether a run of inline content would produce a line, and lays out a text node that
 * stands alone as an item. The first part looks at styles and characters without measuring. The
 * second hands the node to inline_layout as its own container, then rewrites the resulting box so
 * that it starts at the origin.
 */
#include "layout/inline.hpp"

#include "css/keywords.hpp"
#include "dom/node.hpp"
#include "layout/block.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "text/chars.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

bool displayed(const UiNode* element) {
    const ComputedStyle* s = element->style;
    return s && s->display != DISPLAY_NONE && s->display != DISPLAY_TABLE_COLUMN;
}

bool text_makes_content(const UiNode* text) {
    const UiNode* parent = text->parent;
    if (!parent || parent->kind != NODE_ELEMENT || !displayed(parent)) return false;
    uint8_t ws = parent->style->white_space;
    bool preserve = ws == KW_PRE || ws == KW_PRE_WRAP;
    bool newlines = preserve || ws == KW_PRE_LINE;
    uint32_t length;
    const char* p = node_display_text(text, &length);
    for (size_t i = 0; i < length;) {
        size_t advance;
        uint32_t cp = utf8_decode(p + i, length - i, &advance);
        i += advance;
        // A kept newline alone is not content: under pre-line " \n " gives false, while under
        // pre-wrap its spaces give true.
        if (cp == '\n' && newlines) continue;  // a forced break
        if (!is_space_char(cp) || preserve) return true;
    }
    return false;
}

}  // namespace

bool inline_run_has_lines(UiNode* const* nodes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const UiNode* n = nodes[i];
        if (n->kind == NODE_TEXT) {
            if (text_makes_content(n)) return true;
            continue;
        }
        if (n->kind != NODE_ELEMENT || !displayed(n)) continue;
        const ComputedStyle* s = n->style;
        // Out-of-flow boxes, floats and a lone br do not count as line content.
        if (s->position == KW_ABSOLUTE || s->position == KW_FIXED) continue;
        if (n->tag_id == TAG_BR || s->float_ == KW_LEFT || s->float_ == KW_RIGHT) continue;
        return true;
    }
    return false;
}

void layout_text_item(LayoutContext* context, UiNode* text, float available_width, float available_height,
                      float width, float height) {
    if (!layout_box_get(context, text)) return;
    UiNode* nodes[1] = {text};
    const float laid = inline_layout(context, text, nodes, 1, 0, 0, width >= 0 ? width : available_width,
                                     available_height);
    LayoutBox* box = text->box;
    if (!box) return;
    // The box moves to the run's origin; its pieces stay where alignment and
    // direction put them.
    for (uint32_t i = 0; i < box->fragment_count; ++i) {
        // Must come before box->x and box->y are cleared: a piece at 5 in a box at 30 becomes 35
        // and stays put on screen.
        box->fragments[i].x += box->x;
        box->fragments[i].y += box->y;
    }
    if (box->baseline >= 0) box->baseline += box->y;
    // Measured from the origin to the box's right edge, so any alignment offset is included.
    const float laid_width = box->fragment_count ? box->x + box->width : 0;
    box->x = 0;
    box->y = 0;
    box->width = width >= 0 ? width : laid_width;
    box->height = height >= 0 ? height : laid;
}

}  // namespace varnikui
