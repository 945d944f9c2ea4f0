// Text-field editing state.
#pragma once

#include <cstddef>

namespace varnikui {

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

}  // namespace varnikui
