// Mixed-direction text in layout: one line of control text split into runs
// in visual order, and the levels, splits, isolates and edge swaps of an
// inline run, with the per-line reordering line placement asks for.
#pragma once

#include <cstdint>

namespace varnikui {

struct LayoutContext;
struct LayoutBox;
struct FontDesc;
struct ComputedStyle;
struct InlineRun;
struct LineRecord;
struct TextFragment;

// Appends one fragment per run of equal level of box->text[start, end) at
// box->fragments[*fragment_count], in visual order from x; returns their
// total width (0 when the fragments had no room). known_width (or -1)
// spares measuring text that needs no levels.
float text_runs(LayoutContext* context, LayoutBox* box, uint32_t* fragment_count, const FontDesc* font,
                uint32_t start, uint32_t end, bool rtl, float known_width, float x, float y, float height,
                float baseline);

// Whether the run's items need levels at all.
bool inline_needs_bidi(const InlineRun* run, const ComputedStyle* container_style);
// Levels and paragraph levels of every item, text items split where the
// level changes, edges of right-to-left inline boxes swapped.
void inline_bidi(InlineRun* run, const ComputedStyle* container_style);

// A line runs right to left when its first item's paragraph is.
bool inline_line_rtl(const InlineRun* run, const LineRecord& line);
// order[line.first .. line.end) receives the logical item index of each
// visual position; with bidi, trailing whitespace and edges take the
// paragraph level first.
void inline_line_order(InlineRun* run, const LineRecord& line, uint32_t* order);
// Fragments of the run's inline boxes, one per stretch of visual positions
// inside the box on each line (without bidi the order is the logical one).
void inline_box_fragments(InlineRun* run, const LineRecord* lines, uint32_t line_count, const uint32_t* order,
                          TextFragment* fragments);

}  // namespace varnikui
