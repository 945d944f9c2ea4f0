// Text-field editing state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiDocument;
struct UiNode;

struct EditState {
    float scroll_x;  // horizontal text scroll, px
    float scroll_y;  // vertical text scroll, px
};

void node_free_edit_state(UiNode* element);
// Brings caret, selection and histories in line with a value set from outside.
void node_fit_edit_state(UiNode* element);
// The text a text field shows.
const char* node_edit_display_text(UiNode* element, size_t* length);

struct UiRect;
// Selection, caret and composition of the focused field in display-text bytes.
void edit_ranges(const UiNode* field, uint32_t* selection_start, uint32_t* selection_end, uint32_t* caret,
                 uint32_t* composition_start, uint32_t* composition_end);
// 1 and the caret rectangle in view coordinates.
int edit_caret_rect(const UiNode* field, UiRect* rect);
int focus_is_editable_field(const UiDocument* doc);

}  // namespace varnikui
