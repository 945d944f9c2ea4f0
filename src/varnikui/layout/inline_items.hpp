// Inline runs: the flattened items of a run, its lines and the operations
// shared by line breaking and line placement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiNode;
struct LayoutContext;
struct ComputedStyle;
struct TextFragment;

// A run's hard limits, also the sizes of its scratch arrays.
constexpr uint32_t INLINE_MAX_ITEMS = 2048;
constexpr uint32_t INLINE_MAX_LINES = 512;
constexpr uint32_t INLINE_MAX_FRAGMENTS = 2048;

enum InlineItemKind : uint8_t {
    ITEM_TEXT = 0,
    ITEM_SPACE = 1,  // one collapsible space
    ITEM_BOX_START = 2,
    ITEM_BOX_END = 3,
    ITEM_ATOMIC = 4,
    ITEM_BREAK = 5,
    ITEM_FLOAT = 6,
};

struct InlineItem {
    UiNode* node;
    uint8_t kind;
    uint8_t break_before;
    uint8_t preserved_space;
    uint32_t offset;  // byte range in the node's display text
    uint32_t length;
    float width;  // box edges: margin, border and padding of their side
    float ascent;
    float descent;
    float x;
    uint32_t line;
    uint8_t level;
    uint8_t paragraph_level;
    uint8_t edges_swapped;
    // A box start that reopens, in a further part of a long run, a box an
    // earlier part began: it carries no start edge.
    uint8_t continuation;
    uint8_t float_placed;
    // Text ending in a soft hyphen (U+00AD), a break opportunity after it;
    // `hyphenated` once a line ends there, its width then holding the hyphen.
    uint8_t soft_hyphen;
    uint8_t hyphenated;
    float hyphen_width;
};

struct LineRecord {
    uint32_t first;
    uint32_t end;
    uint8_t ellipsis_done;
    float y;
    float height;
    float ascent;
    float content_width;
    // The band left by floats and the text indent, from the run's left edge.
    float x_offset;
    float available_width;
};

struct InlineRun {
    LayoutContext* context;
    UiNode* container;
    UiNode* const* nodes;
    uint32_t node_count;
    float x;  // origin in the container's box
    float y;
    float width;
    float available_height;
    InlineItem* items;
    uint32_t count;
    uint8_t overflow;
    // The run's origin in float-context coordinates.
    float left;
    float top;
    float strut_ascent;
    float strut_descent;
    float strut_height;
    float indent;
    uint8_t bidi;
    uint32_t stamp;
    // The last text item of the last line of a clamped run, or -1.
    int64_t clamp_item;
    // A run of more items than a part holds is laid out part by part: the
    // stamp of the first part, and where the collection of the next one
    // starts (the first item refused, null when all were taken).
    uint32_t first_stamp;
    // The part being placed ends before the run does: its last line ended
    // by a wrap, not by the run's end.
    uint8_t part_continues;
    UiNode* resume_node;
    uint8_t resume_kind;
    uint32_t resume_offset;
    // The member of the run that holds it, so that each part starts there.
    uint32_t resume_member;
};

// The box was written by an earlier part of this run; the current part adds
// to it instead of starting it over.
inline bool inline_written_before(const InlineRun* run, uint32_t stamp) {
    // 0 is what a reset box holds; no run has it.
    return stamp != 0 && stamp - run->first_stamp < run->stamp - run->first_stamp;
}

float inline_layout_run(LayoutContext* context, UiNode* container, UiNode* const* nodes, uint32_t count, float x,
                        float y, float width, float available_height, void* scratch);
void inline_collect(InlineRun* run, UiNode* const* nodes, uint32_t count);
void inline_collect_text(InlineRun* run, UiNode* text);
void inline_collect_box(InlineRun* run, UiNode* element);
void inline_collect_atomic(InlineRun* run, UiNode* element);
InlineItem* inline_push_item(InlineRun* run, UiNode* node, uint8_t kind);
uint32_t inline_break_lines(InlineRun* run, LineRecord* lines, uint32_t max_lines);
float inline_line_height(const InlineRun* run, uint32_t first, uint32_t end);
void inline_line_band(const InlineRun* run, float y, float height, float* x_offset, float* available_width);
void inline_split_item(InlineRun* run, uint32_t index, float width);
// Aligns the lines and writes fragments and positions; returns the height.
float inline_place_lines(InlineRun* run, LineRecord* lines, uint32_t line_count, TextFragment* fragments);
// Makes the positions of the run's text and inline boxes relative to their
// parents, once every part is placed.
void inline_make_relative(InlineRun* run);

// Ascent and descent with half the leading on each side.
void strut_metrics(LayoutContext* context, const ComputedStyle* style, float* ascent, float* descent);
float measure_styled_text(LayoutContext* context, const ComputedStyle* style, const char* text, size_t length);
// Bytes of the longest prefix, whole code points, at most `width` wide (at
// least one code point when asked), and its width.
uint32_t text_prefix_within(LayoutContext* context, const ComputedStyle* style, const char* text, uint32_t length,
                            float width, bool at_least_one, float* prefix_width);
// How far super- and subscript text is raised (negative: lowered).
float baseline_shift(const ComputedStyle* style);
bool is_break_char(uint32_t code_point, uint8_t word_break);
bool text_is_collapsible_space(const UiNode* text);


void apply_text_transform(LayoutContext* context, UiNode* text, uint8_t transform);

}  // namespace varnikui
