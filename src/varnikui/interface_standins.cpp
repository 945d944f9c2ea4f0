// Interim forms of interface-half operations the document core calls. Each
// gives way to the real one when that part of the engine lands.
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/input.hpp"
#include "events/events.hpp"
#include "events/popups.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

void close_select_popup(UiDocument* doc) {
    doc->select_popup = nullptr;
    doc->popup_select = nullptr;
}

void hide_tooltip(UiDocument* doc) {
    doc->tooltip = nullptr;
    doc->tooltip_pending = 0;
}

// No tooltip is ever shown yet.
void refresh_tooltip_text(UiDocument*) {}

// No input handling yet: nothing is consumed, the cursor is the default
// one and no menu is asked for.
int handle_key(UiDocument*, int, int32_t, uint32_t, uint32_t, int) { return 0; }
int handle_char(UiDocument*, uint32_t, uint32_t) { return 0; }
void handle_mouse_button(UiDocument*, int32_t, int, float, float, uint32_t, int) {}
void handle_mouse_move(UiDocument*, float, float, uint32_t) {}
void handle_mouse_leave(UiDocument*) {}
void handle_wheel(UiDocument*, float, float, float, uint32_t) {}
void handle_edit_command(UiDocument*, int) {}
void show_tooltip(UiDocument*) {}
uint16_t current_cursor(const UiDocument*) { return KW_DEFAULT; }
int take_context_menu_request(UiDocument*, float*, float*, uint8_t*) { return 0; }
int ime_accepts_input(const UiDocument*) { return 0; }
int ime_caret_rect(const UiDocument*, UiRect*) { return 0; }
void ime_commit_text(UiDocument*, const char*, size_t) {}
void ime_set_composition(UiDocument*, const char*, size_t, uint32_t) {}
void ime_end_composition(UiDocument*) {}

}  // namespace varnikui
