// The state one style computation hands to every application routine.
#pragma once

#include <cstdint>

namespace varnikui {

struct UiDocument;
struct UiNode;
struct ComputedStyle;
struct CustomProperty;

struct CascadeContext {
    UiDocument* document;
    UiNode* element;
    ComputedStyle* style;  // being computed
    const ComputedStyle* parent;  // null at the root
    const ComputedStyle* initial;
    float parent_font_size;  // the parent's font size, else 16
    // Set when a declaration gives the top, right, bottom or left border colour.
    uint8_t border_color_set[4];
    uint8_t pass;  // 2, 1 or 0
    uint8_t inline_declarations;  // while the style attribute is applied
    // Names the document's var() memo while it holds this element's results.
    uint32_t var_memo_id;
    // The custom property list this element owns (grown in place while it
    // has room), so that adding one does not copy the list again.
    CustomProperty* custom_owned;
    uint32_t custom_capacity;
};

}  // namespace varnikui
