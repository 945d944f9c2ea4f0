// One embeddable view: its document, and later its child window. Created
// detached; filled with CSS and HTML; changed through the document operations.
#pragma once

#include <cstddef>

#include "varnikui/varnikui.hpp"

namespace varnikui {

struct UiView;

// Null with "out of memory" when it cannot be made.
UiView* view_create();
void view_destroy(UiView* view);
UiDocument* view_document(UiView* view);

// A null text with length 0 is the empty text.
UiStatus load_css(UiView* view, const char* text, size_t length);
UiStatus load_html(UiView* view, const char* text, size_t length);

// `parent` is the host's native window.
UiStatus attach(UiView* view, void* parent);
void view_detach(UiView* view);
void view_set_bounds(UiView* view, int x, int y, int width, int height);
void view_focus(UiView* view);
// CSS px.
void view_set_viewport(UiView* view, float width, float height);
void view_update_viewport(UiView* view);

// The document's frame-request hook; `view` is the UiView.
void view_request_frame(UiDocument* doc, void* view);
// Stamps the document's time before input is handled, so transitions that
// input starts begin at its moment.
void document_stamp_time(UiView* view);

// One frame: layout, painting, comparison with the last frame, drawing.
void view_frame(UiView* view);

// Milliseconds since the first call, from the monotonic clock.
double clock_ms();

// The host's text table: a key's text in the user's language (valid for the
// rest of the process), or null when it has none. The engine's own user
// texts, the text-field menu's labels, come through it; without it, or for a
// key it does not know, they are English.
using UiTextLookup = const char* (*)(const char* key, size_t key_length, size_t* length);
void set_text_lookup(UiTextLookup lookup);
// The menu label of edit command 1 (undo) to 6 (select all); null for any
// other command.
const char* edit_menu_label(int command, size_t* length);

}  // namespace varnikui
