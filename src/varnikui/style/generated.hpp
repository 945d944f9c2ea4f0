// List markers and ::before / ::after boxes as real child nodes of the
// element they belong to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"

namespace varnikui {

struct UiDocument;
struct UiNode;

// The marker's text is formatted into a buffer of this size.
constexpr size_t MARKER_TEXT_SIZE = 32;

// 1 plus the preceding `li` siblings, shifted by the parent's `start`
// attribute; saturated to the int range.
int list_item_ordinal(const UiNode* li);
// The marker text for a list-style-type keyword, truncated to size - 1 bytes
// and NUL-terminated; returns its length.
size_t list_marker_text(const UiNode* element, uint8_t list_style_type, char* buffer, size_t size);

void update_list_marker(UiDocument* doc, UiNode* element, bool full);
// kind is PSEUDO_BEFORE or PSEUDO_AFTER.
void update_generated_box(UiDocument* doc, UiNode* element, uint8_t kind, bool full);
void generated_box_set_text(UiDocument* doc, UiNode* node, Atom content);

}  // namespace varnikui
