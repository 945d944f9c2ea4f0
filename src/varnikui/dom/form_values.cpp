// Current values of checkboxes, radios, selects and text fields. None of
// these dispatch events; those come only from user input.
#include <cstring>

#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/edit.hpp"
#include "style/invalidation.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

constexpr uint8_t RESTYLE_REPAINT = UI_DIRTY_RESTYLE | UI_DIRTY_REPAINT;
constexpr uint8_t RELAYOUT_REPAINT = UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT;

bool is_select(const UiNode* n) { return n && n->kind == NODE_ELEMENT && n->tag_id == TAG_SELECT; }

bool is_option(const UiNode* n) { return n->kind == NODE_ELEMENT && n->tag_id == TAG_OPTION; }

void set_checked_bit(UiNode* n, bool on) {
    if (on)
        n->state |= UI_STATE_CHECKED;
    else
        n->state &= static_cast<uint16_t>(~UI_STATE_CHECKED);
    restyle_siblings_for_state(n, UI_STATE_CHECKED);
}

const char* radio_name(const UiNode* radio, size_t* length) {
    return get_attribute(radio, "name", 4, length);
}

}  // namespace

int is_checked(const UiNode* element) {
    return element && element->kind == NODE_ELEMENT && (element->state & UI_STATE_CHECKED) != 0;
}

void uncheck_radio_group(UiNode* radio) {
    if (!radio || radio->kind != NODE_ELEMENT) return;
    size_t name_length;
    const char* name = radio_name(radio, &name_length);
    if (!name || name_length == 0) return;
    UiNode* top = radio->document->root;
    // The whole tree, pre-order over parent and sibling links: no stack to
    // overflow however wide the document is.
    for (UiNode* n = top; n;) {
        if (n != radio && n->kind == NODE_ELEMENT && n->control_kind == CONTROL_RADIO &&
            (n->state & UI_STATE_CHECKED)) {
            size_t other_length;
            const char* other = radio_name(n, &other_length);
            if (other && other_length == name_length && std::memcmp(other, name, name_length) == 0) {
                set_checked_bit(n, false);
                node_invalidate(n, RESTYLE_REPAINT);
            }
        }
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n != top && !n->next_sibling) n = n->parent;
        n = n == top ? nullptr : n->next_sibling;
    }
}

void set_checked(UiNode* element, int checked) {
    if (!element || element->kind != NODE_ELEMENT) return;
    bool checkable = element->control_kind == CONTROL_CHECKBOX ||
                     element->control_kind == CONTROL_RADIO || element->tag_id == TAG_OPTION;
    bool on = checked != 0;
    if (!checkable || is_checked(element) == on) return;
    set_checked_bit(element, on);
    if (on && element->control_kind == CONTROL_RADIO) uncheck_radio_group(element);
    node_invalidate(element, RESTYLE_REPAINT);
    if (element->tag_id == TAG_OPTION && is_select(element->parent))
        node_invalidate(element->parent, RELAYOUT_REPAINT);
}

UiNode* nth_option(UiNode* select, int32_t index) {
    if (!select || index < 0) return nullptr;
    for (UiNode* c = select->first_child; c; c = c->next_sibling)
        if (is_option(c) && index-- == 0) return c;
    return nullptr;
}

uint32_t get_selected_index(UiNode* select) {
    if (!is_select(select)) return 0xFFFFFFFFu;
    UiNode* chosen = selected_option(select);
    uint32_t index = 0;
    for (UiNode* c = select->first_child; c; c = c->next_sibling) {
        if (!is_option(c)) continue;
        if (c == chosen) return index;
        ++index;
    }
    return 0xFFFFFFFFu;
}

void select_option_only(UiNode* select, UiNode* option) {
    if (!select) return;
    bool changed = false;
    for (UiNode* c = select->first_child; c; c = c->next_sibling) {
        if (!is_option(c)) continue;
        bool on = c == option;
        if (((c->state & UI_STATE_CHECKED) != 0) == on) continue;
        set_checked_bit(c, on);
        node_invalidate(c, UI_DIRTY_RESTYLE);
        changed = true;
    }
    if (changed) node_invalidate(select, RELAYOUT_REPAINT);
}

UiStatus set_selected_index(UiNode* select, int32_t index) {
    if (!is_select(select)) return UI_BAD_ARGUMENT;
    UiNode* option = nth_option(select, index);
    if (!option) return UI_BAD_ARGUMENT;
    select_option_only(select, option);
    return UI_OK;
}

UiStatus set_value(UiNode* element, const char* value, size_t length) {
    if (!element || element->kind != NODE_ELEMENT || (!value && length > 0)) return UI_BAD_ARGUMENT;
    if (!value) value = "";
    if (element->tag_id == TAG_SELECT) {
        for (UiNode* c = element->first_child; c; c = c->next_sibling) {
            if (!is_option(c)) continue;
            size_t option_length;
            const char* v = option_value(c, &option_length);
            if (!v) {  // its text needed the scratch buffer and memory ran out
                set_last_error("out of memory");
                return UI_OUT_OF_MEMORY;
            }
            if (option_length == length && std::memcmp(v, value, length) == 0) {
                select_option_only(element, c);
                return UI_OK;
            }
        }
        return UI_BAD_ARGUMENT;
    }
    if (!node_store_text(element, value, length)) {
        set_last_error("out of memory");
        return UI_OUT_OF_MEMORY;
    }
    element->text_length = static_cast<uint32_t>(normalize_newlines(element->text, element->text_length));
    element->text[element->text_length] = '\0';
    element->value_edited = 1;
    edit_value_changed(element);
    node_invalidate(element, RELAYOUT_REPAINT);
    refresh_dir_auto(element);
    return UI_OK;
}

}  // namespace varnikui
