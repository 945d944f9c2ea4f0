// Painting the laid-out document into a display list, in paint order.
#pragma once

#include <cstdint>

#include "dom/node.hpp"
#include "paint/display_list.hpp"

namespace varnikui {

struct ComputedStyle;
struct LayoutBox;
struct TextFragment;
struct PaintPositioned;

// The state of one paint_document run.
struct Painter {
    UiDocument* document;
    DisplayList* list;
    int32_t out_of_memory;
    int32_t table_background_depth;  // inside a table whose rows painted already
    UiRect visible;
    int32_t culling;  // 0 inside transforms
    // The positioned descendants of the stacking contexts being painted, a
    // stack shared by all of them for the run (freed by paint_document).
    PaintPositioned* positioned;
    uint32_t positioned_count;
    uint32_t positioned_capacity;
};

// 0, or UI_OUT_OF_MEMORY when an item could not be added (the list then
// holds everything painted before the failure).
UiStatus paint_document(UiDocument* doc, DisplayList* list);

// Rounds the rectangle (and the border widths, when given) to device pixels;
// 0 when the matrix is more than a scale and a translation.
int snap_rect_to_pixels(UiRect* rect, const DisplayMatrix& m, float* widths);

DisplayMatrix style_transform_matrix(const ComputedStyle* style, float x, float y, float w, float h);

// Where an image of natural size iw x ih lands in a content box.
UiRect object_fit_rect(const ComputedStyle* style, UiRect content, float iw, float ih);

struct CornerRadii {
    float r[4];  // top-left, top-right, bottom-right, bottom-left
};
CornerRadii resolve_corner_radii(const ComputedStyle* style, float w, float h);
CornerRadii radii_adjust(CornerRadii radii, float d);

// The walk's helpers and the producers of one box's items.
bool painter_culled(const Painter* p, float x, float y, float w, float h);
// A pushed item, or null with the out-of-memory flag set.
DisplayItem* painter_push(Painter* p, DisplayItemKind kind);
void paint_fill(Painter* p, float x, float y, float w, float h, uint32_t color, const CornerRadii& radii);
void paint_push_clip(Painter* p, float x, float y, float w, float h, const CornerRadii& radii);
void paint_pill(Painter* p, float x, float y, float w, float h, uint32_t color);
void paint_background_color(Painter* p, float x, float y, float w, float h, const ComputedStyle* style);
void paint_background_layers(Painter* p, const UiNode* element, float x, float y, float w, float h,
                             const ComputedStyle* style);
void paint_border(Painter* p, float x, float y, float w, float h, const LayoutBox* box, const ComputedStyle* style);
void paint_outer_shadows(Painter* p, float x, float y, float w, float h, const ComputedStyle* style);
void paint_inset_shadows(Painter* p, float x, float y, float w, float h, const LayoutBox* box,
                         const ComputedStyle* style);
void paint_text_node(Painter* p, const UiNode* text_node, float x, float y);
void paint_text_run(Painter* p, float x, float y, const TextFragment& fragment, const char* text,
                    const ComputedStyle* style, uint32_t color);
void paint_control_text(Painter* p, UiNode* element, float x, float y);
void paint_range_highlight(Painter* p, const UiNode* field, float x, float y, uint32_t start, uint32_t end,
                           uint32_t color, bool underline);
void paint_replaced_image(Painter* p, const ImageEntry* image, const ComputedStyle* style, UiRect content,
                          const CornerRadii& radii);
void paint_control_marks(Painter* p, const UiNode* control, float x, float y, const LayoutBox* box);

}  // namespace varnikui
