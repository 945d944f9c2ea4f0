// What lies under a view point, document order, and layout on demand.
#pragma once

namespace varnikui {

struct UiDocument;
struct UiNode;

// Lays out with the stored viewport and measurer, so that geometry read
// between frames is current; nothing to do costs nothing.
void document_ensure_layout(UiDocument* doc);

// The element under a view point, or null. Hits on generated content belong
// to its owner.
UiNode* hit_test(UiDocument* doc, float x, float y);
// (ox, oy): the origin of the parent's box in view coordinates.
UiNode* hit_test_node(UiNode* node, float ox, float oy, float x, float y);
UiNode* hit_test_children(UiNode* node, float ox, float oy, float x, float y);

// 0 for the same node, -1 when a comes first in document order (an ancestor
// before its descendants), 1 otherwise.
int node_order(const UiNode* a, const UiNode* b);

}  // namespace varnikui
