// Layout boxes owned by nodes.
#pragma once

namespace varnikui {

struct UiNode;
struct LayoutBox;

// Frees the node's layout box and its text-fragment buffers.
void node_free_box(UiNode* node);

}  // namespace varnikui
