// Lazy style update: which elements are recomputed, styles shared between
// neighbours, what layout and painting must redo, the life of the style
// arenas, the author sheet, and which attribute changes can matter.
#pragma once

#include <cstddef>

#include "varnikui/varnikui.hpp"

namespace varnikui {

struct UiDocument;
struct UiNode;
struct ComputedStyle;

// Replaces the author sheet with the text and restyles the whole document;
// the parser's status.
UiStatus document_load_css(UiDocument* doc, const char* text, size_t length);
// Whether setting or removing the attribute can change a computed style.
bool attribute_affects_style(UiDocument* doc, const char* name, size_t length);

void document_update_styles(UiDocument* doc);
// The candidate's style when it can stand for `style`: byte-identical and the
// candidate not animated.
const ComputedStyle* style_share_candidate(const UiNode* candidate, const ComputedStyle* style);
// The element at the same position under an earlier sibling of an ancestor,
// at most four levels up.
UiNode* style_cousin(UiNode* element);

// Byte comparison of the layout group (display through vertical_align) and
// of the paint group (color through object_position).
bool styles_equal_for_layout(const ComputedStyle* a, const ComputedStyle* b);
bool styles_equal_for_paint(const ComputedStyle* a, const ComputedStyle* b);
// Same count and same functions, wherever the lists live.
bool styles_equal_transforms(const ComputedStyle* a, const ComputedStyle* b);

// Growth of the current style arena past its baseline that starts a compaction.
constexpr uint64_t STYLE_COMPACTION_SLACK = 1u << 20;

}  // namespace varnikui
