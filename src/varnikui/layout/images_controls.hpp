// Images sized from their attributes and natural size, and the text that
// form controls lay out themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiNode;
struct LayoutContext;
struct FontDesc;

// Content size of an img for a given width and height (-1 = not given).
void image_intrinsic_size(UiNode* img, float width, float height, float* out_width, float* out_height);
// The content width of an img without a CSS width, for its CSS height; its
// edges are already resolved.
float image_layout_width(UiNode* img, float available_height);
// The content height of an img laid out at a content width.
float image_content_height(UiNode* img, float content_width);

// True for the elements whose text layout places itself: text-field and
// button inputs, selects and textareas.
bool lays_out_control_text(const UiNode* element);

const char* control_display_text(UiNode* control, size_t* length, bool* placeholder);
// Lays the control's text into its box; returns the content height.
float control_layout_text(LayoutContext* context, UiNode* control, float content_width);
void text_field_apply_scroll(UiNode* control, float text_height, float visible_height);
void control_intrinsic_widths(LayoutContext* context, UiNode* control, float* min_width, float* max_width);

struct SegmentFit {
    uint32_t end;
    float width;
};
SegmentFit textarea_fit_segment(LayoutContext* context, const FontDesc* font, const char* text, uint32_t start,
                                uint32_t end, float width_left, uint8_t word_break, bool break_anywhere,
                                bool line_empty);
float textarea_longest_line(LayoutContext* context, const FontDesc* font, const char* text, size_t length);

}  // namespace varnikui
