// Display lists: the flat drawing commands one frame paints, their view-space
// bounds and the frame-to-frame comparison that finds the damage.
#pragma once

#include <cstdint>

#include "layout/layout.hpp"
#include "text/measurer.hpp"

namespace varnikui {

// Whether any of the four corner radii (top-left first) rounds its corner.
inline bool any_radius(const float radii[4]) { return radii[0] > 0 || radii[1] > 0 || radii[2] > 0 || radii[3] > 0; }

struct ImageEntry;
struct GradientSpec;
struct FilterFn;

// Blur and drop-shadow radii past this draw as this (CSS px): it bounds a
// blurred layer's size and reach the way the ramp's step count bounds a box
// shadow's cost.
constexpr float FILTER_MAX_BLUR = 100;

// A blur or drop-shadow radius as drawn: capped, 0 for anything not above 0.
inline float filter_blur_radius(float amount) {
    return amount > 0 ? (amount < FILTER_MAX_BLUR ? amount : FILTER_MAX_BLUR) : 0;
}

enum DisplayItemKind : uint32_t {
    UI_ITEM_FILL = 1,
    UI_ITEM_BORDER = 2,
    UI_ITEM_TEXT = 3,
    UI_ITEM_IMAGE = 4,
    UI_ITEM_GRADIENT = 5,
    UI_ITEM_PUSH_CLIP = 6,
    UI_ITEM_POP_CLIP = 7,
    UI_ITEM_PUSH_TRANSFORM = 8,
    UI_ITEM_POP_TRANSFORM = 9,
    UI_ITEM_PUSH_OPACITY = 10,
    UI_ITEM_POP_OPACITY = 11,
    UI_ITEM_PUSH_FILTER = 12,
    UI_ITEM_POP_FILTER = 13,
    UI_ITEM_BACKDROP = 14,
};

// A point (x, y) maps to (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy).
struct DisplayMatrix {
    float m11;
    float m12;
    float m21;
    float m22;
    float dx;
    float dy;
};

constexpr DisplayMatrix DISPLAY_IDENTITY{1, 0, 0, 1, 0, 0};

// The transform that applies first, then then_.
DisplayMatrix matrix_multiply(const DisplayMatrix& first, const DisplayMatrix& then_);

// Sides top, right, bottom, left; corners top-left, top-right, bottom-right,
// bottom-left.
struct FillFields {
    float x, y, w, h;
    uint32_t color;
    float radii[4];
};

struct BorderFields {
    float x, y, w, h;  // outer edge
    float widths[4];
    uint32_t colors[4];
    float radii[4];
    uint8_t style;  // 0 solid, 1 dashed, 2 dotted
};

struct TextFields {
    float x, y;  // top-left of the run's line box
    float baseline;  // below y
    float width;
    float line_height;
    const char* text;  // borrowed, not NUL-terminated
    uint32_t length;
    uint32_t hash;  // atom_hash of the bytes
    FontDesc font;
    uint32_t color;
    uint8_t rtl;
};

struct ImageFields {
    float x, y, w, h;  // destination; the first tile when repeating
    float src_x, src_y, src_w, src_h;
    const ImageEntry* image;
    uint8_t repeat_x;
    uint8_t repeat_y;
    float area_x, area_y, area_w, area_h;
    uint32_t color;  // currentColor of SVG images
};

struct GradientFields {
    float x, y, w, h;
    float radii[4];
    const GradientSpec* gradient;
};

struct ClipFields {
    float x, y, w, h;
    float radii[4];  // all zero: an axis-aligned clip
};

struct OpacityFields {
    float opacity;
};

struct FilterFields {
    float x, y, w, h;  // the border box grown by the filter's reach
    const FilterFn* filters;
    uint8_t count;
};

struct BackdropFields {
    float x, y, w, h;
    float radii[4];
    const FilterFn* filters;
    uint8_t count;
};

// Fixed size and compared as raw bytes: every byte a kind does not use,
// padding included, is zero (display_list_push zero-fills).
struct DisplayItem {
    uint32_t kind;  // DisplayItemKind
    union {
        FillFields fill;
        BorderFields border;
        TextFields text;
        ImageFields image;
        GradientFields gradient;
        ClipFields clip;
        DisplayMatrix transform;
        OpacityFields opacity;
        FilterFields filter;
        BackdropFields backdrop;
    };
};

struct DisplayList {
    DisplayItem* items;
    uint32_t count;
    uint32_t capacity;
};

void display_list_init(DisplayList* list);
void display_list_free(DisplayList* list);
// A zero-filled item with its kind set, or null when the array could not grow
// (the list is then unchanged).
DisplayItem* display_list_push(DisplayList* list, DisplayItemKind kind);

UiRect rect_union(UiRect a, UiRect b);
UiRect rect_bounds_under_matrix(UiRect rect, const DisplayMatrix& m, float pad);

// The view-space bounds of every item; push and pop items get the union of
// everything drawn inside their group.
void display_item_bounds(const DisplayList* list, UiRect* out);

// 1 when a partial repaint is possible: damage then holds what changed and
// bounds the current list's item bounds (caller frees with ui_free; null for
// two empty lists). 0 when the lists differ in shape.
int display_list_diff(const DisplayList* previous, const DisplayList* current, UiRect* damage,
                      UiRect** bounds);

// Most matrices and groups display_item_bounds tracks at once.
constexpr uint32_t DISPLAY_BOUNDS_STACK = 64;

}  // namespace varnikui
