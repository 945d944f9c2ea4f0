// Transitions and keyframe animations.
#pragma once

namespace varnikui {

struct UiDocument;
struct UiNode;
struct ComputedStyle;

// Called after every style computation, before the new style is stored:
// starts, retargets and drops the element's transitions and animations and
// writes their current values into the new style.
void animate_style_change(UiDocument* doc, UiNode* element, const ComputedStyle* old_style,
                          ComputedStyle* new_style);
void node_free_animations(UiNode* element);
// Advances every transition and animation to now; the number still running.
int animations_tick(UiDocument* doc, double now);

}  // namespace varnikui
