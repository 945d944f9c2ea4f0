// Absolutely and fixed positioned elements, and the sticky and fixed shifts
// painting and hit testing ask for.
#pragma once

namespace varnikui {

struct UiNode;
struct LayoutContext;

// Places the positioned descendants of root that belong to containing; the
// offset is root's border box relative to containing's.
void positioned_walk(LayoutContext* context, UiNode* containing, UiNode* root, float dx, float dy, bool fixed_pass);
// Lays element out against its containing block; (dx, dy) is its parent's
// border box relative to containing's.
void place_positioned(LayoutContext* context, UiNode* containing, UiNode* element, float dx, float dy);
// The scrolling of the ancestors that a fixed element does not follow.
void node_fixed_scroll_offset(const UiNode* node, float* dx, float* dy);

}  // namespace varnikui
