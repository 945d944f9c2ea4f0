// The input calls a host window makes on a view's document. Coordinates are
// CSS px of the view; modifiers are UiModifiers bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiDocument;
struct UiNode;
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
// The tooltip timer fired (events/popups.hpp).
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

// Focus, hover and the default actions, for the handlers and the rest of
// the engine.
void blur_element(UiNode* element);
void set_focus(UiDocument* doc, UiNode* element);
// Whether :focus-visible matches the focus: set by Tab, cleared by a press.
void set_focus_visible(UiDocument* doc, bool visible);
// The next (previous) element Tab reaches from `from`, wrapping once; null
// when there is none.
UiNode* next_focusable(UiDocument* doc, UiNode* from, int backwards);
bool is_focusable(const UiNode* element);
bool is_tabbable(const UiNode* element);
// The element or one of its element ancestors is disabled.
bool in_disabled_chain(const UiNode* node);
void update_hover(UiDocument* doc, UiNode* p, float x, float y, uint32_t modifiers);
// Hit-tests again at the stored pointer position (content moved under it).
void refresh_hover(UiDocument* doc, uint32_t modifiers);
void activate_element(UiDocument* doc, UiNode* p);
// The control a label stands for, or null.
UiNode* label_target(UiNode* label);
void toggle_checkable(UiNode* element);
int control_key_action(UiDocument* doc, UiNode* focus, int32_t key, uint32_t modifiers);
int scroll_key_action(UiDocument* doc, int32_t key, uint32_t modifiers);
void raise_contextmenu(UiDocument* doc, UiNode* p, float x, float y, uint32_t modifiers);
// Hit testing on an up-to-date layout.
UiNode* document_hit_test(UiDocument* doc, float x, float y);

}  // namespace varnikui
