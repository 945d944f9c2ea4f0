// Layout boxes owned by nodes: geometry, text fragments, control text and the
// per-element result caches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiNode;
struct LayoutContext;

// One laid-out piece of text, relative to the owning box.
struct TextFragment {
    float x;
    float y;
    float width;  // advance width
    float height;  // height of the line box it sits in
    float baseline;  // from the fragment top
    uint32_t offset;  // byte range in the owning box's text
    uint32_t length;
    uint8_t ellipsis;  // 0 none, 1 after the text, 2 before it
    uint8_t rtl;
    uint8_t hyphen;  // the line broke at the soft hyphen ending the text: a hyphen is drawn after it
};

// The inputs and results of one layout_element call.
struct LayoutRecord {
    float available_width;
    float available_height;
    float forced_width;
    float forced_height;
    float width;
    float height;
    float content_width;
    float content_height;
    float baseline;
    float margin[4];
    float border[4];
    float padding[4];
    uint32_t generation;
};

// Sides are ordered top, right, bottom, left; positions are relative to the
// parent's border box.
struct LayoutBox {
    // Geometry: zeroed by every relayout.
    float x;
    float y;
    float width;
    float height;
    float margin[4];
    float border[4];
    float padding[4];
    float scrollbar_gutter;
    float content_width;  // overflow extents
    float content_height;
    float baseline;  // from the border-box top; -1 when there is none
    uint32_t fragment_count;
    const char* text;
    uint32_t text_length;
    uint8_t text_is_placeholder;
    uint32_t run_stamp;
    uint32_t collapsed_border_colours[4];
    uint8_t collapsed_borders;

    // Kept across passes.
    TextFragment* fragments;
    uint32_t fragment_capacity;
    char* text_buffer;  // NUL-terminated control text
    uint32_t text_capacity;
    char* transformed_text;
    float min_content_width;
    float max_content_width;
    uint32_t intrinsic_generation;
    uint8_t intrinsic_valid;
    LayoutRecord last;
    uint8_t last_valid;
    LayoutRecord cache[3];  // oldest first
    uint8_t cache_count;
};

// Allocates a zeroed box (baseline -1) on first use; null when out of memory.
LayoutBox* layout_box_get(LayoutContext* context, UiNode* node);
// layout_box_get, then the geometry is zeroed and the baseline is -1.
LayoutBox* layout_box_reset(LayoutContext* context, UiNode* node);
void layout_box_clear_geometry(LayoutBox* box);

// Frees the node's layout box and its text-fragment buffers.
void node_free_box(UiNode* node);
// node_free_box on the node and every descendant that has a box.
void layout_free_subtree(UiNode* node);

// Copies the fragments in; false when out of memory.
bool box_set_fragments(LayoutBox* box, const TextFragment* fragments, uint32_t count);
// Adds the fragments after the box's own; false when out of memory.
bool box_append_fragments(LayoutBox* box, const TextFragment* fragments, uint32_t count);
// Copies the text into the box's own buffer; false when out of memory.
bool box_set_text(LayoutBox* box, const char* text, uint32_t length);

// A text node's text as laid out (after text-transform), with its length.
const char* node_display_text(const UiNode* text_node, uint32_t* length);

}  // namespace varnikui
