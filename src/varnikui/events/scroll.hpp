// Scroll containers: their offsets, ranges and scrollbars, and scrolling
// an element into view.
#pragma once

#include "layout/layout.hpp"

namespace varnikui {

struct UiDocument;
struct UiNode;

// Computed on demand, never stored. CSS px; rectangles are relative to the
// element's border-box origin.
struct ScrollMetrics {
    float max_x;
    float max_y;
    float client_width;  // at least 0
    float client_height;
    float content_width;  // at least the client size
    float content_height;
    float client_left;
    float client_top;
    float raw_client_width;  // before the clamp to 0
    float raw_client_height;
    UiRect vertical_thumb;
    UiRect horizontal_thumb;
    UiRect vertical_track;
    UiRect horizontal_track;
};

// Scrollbar tracks are this thick; thumbs are inset by 2 px.
constexpr float SCROLLBAR_SIZE = 10;

int node_is_scroll_container(const UiNode* element);
// 1 when the element is a scroll container with a box that can scroll in at
// least one direction; otherwise the metrics are all zero.
int scroll_metrics(const UiNode* element, ScrollMetrics* metrics);
void clamp_scroll_offsets(const UiNode* element, const ScrollMetrics* metrics, float* x, float* y);
// After a layout pass: pulls non-zero offsets back into the new ranges.
void node_clamp_scroll(UiNode* element);
void node_scroll_to(UiNode* element, float x, float y);
UiNode* find_scroll_container(UiNode* element, float dx, float dy);
void scroll_into_view(UiNode* element);

int scrollbar_press(UiNode* element, float x, float y);
void scrollbar_drag_move(UiDocument* doc, float x, float y);

// The element's border-box origin in view coordinates as its scrollbars
// see it: the root's scroll offsets do not move its own bars.
void scroll_frame_origin(const UiNode* element, float* x, float* y);

}  // namespace varnikui
