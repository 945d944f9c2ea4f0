// Flex containers: item sizing along the main axis, lines, cross-axis
// alignment, and the container's intrinsic widths.
#pragma once

#include <cstdint>

namespace varnikui {

struct UiNode;
struct LayoutContext;

struct FlexItem {
    int16_t order;
    UiNode* node;
    float base;  // border box along the main axis
    float hypothetical;
    float target;
    float min_main;
    float max_main;  // -1 is none
    float margin_main_start;
    float margin_main_end;
    float margin_cross_start;
    float margin_cross_end;
    float cross_size;  // border box
    float definite_cross;  // -1 is none
    float grow;
    float shrink;
    uint8_t frozen;
    uint8_t auto_main_start;
    uint8_t auto_main_end;
    uint8_t auto_cross_start;
    uint8_t auto_cross_end;
    uint8_t cross_auto;
    uint8_t text;
};

// Lays out the container's items; returns the content height it needs.
// `available_height` is the main or cross size (-1 indefinite),
// `definite_height` the height handed to items and the base of top/bottom.
float flex_layout(LayoutContext* context, UiNode* container, float content_width, float available_height,
                  float definite_height);
// Main and cross sizes are border-box sizes, -1 when not imposed.
void flex_item_layout(LayoutContext* context, const FlexItem* item, bool horizontal, float available_width,
                      float available_height, float main_size, float cross_size, bool use_cache);
// The container's content widths, without its own borders and paddings.
void flex_intrinsic_widths(LayoutContext* context, UiNode* container, float* min_width, float* max_width);

}  // namespace varnikui
