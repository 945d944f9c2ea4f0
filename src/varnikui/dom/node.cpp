#include "dom/node.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "core/poison.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "events/animation.hpp"
#include "events/edit.hpp"
#include "events/events.hpp"
#include "events/popups.hpp"
#include "layout/box.hpp"
#include "style/invalidation.hpp"

namespace varnikui {

constexpr size_t MAX_BUFFER = 0xFFFFFFFFu;
constexpr uint32_t MAX_CLASSES = 32768;

// Pre-order successor of `n` within the subtree of `root`; children of `n`
// are skipped when `descend` is false.
static UiNode* next_in_subtree(UiNode* n, UiNode* root, bool descend) {
    if (descend && n->first_child) return n->first_child;
    while (n != root && !n->next_sibling) n = n->parent;
    return n == root ? nullptr : n->next_sibling;
}

static bool in_subtree(const UiNode* n, const UiNode* root) {
    for (; n; n = n->parent)
        if (n == root) return true;
    return false;
}

// Grows a byte buffer from 16 by doubling until `needed` bytes fit.
static bool reserve_buffer(char** buffer, uint32_t* capacity, size_t needed) {
    if (needed > MAX_BUFFER) return false;
    if (*buffer && *capacity >= needed) return true;
    uint64_t c = *capacity ? *capacity : 16;
    while (c < needed) c *= 2;
    if (c > MAX_BUFFER) c = MAX_BUFFER;
    auto* grown = static_cast<char*>(ui_realloc(*buffer, c));
    if (!grown) return false;
    *buffer = grown;
    *capacity = static_cast<uint32_t>(c);
    return true;
}

bool node_store_text(UiNode* node, const char* text, size_t length) {
    if (length >= MAX_BUFFER || !reserve_buffer(&node->text, &node->text_capacity, length + 1))
        return false;
    if (length) std::memmove(node->text, text, length);
    node->text[length] = '\0';
    node->text_length = static_cast<uint32_t>(length);
    return true;
}

static void recycle_record(UiNode* n) {
    UiDocument* doc = n->document;
    if (n->live_prev)
        n->live_prev->live_next = n->live_next;
    else
        doc->all_nodes = n->live_next;
    if (n->live_next) n->live_next->live_prev = n->live_prev;
    std::memset(n, 0, sizeof *n);
    n->next_sibling = doc->free_nodes;
    doc->free_nodes = n;
    --doc->live_nodes;
    poison_region(n, sizeof *n);
}

UiNode* node_alloc(UiDocument* doc) {
    UiNode* n = doc->free_nodes;
    if (n) {
        unpoison_region(n, sizeof *n);
        doc->free_nodes = n->next_sibling;
    } else {
        n = static_cast<UiNode*>(arena_alloc(&doc->nodes, sizeof(UiNode), alignof(UiNode)));
        if (!n) {
            set_last_error("out of memory");
            return nullptr;
        }
    }
    std::memset(n, 0, sizeof *n);
    n->document = doc;
    n->tag_id = TAG_UNKNOWN;
    n->live_next = doc->all_nodes;
    if (doc->all_nodes) doc->all_nodes->live_prev = n;
    doc->all_nodes = n;
    ++doc->live_nodes;
    return n;
}

UiNode* node_new_element(UiDocument* doc, const char* name, size_t length) {
    UiNode* n = node_alloc(doc);
    if (!n) return nullptr;
    n->kind = NODE_ELEMENT;
    n->tag = atom_intern_lower(&doc->atoms, name, length);
    if (!n->tag && length) {
        recycle_record(n);
        set_last_error("out of memory");
        return nullptr;
    }
    n->tag_id = html_tag_lookup(atom_str(&doc->atoms, n->tag), atom_len(&doc->atoms, n->tag));
    switch (n->tag_id) {
        case TAG_INPUT: case TAG_TEXTAREA: n->control_kind = CONTROL_TEXT_FIELD; break;
        case TAG_SELECT: n->control_kind = CONTROL_SELECT; break;
        case TAG_BUTTON: n->control_kind = CONTROL_BUTTON; break;
        default: break;
    }
    return n;
}

UiNode* node_new_text(UiDocument* doc, const char* text, size_t length) {
    UiNode* n = node_alloc(doc);
    if (!n) return nullptr;
    n->kind = NODE_TEXT;
    if (!reserve_buffer(&n->text, &n->text_capacity, length + 1)) {
        recycle_record(n);
        set_last_error("out of memory");
        return nullptr;
    }
    if (length) std::memcpy(n->text, text, length);
    n->text[length] = '\0';
    n->text_length = static_cast<uint32_t>(length);
    return n;
}

// Elements with more attributes than this find them through a hash index,
// so storing n distinct names costs linear time.
constexpr uint32_t INDEX_FROM = 8;

struct AttributeIndex {
    uint32_t capacity;  // a power of two
    uint32_t count;
    UiAttribute* slots[1];
};

static size_t index_slot(Atom name, uint32_t capacity) {
    return static_cast<size_t>((static_cast<uint64_t>(name) * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

static AttributeIndex* index_alloc(uint32_t capacity) {
    auto* index = static_cast<AttributeIndex*>(
        ui_calloc(1, sizeof(AttributeIndex) + sizeof(UiAttribute*) * (capacity - 1)));
    if (index) index->capacity = capacity;
    return index;
}

static void index_put(AttributeIndex* index, UiAttribute* a) {
    size_t i = index_slot(a->name, index->capacity);
    while (index->slots[i]) i = (i + 1) & (index->capacity - 1);
    index->slots[i] = a;
    ++index->count;
}

// Builds or grows the index to hold one more entry; without memory the
// element keeps working through its list.
static void index_reserve(UiNode* element, uint32_t attributes) {
    AttributeIndex* old = element->attribute_index;
    if (old && (old->count + 1) * 2 <= old->capacity) return;
    uint32_t capacity = 16;
    while (capacity < (attributes + 1) * 2) capacity *= 2;
    AttributeIndex* index = capacity > (1u << 28) ? nullptr : index_alloc(capacity);
    ui_free(old);
    element->attribute_index = index;
    if (!index) return;
    for (UiAttribute* a = element->attributes; a; a = a->next) index_put(index, a);
}

UiAttribute* node_find_attribute(const UiNode* element, Atom name) {
    if (!name) return nullptr;
    if (const AttributeIndex* index = element->attribute_index) {
        for (size_t i = index_slot(name, index->capacity);; i = (i + 1) & (index->capacity - 1)) {
            UiAttribute* a = index->slots[i];
            if (!a) return nullptr;
            if (a->name == name) return a;
        }
    }
    for (UiAttribute* a = element->attributes; a; a = a->next)
        if (a->name == name) return a;
    return nullptr;
}

void node_unindex_attribute(UiNode* element, const UiAttribute* attribute) {
    AttributeIndex* index = element->attribute_index;
    if (!index) return;
    uint32_t mask = index->capacity - 1;
    size_t i = index_slot(attribute->name, index->capacity);
    while (index->slots[i] && index->slots[i] != attribute) i = (i + 1) & mask;
    if (!index->slots[i]) return;
    index->slots[i] = nullptr;
    --index->count;
    // Entries after the hole move up when their home slot allows.
    for (size_t j = (i + 1) & mask; index->slots[j]; j = (j + 1) & mask) {
        size_t home = index_slot(index->slots[j]->name, index->capacity);
        bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (between) continue;
        index->slots[i] = index->slots[j];
        index->slots[j] = nullptr;
        i = j;
    }
}

static bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Interns the class names of `text` into a new array; nothing of the element
// changes on failure.
static UiStatus build_class_list(UiNode* element, const char* text, size_t length, Atom** out,
                                 uint16_t* out_count, uint16_t* out_capacity) {
    size_t tokens = 0;
    for (size_t i = 0; i < length;) {
        while (i < length && is_ascii_space(text[i])) ++i;
        if (i == length) break;
        ++tokens;
        while (i < length && !is_ascii_space(text[i])) ++i;
    }
    *out = nullptr;
    *out_count = 0;
    *out_capacity = 0;
    if (tokens == 0) return UI_OK;
    if (tokens > MAX_CLASSES) tokens = MAX_CLASSES;
    uint32_t capacity = 4;
    while (capacity < tokens) capacity *= 2;
    auto* atoms = static_cast<Atom*>(ui_malloc(sizeof(Atom) * capacity));
    if (!atoms) return UI_OUT_OF_MEMORY;
    uint32_t count = 0;
    AtomTable* table = &element->document->atoms;
    for (size_t i = 0; i < length && count < MAX_CLASSES;) {
        while (i < length && is_ascii_space(text[i])) ++i;
        if (i == length) break;
        size_t start = i;
        while (i < length && !is_ascii_space(text[i])) ++i;
        Atom a = atom_intern(table, text + start, i - start);
        if (!a) {
            ui_free(atoms);
            return UI_OUT_OF_MEMORY;
        }
        bool seen = false;
        for (uint32_t k = 0; k < count && !seen; ++k) seen = atoms[k] == a;
        if (!seen) atoms[count++] = a;
    }
    *out = atoms;
    *out_count = static_cast<uint16_t>(count);
    *out_capacity = static_cast<uint16_t>(capacity);
    return UI_OK;
}

static void replace_class_list(UiNode* element, Atom* atoms, uint16_t count, uint16_t capacity) {
    if (!atoms) {
        element->class_count = 0;  // keep the old array for reuse
        return;
    }
    ui_free(element->classes);
    element->classes = atoms;
    element->class_count = count;
    element->class_capacity = capacity;
}

static uint8_t control_kind_for_type(const char* value, size_t length) {
    if (text_equals_ci(value, length, "checkbox")) return CONTROL_CHECKBOX;
    if (text_equals_ci(value, length, "radio")) return CONTROL_RADIO;
    if (text_equals_ci(value, length, "button") || text_equals_ci(value, length, "submit") ||
        text_equals_ci(value, length, "reset"))
        return CONTROL_BUTTON;
    return CONTROL_TEXT_FIELD;
}

UiStatus node_store_attribute(UiNode* element, const char* name, size_t name_length,
                              const char* value, size_t value_length) {
    UiDocument* doc = element->document;
    if (!value) value_length = 0;
    if (value_length >= MAX_BUFFER) return UI_OUT_OF_MEMORY;
    Atom atom = atom_intern_lower(&doc->atoms, name, name_length);
    if (!atom) return UI_OUT_OF_MEMORY;

    // Everything that can fail happens before anything is changed, so a
    // failed store leaves the previous value and state.
    Atom id_atom = 0;
    if (atom == doc->atom_id && value_length) {
        id_atom = atom_intern(&doc->atoms, value, value_length);
        if (!id_atom) return UI_OUT_OF_MEMORY;
    }
    Atom* classes = nullptr;
    uint16_t class_count = 0, class_capacity = 0;
    if (atom == doc->atom_class &&
        build_class_list(element, value, value_length, &classes, &class_count, &class_capacity) !=
            UI_OK)
        return UI_OUT_OF_MEMORY;

    UiAttribute* entry = node_find_attribute(element, atom);
    bool fresh = !entry;
    if (fresh) {
        entry = doc->free_attributes;
        if (entry) {
            unpoison_region(entry, sizeof *entry);
            doc->free_attributes = entry->next;
        } else {
            entry = static_cast<UiAttribute*>(
                arena_alloc(&doc->nodes, sizeof(UiAttribute), alignof(UiAttribute)));
        }
        if (entry) std::memset(entry, 0, sizeof *entry);
    }
    if (!entry || !reserve_buffer(&entry->value, &entry->capacity, value_length + 1)) {
        if (entry && fresh) {
            entry->next = doc->free_attributes;
            doc->free_attributes = entry;
            poison_region(entry, sizeof *entry);
        }
        ui_free(classes);
        return UI_OUT_OF_MEMORY;
    }
    if (value_length) std::memcpy(entry->value, value, value_length);
    entry->value[value_length] = '\0';
    entry->value_length = static_cast<uint32_t>(value_length);
    if (fresh) {
        entry->name = atom;
        if (!element->attribute_index) {
            uint32_t count = 0;
            for (UiAttribute* a = element->attributes; a && count < INDEX_FROM; a = a->next) ++count;
            if (count >= INDEX_FROM) {
                count = 0;
                for (UiAttribute* a = element->attributes; a; a = a->next) ++count;
                index_reserve(element, count);
            }
        } else {
            index_reserve(element, element->attribute_index->count);
        }
        entry->next = element->attributes;
        element->attributes = entry;
        if (element->attribute_index) index_put(element->attribute_index, entry);
    }

    if (atom == doc->atom_id) {
        element->id = id_atom;
    } else if (atom == doc->atom_class) {
        replace_class_list(element, classes, class_count, class_capacity);
    } else if (atom == doc->atom_disabled) {
        element->state |= UI_STATE_DISABLED;
    } else if (atom == doc->atom_dir) {
        doc->dir_seen = 1;
    } else if (atom == doc->atom_type) {
        if (element->tag_id == TAG_INPUT)
            element->control_kind = control_kind_for_type(value, value_length);
    } else if (atom == doc->atom_checked) {
        if (element->tag_id == TAG_INPUT) element->state |= UI_STATE_CHECKED;
    } else if (atom == doc->atom_selected) {
        if (element->tag_id == TAG_OPTION) element->state |= UI_STATE_CHECKED;
    } else if (text_equals_ci(name, name_length, "lang")) {
        doc->lang_seen = 1;
    }
    return UI_OK;
}

const char* get_attribute(const UiNode* element, const char* name, size_t length,
                          size_t* value_length) {
    if (value_length) *value_length = 0;
    if (!element || element->kind != NODE_ELEMENT || !name) return nullptr;
    UiAttribute* a = node_find_attribute(element, atom_find_lower(&element->document->atoms, name, length));
    if (!a) return nullptr;
    if (value_length) *value_length = a->value_length;
    return a->value;
}

int has_attribute(const UiNode* element, const char* name, size_t length) {
    size_t unused;
    return get_attribute(element, name, length, &unused) != nullptr;
}

UiStatus write_class_attribute(UiNode* element) {
    UiDocument* doc = element->document;
    size_t total = 0;
    for (uint16_t i = 0; i < element->class_count; ++i)
        total += atom_len(&doc->atoms, element->classes[i]) + (i ? 1 : 0);
    char* buffer = document_scratch_reserve(doc, total + 1);
    if (!buffer) return UI_OUT_OF_MEMORY;
    size_t at = 0;
    for (uint16_t i = 0; i < element->class_count; ++i) {
        if (i) buffer[at++] = ' ';
        uint32_t n = atom_len(&doc->atoms, element->classes[i]);
        std::memcpy(buffer + at, atom_str(&doc->atoms, element->classes[i]), n);
        at += n;
    }
    buffer[at] = '\0';
    UiStatus status = node_store_attribute(element, "class", 5, buffer, at);
    if (status != UI_OK) set_last_error("out of memory");
    return status;
}

static bool class_arguments_ok(const UiNode* element, const char* name, size_t length) {
    return element && element->kind == NODE_ELEMENT && name && length;
}

static int class_index(const UiNode* element, Atom atom) {
    if (!atom) return -1;
    for (uint16_t i = 0; i < element->class_count; ++i)
        if (element->classes[i] == atom) return i;
    return -1;
}

int class_has(const UiNode* element, const char* name, size_t length) {
    if (!class_arguments_ok(element, name, length)) return 0;
    return class_index(element, atom_find(&element->document->atoms, name, length)) >= 0;
}

UiStatus class_add(UiNode* element, const char* name, size_t length) {
    if (!class_arguments_ok(element, name, length)) return UI_BAD_ARGUMENT;
    UiDocument* doc = element->document;
    if (class_index(element, atom_find(&doc->atoms, name, length)) >= 0) return UI_OK;
    if (element->class_count >= MAX_CLASSES) return UI_OUT_OF_MEMORY;
    Atom atom = atom_intern(&doc->atoms, name, length);
    if (!atom) {
        set_last_error("out of memory");
        return UI_OUT_OF_MEMORY;
    }
    if (element->class_count == element->class_capacity) {
        uint32_t capacity = element->class_capacity ? element->class_capacity * 2u : 4u;
        auto* grown = static_cast<Atom*>(ui_realloc(element->classes, sizeof(Atom) * capacity));
        if (!grown) {
            set_last_error("out of memory");
            return UI_OUT_OF_MEMORY;
        }
        element->classes = grown;
        element->class_capacity = static_cast<uint16_t>(capacity);
    }
    element->classes[element->class_count++] = atom;
    UiStatus status = write_class_attribute(element);
    node_invalidate(element, UI_DIRTY_RESTYLE);
    restyle_siblings_for_class(element, atom);
    return status;
}

UiStatus class_remove(UiNode* element, const char* name, size_t length) {
    if (!class_arguments_ok(element, name, length)) return UI_BAD_ARGUMENT;
    int index = class_index(element, atom_find(&element->document->atoms, name, length));
    if (index < 0) return UI_OK;
    const Atom atom = element->classes[index];
    std::memmove(element->classes + index, element->classes + index + 1,
                 sizeof(Atom) * (element->class_count - index - 1));
    --element->class_count;
    UiStatus status = write_class_attribute(element);
    node_invalidate(element, UI_DIRTY_RESTYLE);
    restyle_siblings_for_class(element, atom);
    return status;
}

void node_invalidate(UiNode* node, uint8_t flags) {
    if (!node) return;
    UiDocument* doc = node->document;
    node->dirty |= flags;
    if (flags & (UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT)) doc->needs_layout = 1;
    if ((flags & UI_DIRTY_RESTYLE) && doc->root && author_sheet_uses_has(doc))
        doc->root->dirty |= UI_DIRTY_RESTYLE;
    for (UiNode* p = node->parent; p && !(p->dirty & UI_DIRTY_DESCENDANT); p = p->parent)
        p->dirty |= UI_DIRTY_DESCENDANT;
    if (doc->request_frame) doc->request_frame(doc, doc->request_frame_user);
}

void refresh_dir_auto(UiNode* node) {
    if (!node || !node->document->dir_seen) return;
    Atom dir = node->document->atom_dir;
    for (UiNode* n = node; n && n->kind != NODE_DOCUMENT; n = n->parent) {
        if (n->kind != NODE_ELEMENT) continue;
        UiAttribute* a = node_find_attribute(n, dir);
        if (!a) continue;
        if (text_equals_ci(a->value, a->value_length, "auto")) node_invalidate(n, UI_DIRTY_RESTYLE);
        return;
    }
}

UiNode* node_detach(UiNode* node) {
    UiNode* parent = node->parent;
    if (!parent) return nullptr;
    if (node->prev_sibling)
        node->prev_sibling->next_sibling = node->next_sibling;
    else
        parent->first_child = node->next_sibling;
    if (node->next_sibling)
        node->next_sibling->prev_sibling = node->prev_sibling;
    else
        parent->last_child = node->prev_sibling;
    node->parent = nullptr;
    node->next_sibling = nullptr;
    node->prev_sibling = nullptr;
    return parent;
}

// What a parent needs after losing a child.
static void mark_former_parent(UiNode* parent, const UiNode* child, UiNode* next) {
    restyle_siblings_for_tree_change(parent, next);
    bool restyle = author_sheet_has_structural(parent->document) || child->tag_id == TAG_LI;
    node_invalidate(parent, restyle ? (UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT)
                                    : (UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT));
    refresh_dir_auto(parent);
}

static void deferred_unlink(UiNode* n) {
    UiDocument* doc = n->document;
    if (n->prev_sibling)
        n->prev_sibling->next_sibling = n->next_sibling;
    else
        doc->deferred_free = n->next_sibling;
    if (n->next_sibling) n->next_sibling->prev_sibling = n->prev_sibling;
    n->next_sibling = nullptr;
    n->prev_sibling = nullptr;
    n->deferred = 0;
}

void node_defer_free(UiNode* node) {
    if (node->deferred) return;
    UiDocument* doc = node->document;
    node_clear_styles(node);
    node->prev_sibling = nullptr;
    node->next_sibling = doc->deferred_free;
    if (doc->deferred_free) doc->deferred_free->prev_sibling = node;
    doc->deferred_free = node;
    node->deferred = 1;
}

void document_free_deferred(UiDocument* doc) {
    while (UiNode* n = doc->deferred_free) {
        deferred_unlink(n);
        node_free(n);
    }
}

UiStatus insert(UiNode* parent, UiNode* child, UiNode* reference) {
    if (!parent || !child || parent->document != child->document) {
        set_last_error("insert: bad argument");
        return UI_BAD_ARGUMENT;
    }
    // A childless node can only hold the parent by being it: deep trees are
    // built a leaf at a time without a walk up every ancestor.
    const bool cycle = child->first_child ? in_subtree(parent, child) : parent == child;
    if (parent->kind == NODE_TEXT || child->kind == NODE_DOCUMENT || cycle) {
        set_last_error("insert: would create a cycle or child of text");
        return UI_BAD_ARGUMENT;
    }
    if (reference && reference->parent != parent) {
        set_last_error("insert: reference node is not a child");
        return UI_BAD_ARGUMENT;
    }
    UiDocument* doc = parent->document;
    if (child->deferred) deferred_unlink(child);
    if (reference != child) {
        UiNode* next = child->next_sibling;
        UiNode* former = node_detach(child);
        // A move changes the former parent's layout as a removal does.
        if (former) mark_former_parent(former, child, next);
        child->parent = parent;
        child->next_sibling = reference;
        child->prev_sibling = reference ? reference->prev_sibling : parent->last_child;
        if (child->prev_sibling)
            child->prev_sibling->next_sibling = child;
        else
            parent->first_child = child;
        if (reference)
            reference->prev_sibling = child;
        else
            parent->last_child = child;
    }
    node_invalidate(child, UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);
    if (author_sheet_has_structural(doc) || child->tag_id == TAG_LI)
        node_invalidate(parent, UI_DIRTY_RESTYLE);
    restyle_siblings_for_tree_change(parent, child->next_sibling);
    refresh_dir_auto(parent);
    // Outside the document no style may stay; an unstyled leaf has none.
    if (child->style || child->first_child) {
        UiNode* top = parent;
        while (top->parent) top = top->parent;
        if (top != doc->document_node) node_drop_style_pointers(child);
    }
    return UI_OK;
}

UiStatus append_child(UiNode* parent, UiNode* child) { return insert(parent, child, nullptr); }

void node_release_interaction(UiNode* node, UiNode* former_parent) {
    UiDocument* doc = node->document;
    if (doc->hover && in_subtree(doc->hover, node))
        doc->hover = former_parent && former_parent->kind == NODE_ELEMENT ? former_parent : nullptr;
    if (doc->pressed && in_subtree(doc->pressed, node)) {
        for (UiNode* p = former_parent; p && p->kind == NODE_ELEMENT; p = p->parent)
            p->state &= static_cast<uint16_t>(~UI_STATE_ACTIVE);
        doc->pressed = nullptr;
    }
    // The engine's own list and tooltip go with the element they belong to;
    // left in body they would outlive their pointers.
    if (doc->tooltip && doc->tooltip_target && in_subtree(doc->tooltip_target, node) &&
        !in_subtree(doc->tooltip, node))
        hide_tooltip(doc);
    if (doc->select_popup && doc->popup_select && in_subtree(doc->popup_select, node) &&
        !in_subtree(doc->select_popup, node))
        close_select_popup(doc);
}

void node_remove(UiNode* node) {
    if (!node || node->kind == NODE_DOCUMENT) return;
    UiDocument* doc = node->document;
    if (UiNode* parent = node->parent) {
        node_release_interaction(node, parent);
        UiNode* next = node->next_sibling;
        node_detach(node);
        mark_former_parent(parent, node, next);
    }
    if (doc->dispatch_depth == 0)
        node_free(node);
    else
        node_defer_free(node);  // a second removal finds it marked and pushes nothing
}

void node_release_buffers(UiNode* n) {
    for (UiAttribute* a = n->attributes; a; a = a->next) {
        ui_free(a->value);
        a->value = nullptr;
    }
    ui_free(n->attribute_index);
    n->attribute_index = nullptr;
    node_release_listeners(n);
    node_free_animations(n);
    node_free_box(n);
    node_free_edit_state(n);
    ui_free(n->classes);
    n->classes = nullptr;
    ui_free(n->text);
    n->text = nullptr;
}

static void clear_document_pointers(UiDocument* doc, const UiNode* n) {
    if (doc->root == n) doc->root = nullptr;
    if (doc->head == n) doc->head = nullptr;
    if (doc->body == n) doc->body = nullptr;
    if (doc->hover == n) doc->hover = nullptr;
    if (doc->focus == n) doc->focus = nullptr;
    if (doc->pressed == n) doc->pressed = nullptr;
    if (doc->scrollbar_drag == n) doc->scrollbar_drag = nullptr;
    if (doc->splitter_drag == n) doc->splitter_drag = nullptr;
    if (doc->selection_anchor == n || doc->selection_focus == n) {
        doc->selection_anchor = nullptr;
        doc->selection_focus = nullptr;
        doc->selecting = 0;
    }
    if (doc->tooltip == n || doc->tooltip_target == n) {
        doc->tooltip = nullptr;
        doc->tooltip_target = nullptr;
    }
    if (doc->context_menu_target == n) {
        doc->context_menu_target = nullptr;
        doc->context_menu_pending = 0;
    }
    if (doc->select_popup == n || doc->popup_select == n) {
        doc->select_popup = nullptr;
        doc->popup_select = nullptr;
    }
}

static void free_one(UiNode* n) {
    UiDocument* doc = n->document;
    node_release_buffers(n);
    UiAttribute* a = n->attributes;
    while (a) {
        UiAttribute* next = a->next;
        std::memset(a, 0, sizeof *a);
        a->next = doc->free_attributes;
        doc->free_attributes = a;
        poison_region(a, sizeof *a);
        a = next;
    }
    n->attributes = nullptr;
    clear_document_pointers(doc, n);
    recycle_record(n);
}

void node_free(UiNode* node) {
    if (!node || node->kind == NODE_DOCUMENT) return;
    if (node->deferred) deferred_unlink(node);
    if (node->parent) node_detach(node);
    // Children first, without recursion: free the deepest first child, then
    // its next sibling's subtree, then the parent.
    UiNode* n = node;
    for (;;) {
        while (n->first_child) n = n->first_child;
        UiNode* parent = n->parent;
        UiNode* next = n == node ? nullptr : (n->next_sibling ? n->next_sibling : parent);
        if (n != node) {
            parent->first_child = n->next_sibling;
            if (n->next_sibling)
                n->next_sibling->prev_sibling = nullptr;
            else
                parent->last_child = nullptr;
        }
        free_one(n);
        if (!next) break;
        n = next;
    }
}

void node_clear_styles(UiNode* node) {
    for (UiNode* n = node; n; n = next_in_subtree(n, node, true)) {
        node_free_animations(n);
        n->style = nullptr;
    }
}

void node_drop_style_pointers(UiNode* node) {
    for (UiNode* n = node; n; n = next_in_subtree(n, node, true)) n->style = nullptr;
}

const char* get_text_content(UiNode* node, size_t* length) {
    *length = 0;
    if (!node) return nullptr;
    if (node->kind == NODE_TEXT) {
        *length = node->text_length;
        return node->text ? node->text : "";
    }
    size_t total = 0;
    for (UiNode* n = node; n; n = next_in_subtree(n, node, n->pseudo_kind == 0))
        if (n->kind == NODE_TEXT && n->pseudo_kind == 0) total += n->text_length;
    char* buffer = document_scratch_reserve(node->document, total + 1);
    if (!buffer) return nullptr;
    size_t at = 0;
    for (UiNode* n = node; n; n = next_in_subtree(n, node, n->pseudo_kind == 0)) {
        if (n->kind == NODE_TEXT && n->pseudo_kind == 0 && n->text_length) {
            std::memcpy(buffer + at, n->text, n->text_length);
            at += n->text_length;
        }
    }
    buffer[at] = '\0';
    *length = at;
    return buffer;
}

UiNode* selected_option(UiNode* select) {
    if (!select) return nullptr;
    UiNode* first = nullptr;
    for (UiNode* c = select->first_child; c; c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT || c->tag_id != TAG_OPTION) continue;
        if (c->state & UI_STATE_CHECKED) return c;
        if (!first) first = c;
    }
    return first;
}

const char* option_value(UiNode* option, size_t* length) {
    if (UiAttribute* a = node_find_attribute(option, option->document->atom_value)) {
        *length = a->value_length;
        return a->value;
    }
    return get_text_content(option, length);
}

const char* get_value(UiNode* element, size_t* length) {
    *length = 0;
    if (!element || element->kind != NODE_ELEMENT) return nullptr;
    if (element->value_edited) {
        *length = element->text_length;
        return element->text ? element->text : "";
    }
    if (element->tag_id == TAG_TEXTAREA) return get_text_content(element, length);
    if (element->tag_id == TAG_SELECT) {
        UiNode* option = selected_option(element);
        return option ? option_value(option, length) : "";
    }
    if (UiAttribute* a = node_find_attribute(element, element->document->atom_value)) {
        *length = a->value_length;
        return a->value;
    }
    return "";
}

}  // namespace varnikui
