// The layout driver, the per-element layout routine and the helpers every
// formatting context uses. Geometry is in CSS px; -1 means not given or
// indefinite.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.hpp"
#include "css/values.hpp"

namespace varnikui {

struct UiDocument;
struct UiNode;
struct LayoutBox;
struct ComputedStyle;
struct FontDesc;
struct TextMeasurer;
struct FloatContext;

constexpr float LAYOUT_UNLIMITED = 1e30f;
constexpr uint32_t LAYOUT_MAX_SCRATCH_DEPTH = 32;
// Levels of the tree below the root element that are styled and laid out,
// as deep as a parsed page goes; deeper content is not displayed, so no
// tree can exhaust the stack.
constexpr uint32_t LAYOUT_MAX_DEPTH = 256;
// Levels of layout recursion (elements, inline boxes, intrinsic widths):
// the net for content that reaches layout deeper than that all the same.
constexpr uint32_t LAYOUT_MAX_RECURSION = 2 * LAYOUT_MAX_DEPTH;

struct LayoutScratch {
    void* data;
    size_t size;
};

// The state of one layout pass.
struct LayoutContext {
    UiDocument* document;
    const TextMeasurer* measurer;
    Arena* arena;
    uint32_t generation;
    // Inline layout's buffers, one per nesting depth, kept for the pass.
    LayoutScratch scratch[LAYOUT_MAX_SCRATCH_DEPTH];
    uint32_t scratch_count;
    uint32_t scratch_depth;
    FloatContext* floats;
    // The horizontal band lines and floats may use, in float-context
    // coordinates.
    float float_right_limit;
    float float_left_limit;
    // Table layout hands one cell or table collapsed border widths.
    const UiNode* border_override_node;
    float border_override[4];
    // A box could not be allocated: the next frame lays everything out again.
    uint8_t box_failed;
    uint32_t depth;
};

// The document's one warning that content past the depth limit is not
// displayed.
void layout_note_depth_limit(UiDocument* doc);

// One level of layout recursion for as long as it lives; `ok` is false
// past LAYOUT_MAX_RECURSION (the document warns), and the caller then
// treats what it would have laid out as not displayed.
struct LayoutDepth {
    explicit LayoutDepth(LayoutContext* context);
    ~LayoutDepth();
    LayoutDepth(const LayoutDepth&) = delete;
    LayoutDepth& operator=(const LayoutDepth&) = delete;
    LayoutContext* context;
    bool ok;
};

struct UiRect {
    float x;
    float y;
    float width;
    float height;
};

// Lays the document out at the viewport size; measurer null means the
// built-in fallback measurer.
void document_layout(UiDocument* doc, float viewport_width, float viewport_height,
                     const TextMeasurer* measurer);

void layout_element(LayoutContext* context, UiNode* node, float available_width, float available_height,
                    float forced_width, float forced_height);
// Reuses a matching entry of the box's three-entry cache when it can.
void layout_element_cached(LayoutContext* context, UiNode* node, float available_width,
                           float available_height, float forced_width, float forced_height);

// Margins, borders, paddings and the scrollbar gutter of the node's box.
void layout_resolve_edges(LayoutContext* context, UiNode* node, float percent_base);
float layout_clamp_width(const ComputedStyle* style, const LayoutBox* box, float width, float percent_base);
float layout_clamp_height(const ComputedStyle* style, const LayoutBox* box, float height, float percent_base);
float length_resolve(CssLength length, float percent_base, float fallback);

// An integer attribute ("colspan", an img "width"): leading spaces and a
// sign, the digits up to the first other character, saturating at the int32
// limits. False when the text is missing or holds no digits.
bool parse_attribute_integer(const char* text, size_t length, int32_t* out);

float computed_style_line_height(const ComputedStyle* style);
void computed_style_font(const ComputedStyle* style, FontDesc* out);

// Scratch memory of the current nesting depth, valid for the pass.
void* layout_scratch_buffer(LayoutContext* context, size_t size);

// The node's border box in view coordinates; zero when it is not displayed.
void node_absolute_rect(UiRect* out, const UiNode* node);
// Whether layout gives the element a box: it has a style whose display is
// neither none nor table-column.
bool layout_is_displayed(const UiNode* element);

// Shrink-to-fit widths, positioned descendants and the sticky shift.
void intrinsic_widths(LayoutContext* context, UiNode* node, float* min_width, float* max_width);
void layout_positioned(LayoutContext* context, UiNode* containing);
void node_sticky_offset(const UiNode* node, float* dx, float* dy);

}  // namespace varnikui
