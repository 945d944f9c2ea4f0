#include "dom/document.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "dom/images.hpp"
#include "events/animation.hpp"
#include "events/edit.hpp"
#include "events/events.hpp"
#include "events/popups.hpp"
#include "layout/box.hpp"

namespace varnikui {

static const char INACTIVE_CLASS[] = "ui-window-inactive";

UiDocument* document_create() {
    auto* doc = static_cast<UiDocument*>(ui_calloc(1, sizeof(UiDocument)));
    if (!doc) {
        set_last_error("out of memory");
        return nullptr;
    }
    arena_init(&doc->nodes, 0);
    arena_init(&doc->layout_arena, 0);
    arena_init(&doc->style_arenas[0], 0);
    arena_init(&doc->style_arenas[1], 0);
    bool ok = atom_table_init(&doc->atoms);
    struct {
        Atom* slot;
        const char* name;
    } const names[] = {
        {&doc->atom_id, "id"},           {&doc->atom_class, "class"},
        {&doc->atom_style, "style"},     {&doc->atom_disabled, "disabled"},
        {&doc->atom_value, "value"},     {&doc->atom_tabindex, "tabindex"},
        {&doc->atom_href, "href"},       {&doc->atom_type, "type"},
        {&doc->atom_checked, "checked"}, {&doc->atom_selected, "selected"},
        {&doc->atom_dir, "dir"},
    };
    for (const auto& n : names) {
        if (!ok) break;
        *n.slot = atom_intern(&doc->atoms, n.name, std::strlen(n.name));
        ok = *n.slot != 0;
    }
    if (ok) {
        doc->document_node = static_cast<UiNode*>(arena_calloc(&doc->nodes, sizeof(UiNode), 8));
        ok = doc->document_node != nullptr;
    }
    if (ok) {
        doc->document_node->document = doc;
        doc->document_node->kind = NODE_DOCUMENT;
        doc->document_node->tag_id = TAG_UNKNOWN;
        ok = document_create_sheets(doc);
    }
    if (!ok) {
        document_destroy(doc);
        set_last_error("out of memory");
        return nullptr;
    }
    return doc;
}

void document_destroy(UiDocument* doc) {
    if (!doc) return;
    // Every live node, in the tree, deferred or never attached.
    for (UiNode* n = doc->all_nodes; n; n = n->live_next) node_release_buffers(n);
    if (doc->document_node) node_release_buffers(doc->document_node);
    listener_index_free(&doc->listener_index);
    document_free_sheets(doc);
    arena_free(&doc->style_arenas[0]);
    arena_free(&doc->style_arenas[1]);
    document_free_images(doc);
    ui_free(doc->scratch);
    has_cache_free(doc);
    ui_free(doc->var_memo);
    ui_free(doc->var_memo_text);
    ui_free(doc->clipboard_text);
    ui_free(doc->selection_text);
    ui_free(doc->animated);
    pool_free(&doc->animation_pool);
    atom_table_free(&doc->atoms);
    arena_free(&doc->layout_arena);
    arena_free(&doc->nodes);
    ui_free(doc);
}

UiNode* document_root(UiDocument* doc) { return doc ? doc->root : nullptr; }

char* document_scratch_reserve(UiDocument* doc, size_t size) {
    if (doc->scratch && doc->scratch_capacity >= size) return doc->scratch;
    uint64_t capacity = doc->scratch_capacity ? doc->scratch_capacity : 256;
    while (capacity < size) {
        if (capacity > UINT64_MAX / 2) {
            set_last_error("out of memory");
            return nullptr;
        }
        capacity *= 2;
    }
    auto* grown = static_cast<char*>(ui_realloc(doc->scratch, capacity));
    if (!grown) {
        set_last_error("out of memory");
        return nullptr;
    }
    doc->scratch = grown;
    doc->scratch_capacity = capacity;
    return grown;
}

void set_media_flags(UiDocument* doc, int dark, int coarse_pointer) {
    if (!doc) return;
    uint8_t d = dark != 0, c = coarse_pointer != 0;
    if (doc->dark == d && doc->coarse_pointer == c) return;
    doc->dark = d;
    doc->coarse_pointer = c;
    if (doc->root) node_invalidate(doc->root, UI_DIRTY_RESTYLE);
}

void document_set_window_active(UiDocument* doc, int active) {
    if (!doc) return;
    uint8_t inactive = active == 0;
    if (doc->window_inactive == inactive) return;
    doc->window_inactive = inactive;
    UiNode* root = doc->root;
    if (root) {
        if (inactive)
            class_add(root, INACTIVE_CLASS, sizeof INACTIVE_CLASS - 1);
        else
            class_remove(root, INACTIVE_CLASS, sizeof INACTIVE_CLASS - 1);
    }
    if (inactive) {
        close_select_popup(doc);
        hide_tooltip(doc);
    }
    if (root) {
        UiEvent event;
        init_event(&event, inactive ? UI_EVENT_DEACTIVATE : UI_EVENT_ACTIVATE, root);
        dispatch_event(&event);
    }
}

void document_clear_content(UiDocument* doc) {
    UiNode* top = doc->document_node;
    while (UiNode* child = top->first_child) {
        node_release_interaction(child, top);
        node_detach(child);
        if (doc->dispatch_depth > 0)
            node_defer_free(child);
        else
            node_free(child);
    }
    doc->root = nullptr;
    doc->head = nullptr;
    doc->body = nullptr;
    top->dirty |= UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT;
    doc->restyled = 1;
    if (doc->request_frame) doc->request_frame(doc, doc->request_frame_user);
}

void document_apply_window_class(UiDocument* doc) {
    if (doc->window_inactive && doc->root)
        class_add(doc->root, INACTIVE_CLASS, sizeof INACTIVE_CLASS - 1);
}

}  // namespace varnikui
