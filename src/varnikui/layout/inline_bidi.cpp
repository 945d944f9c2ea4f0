// Bidirectional levels for layout's two kinds of text: a line of control
// text, and the items of an inline run (resolved per paragraph, split at
// level changes, inline boxes with isolate or plaintext as isolate controls).
#include "layout/inline_bidi.hpp"

#include <algorithm>
#include <cstring>

#include "bidi/bidi.hpp"
#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/inline_items.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "text/measurer.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

constexpr uint32_t OBJECT_REPLACEMENT = 0xFFFC;
constexpr uint32_t ISOLATE_STACK = 64;

// One character of a run or a text line: code point, byte offset, class and
// resolved level, in four arrays taken from one allocation.
struct Chars {
    uint32_t* code_points;
    // Offsets count from the start of the decoded text, not from the item's own start, so they can
    // go straight into an item's or fragment's offset.
    uint32_t* offsets;
    uint8_t* classes;
    uint8_t* levels;
    void* block;
};

// Lays out one block as 4n bytes of code points, 4n of offsets, the caller's extra bytes, then n
// classes and n levels. The extra part starts at 8n, so int and uint32_t arrays are aligned there.
// For n = 3 and 16 extra bytes that makes 24 + 16 + 6 = 46. On failure there is nothing to free.
bool chars_alloc(Chars* c, size_t count, size_t extra_bytes, void** extra) {
    const size_t n = std::max<size_t>(count, 1);
    const size_t bytes = n * (2 * sizeof(uint32_t) + 2) + extra_bytes;
    c->block = ui_malloc(bytes);
    if (!c->block) return false;
    auto* p = static_cast<uint8_t*>(c->block);
    c->code_points = reinterpret_cast<uint32_t*>(p);
    c->offsets = c->code_points + n;
    uint8_t* tail = reinterpret_cast<uint8_t*>(c->offsets + n);
    if (extra) {
        *extra = tail;
        tail += extra_bytes;
    }
    c->classes = tail;
    c->levels = tail + n;
    return true;
}

// Appends the code points of text[start, end) at position *at.
void decode_into(Chars* c, uint32_t* at, const char* text, uint32_t start, uint32_t end) {
    // The steps are the ones count_code_points takes, so arrays sized by that count are filled
    // exactly.
    for (uint32_t i = start; i < end;) {
        size_t advance;
        const uint32_t cp = utf8_decode(text + i, end - i, &advance);
        c->code_points[*at] = cp;
        c->offsets[*at] = i;
        c->classes[*at] = bidi_class(cp);
        ++*at;
        i += static_cast<uint32_t>(advance);
    }
}

uint32_t count_code_points(const char* text, uint32_t start, uint32_t end) {
    uint32_t n = 0;
    for (uint32_t i = start; i < end; ++n) {
        size_t advance;
        utf8_decode(text + i, end - i, &advance);
        i += static_cast<uint32_t>(advance);
    }
    return n;
}

const ComputedStyle* parent_style(const UiNode* node) {
    const UiNode* parent = node->parent;
    return parent && parent->kind == NODE_ELEMENT ? parent->style : nullptr;
}

// A node without a style counts as not isolating, so e->style may be read after a true answer.
bool isolating(const UiNode* e) {
    const ComputedStyle* s = e->style;
    return s && (s->unicode_bidi == KW_ISOLATE || s->unicode_bidi == KW_PLAINTEXT);
}

// The isolate control an inline box edge stands for, or -1.
int isolate_class(const InlineItem& item) {
    if ((item.kind != ITEM_BOX_START && item.kind != ITEM_BOX_END) || !isolating(item.node)) return -1;
    if (item.kind == ITEM_BOX_END) return BIDI_PDI;
    const ComputedStyle* s = item.node->style;
    // Plaintext is tested before direction because its direction comes from its first strong
    // character, whatever the style's direction says.
    if (s->unicode_bidi == KW_PLAINTEXT) return BIDI_FSI;
    return s->direction == KW_RTL ? BIDI_RLI : BIDI_LRI;
}

// Must agree with the loop in inline_bidi that fills the arrays: a space counts as one character
// however many bytes it covers, and breaks, floats and edges of boxes that do not isolate count
// none.
uint32_t item_char_count(const InlineItem& item) {
    switch (item.kind) {
        case ITEM_TEXT: {
            uint32_t length;
            const char* text = node_display_text(item.node, &length);
            return count_code_points(text, item.offset, item.offset + item.length);
        }
        case ITEM_SPACE:
        case ITEM_ATOMIC: return 1;
        default: return isolate_class(item) >= 0 ? 1 : 0;
    }
}

int paragraph_request(const ComputedStyle* s) {
    if (s->unicode_bidi == KW_PLAINTEXT) return BIDI_MODE_FIRST_STRONG;
    return s->direction == KW_RTL ? BIDI_MODE_RTL : BIDI_MODE_LTR;
}

uint8_t fallback_level(int request) { return request == BIDI_MODE_RTL ? 1 : 0; }

// Splits text item i into the pieces of equal level its characters
// [first, end) give; `changes` pieces are inserted after it.
void split_item(InlineRun* run, uint32_t i, uint32_t changes, const Chars& c, uint32_t first, uint32_t end) {
    // The caller has checked that count + changes fits the item array. Levels 0 0 1 1 0 have 2
    // changes and give 3 pieces: they fill i to i + 2, and the old item i + 1 moves to i + 3.
    InlineItem* items = run->items;
    std::memmove(&items[i + 1 + changes], &items[i + 1], sizeof(InlineItem) * (run->count - i - 1));
    run->count += changes;
    // Copied by value, because the first piece is written over items[i] while later pieces still
    // need the original.
    const InlineItem whole = items[i];
    const ComputedStyle* ps = parent_style(whole.node);
    uint32_t length;
    const char* text = node_display_text(whole.node, &length);
    const uint32_t item_end = whole.offset + whole.length;
    uint32_t piece = i;
    for (uint32_t a = first; a < end;) {
        uint32_t b = a + 1;
        while (b < end && c.levels[b] == c.levels[a]) ++b;
        InlineItem& out = items[piece++];
        out = whole;
        out.offset = c.offsets[a];
        // The last piece ends at the item's own end; offsets[end] would belong to the next item or
        // lie past the characters.
        out.length = (b < end ? c.offsets[b] : item_end) - out.offset;
        out.level = c.levels[a];
        // A change of level is no place to break a line, so only the first piece keeps the word's
        // break.
        out.break_before = a == first ? whole.break_before : 0;
        out.width = ps ? measure_styled_text(run->context, ps, text + out.offset, out.length) : 0;
        a = b;
    }
}

bool has_chars(const InlineItem& item) {
    return item.kind == ITEM_TEXT || item.kind == ITEM_SPACE || item.kind == ITEM_ATOMIC || isolate_class(item) >= 0;
}

// The edge of a box that does not isolate stands next to its own first (or
// last) character at that character's level, so that it never cuts a
// right-to-left stretch running through the box boundary in two; an empty
// box stays at `level`.
uint8_t inner_level(const InlineRun* run, uint32_t i, uint8_t level) {
    // Needs the text items already split: a box holding a level 0 piece and then a level 1 piece
    // gets a start edge at 0 and an end edge at 1. The scan stops at the box's other edge, found
    // by node.
    const InlineItem* items = run->items;
    const UiNode* e = items[i].node;
    if (items[i].kind == ITEM_BOX_START) {
        for (uint32_t j = i + 1; j < run->count && !(items[j].kind == ITEM_BOX_END && items[j].node == e); ++j)
            if (has_chars(items[j])) return items[j].level;
    } else {
        for (uint32_t j = i; j-- > 0 && !(items[j].kind == ITEM_BOX_START && items[j].node == e);)
            if (has_chars(items[j])) return items[j].level;
    }
    return level;
}

// Steps through the items with the isolate stack: inline box edges and
// floats take their levels, isolating boxes push and pop.
void assign_edge_levels(InlineRun* run) {
    InlineItem* items = run->items;
    // Holds the inner level of each open isolate. The top entry is what an empty box inside it
    // takes; with nothing open that is the paragraph level.
    uint8_t stack[ISOLATE_STACK];
    uint32_t depth = 0, overflow = 0;
    for (uint32_t i = 0; i < run->count; ++i) {
        InlineItem& item = items[i];
        const uint8_t e = depth ? stack[depth - 1] : item.paragraph_level;
        switch (item.kind) {
            // The end of a paragraph closes its isolates, so the end edge of a box that spans the
            // break finds depth 0 and is ignored.
            case ITEM_BREAK: depth = overflow = 0; break;
            case ITEM_FLOAT: item.level = item.paragraph_level; break;
            case ITEM_BOX_START:
                if (!isolating(item.node)) {
                    item.level = inner_level(run, i, e);
                } else if (depth == ISOLATE_STACK) {
                    // Past the limit the level no longer rises; the count lets the matching ends
                    // be taken off before the stack is popped.
                    ++overflow;
                } else {
                    const ComputedStyle* s = item.node->style;
                    // A plaintext box has no fixed direction, so the parity of the next item's
                    // level stands in for it.
                    const bool odd = s->unicode_bidi == KW_PLAINTEXT ? i + 1 < run->count && (items[i + 1].level & 1)
                                                                     : s->direction == KW_RTL;
                    // The next odd or even level above e: from 0, right to left gives 1 and left
                    // to right 2; from 1 they give 3 and 2. The edge item itself keeps the level
                    // it came with.
                    stack[depth++] = odd ? static_cast<uint8_t>((e + 1) | 1) : static_cast<uint8_t>((e + 2) & ~1);
                }
                break;
            case ITEM_BOX_END:
                if (!isolating(item.node)) {
                    item.level = inner_level(run, i, e);
                } else if (overflow) {
                    --overflow;
                } else if (depth) {
                    --depth;
                }
                break;
            default: break;
        }
    }
}

// A right-to-left box shows its end edge first: the edges trade widths, so
// the left one carries the left margin, border and padding.
void swap_edges(InlineRun* run) {
    InlineItem* items = run->items;
    for (uint32_t i = 0; i < run->count; ++i) {
        // A start is swapped only if its level is odd and its end is found among the items; a box
        // without its end here keeps its widths and flags.
        if (items[i].kind != ITEM_BOX_START || !(items[i].level & 1)) continue;
        for (uint32_t j = i + 1; j < run->count; ++j) {
            if (items[j].kind != ITEM_BOX_END || items[j].node != items[i].node) continue;
            std::swap(items[i].width, items[j].width);
            items[i].edges_swapped = items[j].edges_swapped = 1;
            break;
        }
    }
}

// Grows to exactly count. The 64-bit count lets callers add without wrapping, and on failure the
// box keeps its array and capacity as they were.
bool reserve_fragments(LayoutBox* box, uint64_t count) {
    if (count <= box->fragment_capacity) return true;
    if (count > UINT32_MAX) return false;
    auto* grown = static_cast<TextFragment*>(ui_realloc(box->fragments, sizeof(TextFragment) * count));
    if (!grown) return false;
    box->fragments = grown;
    box->fragment_capacity = static_cast<uint32_t>(count);
    return true;
}

float measure(LayoutContext* context, const FontDesc* font, const char* text, size_t length) {
    return context->measurer->measure_width(context->measurer->user, &context->document->atoms, font, text, length);
}

}  // namespace

float text_runs(LayoutContext* context, LayoutBox* box, uint32_t* fragment_count, const FontDesc* font,
                uint32_t start, uint32_t end, bool rtl, float known_width, float x, float y, float height,
                float baseline) {
    const char* text = box->text ? box->text : "";
    // end is clamped first because start is clamped against it: with a length of 10, a range of 12
    // to 20 becomes the empty range 10 to 10, which still yields one fragment of length 0.
    end = std::min(end, box->text_length);
    start = std::min(start, end);
    TextFragment f;
    std::memset(&f, 0, sizeof f);
    f.y = y;
    f.height = height;
    f.baseline = baseline;

    // Left-to-right text with nothing to reorder skips this block. known_width is not used inside
    // it, since each run needs a width of its own.
    if (end > start && (rtl || text_needs_bidi(text + start, end - start))) {
        const uint32_t n = count_code_points(text, start, end);
        Chars c;
        void* extra = nullptr;
        // Run starts, run levels and the visual order of the runs.
        if (chars_alloc(&c, n, size_t{n} * (2 * sizeof(int) + 1), &extra)) {
            uint32_t at = 0;
            decode_into(&c, &at, text, start, end);
            int level = bidi_resolve_levels(c.classes, c.code_points, static_cast<int>(n),
                                            rtl ? BIDI_MODE_RTL : BIDI_MODE_LTR, c.levels);
            if (level < 0) {
                level = rtl ? 1 : 0;
                context->box_failed = 1;
            }
            // Has to come before the runs are formed: it puts whitespace at the end back to the
            // paragraph level, which may cut it off into a run of its own.
            bidi_reset_whitespace_levels(c.classes, c.levels, static_cast<int>(n), level);
            // Sized for the worst case of one run per character: n starts, n visual positions,
            // then n level bytes, last because they need no alignment.
            auto* run_start = static_cast<int*>(extra);
            int* visual = run_start + n;
            auto* run_level = reinterpret_cast<uint8_t*>(visual + n);
            int runs = 0;
            for (uint32_t i = 0; i < n; ++i)
                if (i == 0 || c.levels[i] != c.levels[i - 1]) {
                    run_start[runs] = static_cast<int>(i);
                    run_level[runs++] = c.levels[i];
                }
            bidi_reorder(run_level, runs, visual);
            float total = 0;
            // Room for all runs is taken at once, so the loop either writes the whole line or none
            // of it.
            if (reserve_fragments(box, uint64_t{*fragment_count} + runs)) {
                for (int v = 0; v < runs; ++v) {
                    const int r = visual[v];
                    const uint32_t a = c.offsets[run_start[r]];
                    const uint32_t b = r + 1 < runs ? c.offsets[run_start[r + 1]] : end;
                    f.x = x;
                    f.offset = a;
                    f.length = b - a;
                    f.width = measure(context, font, text + a, b - a);
                    f.rtl = run_level[r] & 1;
                    box->fragments[(*fragment_count)++] = f;
                    x += f.width;
                    total += f.width;
                }
                box->fragment_count = *fragment_count;
            }
            ui_free(c.block);
            return total;
        }
        // Without memory for the levels the text still shows, as one unsplit run.
        context->box_failed = 1;
    }

    // One run in the paragraph direction.
    if (!reserve_fragments(box, uint64_t{*fragment_count} + 1)) return 0;
    f.x = x;
    f.offset = start;
    f.length = end - start;
    f.width = known_width >= 0 ? known_width : measure(context, font, text + start, end - start);
    f.rtl = rtl;
    box->fragments[(*fragment_count)++] = f;
    box->fragment_count = *fragment_count;
    return f.width;
}

bool inline_needs_bidi(const InlineRun* run, const ComputedStyle* s) {
    if (s->direction == KW_RTL || s->unicode_bidi == KW_PLAINTEXT) return true;
    // An isolating left-to-right box does not count by itself; the text inside it is tested like
    // any other.
    for (uint32_t i = 0; i < run->count; ++i) {
        const InlineItem& item = run->items[i];
        if (item.kind == ITEM_TEXT) {
            uint32_t length;
            const char* text = node_display_text(item.node, &length);
            if (text_needs_bidi(text + item.offset, item.length)) return true;
        } else if (item.kind == ITEM_BOX_START && isolating(item.node) && item.node->style->direction == KW_RTL) {
            return true;
        }
    }
    return false;
}

// The steps build on each other: characters are gathered, resolved a paragraph at a time, items
// are split at level changes, edges take levels from the split items, and widths are swapped by
// those levels. run->count may grow, so item indexes taken before the call can be stale.
void inline_bidi(InlineRun* run, const ComputedStyle* s) {
    InlineItem* items = run->items;
    const int request = paragraph_request(s);
    run->bidi = 1;

    // 64 bits wide, so the sum is compared with the int range the resolver takes before it is
    // narrowed.
    uint64_t total = 0;
    for (uint32_t i = 0; i < run->count; ++i) total += item_char_count(items[i]);
    Chars c;
    void* extra = nullptr;
    // first[i]: the index of item i's first character; first[count] = total.
    const size_t first_bytes = sizeof(uint32_t) * (run->count + 1);
    if (total > INT32_MAX || !chars_alloc(&c, total, first_bytes, &extra)) {
        // Whole items at the paragraph level for this frame; the next one
        // lays the run out again.
        run->context->box_failed = 1;
        for (uint32_t i = 0; i < run->count; ++i) items[i].level = items[i].paragraph_level = fallback_level(request);
        assign_edge_levels(run);
        swap_edges(run);
        return;
    }
    auto* first = static_cast<uint32_t*>(extra);
    uint32_t at = 0;
    for (uint32_t i = 0; i < run->count; ++i) {
        // Recorded for items without characters too; their range is empty, as first[i + 1] equals
        // first[i].
        first[i] = at;
        const InlineItem& item = items[i];
        if (item.kind == ITEM_TEXT) {
            uint32_t length;
            const char* text = node_display_text(item.node, &length);
            decode_into(&c, &at, text, item.offset, item.offset + item.length);
            continue;
        }
        uint8_t cls;
        uint32_t cp;
        if (item.kind == ITEM_SPACE) {
            cls = BIDI_WS;
            cp = ' ';
        } else if (item.kind == ITEM_ATOMIC) {
            // An atomic box counts as one neutral character and takes its side from the text
            // around it.
            cls = BIDI_ON;
            cp = OBJECT_REPLACEMENT;
        } else if (int iso = isolate_class(item); iso >= 0) {
            cls = static_cast<uint8_t>(iso);
            cp = iso == BIDI_PDI ? 0x2069 : iso == BIDI_FSI ? 0x2068 : iso == BIDI_RLI ? 0x2067 : 0x2066;
        } else {
            continue;
        }
        c.code_points[at] = cp;
        c.offsets[at] = 0;
        c.classes[at++] = cls;
    }
    first[run->count] = at;

    // Paragraphs end at forced breaks; the break itself closes its paragraph.
    for (uint32_t p = 0; p < run->count;) {
        uint32_t q = p;
        while (q < run->count && items[q].kind != ITEM_BREAK) ++q;
        const uint32_t a = first[p], b = first[q];
        int level = bidi_resolve_levels(c.classes + a, c.code_points + a, static_cast<int>(b - a), request,
                                        c.levels + a);
        if (level < 0) {
            level = fallback_level(request);
            run->context->box_failed = 1;
        }
        // The break at q is included. For text, break, text the first round covers items 0 and 1,
        // and the second covers item 2 with q at the count of 3.
        for (uint32_t i = p; i <= q && i < run->count; ++i) {
            items[i].level = items[i].paragraph_level = static_cast<uint8_t>(level);
            // A text item takes its first character's level for now; items without characters stay
            // at the paragraph level until assign_edge_levels.
            if (first[i + 1] > first[i]) items[i].level = c.levels[first[i]];
        }
        p = q + 1;
    }

    // Counted over all items first, so that either every split fits the item array or none is made
    // and text keeps the level of its first character.
    uint32_t changes = 0;
    for (uint32_t i = 0; i < run->count; ++i)
        if (items[i].kind == ITEM_TEXT)
            for (uint32_t j = first[i] + 1; j < first[i + 1]; ++j) changes += c.levels[j] != c.levels[j - 1];
    if (changes > 0 && run->count + changes <= INLINE_MAX_ITEMS) {
        // Back to front, so that the items still to split keep their places.
        for (uint32_t i = run->count; i-- > 0;) {
            if (items[i].kind != ITEM_TEXT) continue;
            uint32_t k = 0;
            for (uint32_t j = first[i] + 1; j < first[i + 1]; ++j) k += c.levels[j] != c.levels[j - 1];
            if (k) split_item(run, i, k, c, first[i], first[i + 1]);
        }
    }
    ui_free(c.block);
    assign_edge_levels(run);
    swap_edges(run);
}

bool inline_line_rtl(const InlineRun* run, const LineRecord& line) {
    return run->bidi && line.first < run->count && (run->items[line.first].paragraph_level & 1);
}

void inline_line_order(InlineRun* run, const LineRecord& line, uint32_t* order) {
    for (uint32_t i = line.first; i < line.end; ++i) order[i] = i;
    if (!run->bidi || line.end <= line.first) return;
    InlineItem* items = run->items;
    // Walks back from the line's end and stops at the first text or atomic item; preserved spaces
    // are text items and stop it as well. The levels are changed in the run itself.
    for (uint32_t i = line.end; i-- > line.first;) {
        const uint8_t k = items[i].kind;
        if (k == ITEM_TEXT || k == ITEM_ATOMIC) break;
        items[i].level = items[i].paragraph_level;
    }
    const uint32_t n = line.end - line.first;
    uint8_t levels[INLINE_MAX_ITEMS];
    int visual[INLINE_MAX_ITEMS];
    for (uint32_t i = 0; i < n; ++i) levels[i] = items[line.first + i].level;
    bidi_reorder(levels, static_cast<int>(n), visual);
    // Visual positions are relative to the line: with first = 4 and levels 0 1 1, visual is 0 2 1
    // and order[4..6] becomes 4, 6, 5.
    for (uint32_t i = 0; i < n; ++i) order[line.first + i] = line.first + static_cast<uint32_t>(visual[i]);
}

void inline_box_fragments(InlineRun* run, const LineRecord* lines, uint32_t line_count, const uint32_t* order,
                          TextFragment* fragments) {
    // Reads each item's x and line, so the items must have been placed on their lines first.
    const InlineItem* items = run->items;
    for (uint32_t s = 0; s < run->count; ++s) {
        if (items[s].kind != ITEM_BOX_START) continue;
        UiNode* e = items[s].node;
        LayoutBox* box = e->box;
        if (!box) continue;
        uint32_t end = s + 1;
        while (end < run->count && !(items[end].kind == ITEM_BOX_END && items[end].node == e)) ++end;
        // The box's end may not be among the items; the box then reaches to the last item and last
        // line here, and end, equal to run->count, matches no entry of order.
        const bool has_end = end < run->count;
        const uint32_t last_item = has_end ? end : run->count - 1;
        const uint32_t last_line = has_end ? items[end].line : line_count - 1;
        const InlineItem& start = items[s];
        // Which item carries the left margin and which the right one; a
        // reopened start carries neither.
        const uint32_t start_edge = start.continuation ? UINT32_MAX : s;
        const uint32_t left_edge = start.edges_swapped ? end : start_edge;
        const uint32_t right_edge = start.edges_swapped ? start_edge : end;
        uint32_t count = 0;
        for (uint32_t li = start.line; li <= last_line && li < line_count; ++li) {
            const LineRecord& line = lines[li];
            for (uint32_t p = line.first; p < line.end;) {
                // Reordering can put foreign items between those of the box, so one line may give
                // several stretches.
                if (order[p] < s || order[p] > last_item) {
                    ++p;
                    continue;
                }
                const uint32_t p0 = p;
                while (p < line.end && order[p] >= s && order[p] <= last_item) ++p;
                // Collapsible spaces at the right of a stretch are left out of the fragment,
                // though one item remains even if it is a space.
                uint32_t p1 = p - 1;
                while (p1 > p0 && order[p1] != end && items[order[p1]].kind == ITEM_SPACE) --p1;
                const InlineItem& a = items[order[p0]];
                const InlineItem& b = items[order[p1]];
                TextFragment f;
                std::memset(&f, 0, sizeof f);
                // Edge items include the margin, which lies outside the fragment. A start at x 10
                // with margin 4 puts f.x at 14; an end at x 50, 12 wide with margin 4, puts right
                // at 58, for a width of 44.
                f.x = a.x + (order[p0] == left_edge ? box->margin[3] : 0);
                const float right = b.x + b.width - (order[p1] == right_edge ? box->margin[1] : 0);
                f.width = right - f.x;
                // Placed around the line's baseline by the box's own ascent and descent, so the
                // fragment's height does not follow the line's.
                f.y = line.y + line.ascent - start.ascent;
                f.height = start.ascent + start.descent;
                // start.ascent already holds the shift, so it comes off again: an ascent of 8
                // raised by 3.4 is stored as 11.4 and gives a baseline of 8.
                f.baseline = start.ascent - baseline_shift(e->style);
                if (count < INLINE_MAX_FRAGMENTS) fragments[count++] = f;
            }
        }
        // Asked before the stamp is overwritten: a box that an earlier part of the run wrote gets
        // these fragments appended, others have theirs replaced.
        const bool more = inline_written_before(run, box->run_stamp);
        box->run_stamp = run->stamp;
        if (!(more ? box_append_fragments(box, fragments, count) : box_set_fragments(box, fragments, count)))
            run->context->box_failed = 1;
    }
}

}  // namespace varnikui
