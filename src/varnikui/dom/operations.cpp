// Creating, navigating and changing nodes from a host or a listener.
#include "dom/operations.hpp"

#include <cstring>
#include <initializer_list>

#include "core/alloc.hpp"
#include "core/poison.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/popups.hpp"
#include "style/invalidation.hpp"
#include "style/update.hpp"

namespace varnikui {

namespace {

constexpr uint8_t RELAYOUT_REPAINT = UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT;

bool is_real_element(const UiNode* n) { return n && n->kind == NODE_ELEMENT; }

// The invalidation and tooltip rules shared by setting and removing.
void after_attribute_change(UiNode* element, const char* name, size_t length) {
    UiDocument* doc = element->document;
    // An attribute that can change styles restyles the element and then the siblings, since
    // selectors can make a sibling's style depend on this element's attributes.
    if (attribute_affects_style(doc, name, length)) {
        node_invalidate(element, UI_DIRTY_RESTYLE);
        restyle_siblings_for_attribute(element, name, length);
    }
    if (doc->tooltip && text_equals_ci(name, length, "title")) refresh_tooltip_text(element);
    if (attribute_needs_relayout(name, length)) node_invalidate(element, RELAYOUT_REPAINT);
}

// A text node's bytes in place; `owner` is where a dir=auto ancestor is sought.
UiStatus replace_text(UiNode* text_node, UiNode* owner, const char* text, size_t length) {
    // On failure the old text is still in place, so returning before any invalidation leaves the
    // node as it was.
    if (!node_store_text(text_node, text, length)) {
        set_last_error("out of memory");
        return UI_OUT_OF_MEMORY;
    }
    node_invalidate(text_node, RELAYOUT_REPAINT);
    refresh_dir_auto(owner);
    return UI_OK;
}

// Nodes with a nonzero pseudo_kind sit in the ordinary sibling chain. Both navigation functions go
// through this skip, so their callers get real nodes only, or null at the end of the chain.
UiNode* first_real(UiNode* n) {
    while (n && n->pseudo_kind != 0) n = n->next_sibling;
    return n;
}

}  // namespace

bool attribute_needs_relayout(const char* name, size_t length) {
    // Table spans change the grid without changing any style.
    for (const char* known : {"placeholder", "value", "src", "width", "height", "colspan", "rowspan", "span"})
        if (text_equals_ci(name, length, known)) return true;
    return false;
}

UiNode* create_element(UiDocument* doc, const char* name, size_t length) {
    if (!doc || !name || length == 0) {
        set_last_error("create_element: bad argument");
        return nullptr;
    }
    return node_new_element(doc, name, length);
}

UiNode* first_child(const UiNode* node) { return node ? first_real(node->first_child) : nullptr; }

UiNode* next_sibling(const UiNode* node) { return node ? first_real(node->next_sibling) : nullptr; }

UiNode* parent_element(const UiNode* node) {
    // A top-level element has the document node as its parent and so reports null, just as a
    // detached one does.
    if (!node || !node->parent || node->parent->kind == NODE_DOCUMENT) return nullptr;
    return node->parent;
}

UiNode* get_element_by_id(UiDocument* doc, const char* id, size_t length) {
    if (!doc || !id) return nullptr;
    Atom atom = atom_find(&doc->atoms, id, length);
    // Stopping here matters for more than speed: elements without an id hold atom 0, so searching
    // for 0 would match the first of them.
    if (!atom) return nullptr;
    // Pre-order over the links, no stack.
    UiNode* top = doc->document_node;
    // The walk starts below the document node, so detached nodes are not found, and with duplicate
    // ids the first in document order wins.
    for (UiNode* n = top->first_child; n;) {
        if (n->kind == NODE_ELEMENT && n->id == atom) return n;
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n != top && !n->next_sibling) n = n->parent;
        // The climb stops at the nearest ancestor with a next sibling; arriving at the top instead
        // means the whole tree was visited.
        n = n == top ? nullptr : n->next_sibling;
    }
    return nullptr;
}

UiStatus set_attribute(UiNode* element, const char* name, size_t name_length, const char* value,
                       size_t value_length) {
    // A null value is accepted when its length is 0, which stores an empty attribute.
    if (!is_real_element(element) || !name || name_length == 0 || (!value && value_length > 0)) {
        set_last_error("set_attribute: bad argument");
        return UI_BAD_ARGUMENT;
    }
    UiStatus status = node_store_attribute(element, name, name_length, value, value_length);
    if (status == UI_OK)
        after_attribute_change(element, name, name_length);
    else
        set_last_error("out of memory");
    return status;
}

UiStatus remove_attribute(UiNode* element, const char* name, size_t length) {
    if (!is_real_element(element) || !name) return UI_BAD_ARGUMENT;
    UiDocument* doc = element->document;
    Atom atom = atom_find_lower(&doc->atoms, name, length);
    // A name without an atom cannot be on any element. Removing an absent attribute succeeds and
    // invalidates nothing.
    if (!atom) return UI_OK;
    // Holding the address of the link rather than the entry lets the head and a middle entry be
    // unlinked the same way.
    UiAttribute** link = &element->attributes;
    while (*link && (*link)->name != atom) link = &(*link)->next;
    UiAttribute* entry = *link;
    if (!entry) return UI_OK;
    // The index must let go while the entry still has its name; the record is cleared and recycled
    // below.
    node_unindex_attribute(element, entry);
    *link = entry->next;
    ui_free(entry->value);
    std::memset(entry, 0, sizeof *entry);
    entry->next = doc->free_attributes;
    doc->free_attributes = entry;
    // Poisoning comes last because the lines above still write to the record.
    poison_region(entry, sizeof *entry);

    // The node caches some attributes in its own fields, so each of those has to be reset along
    // with its attribute.
    if (atom == doc->atom_id) {
        element->id = 0;
    } else if (atom == doc->atom_class) {
        element->class_count = 0;
    } else if (atom == doc->atom_disabled) {
        element->state &= static_cast<uint16_t>(~UI_STATE_DISABLED);
    } else if (atom == doc->atom_type) {
        // An input without a type falls back to being a text field.
        if (element->tag_id == TAG_INPUT) element->control_kind = CONTROL_TEXT_FIELD;
    } else if (atom == doc->atom_checked || atom == doc->atom_selected) {
        element->state &= static_cast<uint16_t>(~UI_STATE_CHECKED);
    }
    // Runs once the cached fields are reset, so whatever it triggers sees the element without the
    // attribute.
    after_attribute_change(element, name, length);
    return UI_OK;
}

UiStatus set_text_content(UiNode* node, const char* text, size_t length) {
    if (!node || node->kind == NODE_DOCUMENT || (!text && length > 0)) {
        set_last_error("set_text_content: bad argument");
        return UI_BAD_ARGUMENT;
    }
    if (node->kind == NODE_TEXT) return replace_text(node, node, text, length);
    UiNode* only = first_child(node);
    // A lone text child is rewritten in place and keeps its node. Pseudo nodes beside it do not
    // count, whereas the loop below removes them too.
    if (length > 0 && only && only->kind == NODE_TEXT && !next_sibling(only))
        return replace_text(only, node, text, length);
    // Through node_remove, so hover and pressed leave the old children and
    // their freeing waits while an event is dispatched.
    while (UiNode* child = node->first_child) node_remove(child);
    UiStatus status = UI_OK;
    // Empty text leaves the node without children instead of adding an empty text node.
    if (length > 0) {
        UiNode* fresh = node_new_text(node->document, text, length);
        if (fresh)
            insert(node, fresh, nullptr);
        else
            status = UI_OUT_OF_MEMORY;
    }
    // Needed even when the new text node could not be made, because the old children are gone by
    // then.
    node_invalidate(node, RELAYOUT_REPAINT);
    return status;
}

}  // namespace varnikui
