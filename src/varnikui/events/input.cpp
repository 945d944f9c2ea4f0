// What keys, buttons, pointer moves and wheel notches do to a document:
// events first, then, unless a listener prevents it, hover and active
// states, focus and Tab order, check boxes, radios, labels, selects,
// scrolling and the context-menu request.
#include "events/input.hpp"

#include <cstring>

#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/edit.hpp"
#include "events/hit_test.hpp"
#include "events/popups.hpp"
#include "events/scroll.hpp"
#include "events/selection.hpp"
#include "events/splitter.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "style/invalidation.hpp"
#include "varnikui/events.hpp"

namespace varnikui {
namespace {

// Marks the old hover chain while the new one is walked.
constexpr uint16_t HOVER_SCRATCH = 0x8000;
// Limits how many nodes get enter or leave events in one move. Nodes beyond it still have their
// hover state changed.
constexpr uint32_t MAX_ENTERED = 256;
constexpr float ARROW_STEP = 40;
// A page key moves less than a full view so that some of the old content stays visible: a client
// height of 500 scrolls by 450.
constexpr float PAGE_SHARE = 0.9f;
constexpr float WHEEL_STEP = 100;

bool is_element(const UiNode* n) { return n && n->kind == NODE_ELEMENT; }

bool is_checkable(const UiNode* n) {
    return n->control_kind == CONTROL_CHECKBOX || n->control_kind == CONTROL_RADIO;
}

bool is_select(const UiNode* n) { return is_element(n) && n->tag_id == TAG_SELECT; }

bool enabled_text_field(const UiNode* n) { return n && is_text_field(n) && !in_disabled_chain(n); }

// A node counts as inside itself, and a null node is inside nothing.
bool inside(const UiNode* n, const UiNode* ancestor) {
    for (; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

// Returns early when the bit already has the wanted value, so repeated calls cost no restyling.
// update_hover depends on this and arranges the bits so that real changes are noticed.
void set_state(UiNode* n, uint16_t bit, bool on) {
    const uint16_t state = on ? static_cast<uint16_t>(n->state | bit) : static_cast<uint16_t>(n->state & ~bit);
    if (state == n->state) return;
    n->state = state;
    node_invalidate(n, UI_DIRTY_RESTYLE);
    restyle_siblings_for_state(n, bit);
}

void set_chain_state(UiNode* n, uint16_t bit, bool on) {
    for (; is_element(n); n = n->parent) set_state(n, bit, on);
}

// Events never reach an element in a disabled chain; 1 when prevented.
int dispatch_if_enabled(UiEvent* event) {
    if (!event->target || in_disabled_chain(event->target)) return 0;
    return dispatch_event(event);
}

int dispatch_plain(int32_t type, UiNode* target) {
    UiEvent event;
    init_event(&event, type, target);
    return dispatch_if_enabled(&event);
}

int dispatch_pointer(int32_t type, UiNode* target, float x, float y, int32_t button, uint32_t modifiers) {
    UiEvent event;
    init_mouse_event(&event, type, target, x, y, button, modifiers);
    return dispatch_if_enabled(&event);
}

UiNode* search_space(UiDocument* doc) { return doc->body ? doc->body : doc->root; }

// Steps in document order: first child, then next sibling, then the nearest ancestor's next
// sibling. The climb stops at space, so the walk ends with null instead of leaving that subtree.
UiNode* next_in_order(UiNode* n, const UiNode* space) {
    if (n->first_child) return n->first_child;
    for (; n && n != space; n = n->parent)
        if (n->next_sibling) return n->next_sibling;
    return nullptr;
}

UiNode* last_descendant(UiNode* n) {
    while (n->last_child) n = n->last_child;
    return n;
}

// The exact reverse of next_in_order: a previous sibling is entered at its deepest last node, and
// a parent comes after all of its children. At space itself the walk ends.
UiNode* previous_in_order(UiNode* n, const UiNode* space) {
    if (n == space) return nullptr;
    if (n->prev_sibling) return last_descendant(n->prev_sibling);
    return n->parent;
}

}  // namespace

// Disabling is inherited: one disabled ancestor is enough to block focus, events and activation
// for everything below it.
bool in_disabled_chain(const UiNode* node) {
    for (const UiNode* n = node; is_element(n); n = n->parent)
        if (n->state & UI_STATE_DISABLED) return true;
    return false;
}

UiNode* document_hit_test(UiDocument* doc, float x, float y) {
    if (!doc) return nullptr;
    document_ensure_layout(doc);
    return hit_test(doc, x, y);
}

// Links need an href and other elements a tabindex to take focus, while form controls take it by
// tag. The value of tabindex does not matter here; is_tabbable looks at it.
bool is_focusable(const UiNode* element) {
    if (!is_element(element) || in_disabled_chain(element)) return false;
    switch (element->tag_id) {
        case TAG_A: return has_attribute(element, "href", 4) != 0;
        case TAG_BUTTON: case TAG_INPUT: case TAG_SELECT: case TAG_TEXTAREA: return true;
        default: return has_attribute(element, "tabindex", 8) != 0;
    }
}

bool is_tabbable(const UiNode* element) {
    if (!is_focusable(element) || !element->box) return false;
    // Kept in place but not shown: Tab would land on nothing to see.
    if (element->style && element->style->visibility != KW_VISIBLE) return false;
    size_t length = 0;
    const char* tabindex = get_attribute(element, "tabindex", 8, &length);
    // Only a leading minus sign takes an element out of the Tab order, so "-1" is skipped by Tab
    // yet can still be focused by a press. Positive values do not change the order.
    return !tabindex || length == 0 || tabindex[0] != '-';
}

// Whether the focus ring shows: keyboard moves show it, pointer presses hide it.
void set_focus_visible(UiDocument* doc, bool visible) {
    if (!doc || (doc->focus_visible != 0) == visible) return;
    doc->focus_visible = visible ? 1 : 0;
    if (doc->focus) {
        node_invalidate(doc->focus, UI_DIRTY_RESTYLE);
        restyle_siblings_for_state(doc->focus, UI_STATE_FOCUS);
    }
}

// Moves the focus and tells both elements. doc->focus is changed before any event goes out, so a
// blur listener already sees the new element, and passing null just clears the focus.
void set_focus(UiDocument* doc, UiNode* element) {
    if (!doc || doc->focus == element) return;
    UiNode* old = doc->focus;
    doc->focus = element;
    restyle_focus_within(old, element);
    dispatch_begin(doc);
    if (old) {
        set_state(old, UI_STATE_FOCUS, false);
        // The field's own blur work is finished before listeners hear of it, and edit_focus
        // likewise runs before the focus event.
        if (is_text_field(old)) edit_blur(old);
        dispatch_plain(UI_EVENT_BLUR, old);
    }
    // A blur listener may have moved the focus on.
    if (element && doc->focus == element) {
        set_state(element, UI_STATE_FOCUS, true);
        if (is_text_field(element)) edit_focus(element);
        scroll_into_view(element);
        dispatch_plain(UI_EVENT_FOCUS, element);
    }
    dispatch_end(doc);
}

void blur_element(UiNode* element) {
    if (element && element->document->focus == element) set_focus(element->document, nullptr);
}

// Finds the next Tab stop in either direction and wraps around once. With stops A, B, C and from =
// C, the forward walk runs out after C, restarts at the top and returns A. If from is the only
// stop, it is returned itself.
UiNode* next_focusable(UiDocument* doc, UiNode* from, int backwards) {
    if (!doc) return nullptr;
    document_ensure_layout(doc);
    UiNode* space = search_space(doc);
    if (!space) return nullptr;
    // A starting node outside the searched subtree would never meet the walk's end condition, so
    // the search begins at the edge instead.
    if (from && !inside(from, space)) from = nullptr;
    UiNode* start = backwards ? last_descendant(space) : space;
    auto step = [&](UiNode* n) { return backwards ? previous_in_order(n, space) : next_in_order(n, space); };
    for (UiNode* n = from ? step(from) : start; n; n = step(n))
        if (is_tabbable(n)) return n;
    // Without a starting node the first pass has already covered the whole space, so a second
    // would find nothing more.
    if (!from) return nullptr;
    // Once more from the other end, up to and including where it began.
    for (UiNode* n = start; n; n = step(n)) {
        if (is_tabbable(n)) return n;
        if (n == from) break;
    }
    return nullptr;
}

// Moves the hover from one ancestor chain to another and touches only the nodes that differ. Going
// from A > B > C to A > B > D, A and B are marked and then restored without a restyle, D is
// entered and C is left. A call with the node already hovered does nothing, so enter and leave
// events are not repeated.
void update_hover(UiDocument* doc, UiNode* p, float x, float y, uint32_t modifiers) {
    if (!doc || doc->hover == p) return;
    UiNode* old = doc->hover;
    doc->hover = p;
    for (UiNode* n = old; is_element(n); n = n->parent) {
        // Written directly rather than through set_state, because most of this may be undone in
        // the next loop and should not trigger a restyle.
        n->state = static_cast<uint16_t>((n->state | HOVER_SCRATCH) & ~UI_STATE_HOVER);
    }
    UiNode* entered[MAX_ENTERED];
    uint32_t entered_count = 0;
    for (UiNode* n = p; is_element(n); n = n->parent) {
        if (n->state & HOVER_SCRATCH) {
            // Shared by both chains: the mark goes and the hover bit returns, so neither a restyle
            // nor an event follows.
            n->state = static_cast<uint16_t>((n->state & ~HOVER_SCRATCH) | UI_STATE_HOVER);
            continue;
        }
        set_state(n, UI_STATE_HOVER, true);
        if (entered_count < MAX_ENTERED) entered[entered_count++] = n;
    }
    UiNode* left[MAX_ENTERED];
    uint32_t left_count = 0;
    for (UiNode* n = old; is_element(n); n = n->parent) {
        if (!(n->state & HOVER_SCRATCH)) continue;
        // Still marked, so the new chain did not contain it. The hover bit is put back first
        // because set_state ignores a bit that is already clear.
        n->state = static_cast<uint16_t>((n->state & ~HOVER_SCRATCH) | UI_STATE_HOVER);
        set_state(n, UI_STATE_HOVER, false);  // restyles: it lost the bit
        if (left_count < MAX_ENTERED) left[left_count++] = n;
    }
    // Events are sent only after both chains have their final state, so a listener never sees a
    // half-moved hover or a leftover mark.
    dispatch_begin(doc);
    for (uint32_t i = 0; i < left_count; ++i)
        dispatch_pointer(UI_EVENT_MOUSELEAVE, left[i], x, y, UI_BUTTON_LEFT, modifiers);
    // The list was filled from the innermost node outwards, so it is read backwards to enter
    // parents before children. The leave events above go out from the innermost node first.
    for (uint32_t i = entered_count; i-- > 0;)
        dispatch_pointer(UI_EVENT_MOUSEENTER, entered[i], x, y, UI_BUTTON_LEFT, modifiers);
    dispatch_end(doc);
}

// Repeats the hover test at the last pointer position, for when content has moved under a resting
// pointer, as after scrolling.
void refresh_hover(UiDocument* doc, uint32_t modifiers) {
    if (!doc || !doc->pointer_inside) return;
    UiNode* p = document_hit_test(doc, doc->pointer_x, doc->pointer_y);
    update_hover(doc, p, doc->pointer_x, doc->pointer_y, modifiers);
    update_tooltip_target(doc, p);
}

UiNode* label_target(UiNode* label) {
    if (!is_element(label)) return nullptr;
    size_t length = 0;
    const char* id = get_attribute(label, "for", 3, &length);
    // A non-empty "for" decides alone: if the lookup finds nothing, the controls inside the label
    // are not tried.
    if (id && length > 0) return get_element_by_id(label->document, id, length);
    // Document order through the parent links: no stack to run out of.
    for (UiNode* n = label->first_child; n && n != label;) {
        // Generated content is skipped, so only a control from the document itself can be the
        // label's target.
        if (is_element(n) && !n->pseudo_kind && n->control_kind != CONTROL_NONE) return n;
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n != label && !n->next_sibling) n = n->parent;
        if (n != label) n = n->next_sibling;
    }
    return nullptr;
}

void toggle_checkable(UiNode* element) {
    if (!is_element(element)) return;
    const int checked = is_checked(element);
    // A radio button cannot be switched off by choosing it again, and no events are sent for the
    // attempt.
    if (element->control_kind == CONTROL_RADIO && checked) return;
    // The state changes before the events, so input and change listeners read the new value.
    set_checked(element, !checked);
    dispatch_begin(element->document);
    dispatch_plain(UI_EVENT_INPUT, element);
    dispatch_plain(UI_EVENT_CHANGE, element);
    dispatch_end(element->document);
}

// Carries out the default action of a click, climbing from the clicked node to the first ancestor
// that has one. A check box inside a label is met before the label, so one click toggles it once
// and not twice.
void activate_element(UiDocument* doc, UiNode* p) {
    if (!doc) return;
    // While a popup is open, a click inside it picks a row and goes no further. A click elsewhere
    // continues with the normal walk.
    if (doc->select_popup) {
        if (!p) return;
        if (inside(p, doc->select_popup)) {
            popup_choose_row(doc, p);
            return;
        }
    }
    for (UiNode* n = p; is_element(n); n = n->parent) {
        if (is_checkable(n)) {
            if (!in_disabled_chain(n)) toggle_checkable(n);
            return;
        }
        if (n->tag_id == TAG_LABEL) {
            UiNode* t = label_target(n);
            if (!t || in_disabled_chain(t) || t->control_kind == CONTROL_NONE) return;
            set_focus(doc, t);
            if (is_checkable(t)) toggle_checkable(t);
            return;
        }
        // Opening a select belongs to the press, not the click. Stopping here also keeps a label
        // around the select from acting.
        if (is_select(n)) return;
    }
}

// Gives the focused control its own keys and returns 1 when the key is used up. An open popup
// receives each key first, whatever has the focus.
int control_key_action(UiDocument* doc, UiNode* focus, int32_t key, uint32_t modifiers) {
    if (!doc) return 0;
    if (doc->select_popup) return popup_key(doc, key);
    if (!focus || in_disabled_chain(focus)) return 0;
    if (is_checkable(focus)) {
        if (key != UI_KEY_SPACE) return 0;
        toggle_checkable(focus);
        return 1;
    }
    if (!is_select(focus)) return 0;
    if (key == UI_KEY_ENTER || key == UI_KEY_SPACE || (key == UI_KEY_DOWN && (modifiers & UI_MOD_ALT))) {
        open_select_popup(doc, focus);
        return 1;
    }
    if (key != UI_KEY_UP && key != UI_KEY_DOWN) return 0;
    const int32_t step = key == UI_KEY_DOWN ? 1 : -1;
    // Arrow keys change a closed select directly and pass over disabled options: from index 1 with
    // option 2 disabled, Down chooses 3. Up from index 0 starts at -1 and leaves the loop at once.
    for (int32_t i = static_cast<int32_t>(get_selected_index(focus)) + step; i >= 0; i += step) {
        UiNode* option = nth_option(focus, i);
        if (!option) break;
        if (option->state & UI_STATE_DISABLED) continue;
        choose_option(focus, option);
        break;
    }
    // The arrow counts as used even when no option was left in that direction, so it does not go
    // on to scroll the page.
    return 1;
}

// Scrolls the container found from the focused element or, without a focus, from the body. The
// direction is worked out first because the search for a container needs it; the distance depends
// on the container found.
int scroll_key_action(UiDocument* doc, int32_t key, uint32_t modifiers) {
    if (!doc || (modifiers & (UI_MOD_CONTROL | UI_MOD_ALT))) return 0;
    UiNode* start = doc->focus ? doc->focus : doc->body;
    if (!start) return 0;
    float dx = 0, dy = 0;
    switch (key) {
        case UI_KEY_HOME: case UI_KEY_PAGE_UP: case UI_KEY_UP: dy = -1; break;
        case UI_KEY_END: case UI_KEY_PAGE_DOWN: case UI_KEY_DOWN: dy = 1; break;
        case UI_KEY_LEFT: dx = -1; break;
        case UI_KEY_RIGHT: dx = 1; break;
        default: return 0;
    }
    document_ensure_layout(doc);
    UiNode* c = find_scroll_container(start, dx, dy);
    if (!c) return 0;
    ScrollMetrics m;
    scroll_metrics(c, &m);
    float x = c->scroll_x, y = c->scroll_y;
    switch (key) {
        case UI_KEY_HOME: y = 0; break;
        case UI_KEY_END: y = m.max_y; break;
        case UI_KEY_PAGE_UP: y -= PAGE_SHARE * m.client_height; break;
        case UI_KEY_PAGE_DOWN: y += PAGE_SHARE * m.client_height; break;
        default:
            x += dx * ARROW_STEP;
            y += dy * ARROW_STEP;
            break;
    }
    node_scroll_to(c, x, y);
    return 1;
}

// Sends the event and, unless it is prevented, stores a request for take_context_menu_request: 1
// for a text field, 2 for a point within the selected text. Elsewhere nothing stays pending.
void raise_contextmenu(UiDocument* doc, UiNode* p, float x, float y, uint32_t modifiers) {
    if (!doc) return;
    // Drops an older request first, so a prevented event cannot leave an earlier menu waiting.
    doc->context_menu_pending = 0;
    if (dispatch_pointer(UI_EVENT_CONTEXTMENU, p, x, y, UI_BUTTON_RIGHT, modifiers)) return;
    uint8_t request = 0;
    if (p && is_text_field(p)) {
        request = 1;
    } else {
        UiNode* text = nullptr;
        uint32_t offset = 0, start = 0, end = 0;
        // Both ends of the selection count as hits: for a range of 3 to 7, offsets 3 and 7 still
        // ask for the menu.
        if (text_position_at(doc, x, y, &text, &offset) && selection_range_in(doc, text, &start, &end) &&
            offset >= start && offset <= end)
            request = 2;
    }
    if (!request) return;
    doc->context_menu_pending = request;
    doc->context_menu_target = p;
    doc->context_menu_x = x;
    doc->context_menu_y = y;
}

// Hands over the pending request once and clears it. The result is 1 only if at least one of
// flags[1] to flags[7] is set, so a menu without a usable command is not reported.
int take_context_menu_request(UiDocument* doc, float* x, float* y, uint8_t flags[8]) {
    if (!doc || !doc->context_menu_pending) return 0;
    const uint8_t request = doc->context_menu_pending;
    doc->context_menu_pending = 0;
    *x = doc->context_menu_x;
    *y = doc->context_menu_y;
    std::memset(flags, 0, 8);
    if (request == 1) {
        UiNode* target = doc->context_menu_target;
        // The commands act on the focused field, so a request is dropped if the focus has moved
        // since it was made.
        if (!target || target != doc->focus) return 0;
        edit_command_state(target, flags);
        flags[7] = 0;
    } else {
        size_t length = 0;
        const char* text = document_selection_text(doc, &length);
        flags[3] = text && length > 0;
    }
    for (int i = 1; i < 8; ++i)
        if (flags[i]) return 1;
    return 0;
}

// Sends the key event, then offers an unprevented key press to one handler after another until one
// uses it: text field, control, Tab, button, scrolling, copy. The order matters, since Space must
// type in a field and toggle a check box before it may press a button, and arrows must reach
// fields and selects before they scroll.
int handle_key(UiDocument* doc, int down, int32_t key, uint32_t modifiers, uint32_t character, int repeat) {
    if (!doc) return 0;
    UiNode* target = doc->focus ? doc->focus : doc->body;
    if (!target) return 0;
    UiEvent event;
    init_key_event(&event, down ? UI_EVENT_KEYDOWN : UI_EVENT_KEYUP, target, key, modifiers, character, repeat);
    dispatch_begin(doc);
    if (down) hide_tooltip(doc);
    const int prevented = dispatch_if_enabled(&event);
    // A prevented key press must not type either, and its character arrives separately through
    // handle_char. The next key event, including a release, sets this anew.
    doc->suppress_next_char = down && prevented;
    if (prevented || !down) {
        dispatch_end(doc);
        return prevented;
    }
    int result = 0;
    // Read again after the dispatch, because a listener may have moved the focus.
    UiNode* focus = doc->focus;
    if (enabled_text_field(focus) && edit_handle_key(focus, key, modifiers)) {
        result = 1;
    } else if (control_key_action(doc, focus, key, modifiers)) {
        result = 1;
    } else if (key == UI_KEY_TAB) {
        if (!(modifiers & (UI_MOD_CONTROL | UI_MOD_ALT))) {
            if (UiNode* next = next_focusable(doc, focus, (modifiers & UI_MOD_SHIFT) != 0)) {
                // Set before the focus moves, so the newly focused element is styled with its ring
                // from the start.
                set_focus_visible(doc, true);
                set_focus(doc, next);
                result = 1;
            }
        }
    } else if ((key == UI_KEY_ENTER || key == UI_KEY_SPACE) && focus && focus->tag_id == TAG_BUTTON &&
               !in_disabled_chain(focus)) {
        // A key click needs coordinates, so the button's centre is used: x = 20 and width = 100
        // give 70. Layout must be current before the rectangle is read.
        document_ensure_layout(doc);
        UiRect r;
        node_absolute_rect(&r, focus);
        dispatch_pointer(UI_EVENT_CLICK, focus, r.x + 0.5f * r.width, r.y + 0.5f * r.height, UI_BUTTON_LEFT,
                         modifiers);
        result = 1;
    } else if (scroll_key_action(doc, key, modifiers)) {
        refresh_hover(doc, modifiers);
        result = 1;
    } else if (key == 'C' && (modifiers & UI_MOD_CONTROL) && !(modifiers & UI_MOD_ALT)) {
        result = copy_document_selection(doc);
    }
    dispatch_end(doc);
    return result;
}

int handle_char(UiDocument* doc, uint32_t code_point, uint32_t modifiers) {
    if (!doc) return 0;
    // AltGr arrives as Control with Alt and still types.
    if ((modifiers & UI_MOD_CONTROL) && !(modifiers & UI_MOD_ALT)) return 0;
    // Reported as handled, though nothing is typed. The flag is left as it is, so further
    // characters from the same key press are swallowed too.
    if (doc->suppress_next_char) return 1;
    UiNode* focus = doc->focus;
    if (!enabled_text_field(focus)) return 0;
    dispatch_begin(doc);
    const int result = edit_insert_char(focus, code_point);
    dispatch_end(doc);
    return result;
}

// A press sends mousedown and then moves the focus, opens selects and starts selections; a release
// ends drags, sends mouseup and works out the click. doc->pressed links the two halves. Every
// early return has to call dispatch_end to match dispatch_begin.
void handle_mouse_button(UiDocument* doc, int32_t button, int down, float x, float y, uint32_t modifiers,
                         int double_click) {
    if (!doc) return;
    UiNode* p = document_hit_test(doc, x, y);
    dispatch_begin(doc);
    update_hover(doc, p, x, y, modifiers);
    if (down) {
        hide_tooltip(doc);
        doc->tooltip_target = nullptr;
        // Splitters and scrollbars take the press before the document hears of it. With pressed
        // cleared, the matching release produces no click.
        if (button == UI_BUTTON_LEFT &&
            (splitter_begin_drag(doc, x, y) || (p && node_is_scroll_container(p) && scrollbar_press(p, x, y)))) {
            doc->pressed = nullptr;
            dispatch_end(doc);
            return;
        }
        set_focus_visible(doc, false);
        doc->pressed = p;
        doc->pressed_button = button;
        doc->pressed_double = double_click != 0;
        if (button == UI_BUTTON_LEFT) set_chain_state(p, UI_STATE_ACTIVE, true);
        // A prevented mousedown stops the focus and selection work below, but pressed stays set,
        // so the release can still produce a click.
        if (dispatch_pointer(UI_EVENT_MOUSEDOWN, p, x, y, button, modifiers)) {
            dispatch_end(doc);
            return;
        }
        if (button == UI_BUTTON_RIGHT) {
            if (enabled_text_field(p)) {
                set_focus(doc, p);
                close_select_popup(doc);
                uint32_t start = 0, end = 0;
                edit_selection_range(p, &start, &end);
                // An existing selection is kept so that the menu can act on it. Without one, the
                // caret is placed at the pointer.
                if (start == end) {
                    edit_mouse_down(p, x, y, 0, 1);
                    edit_mouse_up(p);
                }
            }
        } else if (button == UI_BUTTON_LEFT && !(doc->select_popup && p && inside(p, doc->select_popup))) {
            // Focus goes to the nearest focusable ancestor of the pressed node. If there is none,
            // s ends as null and the focus is cleared.
            UiNode* s = p;
            while (s && !is_focusable(s)) s = is_element(s->parent) ? s->parent : nullptr;
            set_focus(doc, s);
            // Remembered before closing, so pressing a select while a popup is open only closes
            // that popup instead of opening it again.
            const bool was_open = doc->select_popup != nullptr;
            close_select_popup(doc);
            if (is_select(s) && !in_disabled_chain(s) && !was_open) open_select_popup(doc, s);
            if (s && s == p && enabled_text_field(s)) {
                // Shift extends the field's selection, and the last argument is the click count: 2
                // for a double click, otherwise 1.
                edit_mouse_down(s, x, y, (modifiers & UI_MOD_SHIFT) != 0, double_click ? 2 : 1);
            } else if (!p || !is_text_field(p)) {
                if (modifiers & UI_MOD_SHIFT)
                    extend_document_selection(doc, x, y);
                else
                    begin_document_selection(doc, x, y);
            }
        }
        dispatch_end(doc);
        return;
    }

    // Drags end and the active state is cleared before mouseup is sent, so its listeners find the
    // document already at rest.
    UiNode* q = doc->pressed;
    if (button == UI_BUTTON_LEFT) {
        doc->scrollbar_drag = nullptr;
        splitter_end_drag(doc);
        end_selection_drag(doc);
        if (q && q->edit) edit_mouse_up(q);
        set_chain_state(q, UI_STATE_ACTIVE, false);
    }
    dispatch_pointer(UI_EVENT_MOUSEUP, p, x, y, button, modifiers);
    if (button == UI_BUTTON_RIGHT && p && p == q && !in_disabled_chain(p)) raise_contextmenu(doc, p, x, y, modifiers);
    // Listeners may have removed the pressed element meanwhile.
    q = doc->pressed;
    if (button == doc->pressed_button && p && q) {
        // The click goes to the nearest ancestor common to press and release: pressing one child
        // of a row and releasing on another clicks the row.
        UiNode* c = q;
        while (c && !inside(p, c)) c = c->parent;
        if (is_element(c) && !in_disabled_chain(c) && button == UI_BUTTON_LEFT) {
            UiEvent click;
            init_mouse_event(&click, UI_EVENT_CLICK, c, x, y, UI_BUTTON_LEFT, modifiers);
            // Sent with dispatch_event directly, as the disabled check was made just above. A
            // double click is reported even if the click was prevented, and the default action
            // comes last.
            const int prevented = dispatch_event(&click);
            if (doc->pressed_double) dispatch_pointer(UI_EVENT_DBLCLICK, c, x, y, UI_BUTTON_LEFT, modifiers);
            if (!prevented) activate_element(doc, c);
        }
    }
    doc->pressed_double = 0;
    doc->pressed = nullptr;
    dispatch_end(doc);
}

// Stores the position, updates hover and tooltip, then lets at most one running drag follow the
// pointer before mousemove is sent. A prevented mousemove therefore does not hold a drag back.
void handle_mouse_move(UiDocument* doc, float x, float y, uint32_t modifiers) {
    if (!doc) return;
    doc->pointer_x = x;
    doc->pointer_y = y;
    doc->pointer_inside = 1;
    UiNode* p = document_hit_test(doc, x, y);
    dispatch_begin(doc);
    update_hover(doc, p, x, y, modifiers);
    update_tooltip_target(doc, p);
    if (doc->splitter_drag)
        splitter_drag_move(doc, x);
    else if (doc->selecting)
        selection_drag_move(doc, x, y);
    else if (doc->scrollbar_drag)
        scrollbar_drag_move(doc, x, y);
    else if (doc->pressed && doc->pressed->edit)
        edit_mouse_drag(doc->pressed, x, y);
    dispatch_pointer(UI_EVENT_MOUSEMOVE, p, x, y, UI_BUTTON_LEFT, modifiers);
    dispatch_end(doc);
}

void handle_mouse_leave(UiDocument* doc) {
    if (!doc) return;
    doc->pointer_inside = 0;
    // A null target makes the whole old chain receive its leave events, with -1, -1 as a position
    // outside the view.
    update_hover(doc, nullptr, -1, -1, 0);
    hide_tooltip(doc);
    doc->tooltip_target = nullptr;
}

void handle_wheel(UiDocument* doc, float x, float y, float notches, uint32_t modifiers) {
    if (!doc) return;
    UiNode* p = document_hit_test(doc, x, y);
    if (!p) return;
    dispatch_begin(doc);
    UiEvent event;
    init_mouse_event(&event, UI_EVENT_WHEEL, p, x, y, UI_BUTTON_LEFT, modifiers);
    event.payload.pointer.wheel_delta = notches;
    if (!dispatch_if_enabled(&event)) {
        // Positive notches scroll towards the top: 1 notch gives d = -100. Shift turns the same
        // distance into horizontal scrolling.
        const float d = -notches * WHEEL_STEP;
        const float dx = (modifiers & UI_MOD_SHIFT) ? d : 0;
        const float dy = (modifiers & UI_MOD_SHIFT) ? 0 : d;
        if (UiNode* c = find_scroll_container(p, dx, dy)) {
            // The open select list moves by its own wheel step and is snapped to a row, instead of
            // using the general distance.
            if (c == doc->select_popup && dy != 0) {
                const float wanted = c->scroll_y - popup_wheel_step(c) * notches;
                node_scroll_to(c, c->scroll_x, popup_snap_to_row(c, wanted));
            } else {
                node_scroll_to(c, c->scroll_x + dx, c->scroll_y + dy);
            }
        }
    }
    doc->pointer_x = x;
    doc->pointer_y = y;
    doc->pointer_inside = 1;
    // Scrolling may have put another element under the pointer, so hover is tested again at the
    // position just stored.
    refresh_hover(doc, modifiers);
    dispatch_end(doc);
}

void handle_edit_command(UiDocument* doc, int command) {
    if (!doc) return;
    dispatch_begin(doc);
    // A focused text field takes every command. Without one, only command 3 does anything: it
    // copies the document's selection.
    if (doc->focus && is_text_field(doc->focus))
        edit_command(doc->focus, command);
    else if (command == 3)
        copy_document_selection(doc);
    dispatch_end(doc);
}

// A splitter being dragged or lying under the pointer wins over everything. Otherwise the nearest
// hovered ancestor with a cursor other than auto decides, and text inputs left on auto show the
// text cursor.
uint16_t current_cursor(const UiDocument* doc) {
    if (!doc) return KW_DEFAULT;
    auto* d = const_cast<UiDocument*>(doc);
    uint32_t panel = 0;
    if (doc->splitter_drag || (doc->pointer_inside && splitter_at(d, doc->pointer_x, doc->pointer_y, &panel)))
        return KW_COL_RESIZE;
    for (const UiNode* n = doc->hover; is_element(n); n = n->parent) {
        if (!n->style) break;
        if (n->style->cursor != KW_AUTO) return n->style->cursor;
        if (n->tag_id == TAG_INPUT || n->tag_id == TAG_TEXTAREA) return KW_TEXT;
    }
    return KW_DEFAULT;
}

// The gate for all the ime functions below: the focus must be an editable field that is not
// read-only. It is checked on each call, since the focus can change in the middle of a
// composition.
int ime_accepts_input(const UiDocument* doc) {
    return doc && focus_is_editable_field(doc) && !is_readonly(doc->focus);
}

// Returns 0 when no field accepts input or rect is null, and leaves rect untouched in those cases.
int ime_caret_rect(const UiDocument* doc, UiRect* rect) {
    if (!ime_accepts_input(doc) || !rect) return 0;
    return edit_caret_rect(doc->focus, rect);
}

void ime_commit_text(UiDocument* doc, const char* text, size_t length) {
    if (!ime_accepts_input(doc)) return;
    dispatch_begin(doc);
    edit_composition_commit(doc->focus, text, length);
    dispatch_end(doc);
}

// Passes the unfinished text and its caret to the focused field. Each update is finished by
// ime_commit_text, which enters the final text, or by ime_end_composition, which cancels it.
void ime_set_composition(UiDocument* doc, const char* text, size_t length, uint32_t caret) {
    if (!ime_accepts_input(doc)) return;
    dispatch_begin(doc);
    edit_composition_update(doc->focus, text, length, caret);
    dispatch_end(doc);
}

void ime_end_composition(UiDocument* doc) {
    if (!ime_accepts_input(doc)) return;
    dispatch_begin(doc);
    edit_composition_cancel(doc->focus);
    dispatch_end(doc);
}

}  // namespace varnikui
