// The input calls a host window makes on a view's document. Coordinates are
// CSS px of the view; modifiers are UiModifiers bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiDocument;
struct UiRect;

// 1 when consumed (a prevented key event counts as consumed).
int handle_key(UiDocument* doc, int down, int32_t key, uint32_t modifiers, uint32_t character, int repeat);
int handle_char(UiDocument* doc, uint32_t code_point, uint32_t modifiers);
void handle_mouse_button(UiDocument* doc, int32_t button, int down, float x, float y, uint32_t modifiers,
                         int double_click);
void handle_mouse_move(UiDocument* doc, float x, float y, uint32_t modifiers);
void handle_mouse_leave(UiDocument* doc);
// Notches are wheel steps, positive away from the user.
void handle_wheel(UiDocument* doc, float x, float y, float notches, uint32_t modifiers);
// 1 undo, 2 cut, 3 copy, 4 paste, 5 delete, 6 select all, 7 redo.
void handle_edit_command(UiDocument* doc, int command);
// The tooltip timer fired.
void show_tooltip(UiDocument* doc);
// A cursor keyword id of the style keyword table.
uint16_t current_cursor(const UiDocument* doc);
// 1 when an edit menu should be shown at x, y with flags[command] enabling
// commands 1 to 7; the request is consumed.
int take_context_menu_request(UiDocument* doc, float* x, float* y, uint8_t flags[8]);

// Input-method composition into the focused text field.
int ime_accepts_input(const UiDocument* doc);
int ime_caret_rect(const UiDocument* doc, UiRect* rect);
void ime_commit_text(UiDocument* doc, const char* text, size_t length);
// caret is a byte offset into text.
void ime_set_composition(UiDocument* doc, const char* text, size_t length, uint32_t caret);
void ime_end_composition(UiDocument* doc);

}  // namespace varnikui
