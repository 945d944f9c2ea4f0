// Text-field editing: the caret, selection, text scroll, undo and redo
// histories and input-method composition of an input or textarea. All
// offsets are byte offsets into UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnikui/varnikui.hpp"

namespace varnikui {

struct UiDocument;
struct UiNode;
struct UiRect;

struct EditSnapshot {
    char* text;  // owned, NUL-terminated copy of the value
    uint32_t length;
    uint32_t caret;
    uint32_t anchor;
};

// Kind of the last recorded edit; decides undo grouping.
enum EditKind : uint8_t {
    EDIT_NONE = 0,  // after undo, redo or a value change from outside
    EDIT_TYPING = 1,  // typing at a collapsed caret, a textarea's Enter
    EDIT_DELETE_BACKWARD = 2,
    EDIT_DELETE_FORWARD = 3,
    EDIT_REPLACE = 4,  // every other replacement
};

constexpr uint16_t EDIT_HISTORY_LIMIT = 100;

// One per text field, zero-filled on first need, owned by the node.
struct EditState {
    uint32_t caret;  // value offset of the active end of the selection
    uint32_t anchor;  // fixed end; equal to caret when nothing is selected
    float scroll_x;  // px; >= 0 in left-to-right fields, <= 0 in right-to-left ones
    float scroll_y;  // px, >= 0
    EditSnapshot* undo;  // oldest first
    EditSnapshot* redo;
    uint16_t undo_count;
    uint16_t redo_count;
    uint16_t undo_capacity;
    uint16_t redo_capacity;
    uint8_t last_kind;  // EditKind
    uint8_t applying;  // 1 while the editor itself writes the value
    char* composition;  // the input method's composition string
    uint32_t composition_length;  // 0 = not composing
    uint32_t composition_capacity;
    uint32_t composition_cursor;
    char* display;  // built by node_edit_display_text
    uint32_t display_capacity;
    int32_t remembered_fragment;  // index + 1 of the fragment a visual move chose; 0 = none
    uint32_t remembered_offset;  // display offset it was remembered for
    uint8_t edited;  // since focus or the last "change"
    uint8_t dragging;
};

// An input or textarea whose control kind is text field.
bool is_text_field(const UiNode* node);
bool is_password_field(const UiNode* node);
bool is_number_field(const UiNode* node);
bool is_readonly(const UiNode* node);
// The focus is a text field with no disabled element on its ancestor chain.
int focus_is_editable_field(const UiDocument* doc);

// Input handling and the host window.
// key is a UiKeyCode, modifiers UiModifiers bits; 1 when the key was consumed.
int edit_handle_key(UiNode* field, int32_t key, uint32_t modifiers);
// 1 when the character was taken (control characters are not).
int edit_insert_char(UiNode* field, uint32_t code_point);
// 1 undo, 2 cut, 3 copy, 4 paste, 5 delete, 6 select all, 7 redo.
void edit_command(UiNode* field, int command);
// x, y in view coordinates.
void edit_mouse_down(UiNode* field, float x, float y, int extend, int click_count);
void edit_mouse_drag(UiNode* field, float x, float y);
void edit_mouse_up(UiNode* field);
void edit_focus(UiNode* field);
void edit_blur(UiNode* field);
// cursor: byte offset inside the composition text.
void edit_composition_update(UiNode* field, const char* text, size_t length, uint32_t cursor);
void edit_composition_commit(UiNode* field, const char* text, size_t length);
void edit_composition_cancel(UiNode* field);
// flags[1..7]: the commands of edit_command that apply now (flags[0] is
// left alone); returns 1 when the value is not empty.
int edit_command_state(UiNode* field, uint8_t flags[8]);
// 1 and the caret rectangle in view coordinates.
int edit_caret_rect(const UiNode* field, UiRect* rect);
// 1 with both 0 for a node that is not a text field or has no edit state;
// else 0 and the ordered selection in value offsets.
UiStatus edit_selection_range(const UiNode* field, uint32_t* start, uint32_t* end);

// Layout and painting.
// The text a text field shows: the value, the composition in place, a
// password masked. Valid until the field changes.
const char* node_edit_display_text(UiNode* field, size_t* length);
// Selection, caret and composition in display-text bytes.
void edit_ranges(const UiNode* field, uint32_t* selection_start, uint32_t* selection_end, uint32_t* caret,
                 uint32_t* composition_start, uint32_t* composition_end);

// The document core.
// After every value change: offsets clamped onto the new text; a change
// from outside the editor also starts a fresh history.
void edit_value_changed(UiNode* field);
void node_free_edit_state(UiNode* field);

// Clipboard text through the document's get hook, else its internal text;
// the hook allocates with ui_malloc and the caller frees with ui_free.
// Null when there is none.
char* document_clipboard_get(UiDocument* doc, size_t* length);
// To the document's set hook, else into its internal text; 1 on success.
int document_clipboard_set(UiDocument* doc, const char* text, size_t length);

}  // namespace varnikui
