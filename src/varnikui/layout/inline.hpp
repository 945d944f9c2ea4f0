// Runs of inline-level children and floats inside a block container.
#pragma once

#include <cstdint>

namespace varnikui {

struct UiNode;
struct LayoutContext;

// Members of a run held without a heap allocation; a longer run grows.
constexpr uint32_t INLINE_RUN_FIRST_MEMBERS = 64;

// Lays out one run at (x, y) of the container's box; returns the height of
// its lines.
float inline_layout(LayoutContext* context, UiNode* container, UiNode* const* nodes, uint32_t count, float x,
                    float y, float width, float available_height);
// True when the run makes at least one line: it holds text other than
// collapsible white space, an inline box or an atomic inline.
bool inline_run_has_lines(UiNode* const* nodes, uint32_t count);

// A text node that is a flex or grid item of its own: laid out as a run of
// that one node at `width` (the available width when negative), its box
// moved to the run's origin with its fragments kept in place; the box takes
// `width` and `height` where they are given.
void layout_text_item(LayoutContext* context, UiNode* text, float available_width, float available_height,
                      float width, float height);

}  // namespace varnikui
