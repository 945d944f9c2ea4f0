#include "style/update.hpp"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "core/arena.hpp"
#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/animation.hpp"
#include "layout/layout.hpp"
#include "style/cascade.hpp"
#include "style/computed_style.hpp"
#include "style/generated.hpp"
#include "text/font_faces.hpp"

namespace varnikui {
namespace {

constexpr uint32_t COUSIN_LEVELS = 4;
constexpr uint32_t COUSIN_MAX_INDEX = 32;

bool is_generated(const UiNode* n) { return n->kind == NODE_ELEMENT && n->pseudo_kind != PSEUDO_NONE; }

Arena* current_arena(UiDocument* doc) { return &doc->style_arenas[doc->style_arena_current]; }

bool bytes_equal(const ComputedStyle* a, const ComputedStyle* b, size_t from, size_t to) {
    return std::memcmp(reinterpret_cast<const char*>(a) + from, reinterpret_cast<const char*>(b) + from,
                       to - from) == 0;
}

UiNode* previous_element(const UiNode* n) {
    for (UiNode* s = n->prev_sibling; s; s = s->prev_sibling)
        if (s->kind == NODE_ELEMENT && s->pseudo_kind == PSEUDO_NONE) return s;
    return nullptr;
}

UiNode* element_child(const UiNode* parent, uint32_t index) {
    for (UiNode* c = parent->first_child; c; c = c->next_sibling)
        if (c->kind == NODE_ELEMENT && c->pseudo_kind == PSEUDO_NONE && index-- == 0) return c;
    return nullptr;
}

// Index among the parent's element children (generated boxes not counted);
// COUSIN_MAX_INDEX when too far.
uint32_t element_index(const UiNode* n) {
    uint32_t index = 0;
    for (const UiNode* s = n->prev_sibling; s && index < COUSIN_MAX_INDEX; s = s->prev_sibling)
        if (s->kind == NODE_ELEMENT && s->pseudo_kind == PSEUDO_NONE) ++index;
    return index;
}

void mark_ancestors_dirty(UiNode* n) {
    for (UiNode* p = n->parent; p && !(p->dirty & UI_DIRTY_DESCENDANT); p = p->parent)
        p->dirty |= UI_DIRTY_DESCENDANT;
}

// Generated nodes belong first (marker), first or second (before) and last
// (after). One that a tree change pushed elsewhere was replaced at its place
// and is never restyled again, so it goes.
void remove_misplaced_generated(UiNode* element) {
    for (UiNode* c = element->first_child; c;) {
        UiNode* next = c->next_sibling;
        if (is_generated(c)) {
            UiNode* first = element->first_child;
            bool placed = false;
            switch (c->pseudo_kind) {
                case PSEUDO_MARKER: placed = c == first; break;
                case PSEUDO_BEFORE:
                    placed = c == first || (c->prev_sibling == first && first->kind == NODE_ELEMENT &&
                                            first->pseudo_kind == PSEUDO_MARKER);
                    break;
                case PSEUDO_AFTER: placed = c == element->last_child; break;
                default: break;
            }
            if (!placed) node_remove(c);
        }
        c = next;
    }
}

struct Walk {
    UiDocument* doc;
    // The walk discards the arena the previous styles live in: a failed
    // element cannot keep them.
    bool discarding;
    // Elements below the root on the way down: past the layout's depth
    // limit nothing is displayed, and styling it would cost time and stack.
    mutable uint32_t depth = 0;
};

void walk(const Walk& w, UiNode* node, const ComputedStyle* parent, bool force, bool full);

void walk_children(const Walk& w, UiNode* element, const ComputedStyle* style, bool force, bool full) {
    if (w.depth >= LAYOUT_MAX_DEPTH) {
        // Elements this deep stay unstyled, so not displayed, and keep no
        // pointer into an arena about to be reused; the last level's text
        // still shows.
        for (UiNode* c = element->first_child; c; c = c->next_sibling) {
            if (c->kind == NODE_TEXT) {
                walk(w, c, style, force, full);
            } else if (c->kind == NODE_ELEMENT && !is_generated(c)) {
                node_drop_style_pointers(c);
                layout_note_depth_limit(w.doc);
            }
        }
        return;
    }
    ++w.depth;
    for (UiNode* c = element->first_child; c; c = c->next_sibling) {
        if (is_generated(c))
            c->dirty &= static_cast<uint8_t>(~UI_DIRTY_RESTYLE);
        else
            walk(w, c, style, force, full);
    }
    --w.depth;
}

void restyle_failed(const Walk& w, UiNode* element) {
    element->dirty |= UI_DIRTY_RESTYLE;
    mark_ancestors_dirty(element);
    if (!w.discarding) return;  // the previous styles stay valid
    // Null styles are not displayed; the next update starts over.
    node_drop_style_pointers(element);
    w.doc->document_node->dirty |= UI_DIRTY_RESTYLE;
}

const ComputedStyle* find_shared(UiNode* element, const ComputedStyle* style) {
    UiNode* first = previous_element(element);
    if (first) {
        if (const ComputedStyle* shared = style_share_candidate(first, style)) return shared;
        if (UiNode* second = previous_element(first))
            if (const ComputedStyle* shared = style_share_candidate(second, style)) return shared;
    }
    UiNode* cousin = style_cousin(element);
    return cousin ? style_share_candidate(cousin, style) : nullptr;
}

void mark_changes(UiDocument* doc, UiNode* element, const ComputedStyle* old, const ComputedStyle* style) {
    if (!old || !styles_equal_for_layout(old, style)) {
        element->dirty |= UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT;
        doc->needs_layout = 1;
    } else if (!styles_equal_for_paint(old, style) || !styles_equal_transforms(old, style)) {
        element->dirty |= UI_DIRTY_REPAINT;
    }
}

void restyle_element(const Walk& w, UiNode* element, const ComputedStyle* parent, bool full) {
    UiDocument* doc = w.doc;
    const ComputedStyle* old = full ? nullptr : element->style;
    Arena* arena = current_arena(doc);
    ArenaMark before = arena_mark(arena);
    ComputedStyle* computed = style_compute(doc, element, parent);
    if (!computed) {
        restyle_failed(w, element);
        return;
    }
    uint64_t after_compute = arena->used;
    animate_style_change(doc, element, old, computed);
    const ComputedStyle* style = computed;
    // Animation writes into the element's style each frame, so an element
    // that animates after the change keeps a record of its own.
    if (!element->animation) {
        if (const ComputedStyle* shared = find_shared(element, computed)) {
            style = shared;
            // Only the new copy is released; nothing else took arena space since.
            if (arena->used == after_compute) arena_rewind(arena, before);
        }
    }
    element->style = const_cast<ComputedStyle*>(style);
    element->dirty &= static_cast<uint8_t>(~UI_DIRTY_RESTYLE);
    mark_changes(doc, element, old, style);
    mark_ancestors_dirty(element);
    if (!is_generated(element)) {
        update_list_marker(doc, element, full);
        update_generated_box(doc, element, PSEUDO_BEFORE, full);
        update_generated_box(doc, element, PSEUDO_AFTER, full);
        remove_misplaced_generated(element);
    }
    walk_children(w, element, element->style, true, full);
}

void walk(const Walk& w, UiNode* node, const ComputedStyle* parent, bool force, bool full) {
    if (node->kind == NODE_TEXT) {
        node->dirty &= static_cast<uint8_t>(~UI_DIRTY_RESTYLE);
        node->style = const_cast<ComputedStyle*>(parent);
        return;
    }
    if (node->kind != NODE_ELEMENT) return;
    if (force || (node->dirty & UI_DIRTY_RESTYLE)) {
        restyle_element(w, node, parent, full);
        return;
    }
    if (node->dirty & UI_DIRTY_DESCENDANT) walk_children(w, node, node->style, false, full);
}

// Styles of nodes beside the root are never walked, so they cannot keep
// pointers into an arena that is about to be reused.
void drop_styles_beside_root(UiDocument* doc) {
    for (UiNode* c = doc->document_node->first_child; c; c = c->next_sibling)
        if (c != doc->root) node_drop_style_pointers(c);
}

}  // namespace

bool styles_equal_for_layout(const ComputedStyle* a, const ComputedStyle* b) {
    return bytes_equal(a, b, offsetof(ComputedStyle, display), offsetof(ComputedStyle, color));
}

bool styles_equal_for_paint(const ComputedStyle* a, const ComputedStyle* b) {
    return bytes_equal(a, b, offsetof(ComputedStyle, color), offsetof(ComputedStyle, transforms));
}

bool styles_equal_transforms(const ComputedStyle* a, const ComputedStyle* b) {
    if (a->transform_count != b->transform_count) return false;
    if (a->transform_count == 0 || a->transforms == b->transforms) return true;
    return std::memcmp(a->transforms, b->transforms, sizeof(TransformFn) * a->transform_count) == 0;
}

const ComputedStyle* style_share_candidate(const UiNode* candidate, const ComputedStyle* style) {
    if (!candidate || !candidate->style || candidate->animation) return nullptr;
    if (std::memcmp(candidate->style, style, sizeof(ComputedStyle)) != 0) return nullptr;
    return candidate->style;
}

UiNode* style_cousin(UiNode* element) {
    uint32_t path[COUSIN_LEVELS];
    UiNode* n = element;
    for (uint32_t level = 0; level < COUSIN_LEVELS; ++level) {
        UiNode* parent = n->parent;
        if (!parent || parent->kind != NODE_ELEMENT) return nullptr;
        path[level] = element_index(n);
        if (path[level] >= COUSIN_MAX_INDEX) return nullptr;
        if (UiNode* uncle = previous_element(parent)) {
            UiNode* c = uncle;
            for (uint32_t k = level + 1; k-- > 0 && c;) c = element_child(c, path[k]);
            return c;
        }
        n = parent;
    }
    return nullptr;
}

void document_update_styles(UiDocument* doc) {
    if (!doc || !doc->root) return;
    HasCacheScope has_cache(doc);
    Arena* spare = &doc->style_arenas[doc->style_arena_current ^ 1];
    if (!doc->styles_compacted && spare->first) arena_free(spare);
    UiNode* top = doc->document_node;
    if (top->dirty & UI_DIRTY_RESTYLE) {
        arena_reset(current_arena(doc));
        top->dirty &= static_cast<uint8_t>(~UI_DIRTY_RESTYLE);
        drop_styles_beside_root(doc);
        walk(Walk{doc, true}, doc->root, nullptr, true, true);
        doc->style_baseline = current_arena(doc)->used;
        doc->restyled = 1;
        return;
    }
    if (!(top->dirty & UI_DIRTY_DESCENDANT)) return;
    walk(Walk{doc, false}, doc->root, nullptr, false, false);
    uint64_t used = current_arena(doc)->used, baseline = doc->style_baseline;
    if (used <= 2 * baseline || used - baseline <= STYLE_COMPACTION_SLACK) return;
    // Compaction: the live styles are computed again into the other arena,
    // compared with their old copies for change marking.
    doc->style_arena_current ^= 1;
    arena_reset(current_arena(doc));
    drop_styles_beside_root(doc);
    walk(Walk{doc, true}, doc->root, nullptr, true, false);
    arena_reset(&doc->style_arenas[doc->style_arena_current ^ 1]);
    doc->styles_compacted = 1;
    doc->style_baseline = current_arena(doc)->used;
}

UiStatus document_load_css(UiDocument* doc, const char* text, size_t length) {
    if (!doc) {
        set_last_error("document_load_css: bad argument");
        return UI_BAD_ARGUMENT;
    }
    StyleSheet* sheet = doc->author_sheet;
    // Computed styles point into the old rules' lists; they are all
    // recomputed at the next update and must not be read before it.
    node_drop_style_pointers(doc->document_node);
    style_sheet_free(sheet);
    style_sheet_init(sheet, &doc->atoms);
    UiStatus status = text && length ? style_sheet_parse(sheet, text, length) : UI_OK;
    for (uint32_t i = 0; i < sheet->font_face_count && i < MAX_FONT_FACES; ++i) {
        const FontFaceSource& face = sheet->font_faces[i];
        font_face_request(atom_str(&doc->atoms, face.family), atom_len(&doc->atoms, face.family),
                          atom_str(&doc->atoms, face.src), atom_len(&doc->atoms, face.src));
    }
    node_invalidate(doc->document_node, UI_DIRTY_RESTYLE);
    return status;
}

bool attribute_affects_style(UiDocument* doc, const char* name, size_t length) {
    if (length < 6 || !text_equals_ci(name, 5, "data-")) return true;
    Atom atom = atom_find_lower(&doc->atoms, name, length);
    if (!atom) return false;
    for (const StyleSheet* sheet : {doc->ua_sheet, doc->author_sheet}) {
        if (!sheet) continue;
        if (sheet->data_attribute_count == DATA_ATTRIBUTES_OVERFLOW) return true;
        for (uint32_t i = 0; i < sheet->data_attribute_count; ++i)
            if (sheet->data_attributes[i] == atom) return true;
    }
    return false;
}

}  // namespace varnikui
