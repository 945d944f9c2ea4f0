// The document-wide text selection and its plain-text form for copying.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiDocument;
struct UiNode;
struct TextFragment;

// 1 when selectable text lies under the point.
int text_position_at(UiDocument* doc, float x, float y, UiNode** text_node, uint32_t* offset);
// The byte offset in the fragment nearest to view x.
uint32_t fragment_offset_at(const UiNode* text_node, const TextFragment* fragment, float x);

void begin_document_selection(UiDocument* doc, float x, float y);
void extend_document_selection(UiDocument* doc, float x, float y);
void selection_drag_move(UiDocument* doc, float x, float y);
void end_selection_drag(UiDocument* doc);
void clear_document_selection(UiDocument* doc);

// 1 when the selection covers a non-empty byte range of the text node.
int selection_range_in(UiDocument* doc, const UiNode* text_node, uint32_t* start, uint32_t* end);
// The selection as plain UTF-8 text held by the document until the next
// call, or null.
const char* document_selection_text(UiDocument* doc, size_t* length);
// 1 when a selection existed and was handed to the clipboard.
int copy_document_selection(UiDocument* doc);

}  // namespace varnikui
