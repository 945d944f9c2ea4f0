/*
 * Maps view points to byte offsets in text nodes, keeps the document's selection between an anchor
 * and a focus, and turns that range into plain text. Pointer calls go through text_position_at,
 * which lays the document out, hit-tests it and picks the nearest text fragment and an offset in
 * it. selection_range_in works out one node's share of the range, and the copying code walks the
 * tree with it, choosing separators from where fragments sit on the page. Offsets count bytes of
 * the display text. Both ends and the selecting flag live on UiDocument, so the calls share no
 * other state.
 */
#include "events/selection.hpp"

#include <algorithm>
#include <utility>
#include <cstring>

#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/edit.hpp"
#include "events/hit_test.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "text/measurer.hpp"

namespace varnikui {
namespace {

bool allows_selection(const UiNode* element) {
    return element && element->kind == NODE_ELEMENT && element->style && element->style->user_select != KW_NONE;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The score has no meaning while node is null; the search tests node first.
struct Nearest {
    UiNode* node = nullptr;
    const TextFragment* fragment = nullptr;
    float score = 0;
};

// Scores the distance to each fragment's rectangle, with vertical distance weighing 1000 times
// more. A fragment on the pointer's line but 300 px to the side scores 300 and beats one directly
// above that is 1 px away, which scores 1000. On a tie the earlier fragment stays.
void nearest_text_fragment(UiNode* element, float x, float y, Nearest* best) {
    for (UiNode* c = element->first_child; c; c = c->next_sibling) {
        if (c->kind == NODE_ELEMENT) {
            if (is_text_field(c) || !c->style || c->style->display == DISPLAY_NONE) continue;
            nearest_text_fragment(c, x, y, best);
            continue;
        }
        // The check is on the direct parent, so text in a child that allows selection still counts
        // inside an element that does not.
        if (c->kind != NODE_TEXT || !c->box || !allows_selection(element)) continue;
        UiRect r;
        node_absolute_rect(&r, c);
        for (uint32_t i = 0; i < c->box->fragment_count; ++i) {
            const TextFragment& f = c->box->fragments[i];
            const float left = r.x + f.x, top = r.y + f.y;
            const float dx = x < left ? left - x : (x > left + f.width ? x - left - f.width : 0);
            const float dy = y < top ? top - y : (y > top + f.height ? y - top - f.height : 0);
            const float score = 1000 * dy + dx;
            if (!best->node || score < best->score) *best = {c, &f, score};
        }
    }
}

// The selection's ends in document order.
void ordered_ends(const UiDocument* doc, const UiNode** first, uint32_t* first_offset, const UiNode** last,
                  uint32_t* last_offset) {
    *first = doc->selection_anchor;
    *first_offset = doc->selection_anchor_offset;
    *last = doc->selection_focus;
    *last_offset = doc->selection_focus_offset;
    // Offsets are compared when both ends share a node. Dragging backwards from 9 to 4 in one node
    // gives 4 and 9 here, while the document's own anchor and focus keep their roles.
    const int order = node_order(*first, *last);
    if (order > 0 || (order == 0 && *first_offset > *last_offset)) {
        std::swap(*first, *last);
        std::swap(*first_offset, *last_offset);
    }
}

}  // namespace

// Measures ever longer prefixes of the fragment until one reaches x, then returns the closer of
// the last two boundaries. With prefix widths 10 and 18, a distance of 13 is 3 from the first and
// 5 from the second, so the first wins; at 14 they tie and the later one is taken.
uint32_t fragment_offset_at(const UiNode* text_node, const TextFragment* f, float x) {
    UiRect r;
    node_absolute_rect(&r, text_node);
    const float left = r.x + f->x;
    // Right-to-left text starts at its right edge, so the distance runs from there.
    const float distance = f->rtl ? left + f->width - x : x - left;
    if (distance <= 0) return f->offset;
    uint32_t length;
    const char* text = node_display_text(text_node, &length);
    const UiDocument* doc = text_node->document;
    const TextMeasurer* measurer = doc->measurer ? doc->measurer : fallback_text_measurer();
    FontDesc font{};
    if (text_node->parent && text_node->parent->style) computed_style_font(text_node->parent->style, &font);
    const char* start = text + f->offset;
    const uint32_t end = f->offset + f->length;
    float previous = 0;
    uint32_t previous_offset = f->offset;
    for (uint32_t i = f->offset; i < end;) {
        // Steps over a whole UTF-8 character: bytes of the form 10xxxxxx continue the one before.
        // Returned offsets therefore do not split a character.
        ++i;
        while (i < end && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        // The whole prefix is measured rather than one character added to a sum, so the measurer
        // sees each character with those before it.
        const float w = measurer->measure_width(measurer->user, &doc->atoms, &font, start, i - f->offset);
        if (w >= distance) return distance - previous < w - distance ? previous_offset : i;
        previous = w;
        previous_offset = i;
    }
    // The point lies beyond the measured text, so the end of the fragment is nearest.
    return end;
}

int text_position_at(UiDocument* doc, float x, float y, UiNode** text_node, uint32_t* offset) {
    *text_node = nullptr;
    *offset = 0;
    // The hit test and the fragment rectangles below read boxes, so layout has to be current
    // first.
    document_ensure_layout(doc);
    UiNode* hit = hit_test(doc, x, y);
    if (!hit || is_text_field(hit) || !allows_selection(hit)) return 0;
    // The search stays inside the hit element. A click in the empty part of a paragraph thus finds
    // that paragraph's nearest line and not a neighbour's.
    Nearest best;
    nearest_text_fragment(hit, x, y, &best);
    if (!best.node) return 0;
    *text_node = best.node;
    *offset = fragment_offset_at(best.node, best.fragment, x);
    return 1;
}

// Resets both ends and the drag flag together. With nothing selected it returns early, which
// spares a repaint.
void clear_document_selection(UiDocument* doc) {
    if (!doc->selection_anchor && !doc->selection_focus) return;
    doc->selection_anchor = doc->selection_focus = nullptr;
    doc->selection_anchor_offset = doc->selection_focus_offset = 0;
    doc->selecting = 0;
    node_invalidate(doc->document_node, UI_DIRTY_REPAINT);
}

// Starts with both ends at the same spot, an empty range that later moves widen. When no
// selectable text is found, the old selection is still gone.
void begin_document_selection(UiDocument* doc, float x, float y) {
    clear_document_selection(doc);
    UiNode* node;
    uint32_t offset;
    if (!text_position_at(doc, x, y, &node, &offset)) return;
    doc->selection_anchor = doc->selection_focus = node;
    doc->selection_anchor_offset = doc->selection_focus_offset = offset;
    doc->selecting = 1;
}

// Moves the focus and leaves the anchor where it was. Without an anchor it acts as a fresh start,
// and a point without selectable text drops the selection.
void extend_document_selection(UiDocument* doc, float x, float y) {
    if (!doc->selection_anchor) {
        begin_document_selection(doc, x, y);
        return;
    }
    UiNode* node;
    uint32_t offset;
    if (!text_position_at(doc, x, y, &node, &offset)) {
        clear_document_selection(doc);
        return;
    }
    doc->selection_focus = node;
    doc->selection_focus_offset = offset;
    doc->selecting = 1;
    node_invalidate(doc->document_node, UI_DIRTY_REPAINT);
}

// Follows the pointer during a drag. Unlike extend_document_selection, a point without text keeps
// the last focus, so crossing a gap does not lose the range.
void selection_drag_move(UiDocument* doc, float x, float y) {
    if (!doc->selecting) return;
    UiNode* node;
    uint32_t offset;
    if (!text_position_at(doc, x, y, &node, &offset)) return;
    // Many moves land on the same character; these need no repaint.
    if (node == doc->selection_focus && offset == doc->selection_focus_offset) return;
    doc->selection_focus = node;
    doc->selection_focus_offset = offset;
    node_invalidate(doc->document_node, UI_DIRTY_REPAINT);
}

void end_selection_drag(UiDocument* doc) { doc->selecting = 0; }

// Cuts the document-wide range down to one node. For a selection from byte 3 of node A to byte 5
// of node C, A gives 3 to its length, a node B between them gives 0 to its length, and C gives 0
// to 5. Callers must test the result before using the outputs.
int selection_range_in(UiDocument* doc, const UiNode* text_node, uint32_t* start, uint32_t* end) {
    *start = *end = 0;
    if (!doc->selection_anchor || !doc->selection_focus || !text_node || text_node->kind != NODE_TEXT ||
        !allows_selection(text_node->parent))
        return 0;
    const UiNode *first, *last;
    uint32_t first_offset, last_offset;
    ordered_ends(doc, &first, &first_offset, &last, &last_offset);
    if (first == last && first_offset == last_offset) return 0;
    if (node_order(text_node, first) < 0 || node_order(text_node, last) > 0) return 0;
    uint32_t length;
    node_display_text(text_node, &length);
    *start = text_node == first ? first_offset : 0;
    *end = text_node == last ? last_offset : length;
    // A stored offset can lie past the end of the display text. If the clamp leaves the end at or
    // before the start, the result is 0.
    if (*end > length) *end = length;
    return *start < *end;
}

namespace {

// NUL-terminated; a failed growth marks it failed.
struct TextBuilder {
    // The builder has no destructor. document_selection_text frees this buffer on failure or hands
    // it to the document.
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool failed = false;

    void append(const char* text, size_t n) {
        if (failed) return;
        // The extra byte is for the terminator. At length 250 with capacity 256, adding 10 bytes
        // needs 261, so the buffer grows to 512.
        if (length + n + 1 > capacity) {
            size_t grown = capacity ? capacity : 256;
            while (length + n + 1 > grown) grown *= 2;
            // The result goes to a separate pointer first, so data still names the old block when
            // growth fails and can be freed.
            char* p = static_cast<char*>(ui_realloc(data, grown));
            if (!p) {
                failed = true;
                return;
            }
            data = p;
            capacity = grown;
        }
        std::memcpy(data + length, text, n);
        length += n;
        data[length] = '\0';
    }
    void append(char c) { append(&c, 1); }
    bool ends_with_space() const { return length > 0 && data[length - 1] == ' '; }
};

// What the last copied fragment left behind, from which the separator before the next one is
// chosen. It is updated when text is really appended, so skipped fragments do not disturb it.
struct LineState {
    const UiNode* block = nullptr;
    float top = -1000000000.0f;
    float height = 0;
    bool line_break = false;
    const UiNode* previous_node = nullptr;  // where the previous fragment ended
    uint32_t previous_end = 0;
};

// The nearest ancestor that is not an inline element. The document node or an element without a
// style also ends the walk.
const UiNode* block_of(const UiNode* n) {
    for (const UiNode* a = n->parent; a; a = a->parent)
        if (a->kind != NODE_ELEMENT || !a->style || a->style->display != DISPLAY_INLINE) return a;
    return nullptr;
}

bool preserves_newlines(const UiNode* text_node) {
    const ComputedStyle* s = text_node->parent ? text_node->parent->style : nullptr;
    return s && (s->white_space == KW_PRE || s->white_space == KW_PRE_WRAP || s->white_space == KW_PRE_LINE);
}

// What the source between the previous fragment and this one gives: 2 a
// line feed, 1 other white space, 0 nothing.
int gap_kind(const LineState& line, const UiNode* node, uint32_t start) {
    // A line feed outranks other white space wherever it stands in the gap, so " \n " gives 2.
    int kind = 0;
    auto scan = [&kind](const char* text, uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i) {
            if (text[i] == '\n') kind = 2;
            else if (kind == 0 && is_blank(text[i])) kind = 1;
        }
    };
    uint32_t length;
    const char* text = node_display_text(node, &length);
    // Within one node the gap is the bytes that layout left between two fragments, such as the
    // space at a wrapped line end.
    if (line.previous_node == node) {
        scan(text, line.previous_end, start);
        return kind;
    }
    // Across nodes the gap is the rest of the previous node plus the start of this one.
    if (line.previous_node && line.previous_node->kind == NODE_TEXT) {
        uint32_t previous_length;
        const char* previous = node_display_text(line.previous_node, &previous_length);
        scan(previous, line.previous_end, previous_length);
    }
    scan(text, 0, start);
    return kind;
}

// Appends the selected part of each fragment of a node, with a separator before it that depends on
// how it sits against the last fragment copied.
void collect_text_node(UiDocument* doc, const UiNode* node, TextBuilder* out, LineState* line) {
    uint32_t start, end;
    if (!node->box || !selection_range_in(doc, node, &start, &end)) return;
    uint32_t length;
    const char* text = node_display_text(node, &length);
    UiRect r;
    node_absolute_rect(&r, node);
    const UiNode* block = block_of(node);
    const UiNode *first, *last;
    uint32_t first_offset, last_offset;
    ordered_ends(doc, &first, &first_offset, &last, &last_offset);
    const bool goes_on = node != last;
    for (uint32_t i = 0; i < node->box->fragment_count; ++i) {
        const TextFragment& f = node->box->fragments[i];
        const uint32_t a = std::max(start, f.offset);
        const uint32_t b = std::min(end, f.offset + f.length);
        if (a >= b) continue;
        const float top = r.y + f.y;
        if (out->length > 0) {
            // Two fragments share a line when their vertical extents overlap. A line at 100 of
            // height 20 and a fragment at 105 of height 12 do, since 105 < 120 and 100 < 117.
            // Different blocks side by side, such as table cells, are then split by a tab.
            if (top < line->top + line->height && line->top < top + f.height) {
                if (block != line->block) out->append('\t');
            } else if (block != line->block || line->line_break) {
                out->append('\n');
            } else {
                // The same block went on to a new line by wrapping. The source's white space
                // becomes one space, or a line feed where the style keeps line feeds.
                const int gap = gap_kind(*line, node, a);
                if (gap == 2 && preserves_newlines(node)) {
                    out->append('\n');
                } else if (gap != 0 && !out->ends_with_space()) {
                    out->append(' ');
                }
            }
        }
        out->append(text + a, b - a);
        // White space after the node's last fragment has no fragment of its own. The next node may
        // go on along the same line, where no separator is added, so the space is put in here.
        if (i + 1 == node->box->fragment_count && b == f.offset + f.length && goes_on && b < length &&
            is_blank(text[b]))
            out->append(' ');
        line->top = top;
        line->height = f.height;
        line->block = block;
        line->line_break = false;
        line->previous_node = node;
        line->previous_end = b;
    }
}

void collect_selection_text(UiDocument* doc, const UiNode* node, TextBuilder* out, LineState* line) {
    for (const UiNode* c = node->first_child; c; c = c->next_sibling) {
        if (c->kind == NODE_TEXT) {
            collect_text_node(doc, c, out, line);
        } else if (c->kind == NODE_ELEMENT) {
            if (!c->style || c->style->display == DISPLAY_NONE) continue;
            if (c->tag_id == TAG_BR) {
                // The break is noted here and written before the next fragment that starts a new
                // line, so one at the end of the selection adds nothing.
                line->line_break = true;
                continue;
            }
            collect_selection_text(doc, c, out, line);
        }
    }
}

}  // namespace

const char* document_selection_text(UiDocument* doc, size_t* length) {
    *length = 0;
    // The previous result is released first, so a pointer from an earlier call is dead even when
    // this call returns null.
    ui_free(doc->selection_text);
    doc->selection_text = nullptr;
    if (!doc->selection_anchor || !doc->selection_focus) return nullptr;
    document_ensure_layout(doc);
    // The ends are read again because layout ran since the first test.
    if (!doc->selection_anchor || !doc->selection_focus) return nullptr;
    TextBuilder out;
    // Allocates the buffer at once, so a selection that yields no text gives an empty string and
    // not null.
    out.append("", 0);
    LineState line;
    collect_selection_text(doc, doc->document_node, &out, &line);
    if (out.failed) {
        ui_free(out.data);
        return nullptr;
    }
    doc->selection_text = out.data;
    *length = out.length;
    return out.data;
}

int copy_document_selection(UiDocument* doc) {
    size_t length;
    const char* text = document_selection_text(doc, &length);
    if (!text) return 0;
    // A host hook's own failure is not ours to report.
    return document_clipboard_set(doc, text, length) || doc->clipboard_set ? 1 : 0;
}

}  // namespace varnikui
