#include "style/generated.hpp"

#include <climits>
#include <cstdio>
#include <cstring>

#include "css/keywords.hpp"
#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/animation.hpp"
#include "style/cascade.hpp"
#include "style/computed_style.hpp"
#include "style/update.hpp"

namespace varnikui {
namespace {

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int64_t clamp_to_int(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return v;
}

// Reads a number the way atoi does, but a value beyond the int range stops
// at its end instead of overflowing.
int64_t parse_start(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
    return clamp_to_int(negative ? -value : value);
}

struct Roman {
    int value;
    const char* letters;
};
constexpr Roman ROMAN[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                           {90, "xc"},  {50, "l"},   {40, "xl"},  {10, "x"},   {9, "ix"},
                           {5, "v"},    {4, "iv"},   {1, "i"}};

size_t format_alpha(int n, bool upper, char* out) {
    if (n <= 0) {
        out[0] = '.';
        return 1;
    }
    char reversed[6];
    size_t count = 0;
    // Bijective base 26; letters past the sixth, the most significant, are dropped.
    for (unsigned v = static_cast<unsigned>(n); v > 0 && count < sizeof reversed; v /= 26) {
        --v;
        reversed[count++] = static_cast<char>((upper ? 'A' : 'a') + v % 26);
    }
    for (size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    out[count] = '.';
    return count + 1;
}

size_t format_roman(int n, bool upper, char* out) {
    if (n < 1 || n > 3999) {
        std::memcpy(out, "?.", 2);
        return 2;
    }
    size_t at = 0;
    for (const Roman& r : ROMAN) {
        for (; n >= r.value; n -= r.value)
            for (const char* p = r.letters; *p; ++p) out[at++] = upper ? static_cast<char>(*p - 32) : *p;
    }
    out[at++] = '.';
    return at;
}

// Makes `text` the node's only child, keeping a first text child that
// already holds exactly these bytes; false when the new text node could not
// be made.
bool set_generated_text(UiDocument* doc, UiNode* node, const char* text, size_t length) {
    UiNode* keep = node->first_child;
    if (keep && !(keep->kind == NODE_TEXT && keep->text_length == length &&
                  (length == 0 || std::memcmp(keep->text, text, length) == 0)))
        keep = nullptr;
    for (UiNode* c = node->first_child; c;) {
        UiNode* next = c->next_sibling;
        if (c != keep) node_remove(c);
        c = next;
    }
    if (keep || length == 0) return true;
    UiNode* child = node_new_text(doc, text, length);
    if (!child) return false;
    if (append_child(node, child) != UI_OK) node_free(child);
    return true;
}

// A generated node's children share its style and need no restyle.
void adopt_children(UiNode* node) {
    for (UiNode* c = node->first_child; c; c = c->next_sibling) {
        c->style = node->style;
        c->dirty &= static_cast<uint8_t>(~UI_DIRTY_RESTYLE);
    }
}

void mark_restyled(UiNode* node) {
    node->dirty = static_cast<uint8_t>((node->dirty & ~UI_DIRTY_RESTYLE) | UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);
    adopt_children(node);
}

// Memory ran out for a box: it is missing (or stays without text) for this
// update, and the element's restyle bit brings it back on the next one.
void retry_later(UiNode* element) { element->dirty |= UI_DIRTY_RESTYLE; }

// A box whose style could not be computed must not keep its old one, which
// may live in an arena about to be reused.
void drop_for_retry(UiNode* element, UiNode* node) {
    node_remove(node);
    retry_later(element);
}

void override_marker_style(ComputedStyle* style, bool inside) {
    float em = style->font_size;
    bool rtl = style->direction == KW_RTL;
    if (inside) {
        style->display = DISPLAY_INLINE;
        style->margin[rtl ? 3 : 1] = css_length_of(0.4f * em, UNIT_PX);
        return;
    }
    style->display = DISPLAY_BLOCK;
    style->width = css_length_of(2 * em, UNIT_PX);
    style->float_ = rtl ? KW_RIGHT : KW_LEFT;
    style->margin[rtl ? 1 : 3] = css_length_of(-2.4f * em, UNIT_PX);
    style->text_align = KW_END;
    style->white_space = KW_NOWRAP;
}

}  // namespace

int list_item_ordinal(const UiNode* li) {
    int64_t ordinal = 1;
    for (const UiNode* s = li->prev_sibling; s; s = s->prev_sibling)
        if (s->kind == NODE_ELEMENT && s->tag_id == TAG_LI && s->pseudo_kind == PSEUDO_NONE) ++ordinal;
    size_t length = 0;
    const char* start = li->parent ? get_attribute(li->parent, "start", 5, &length) : nullptr;
    if (start && length) ordinal += parse_start(start, length) - 1;
    return static_cast<int>(clamp_to_int(ordinal));
}

size_t list_marker_text(const UiNode* element, uint8_t list_style_type, char* buffer, size_t size) {
    if (size == 0) return 0;
    char text[64];
    size_t length = 0;
    switch (list_style_type) {
        case KW_DECIMAL:
            length = static_cast<size_t>(std::snprintf(text, sizeof text, "%d.", list_item_ordinal(element)));
            break;
        case KW_DISC: length = 3; std::memcpy(text, "\xE2\x80\xA2", 3); break;
        case KW_CIRCLE: length = 3; std::memcpy(text, "\xE2\x97\xA6", 3); break;
        case KW_SQUARE: length = 3; std::memcpy(text, "\xE2\x96\xAA", 3); break;
        case KW_LOWER_ALPHA: case KW_UPPER_ALPHA:
            length = format_alpha(list_item_ordinal(element), list_style_type == KW_UPPER_ALPHA, text);
            break;
        case KW_LOWER_ROMAN: case KW_UPPER_ROMAN:
            length = format_roman(list_item_ordinal(element), list_style_type == KW_UPPER_ROMAN, text);
            break;
        default: break;
    }
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return length;
}

void generated_box_set_text(UiDocument* doc, UiNode* node, Atom content) {
    if (!set_generated_text(doc, node, atom_str(&doc->atoms, content), atom_len(&doc->atoms, content)) &&
        node->parent)
        retry_later(node->parent);
}

void update_list_marker(UiDocument* doc, UiNode* element, bool full) {
    UiNode* marker = element->first_child;
    if (marker && !(marker->kind == NODE_ELEMENT && marker->pseudo_kind == PSEUDO_MARKER)) marker = nullptr;
    const ComputedStyle* owner = element->style;
    if (!(element->tag_id == TAG_LI && owner && owner->list_style_type != KW_NONE &&
          owner->display != DISPLAY_NONE)) {
        if (marker) node_remove(marker);
        return;
    }
    char text[MARKER_TEXT_SIZE];
    size_t length = list_marker_text(element, owner->list_style_type, text, sizeof text);
    if (!marker) {
        marker = node_new_element(doc, "::marker", 8);
        if (!marker) {
            retry_later(element);
            return;
        }
        marker->pseudo_kind = PSEUDO_MARKER;
        if (insert(element, marker, element->first_child) != UI_OK) {
            node_free(marker);
            return;
        }
    }
    const ComputedStyle* old = full ? nullptr : marker->style;
    ComputedStyle* style = style_compute(doc, marker, owner);
    if (!style) {
        drop_for_retry(element, marker);
        return;
    }
    override_marker_style(style, owner->list_style_position == 1);
    animate_style_change(doc, marker, old, style);
    marker->style = style;
    if (!set_generated_text(doc, marker, text, length)) retry_later(element);
    mark_restyled(marker);
}

void update_generated_box(UiDocument* doc, UiNode* element, uint8_t kind, bool full) {
    UiNode* node;
    if (kind == PSEUDO_BEFORE) {
        node = element->first_child;
        if (node && node->kind == NODE_ELEMENT && node->pseudo_kind == PSEUDO_MARKER) node = node->next_sibling;
    } else {
        node = element->last_child;
    }
    if (node && !(node->kind == NODE_ELEMENT && node->pseudo_kind == kind)) node = nullptr;

    if (node) {
        ComputedStyle* style = style_compute(doc, node, element->style);
        if (!style) {
            drop_for_retry(element, node);
            return;
        }
        if (!style->content_set) {
            node_remove(node);
            return;
        }
        const ComputedStyle* old = full ? nullptr : node->style;
        animate_style_change(doc, node, old, style);
        node->style = style;
        generated_box_set_text(doc, node, style->content);
        if (old && styles_equal_for_layout(old, style) && styles_equal_for_paint(old, style)) {
            node->dirty &= static_cast<uint8_t>(~UI_DIRTY_RESTYLE);
            adopt_children(node);
            return;
        }
    } else {
        // Without pseudo-element selectors no rule can give a box content.
        if (!doc->author_sheet || !doc->author_sheet->has_pseudo_elements) return;
        const char* name = kind == PSEUDO_BEFORE ? "::before" : "::after";
        node = node_new_element(doc, name, std::strlen(name));
        if (!node) {
            retry_later(element);
            return;
        }
        node->pseudo_kind = kind;
        // Matching reads the originating element through the parent link.
        node->parent = element;
        ComputedStyle* style = style_compute(doc, node, element->style);
        node->parent = nullptr;
        if (!style || !style->content_set) {
            node_free(node);
            if (!style) retry_later(element);
            return;
        }
        UiNode* reference = nullptr;
        if (kind == PSEUDO_BEFORE) {
            reference = element->first_child;
            if (reference && reference->kind == NODE_ELEMENT && reference->pseudo_kind == PSEUDO_MARKER)
                reference = reference->next_sibling;
        }
        if (insert(element, node, reference) != UI_OK) {
            node_free(node);
            return;
        }
        animate_style_change(doc, node, nullptr, style);
        node->style = style;
        generated_box_set_text(doc, node, style->content);
    }
    mark_restyled(node);
    node_invalidate(element, UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);
}

}  // namespace varnikui
