// Line placement: line boxes measured and aligned, item positions, the text
// fragments of text nodes, the fragments of inline boxes, atomic inline
// positions, the container's baseline and the boxes made relative to their
// parents.
#include <algorithm>
#include <cstring>

#include "css/keywords.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/inline_bidi.hpp"
#include "layout/inline_items.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

// Fragment positions are sums of measured widths, so comparisons against a line's end allow this
// much rounding: a fragment ending at 100.005 on a line that ends at 100 does not count as
// overflowing.
constexpr float SLACK = 0.01f;
// A sibling still to visit and a child for each level of inline nesting.
constexpr uint32_t RELATIVE_STACK = 2 * LAYOUT_MAX_RECURSION + 2;
constexpr char ELLIPSIS[] = "\xE2\x80\xA6";

// Null when there is no parent, the parent is not an element, or that element has no style. Text
// is measured and shown with this style.
const ComputedStyle* parent_style(const UiNode* node) {
    const UiNode* parent = node->parent;
    return parent && parent->kind == NODE_ELEMENT ? parent->style : nullptr;
}

// Kinds the backward scans in measure_line pass over. In "word", space, box end, the box end must
// not stop the scan before it reaches the space.
bool is_edge(uint8_t kind) { return kind == ITEM_BOX_START || kind == ITEM_BOX_END || kind == ITEM_FLOAT; }

// Besides filling in the line, this changes item widths, so it has to run before line_start and
// before any item gets its x. The loops test i before decrementing it, which keeps the unsigned
// index valid for an empty line and for a line starting at item 0.
void measure_line(InlineRun* run, LineRecord& line, bool soft_wrap) {
    InlineItem* items = run->items;
    // Trailing collapsible spaces hang: they take no room.
    for (uint32_t i = line.end; i-- > line.first;) {
        if (items[i].kind == ITEM_SPACE) {
            items[i].width = 0;
        } else if (!is_edge(items[i].kind)) {
            break;
        }
    }
    // Starting from the strut gives a line without tall items, or without items at all, the
    // container's minimum height.
    float ascent = run->strut_ascent, descent = run->strut_descent, total = 0;
    for (uint32_t i = line.first; i < line.end; ++i) {
        const InlineItem& item = items[i];
        total += item.width;
        // Floats and a space that opens the line add their width to the total but cannot make the
        // line taller.
        if (item.kind == ITEM_FLOAT || (item.kind == ITEM_SPACE && i == line.first)) continue;
        ascent = std::max(ascent, item.ascent);
        descent = std::max(descent, item.descent);
    }
    // Preserved spaces at a soft wrap do not widen the line.
    for (uint32_t i = line.end; soft_wrap && i-- > line.first;) {
        // Unlike the collapsible spaces above, these items keep their own width and only the
        // line's total shrinks. Text of 100 followed by a preserved space of 8 gives a content
        // width of 100, so alignment ignores the space while the item still takes 8 when placed.
        if (items[i].kind == ITEM_TEXT && items[i].preserved_space)
            total -= items[i].width;
        else if (!is_edge(items[i].kind) && items[i].kind != ITEM_SPACE)
            break;
    }
    // The baseline lies ascent below the line's top; fragments and atomic boxes are hung from it
    // later.
    line.ascent = ascent;
    line.height = ascent + descent;
    line.content_width = total;
    line.ellipsis_done = 0;
}

// The x of the leftmost item. With 200 available and 150 used, centred content starts 25 in from
// the line's left edge.
float line_start(const InlineRun* run, const LineRecord& line) {
    float x = run->x + line.x_offset;
    const float free_space = line.available_width - line.content_width;
    // A right-to-left line starts at the right and overflows to the left.
    const bool rtl = inline_line_rtl(run, line);
    // Handled before text-align, so centred or right-aligned content that is too wide still begins
    // at the start side. On a right-to-left line with 100 available and 130 used, x moves 30 to
    // the left and the right ends still meet.
    if (free_space <= 0) return rtl ? x + free_space : x;
    switch (run->container->style->text_align) {
        case KW_CENTER: return x + free_space / 2;
        case KW_RIGHT: return x + free_space;
        case KW_END: return rtl ? x : x + free_space;
        case KW_LEFT: return x;
        default: return rtl ? x + free_space : x;
    }
}

// Truncates or ends fragment f with "…" when it runs past the line's end
// (r, or l on a right-to-left line), or, when forced, always.
void place_ellipsis(InlineRun* run, TextFragment* f, const UiNode* text, LineRecord& line, float l, float r, bool rtl,
                    bool forced) {
    // Only one ellipsis per line: fragments handled after it on the same line are emptied, and the
    // overflow branch of place_text_fragments then drops them.
    if (line.ellipsis_done) {
        f->length = 0;
        f->width = 0;
        return;
    }
    const ComputedStyle* ps = parent_style(text);
    if (!ps) return;
    LayoutContext* c = run->context;
    // The size of the array counts the terminating zero, which must not be measured.
    const float ew = measure_styled_text(c, ps, ELLIPSIS, sizeof ELLIPSIS - 1);
    const bool overflows = rtl ? f->x < l - SLACK : f->x + f->width > r + SLACK;
    if (!overflows && !forced) return;
    // A forced ellipsis that still fits is added without cutting text. A fragment from 0 to 80
    // with an ellipsis of 10 on a line ending at 100 just grows to a width of 90. If it does not
    // fit, the text is cut below.
    if (!overflows && (rtl ? f->x - ew >= l - SLACK : f->x + f->width + ew <= r + SLACK)) {
        if (rtl) f->x -= ew;
        f->ellipsis = rtl ? 2 : 1;
        f->width += ew;
        line.ellipsis_done = 1;
        return;
    }
    uint32_t length;
    const char* s = node_display_text(text, &length) + f->offset;
    float prefix_width;
    // Space for text between the fragment's fixed end and the line's end, less the ellipsis. With
    // x 60, r 100 and an ellipsis of 10, 30 is left.
    const float room = rtl ? f->x + f->width - l - ew : r - f->x - ew;
    uint32_t prefix = text_prefix_within(c, ps, s, f->length, room, false, &prefix_width);
    while (prefix > 0 && s[prefix - 1] == ' ') --prefix;
    // Taken before the width changes. With x 20 and width 100 the right end is 120; if the cut
    // text and ellipsis take 70, a right-to-left fragment moves to x 50.
    const float right = f->x + f->width;
    f->length = prefix;
    // Measured again rather than using prefix_width, because trailing spaces may have been trimmed
    // from the prefix since.
    f->width = measure_styled_text(c, ps, s, prefix) + ew;
    if (rtl) f->x = right - f->width;  // the end that stays is the line's start
    f->ellipsis = rtl ? 2 : 1;
    line.ellipsis_done = 1;
}

// Joins the items of each text node into fragments and stores them in the node's box. Every item's
// x and line must already be set, which inline_place_lines does first.
void place_text_fragments(InlineRun* run, LineRecord* lines, TextFragment* fragments) {
    const InlineItem* items = run->items;
    const ComputedStyle* cs = run->container->style;
    const bool ellipsis = run->container->kind == NODE_ELEMENT && cs->text_overflow == KW_ELLIPSIS &&
                          cs->overflow != KW_VISIBLE;
    for (uint32_t i = 0; i < run->count; ++i) {
        if (items[i].kind != ITEM_TEXT && items[i].kind != ITEM_SPACE) continue;
        UiNode* node = items[i].node;
        // The stamp is set when a node's first item is handled, and all its pieces are gathered
        // then, so its later items are skipped here.
        if (!node->box || node->box->run_stamp == run->stamp) continue;
        uint32_t fragment_count = 0;
        // A text node's items are consecutive; pieces split at lines and
        // forced breaks.
        for (uint32_t j = i; j < run->count && items[j].node == node;) {
            if (items[j].kind == ITEM_BREAK) {
                ++j;
                continue;
            }
            const uint32_t start = j;
            uint32_t k = j + 1;
            // A piece also ends where the bidi level changes, since a fragment has a single
            // direction and reordering can move its neighbours apart.
            while (k < run->count && items[k].node == node && items[k].kind != ITEM_BREAK &&
                   items[k].line == items[start].line && items[k].level == items[start].level)
                ++k;
            j = k;
            // Trailing spaces are trimmed off the piece, but at least one item stays, so a piece
            // of only spaces reaches the checks below.
            uint32_t last = k - 1;
            // A piece cut by a change of level keeps its spaces: they lie
            // inside the line, between the runs.
            const bool level_cut = k < run->count && items[k].node == node && items[k].kind != ITEM_BREAK &&
                                   items[k].line == items[start].line;
            while (!level_cut && last > start && items[last].kind == ITEM_SPACE) --last;
            const InlineItem& first = items[start];
            LineRecord& line = lines[first.line];
            TextFragment f;
            std::memset(&f, 0, sizeof f);
            f.x = first.x;
            bool all_space = true;
            // In a right-to-left piece the first item is the rightmost, hence the minimum. Items
            // at x 60 and 20 with widths 30 and 40 give a fragment at 20, 70 wide.
            for (uint32_t m = start; m <= last; ++m) {
                f.x = std::min(f.x, items[m].x);
                f.width += items[m].width;
                all_space = all_space && items[m].kind == ITEM_SPACE;
            }
            // Puts the item's baseline on the line's: with the line at y 40, a line ascent of 16
            // and an item ascent of 12, the fragment's top is at 44.
            f.y = line.y + line.ascent - first.ascent;
            f.height = first.ascent + first.descent;
            // The item's ascent includes a super- or subscript shift, which
            // moves the text, not its baseline within the fragment.
            f.baseline = first.ascent - baseline_shift(parent_style(node));
            f.offset = first.offset;
            f.length = items[last].offset + items[last].length - first.offset;
            // Odd bidi levels run right to left.
            f.rtl = first.level & 1;
            f.hyphen = items[last].kind == ITEM_TEXT && items[last].hyphenated;
            const float left = run->x + line.x_offset, right = left + line.available_width;
            const bool rtl = inline_line_rtl(run, line);
            if (ellipsis && !all_space) {
                place_ellipsis(run, &f, node, line, left, right, rtl, false);
                if (f.length == 0 && f.width == 0) continue;
            } else {
                // The piece holding clamp_item gets an ellipsis even when it fits its line.
                if (run->clamp_item >= start && run->clamp_item <= last)
                    place_ellipsis(run, &f, node, line, left, right, rtl, true);
                // Checked after the ellipsis, which adds width: a hanging space leaves no
                // fragment, but one that carries the ellipsis stays.
                if (all_space && f.width == 0) continue;
            }
            // The visual order array begins right behind this buffer, so writing past the limit
            // would overwrite it. Further pieces are dropped.
            if (fragment_count < INLINE_MAX_FRAGMENTS) fragments[fragment_count++] = f;
        }
        // Out of memory: the next frame lays the text out again.
        if (inline_written_before(run, node->box->run_stamp)) {
            // An earlier run already stored pieces of this text, so the new ones are appended; a
            // reset would lose them.
            node->box->run_stamp = run->stamp;
            if (!box_append_fragments(node->box, fragments, fragment_count)) run->context->box_failed = 1;
            continue;
        }
        LayoutBox* box = layout_box_reset(run->context, node);
        if (!box) continue;
        box->run_stamp = run->stamp;
        if (!box_set_fragments(box, fragments, fragment_count)) run->context->box_failed = 1;
    }
}

// Reads style and box unchecked, so the caller must have ruled out null for both.
bool is_inline_box(const UiNode* n) {
    return n->kind == NODE_ELEMENT && n->style->display == DISPLAY_INLINE && n->box->fragment_count > 0 &&
           !n->box->text;
}

}  // namespace

// Turns container coordinates into parent-relative ones: fragments relative to their box, boxes
// relative to the inline box around them. An inline box at (30, 10) with text at (50, 12) leaves
// the text at (20, 2). Run it once, after placement; a second pass would rebuild the boxes from
// fragments that are already relative and lose their positions.
void inline_make_relative(InlineRun* run) {
    struct Entry {
        UiNode* node;
        float x;
        float y;
        bool siblings;  // the node's later siblings follow it
    };
    // Each member in turn, then what its inline boxes hold, depth first; the
    // stack holds the way down, not every member.
    Entry stack[RELATIVE_STACK];
    uint32_t member = 0;
    uint32_t depth = 0;
    for (;;) {
        if (depth == 0) {
            if (member == run->node_count) break;
            // Members sit directly in the container, so nothing is subtracted from them. Their
            // siblings are not followed, because the run lists its members itself.
            stack[depth++] = {run->nodes[member++], 0, 0, false};
        }
        const Entry entry = stack[--depth];
        UiNode* n = entry.node;
        // Pushed before the checks below so that a skipped node does not cut off its later
        // siblings, and before the child so that the child's subtree is finished first.
        if (entry.siblings && n->next_sibling && depth < RELATIVE_STACK)
            stack[depth++] = {n->next_sibling, entry.x, entry.y, true};
        LayoutBox* box = n->box;
        if (!box) continue;
        if (n->kind == NODE_TEXT) {
            const ComputedStyle* ps = parent_style(n);
            if (!ps || ps->display == DISPLAY_NONE) continue;
        } else if (n->kind == NODE_ELEMENT) {
            const ComputedStyle* s = n->style;
            if (!s || s->display == DISPLAY_NONE || s->display == DISPLAY_TABLE_COLUMN) continue;
            if (s->position == KW_ABSOLUTE || s->position == KW_FIXED) continue;
        } else {
            continue;
        }
        if (n->kind == NODE_TEXT || is_inline_box(n)) {
            if (box->fragment_count == 0) continue;
            // The box becomes the union of its fragments. Pieces from x 80 to 200 on one line and
            // 0 to 50 on the next, each 20 high, give a box 200 wide and 40 high.
            float x0 = box->fragments[0].x, y0 = box->fragments[0].y;
            float x1 = x0 + box->fragments[0].width, y1 = y0 + box->fragments[0].height;
            for (uint32_t f = 1; f < box->fragment_count; ++f) {
                const TextFragment& t = box->fragments[f];
                x0 = std::min(x0, t.x);
                y0 = std::min(y0, t.y);
                x1 = std::max(x1, t.x + t.width);
                y1 = std::max(y1, t.y + t.height);
            }
            for (uint32_t f = 0; f < box->fragment_count; ++f) {
                box->fragments[f].x -= x0;
                box->fragments[f].y -= y0;
            }
            box->x = x0;
            box->y = y0;
            box->width = x1 - x0;
            box->height = y1 - y0;
            // Read after the fragments were shifted, so the first line's baseline is relative to
            // the box's top.
            box->baseline = box->fragments[0].y + box->fragments[0].baseline;
            // Children still hold container coordinates, so they need this box's origin in them,
            // not the relative x and y it gets below.
            if (n->kind == NODE_ELEMENT && n->first_child && depth < RELATIVE_STACK)
                stack[depth++] = {n->first_child, x0, y0, true};
        }
        // Other elements, such as atomic boxes, keep their size and only lose the parent's origin;
        // their contents are not visited.
        box->x -= entry.x;
        box->y -= entry.y;
    }
}

// Places the lines downwards from run->y and returns their total height. The caller's buffer must
// hold INLINE_MAX_FRAGMENTS fragments and, behind them, one index per item.
float inline_place_lines(InlineRun* run, LineRecord* lines, uint32_t line_count, TextFragment* fragments) {
    InlineItem* items = run->items;
    // The visual order of each line's items, behind the fragment area.
    auto* order = reinterpret_cast<uint32_t*>(fragments + INLINE_MAX_FRAGMENTS);
    float y = run->y;
    for (uint32_t li = 0; li < line_count; ++li) {
        LineRecord& line = lines[li];
        // A line wraps softly when more content follows and the next item is not a forced break.
        // The last line counts only if the run's part continues.
        const bool soft_wrap = (li + 1 < line_count || run->part_continues) &&
                               !(line.end < run->count && items[line.end].kind == ITEM_BREAK);
        measure_line(run, line, soft_wrap);
        line.y = y;
        float x = line_start(run, line);
        inline_line_order(run, line, order);
        // x advances in visual order while the items stay in logical order; the passes below find
        // each item's line through item.line.
        for (uint32_t v = line.first; v < line.end; ++v) {
            InlineItem& item = items[order[v]];
            item.x = x;
            item.line = li;
            x += item.width;
        }
        y += line.height;
    }

    // Both calls need the x and line of every item, and the second also reads the order array,
    // which the first must leave intact.
    place_text_fragments(run, lines, fragments);
    inline_box_fragments(run, lines, line_count, order, fragments);

    for (uint32_t i = 0; i < run->count; ++i) {
        const InlineItem& item = items[i];
        if (item.kind != ITEM_ATOMIC || !item.node->box) continue;
        const LineRecord& line = lines[item.line];
        LayoutBox* box = item.node->box;
        // The item covers the margin box and the layout box is the border box, so the left and top
        // margins are added. With a line ascent of 30, an item ascent of 25 and a top margin of 5,
        // the box lies 10 below the line's top.
        box->x = item.x + box->margin[3];
        box->y = line.y + line.ascent - item.ascent + box->margin[0];
    }

    LayoutBox* own = run->container->box;
    if (own) {
        // A negative baseline means none is set yet, so the first line placed decides it and later
        // runs leave it alone.
        if (own->baseline < 0 && line_count > 0) own->baseline = lines[0].y + lines[0].ascent;
        for (uint32_t li = 0; li < line_count; ++li) own->content_width = std::max(own->content_width, lines[li].content_width);
    }
    return y - run->y;
}

}  // namespace varnikui
