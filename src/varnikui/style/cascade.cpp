#include "style/cascade.hpp"

#include <cstring>

#include "bidi/bidi.hpp"
#include "core/arena.hpp"
#include "css/backgrounds.hpp"
#include "css/keywords.hpp"
#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"
#include "style/custom_properties.hpp"
#include "style/rule_index.hpp"

namespace varnikui {

namespace {

// 1 left-to-right, 2 right-to-left, 0 when the subtree's own text has no
// strong character.
int subtree_first_strong(const UiNode* element) {
    const UiDocument* doc = element->document;
    const UiNode* n = element->first_child;
    while (n) {
        bool descend = false;
        if (n->pseudo_kind) {
            // generated boxes are not the element's text
        } else if (n->kind == NODE_TEXT) {
            if (int d = text_first_strong_direction(n->text, n->text_length)) return d;
        } else if (n->kind == NODE_ELEMENT) {
            descend = n->tag_id != TAG_SCRIPT && n->tag_id != TAG_STYLE && n->tag_id != TAG_TEXTAREA &&
                      !node_find_attribute(n, doc->atom_dir);
        }
        if (descend && n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n != element && !n->next_sibling) n = n->parent;
        if (n == element) break;
        n = n->next_sibling;
    }
    return 0;
}

void apply_dir(const UiNode* element, ComputedStyle* style) {
    const UiAttribute* dir = node_find_attribute(element, element->document->atom_dir);
    if (!dir) return;
    if (text_equals_ci(dir->value, dir->value_length, "ltr")) {
        style->direction = KW_LTR;
    } else if (text_equals_ci(dir->value, dir->value_length, "rtl")) {
        style->direction = KW_RTL;
    } else if (text_equals_ci(dir->value, dir->value_length, "auto")) {
        int strong;
        if (element->tag_id == TAG_INPUT || element->tag_id == TAG_TEXTAREA) {
            size_t length = 0;
            const char* value = get_value(const_cast<UiNode*>(element), &length);
            strong = value ? text_first_strong_direction(value, length) : 0;
        } else {
            strong = subtree_first_strong(element);
        }
        if (strong == 1) style->direction = KW_LTR;
        if (strong == 2) style->direction = KW_RTL;
    } else {
        return;
    }
    style->unicode_bidi = KW_ISOLATE;
}

void apply_matched(CascadeContext* context, const MatchedRule* rules, uint32_t count,
                   const Declaration* inline_declarations, uint16_t inline_count) {
    for (int pass = 2; pass >= 0; --pass) {
        context->pass = static_cast<uint8_t>(pass);
        for (uint16_t important = 0; important <= DECLARATION_IMPORTANT; ++important) {
            for (uint32_t r = 0; r < count; ++r) {
                const StyleRule* rule = rules[r].rule;
                for (uint16_t d = 0; d < rule->declaration_count; ++d)
                    if ((rule->declarations[d].flags & DECLARATION_IMPORTANT) == important)
                        cascade_apply_declaration(context, &rule->declarations[d]);
            }
            context->inline_declarations = 1;
            for (uint16_t d = 0; d < inline_count; ++d)
                if ((inline_declarations[d].flags & DECLARATION_IMPORTANT) == important)
                    cascade_apply_declaration(context, &inline_declarations[d]);
            context->inline_declarations = 0;
        }
    }
}

// Colours of a pseudo-element of the element from the author sheet: the
// placeholder's colour, or the selection's background and colour.
void apply_pseudo_colors(CascadeContext* context, uint8_t pseudo) {
    UiDocument* doc = context->document;
    UiNode transient;
    std::memset(&transient, 0, sizeof transient);
    transient.document = doc;
    transient.parent = context->element;
    transient.kind = NODE_ELEMENT;
    transient.pseudo_kind = pseudo;
    MatchedRule rules[MAX_MATCHED_RULES];
    uint32_t count = sheet_match_rules(doc->author_sheet, 1, &transient, rules, 0);
    matched_rules_sort(rules, count);
    ComputedStyle* style = context->style;
    for (uint32_t r = 0; r < count; ++r) {
        const StyleRule* rule = rules[r].rule;
        for (uint16_t d = 0; d < rule->declaration_count; ++d) {
            const Declaration* declaration = &rule->declarations[d];
            CssColor color;
            if (pseudo == PSEUDO_PLACEHOLDER) {
                if (declaration->property == PROP_COLOR && declaration_color(context, declaration, &color))
                    style->placeholder_color = color;
            } else if (declaration_color(context, declaration, &color)) {
                if (declaration->property == PROP_COLOR)
                    style->selection_color = color;
                else
                    style->selection_background = color;
            }
        }
    }
}

void blockify(ComputedStyle* style) {
    bool floated = style->float_ != KW_NONE;
    if (!floated && style->position != KW_ABSOLUTE && style->position != KW_FIXED) return;
    switch (style->display) {
        case DISPLAY_INLINE:
        case DISPLAY_INLINE_BLOCK: style->display = DISPLAY_BLOCK; break;
        case DISPLAY_INLINE_TABLE: style->display = DISPLAY_TABLE; break;
        // Positioned inline flex and grid containers keep their display.
        case DISPLAY_INLINE_FLEX: if (floated) style->display = DISPLAY_FLEX; break;
        case DISPLAY_INLINE_GRID: if (floated) style->display = DISPLAY_GRID; break;
        case DISPLAY_TABLE_ROW_GROUP:
        case DISPLAY_TABLE_ROW:
        case DISPLAY_TABLE_CELL:
        case DISPLAY_TABLE_CAPTION:
        case DISPLAY_TABLE_COLUMN: style->display = DISPLAY_BLOCK; break;
        default: break;
    }
}

// A drop-shadow left at currentcolor takes the element's colour.
bool resolve_filter_colors(CascadeContext* context) {
    ComputedStyle* style = context->style;
    bool current = false;
    for (uint8_t i = 0; i < style->filter_count && !current; ++i)
        current = style->filters[i].kind == FILTER_DROP_SHADOW && style->filters[i].color == CSS_COLOR_CURRENT;
    if (!current) return true;
    auto* copy = static_cast<FilterFn*>(
        style_arena_alloc(context, sizeof(FilterFn) * style->filter_count, alignof(FilterFn)));
    if (!copy) return false;
    std::memcpy(copy, style->filters, sizeof(FilterFn) * style->filter_count);
    for (uint8_t i = 0; i < style->filter_count; ++i)
        if (copy[i].kind == FILTER_DROP_SHADOW && copy[i].color == CSS_COLOR_CURRENT) copy[i].color = style->color;
    style->filters = copy;
    return true;
}

void context_init(CascadeContext* context, UiDocument* doc, UiNode* element, ComputedStyle* style,
                  const ComputedStyle* parent, const ComputedStyle* initial) {
    std::memset(context, 0, sizeof *context);
    context->document = doc;
    context->element = element;
    context->style = style;
    context->parent = parent;
    context->initial = initial;
    context->parent_font_size = parent ? parent->font_size : 16.0f;
    context->var_memo_id = ++doc->var_memo_next_id;
    if (!context->var_memo_id) context->var_memo_id = ++doc->var_memo_next_id;
}

}  // namespace

ComputedStyle* style_compute(UiDocument* doc, UiNode* element, const ComputedStyle* parent) {
    if (!doc || !element) return nullptr;
    auto* style = static_cast<ComputedStyle*>(
        arena_alloc(&doc->style_arenas[doc->style_arena_current], sizeof(ComputedStyle), alignof(ComputedStyle)));
    if (!style) return nullptr;
    computed_style_init(style, doc);
    if (parent) computed_style_inherit(style, parent);
    bool generated = element->pseudo_kind != 0;

    if (doc->dir_seen && !generated) apply_dir(element, style);
    if (doc->lang_seen && !generated) {
        Atom lang_name = atom_find(&doc->atoms, "lang", 4);
        if (const UiAttribute* lang = node_find_attribute(element, lang_name)) {
            style->lang = 0;
            if (lang->value_length) {
                style->lang = atom_intern(&doc->atoms, lang->value, lang->value_length);
                if (!style->lang) return nullptr;
            }
        }
    }

    MatchedRule rules[MAX_MATCHED_RULES];
    uint32_t count = sheet_match_rules(doc->ua_sheet, 0, element, rules, 0);
    count = sheet_match_rules(doc->author_sheet, 1, element, rules, count);
    matched_rules_sort(rules, count);

    StyleSheet* scratch = doc->scratch_sheet;
    Declaration* inline_declarations = nullptr;
    uint16_t inline_count = 0;
    if (scratch) {
        style_sheet_reset(scratch);
        const UiAttribute* inline_style = generated ? nullptr : node_find_attribute(element, doc->atom_style);
        if (inline_style && inline_style->value_length &&
            style_sheet_parse_inline(scratch, inline_style->value, inline_style->value_length,
                                     &inline_declarations, &inline_count) != UI_OK) {
            inline_declarations = nullptr;
            inline_count = 0;
        }
    }

    ComputedStyle initial;
    computed_style_init(&initial, doc);
    CascadeContext context;
    context_init(&context, doc, element, style, parent, &initial);
    // The style attribute's values live in the scratch sheet, which the next
    // element reuses: their lists move into the style arena before they
    // apply, so a failed copy fails the whole computation.
    for (uint16_t i = 0; i < inline_count; ++i)
        if (!css_value_copy_to_style(&context, &inline_declarations[i].value, &inline_declarations[i].value))
            return nullptr;
    apply_matched(&context, rules, count, inline_declarations, inline_count);

    if (!generated && doc->author_sheet) {
        if (doc->author_sheet->has_pseudo_elements &&
            (element->tag_id == TAG_INPUT || element->tag_id == TAG_TEXTAREA))
            apply_pseudo_colors(&context, PSEUDO_PLACEHOLDER);
        if (doc->author_sheet->has_selection) apply_pseudo_colors(&context, PSEUDO_SELECTION);
    }

    blockify(style);
    for (int side = 0; side < 4; ++side)
        if (!context.border_color_set[side]) style->border_color[side] = style->color;
    if (!resolve_filter_colors(&context)) return nullptr;
    if (style->border_style == KW_NONE)
        for (float& width : style->border_width) width = 0;
    return style;
}

void style_apply_declarations(UiDocument* doc, UiNode* element, ComputedStyle* style,
                              const Declaration* declarations, uint32_t count) {
    if (!doc || !element || !style) return;
    ComputedStyle initial;
    computed_style_init(&initial, doc);
    style_apply_declarations_over(doc, element, style, &initial, declarations, count);
}

void style_apply_declarations_over(UiDocument* doc, UiNode* element, ComputedStyle* style,
                                   const ComputedStyle* initial, const Declaration* declarations, uint32_t count) {
    if (!doc || !element || !style || !initial) return;
    const ComputedStyle* parent =
        element->parent && element->parent->kind == NODE_ELEMENT ? element->parent->style : nullptr;
    CascadeContext context;
    context_init(&context, doc, element, style, parent, initial);
    // Font size first, as in the cascade, so that em lengths see a new one.
    for (int pass = 1; pass >= 0; --pass) {
        context.pass = static_cast<uint8_t>(pass);
        for (uint32_t i = 0; i < count; ++i) cascade_apply_declaration(&context, &declarations[i]);
    }
}

}  // namespace varnikui
