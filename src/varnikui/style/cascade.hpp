// Style computation of one element or generated box from the document's
// sheets and the element's style attribute.
#pragma once

#include <cstdint>

namespace varnikui {

struct UiDocument;
struct UiNode;
struct ComputedStyle;
struct Declaration;

// A new style in the document's current style arena; null when memory ran
// out (including a failed copy of a list the style attribute declared).
ComputedStyle* style_compute(UiDocument* doc, UiNode* element, const ComputedStyle* parent);

// Applies declarations onto an existing style as the last pass of the
// cascade does (keyframes use this), inheriting from the element's parent.
void style_apply_declarations(UiDocument* doc, UiNode* element, ComputedStyle* style,
                              const Declaration* declarations, uint32_t count);
// The same with the document's initial style given (computed_style_init),
// for callers that apply many declaration lists in a row.
void style_apply_declarations_over(UiDocument* doc, UiNode* element, ComputedStyle* style,
                                   const ComputedStyle* initial, const Declaration* declarations, uint32_t count);

}  // namespace varnikui
