// Column splitters: dragging the right edge of a panel in a container
// marked data-resize="col" rewrites the panel's width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiDocument;
struct UiNode;

// An edge counts within this distance, inclusive.
constexpr float SPLITTER_REACH = 4;
constexpr float SPLITTER_MIN_WIDTH = 16;

// The container whose index-th panel has its right edge at x, or null.
UiNode* splitter_at(UiDocument* doc, float x, float y, uint32_t* index);
int splitter_begin_drag(UiDocument* doc, float x, float y);
void splitter_drag_move(UiDocument* doc, float x);
void splitter_end_drag(UiDocument* doc);
void splitter_set_width(UiNode* container, uint32_t index, float width);

// "width:<w>px;flex:none" with the number as %g writes it in the C locale,
// whatever locale the process runs under. Returns the length.
size_t format_splitter_width(char* out, size_t capacity, float width);

}  // namespace varnikui
