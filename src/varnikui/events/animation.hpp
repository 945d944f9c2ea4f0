// Transitions and keyframe animations.
#pragma once

namespace varnikui {

struct UiDocument;
struct UiNode;
struct ComputedStyle;

// Called after every style computation, before the new style is stored.
void animate_style_change(UiDocument* doc, UiNode* element, const ComputedStyle* old_style,
                          const ComputedStyle* new_style);
void node_free_animations(UiNode* element);
// Advances every transition and animation to now; the number still running.
int animations_tick(UiDocument* doc, double now);

}  // namespace varnikui
