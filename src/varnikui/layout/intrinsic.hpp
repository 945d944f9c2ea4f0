// Min-content and max-content widths for shrink-to-fit boxes.
#pragma once

#include <cstdint>

namespace varnikui {

struct UiNode;
struct LayoutContext;

// The state of one walk over a run of inline-level nodes.
struct IntrinsicWalk {
    float min;  // widest unbreakable piece so far
    float line;  // width of the current line
    float max;  // widest finished line
    float unbreakable;  // the piece being built
    float pending;  // one collapsed space, counted only if the line goes on
    bool at_break;
};

// Min and max content widths of a run of inline-level nodes.
void inline_intrinsic_widths(LayoutContext* context, UiNode* const* nodes, uint32_t count, float* min_width,
                             float* max_width);
void inline_intrinsic_walk(LayoutContext* context, UiNode* const* nodes, uint32_t count, IntrinsicWalk* walk);

}  // namespace varnikui
