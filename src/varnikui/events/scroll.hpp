// Scroll containers and their offsets.
#pragma once

namespace varnikui {

struct UiNode;

void node_clamp_scroll(UiNode* element);
int node_is_scroll_container(const UiNode* element);

}  // namespace varnikui
