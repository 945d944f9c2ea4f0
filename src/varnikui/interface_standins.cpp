// Interim forms of interface-half operations the document core calls. Each
// gives way to the real one when that part of the engine lands.
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/animation.hpp"
#include "events/edit.hpp"
#include "events/events.hpp"
#include "events/popups.hpp"
#include "style/computed_style.hpp"
#include "window/host_window.hpp"
#include "window/view.hpp"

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

void animate_style_change(UiDocument*, UiNode*, const ComputedStyle*, const ComputedStyle*) {}

void node_free_animations(UiNode* element) { element->animation = nullptr; }

// Nothing animates yet.
int animations_tick(UiDocument*, double) { return 0; }

void node_free_edit_state(UiNode* element) {
    ui_free(element->edit);
    element->edit = nullptr;
}

// The edit state holds only its text scroll yet, which layout clamps.
void node_fit_edit_state(UiNode*) {}

const char* node_edit_display_text(UiNode* element, size_t* length) {
    const char* text = get_value(element, length);
    if (!text) {
        *length = 0;
        return "";
    }
    return text;
}

// Text fields keep no selection, caret or composition yet.
void edit_ranges(const UiNode*, uint32_t* selection_start, uint32_t* selection_end, uint32_t* caret,
                 uint32_t* composition_start, uint32_t* composition_end) {
    *selection_start = *selection_end = *caret = *composition_start = *composition_end = 0;
}

int edit_caret_rect(const UiNode*, UiRect*) { return 0; }

int focus_is_editable_field(const UiDocument*) { return 0; }

// Without a window system no parent is a window, so a view stays detached.
UiStatus attach(UiView* view, void* parent) {
    if (!view || !parent) {
        set_last_error("attach: bad argument");
        return UI_BAD_ARGUMENT;
    }
    if (view->host_window) {
        set_last_error("attach: already attached");
        return UI_ALREADY_ATTACHED;
    }
    set_last_error("attach: parent is not a window");
    return UI_WINDOW_FAILED;
}

void view_detach(UiView* view) {
    if (!view) return;
    host_window_destroy(view->host_window);
    view->host_window = nullptr;
}

void view_set_bounds(UiView* view, int x, int y, int width, int height) {
    if (!view) return;
    view->x = x;
    view->y = y;
    view->width = width;
    view->height = height;
}

void view_focus(UiView*) {}

void view_update_viewport(UiView*) {}

}  // namespace varnikui
