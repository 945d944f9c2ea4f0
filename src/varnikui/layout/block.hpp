// Block flow and the floats of one block formatting context.
#pragma once

#include <cstdint>

namespace varnikui {

struct UiNode;
struct LayoutContext;

constexpr int FLOAT_CONTEXT_CAPACITY = 64;

enum FloatSide : int { FLOAT_SIDE_LEFT = 0, FLOAT_SIDE_RIGHT = 1, FLOAT_SIDE_BOTH = 2 };

// A float's margin box in its context's coordinates.
struct PlacedFloat {
    float x;
    float y;
    float width;
    float height;
    uint8_t right;
};

struct FloatContext {
    PlacedFloat floats[FLOAT_CONTEXT_CAPACITY];
    int32_t count;
    // The content box of the block being laid out, in context coordinates.
    float origin_x;
    float origin_y;
};

// Lays out the children of a block container; returns its content height.
float block_flow(LayoutContext* context, UiNode* container, float width, float height);
int establishes_float_context(const UiNode* element);
// Places a float at or below y (context coordinates); returns the y used.
float float_place(LayoutContext* context, UiNode* element, float available_width, float available_height,
                  float y);
// The part of [left, right] that the floats overlapping [y, y + height) leave.
void float_band(const FloatContext* floats, float y, float height, float left, float right,
                float* band_left, float* band_right);
// Lowest margin-box bottom of the floats of one side, or of both.
float float_bottom(const FloatContext* floats, int side);

}  // namespace varnikui
