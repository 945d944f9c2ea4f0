// Which children take part in flex and grid layout as items of their own.
#pragma once

#include "css/keywords.hpp"
#include "dom/node.hpp"
#include "layout/inline_items.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

// Text that is not all spaces under a displayed parent, or a displayed,
// in-flow element; positioned children are laid out on their own.
inline bool is_layout_item(const UiNode* node) {
    if (node->kind == NODE_TEXT) {
        const UiNode* parent = node->parent;
        if (!parent || !parent->style || parent->style->display == DISPLAY_NONE) return false;
        return !text_is_collapsible_space(node);
    }
    if (node->kind != NODE_ELEMENT || !node->style) return false;
    const ComputedStyle* s = node->style;
    if (s->display == DISPLAY_NONE || s->display == DISPLAY_TABLE_COLUMN) return false;
    return s->position != KW_ABSOLUTE && s->position != KW_FIXED;
}

}  // namespace varnikui
