#include "style/invalidation.hpp"

#include <initializer_list>

#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"

namespace varnikui {
namespace {

void note_name(Atom* names, uint8_t* count, Atom name) {
    if (*count == SIBLING_NAMES_OVERFLOW) return;
    for (uint8_t i = 0; i < *count; ++i)
        if (names[i] == name) return;
    if (*count == MAX_SIBLING_NAMES) {
        *count = SIBLING_NAMES_OVERFLOW;
        return;
    }
    names[(*count)++] = name;
}

uint16_t pseudo_classes_in(const CompoundSelector& c) {
    uint16_t flags = c.pseudo_classes;
    for (uint8_t i = 0; i < c.not_count; ++i) flags |= pseudo_classes_in(c.not_list[i]);
    for (uint8_t i = 0; i < c.is_count; ++i) flags |= pseudo_classes_in(c.is_list[i]);
    for (uint8_t i = 0; i < c.has_count; ++i) flags |= pseudo_classes_in(c.has_list[i]);
    return flags;
}

// :has() arguments are left out: a sheet with :has() restyles from the root.
void note_tests(SiblingDependencies* d, const CompoundSelector& c) {
    if (c.id) d->tests_id = 1;
    d->pseudo_classes |= c.pseudo_classes;
    for (uint8_t i = 0; i < c.class_count; ++i) note_name(d->classes, &d->class_count, c.classes[i]);
    for (uint8_t i = 0; i < c.attribute_count; ++i)
        note_name(d->attributes, &d->attribute_count, c.attributes[i].name);
    for (uint8_t i = 0; i < c.not_count; ++i) note_tests(d, c.not_list[i]);
    for (uint8_t i = 0; i < c.is_count; ++i) note_tests(d, c.is_list[i]);
}

bool is_sibling(uint8_t combinator) {
    return combinator == COMBINATOR_NEXT_SIBLING || combinator == COMBINATOR_SUBSEQUENT_SIBLING;
}

// The largest reach of the two sheets that match elements.
uint8_t reach_of(const UiDocument* doc) {
    uint8_t reach = 0;
    for (const StyleSheet* s : {doc->ua_sheet, doc->author_sheet})
        if (s && s->siblings.reach > reach) reach = s->siblings.reach;
    return reach;
}

bool named(const Atom* names, uint8_t count, Atom name) {
    if (count == SIBLING_NAMES_OVERFLOW) return true;
    for (uint8_t i = 0; i < count; ++i)
        if (names[i] == name) return true;
    return false;
}

// Marks `from` and the element siblings after it, `reach` elements at most.
// Text nodes and generated boxes are no siblings for the selectors.
void mark_from(UiNode* from, uint8_t reach) {
    uint32_t left = reach == SIBLING_REACH_ALL ? UINT32_MAX : reach;
    for (UiNode* s = from; s && left > 0; s = s->next_sibling) {
        if (s->kind != NODE_ELEMENT || s->pseudo_kind != PSEUDO_NONE) continue;
        if (!(s->dirty & UI_DIRTY_RESTYLE)) node_invalidate(s, UI_DIRTY_RESTYLE);
        --left;
    }
}

template <typename Test>
void mark_if(UiNode* element, Test test) {
    if (!element || element->kind != NODE_ELEMENT || !element->parent) return;
    const UiDocument* doc = element->document;
    uint8_t reach = 0;
    for (const StyleSheet* s : {doc->ua_sheet, doc->author_sheet})
        if (s && s->siblings.reach > reach && test(s->siblings)) reach = s->siblings.reach;
    if (reach) mark_from(element->next_sibling, reach);
}

uint16_t pseudo_classes_of_state(uint16_t state) {
    uint16_t flags = 0;
    if (state & UI_STATE_HOVER) flags |= PC_HOVER;
    if (state & UI_STATE_ACTIVE) flags |= PC_ACTIVE;
    if (state & UI_STATE_FOCUS) flags |= PC_FOCUS | PC_FOCUS_WITHIN | PC_FOCUS_VISIBLE;
    if (state & UI_STATE_DISABLED) flags |= PC_DISABLED | PC_ENABLED;
    if (state & UI_STATE_CHECKED) flags |= PC_CHECKED;
    return flags;
}

bool sheets_use(const UiDocument* doc, uint16_t pseudo_classes) {
    for (const StyleSheet* s : {doc->ua_sheet, doc->author_sheet})
        if (s && (s->siblings.used_pseudo_classes & pseudo_classes)) return true;
    return false;
}

bool contains(const UiNode* ancestor, const UiNode* n) {
    for (; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

}  // namespace

void sibling_dependencies_record(StyleSheet* sheet, const CompoundSelector* compounds, uint32_t count) {
    SiblingDependencies* d = &sheet->siblings;
    bool left_of_sibling = false;
    uint32_t run = 0;
    for (uint32_t i = 0; i < count; ++i) {
        d->used_pseudo_classes |= pseudo_classes_in(compounds[i]);
        if (left_of_sibling) note_tests(d, compounds[i]);
        // The combinator ties compound i to compound i + 1, on its left.
        const uint8_t combinator = compounds[i].combinator;
        if (!is_sibling(combinator)) {
            run = 0;
            continue;
        }
        left_of_sibling = true;
        // A chain of n next-sibling steps reaches n siblings on.
        ++run;
        if (combinator == COMBINATOR_SUBSEQUENT_SIBLING) d->reach = SIBLING_REACH_ALL;
        if (d->reach != SIBLING_REACH_ALL && run > d->reach) d->reach = static_cast<uint8_t>(run < 254 ? run : 254);
    }
}

void restyle_siblings_for_class(UiNode* element, Atom name) {
    mark_if(element, [name](const SiblingDependencies& d) { return named(d.classes, d.class_count, name); });
}

void restyle_siblings_for_attribute(UiNode* element, const char* name, size_t length) {
    if (!element || element->kind != NODE_ELEMENT || !reach_of(element->document)) return;
    const UiDocument* doc = element->document;
    const Atom atom = atom_find_lower(&doc->atoms, name, length);
    if (!atom) return;
    const uint16_t state = atom == doc->atom_disabled ? (PC_DISABLED | PC_ENABLED)
                           : atom == doc->atom_checked || atom == doc->atom_selected ? PC_CHECKED
                                                                                     : 0;
    mark_if(element, [&](const SiblingDependencies& d) {
        return named(d.attributes, d.attribute_count, atom) || (atom == doc->atom_class && d.class_count) ||
               (atom == doc->atom_id && d.tests_id) || (d.pseudo_classes & state);
    });
}

void restyle_siblings_for_state(UiNode* element, uint16_t state_bits) {
    const uint16_t flags = pseudo_classes_of_state(state_bits);
    mark_if(element, [flags](const SiblingDependencies& d) { return (d.pseudo_classes & flags) != 0; });
}

void restyle_siblings_for_tree_change(UiNode* parent, UiNode* next) {
    if (!parent) return;
    const uint8_t reach = reach_of(parent->document);
    if (!reach) return;
    // Whatever the child was, the elements after it have new neighbours.
    mark_from(next, reach);
    // And the parent may have become empty or stopped being so.
    mark_if(parent, [](const SiblingDependencies& d) { return (d.pseudo_classes & PC_EMPTY) != 0; });
}

void restyle_focus_within(UiNode* old, UiNode* now) {
    UiNode* any = old ? old : now;
    if (!any || !sheets_use(any->document, PC_FOCUS_WITHIN)) return;
    // The ancestors of one focus but not of the other changed; the focused
    // elements themselves are marked by their :focus change.
    for (UiNode* side : {old, now}) {
        UiNode* other = side == old ? now : old;
        for (UiNode* n = side ? side->parent : nullptr; n && n->kind == NODE_ELEMENT; n = n->parent) {
            if (contains(n, other)) break;
            node_invalidate(n, UI_DIRTY_RESTYLE);
            mark_if(n, [](const SiblingDependencies& d) { return (d.pseudo_classes & PC_FOCUS_WITHIN) != 0; });
        }
    }
}

}  // namespace varnikui
