// Inline runs: the run's items collected from its nodes, and greedy line
// breaking around the floats of the current float context.
#include "layout/inline_items.hpp"

#include <algorithm>
#include <cstring>

#include "core/arena.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "layout/block.hpp"
#include "layout/box.hpp"
#include "layout/inline.hpp"
#include "layout/inline_bidi.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "text/chars.hpp"
#include "text/measurer.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

constexpr float SLACK = 0.01f;
constexpr uint32_t ZERO_WIDTH_SPACE = 0x200B;
// The author's mark of a syllable a word may break at (CSS "hyphens:
// manual"): invisible, unless a line ends there, where a hyphen shows.
constexpr uint32_t SOFT_HYPHEN = 0xAD;

uint32_t run_stamp_counter = 0;

// Items, lines and fragments lie in the order in which inline_layout_run carves up the buffer, so
// a change to one of them has to be made in both places.
constexpr size_t SCRATCH_SIZE = sizeof(InlineItem) * INLINE_MAX_ITEMS + sizeof(LineRecord) * INLINE_MAX_LINES +
                                sizeof(TextFragment) * INLINE_MAX_FRAGMENTS + sizeof(uint32_t) * INLINE_MAX_ITEMS;

bool displayed(const UiNode* element) {
    const ComputedStyle* s = element->style;
    return s && s->display != DISPLAY_NONE && s->display != DISPLAY_TABLE_COLUMN;
}

const ComputedStyle* parent_style(const UiNode* node) {
    const UiNode* parent = node->parent;
    return parent && parent->kind == NODE_ELEMENT ? parent->style : nullptr;
}

// The nearest earlier item that is not an inline box edge, or null.
const InlineItem* previous_content(const InlineRun* run) {
    for (uint32_t i = run->count; i-- > 0;) {
        uint8_t k = run->items[i].kind;
        if (k != ITEM_BOX_START && k != ITEM_BOX_END) return &run->items[i];
    }
    return nullptr;
}

bool ends_in_space(const InlineItem* item) {
    return item && (item->kind == ITEM_SPACE || item->kind == ITEM_BREAK);
}

bool wraps(const ComputedStyle* s) { return s && s->white_space != KW_NOWRAP && s->white_space != KW_PRE; }

bool is_control(const UiNode* e) {
    return e->tag_id == TAG_INPUT || e->tag_id == TAG_BUTTON || e->tag_id == TAG_SELECT ||
           e->tag_id == TAG_TEXTAREA;
}

// Turns one node into items, recursing through inline_collect_box for inline elements. The order
// of the tests matters: positioned elements leave the flow before float is looked at, and a form
// control becomes an atomic box even when its display is inline.
void collect_node(InlineRun* run, UiNode* n) {
    if (n->kind == NODE_TEXT) {
        const UiNode* parent = n->parent;
        if (parent && parent->kind == NODE_ELEMENT && displayed(parent)) inline_collect_text(run, n);
        return;
    }
    if (n->kind != NODE_ELEMENT || !displayed(n)) return;
    const ComputedStyle* s = n->style;
    if (s->position == KW_ABSOLUTE || s->position == KW_FIXED) return;
    if (n->tag_id == TAG_BR) {
        inline_push_item(run, n, ITEM_BREAK);
    } else if (s->float_ == KW_LEFT || s->float_ == KW_RIGHT) {
        inline_push_item(run, n, ITEM_FLOAT);
    } else if (s->display == DISPLAY_INLINE && !is_control(n)) {
        inline_collect_box(run, n);
    } else {
        inline_collect_atomic(run, n);
    }
}

// end is exclusive. Nothing is checked here, so callers compare the count with their limit first.
void close_line(LineRecord* lines, uint32_t* line_count, uint32_t first, uint32_t end, float xo, float aw) {
    LineRecord& line = lines[(*line_count)++];
    std::memset(&line, 0, sizeof line);
    line.first = first;
    line.end = end;
    line.x_offset = xo;
    line.available_width = aw;
}

}  // namespace

static void collect_text_from(InlineRun* run, UiNode* t, uint32_t from, bool fresh);
static void push_box_end(InlineRun* run, UiNode* e);
static UiNode* child_toward(const UiNode* parent, UiNode* target);
static void resume_in(InlineRun* run, UiNode* n, UiNode* target, uint8_t kind, uint32_t offset);

// Positive is up. With a font size of 20, super gives 6.8 and sub gives -4.
float baseline_shift(const ComputedStyle* s) {
    if (s->vertical_align == KW_SUPER) return s->font_size * 0.34f;
    if (s->vertical_align == KW_SUB) return s->font_size * -0.2f;
    return 0;
}

void strut_metrics(LayoutContext* context, const ComputedStyle* style, float* ascent, float* descent) {
    FontDesc font;
    computed_style_font(style, &font);
    float m[2] = {0, 0};
    context->measurer->font_metrics(context->measurer->user, &context->document->atoms, &font, m);
    // The leading is shared evenly: ascent 11, descent 4 and a line height of 20 give 2.5 each, so
    // 13.5 and 6.5. A line height of 12 gives -1.5 each, and the strut is then shorter than the
    // font.
    const float half_leading = (computed_style_line_height(style) - m[0] - m[1]) / 2;
    *ascent = m[0] + half_leading;
    *descent = m[1] + half_leading;
}

float measure_styled_text(LayoutContext* context, const ComputedStyle* style, const char* text, size_t length) {
    FontDesc font;
    computed_style_font(style, &font);
    return context->measurer->measure_width(context->measurer->user, &context->document->atoms, &font, text,
                                            length);
}

uint32_t text_prefix_within(LayoutContext* context, const ComputedStyle* style, const char* text, uint32_t length,
                            float width, bool at_least_one, float* prefix_width) {
    uint32_t prefix = 0;
    *prefix_width = 0;
    // Measures the whole prefix again for each character, since single widths need not add up to
    // that of the text. With one-byte characters 10 wide and a width of 25, prefixes of 10 and 20
    // pass and 30 stops the loop: 2 is returned, with a prefix width of 20.
    while (prefix < length) {
        size_t advance;
        utf8_decode(text + prefix, length - prefix, &advance);
        const uint32_t next = prefix + static_cast<uint32_t>(advance);
        const float w = measure_styled_text(context, style, text, next);
        // at_least_one lets the first character through however wide it is, so a caller that
        // splits by the result makes progress.
        if (w > width + SLACK && (prefix > 0 || !at_least_one)) break;
        prefix = next;
        *prefix_width = w;
    }
    return prefix;
}

// U+200B is tested first and breaks under every word-break value. Hangul is left out of the
// default rule, so Korean text breaks at its spaces and not inside words.
bool is_break_char(uint32_t cp, uint8_t word_break) {
    if (cp == ZERO_WIDTH_SPACE) return true;
    if (word_break == KW_BREAK_ALL) return !is_space_char(cp);
    if (word_break == KW_KEEP_ALL) return false;
    return is_wide_char(cp) && !is_hangul(cp);
}

bool text_is_collapsible_space(const UiNode* text) {
    for (uint32_t i = 0; i < text->text_length; ++i)
        if (!is_space_char(static_cast<unsigned char>(text->text[i]))) return false;
    return true;
}

// Returns a zeroed slot, or null when the part is full, so callers have to check. The pointer
// leads into run->items and may show another item once items are moved there.
InlineItem* inline_push_item(InlineRun* run, UiNode* node, uint8_t kind) {
    if (run->count >= INLINE_MAX_ITEMS) {
        // The first item refused is where a further part of the run starts.
        if (!run->overflow) {
            // Later refusals leave this record alone, so the end edges pushed while the collection
            // unwinds do not replace the true starting point.
            run->resume_node = node;
            run->resume_kind = kind;
            run->resume_offset = 0;
        }
        run->overflow = 1;
        return nullptr;
    }
    InlineItem* item = &run->items[run->count++];
    std::memset(item, 0, sizeof *item);
    item->node = node;
    item->kind = kind;
    return item;
}

// Collects members from `first` on until the part is full, noting the
// member the part stopped in.
static void collect_members(InlineRun* run, UiNode* const* nodes, uint32_t count, uint32_t first) {
    for (uint32_t i = first; i < count; ++i) {
        collect_node(run, nodes[i]);
        if (run->overflow) {
            run->resume_member = i;
            return;
        }
    }
}

void inline_collect(InlineRun* run, UiNode* const* nodes, uint32_t count) { collect_members(run, nodes, count, 0); }

// The next part of a run whose items did not fit: collection goes on from
// the first item refused.
static void collect_further(InlineRun* run, UiNode* const* nodes, uint32_t count) {
    // Copied out before the reset, as the pushes below may overwrite all three when this part
    // fills up as well.
    UiNode* target = run->resume_node;
    const uint8_t kind = run->resume_kind;
    const uint32_t offset = run->resume_offset;
    run->resume_node = nullptr;
    run->overflow = 0;
    // The member the last part stopped in, else a search from the start.
    uint32_t i = run->resume_member;
    if (i >= count || (nodes[i] != target && child_toward(nodes[i], target) == nullptr)) {
        i = 0;
        while (i < count && nodes[i] != target && child_toward(nodes[i], target) == nullptr) ++i;
        if (i == count) return;
    }
    resume_in(run, nodes[i], target, kind, offset);
    if (run->overflow) {
        run->resume_member = i;
        return;
    }
    collect_members(run, nodes, count, i + 1);
}

void inline_collect_text(InlineRun* run, UiNode* t) { collect_text_from(run, t, 0, true); }

// Cuts the displayed text from byte `from` on into breaks, spaces and words. A word ends at a
// space, before a character that breaks by itself, or just after a soft hyphen. The loop stops at
// the first refused item, and the next part comes back with that item's offset and fresh false.
static void collect_text_from(InlineRun* run, UiNode* t, uint32_t from, bool fresh) {
    LayoutContext* c = run->context;
    const ComputedStyle* ps = parent_style(t);
    if (!ps) return;
    // Emptied now, so that a node whose text all collapses keeps no fragments
    // of an earlier pass; a further part of the run keeps what the earlier
    // parts placed.
    if (fresh && layout_box_reset(c, t)) apply_text_transform(c, t, ps->text_transform);

    const uint8_t ws = ps->white_space;
    const bool preserve = ws == KW_PRE || ws == KW_PRE_WRAP;
    const bool newlines = preserve || ws == KW_PRE_LINE;
    const bool wrap = ws != KW_NOWRAP && ws != KW_PRE;
    const uint8_t k = ps->word_break;
    float ascent, descent;
    strut_metrics(c, ps, &ascent, &descent);
    const float shift = baseline_shift(ps);
    ascent += shift;
    descent -= shift;

    uint32_t length;
    const char* text = node_display_text(t, &length);
    // True at the start of the run, so leading space is dropped; otherwise the last item decides,
    // even if another node made it.
    bool after_space = true;
    bool after_soft_hyphen = false;
    if (const InlineItem* prev = previous_content(run)) after_space = ends_in_space(prev);

    auto push = [&](uint8_t kind, uint32_t offset, uint32_t end) -> InlineItem* {
        InlineItem* item = inline_push_item(run, t, kind);
        if (!item) {
            // inline_push_item has stored offset 0; the real one goes in when the recorded refusal
            // is this one.
            if (run->resume_node == t && run->resume_kind == kind) run->resume_offset = offset;
            return nullptr;
        }
        item->offset = offset;
        item->length = end - offset;
        item->ascent = ascent;
        item->descent = descent;
        return item;
    };

    for (uint32_t i = from; i < length && !run->overflow;) {
        size_t advance;
        uint32_t cp = utf8_decode(text + i, length - i, &advance);
        const uint32_t start = i;
        if (cp == '\n' && newlines) {
            i += static_cast<uint32_t>(advance);
            push(ITEM_BREAK, start, i);
            after_space = true;
            continue;
        }
        if (is_space_char(cp)) {
            i += static_cast<uint32_t>(advance);
            while (i < length) {
                uint32_t next = utf8_decode(text + i, length - i, &advance);
                if (!is_space_char(next) || (next == '\n' && newlines)) break;
                i += static_cast<uint32_t>(advance);
            }
            if (preserve) {
                if (InlineItem* item = push(ITEM_TEXT, start, i)) {
                    item->preserved_space = 1;
                    item->width = measure_styled_text(c, ps, text + start, i - start);
                }
            } else if (!after_space) {
                // A stretch of spaces becomes one item with the width of a single space, while its
                // offset and length cover all the source bytes. After a space already kept, even
                // one from an earlier node, it gives no item.
                if (InlineItem* item = push(ITEM_SPACE, start, i)) item->width = measure_styled_text(c, ps, " ", 1);
            }
            after_space = true;
            continue;
        }
        const bool breaks = is_break_char(cp, k);
        i += static_cast<uint32_t>(advance);
        bool soft_hyphen = cp == SOFT_HYPHEN;
        // A breaking character stands alone as an item. Otherwise the word is read on: "foo", soft
        // hyphen, "bar" gives one item of 5 bytes marked soft_hyphen and then "bar", which may
        // start a line.
        if (!breaks && !soft_hyphen) {
            while (i < length) {
                uint32_t next = utf8_decode(text + i, length - i, &advance);
                if (is_space_char(next) || is_break_char(next, k)) break;
                i += static_cast<uint32_t>(advance);
                if (next == SOFT_HYPHEN) {
                    soft_hyphen = true;
                    break;
                }
            }
        }
        InlineItem* item = push(ITEM_TEXT, start, i);
        if (!item) break;
        // The soft hyphen itself has no width.
        const uint32_t shown = soft_hyphen ? i - start - 2 : i - start;
        // shown leaves off the last 2 bytes, the UTF-8 length of U+00AD, so the item of 5 bytes is
        // measured over 3.
        item->width = cp == ZERO_WIDTH_SPACE ? 0 : measure_styled_text(c, ps, text + start, shown);
        // Without a space, a breaking character or a soft hyphen before it, a word stays with the
        // text in front, even across a node boundary.
        item->break_before = wrap && (after_space || breaks || after_soft_hyphen);
        after_soft_hyphen = soft_hyphen && wrap;
        if (after_soft_hyphen) {
            item->soft_hyphen = 1;
            item->hyphen_width = measure_styled_text(c, ps, "-", 1);
        }
        // A space after a wide character or U+200B is dropped; under
        // break-all a letter only breaks, and the space after it stays.
        after_space = breaks && wrap && (k != KW_BREAK_ALL || is_break_char(cp, KW_NORMAL));
    }
}

// Pushes a start edge, the items of the children and an end edge. If the start is refused, nothing
// inside is collected, and the next part begins again with the whole element.
void inline_collect_box(InlineRun* run, UiNode* e) {
    LayoutContext* c = run->context;
    LayoutBox* box = layout_box_reset(c, e);
    if (!box) return;
    layout_resolve_edges(c, e, run->width);
    const ComputedStyle* s = e->style;
    float ascent, descent;
    strut_metrics(c, s, &ascent, &descent);
    const float shift = baseline_shift(s);

    bool break_before = false;
    if (run->count > 0) {
        // The space before the box decides, under its own white-space.
        const InlineItem* prev = previous_content(run);
        // A break needs a forced break in front of the box, or a space whose own style lets lines
        // wrap. With nothing but other edges in front it is allowed.
        break_before = prev ? ends_in_space(prev) && (prev->kind == ITEM_BREAK || wraps(parent_style(prev->node)))
                            : true;
    }
    InlineItem* start = inline_push_item(run, e, ITEM_BOX_START);
    if (!start) return;
    // Index 3 is the left side and 1 the right: the start carries the left edges and push_box_end
    // the right ones, until swap_edges trades them.
    start->width = box->border[3] + box->margin[3] + box->padding[3];
    start->ascent = ascent + shift;
    start->descent = descent - shift;
    start->break_before = break_before;

    // Inline boxes nested past the depth limit show no content.
    if (LayoutDepth depth(c); depth.ok) {
        for (UiNode* child = e->first_child; child && !run->overflow; child = child->next_sibling)
            collect_node(run, child);
    } else {
        for (UiNode* child = e->first_child; child; child = child->next_sibling) layout_free_subtree(child);
    }

    push_box_end(run, e);
}

static void push_box_end(InlineRun* run, UiNode* e) {
    const LayoutBox* box = e->box;
    if (!box) return;
    const ComputedStyle* s = e->style;
    // Worked out again from the style, because resume_in also comes here for boxes whose start
    // lies in an earlier part.
    float ascent, descent;
    strut_metrics(run->context, s, &ascent, &descent);
    const float shift = baseline_shift(s);
    InlineItem* end = inline_push_item(run, e, ITEM_BOX_END);
    if (!end) return;
    end->width = box->padding[1] + box->border[1] + box->margin[1];
    end->ascent = ascent + shift;
    end->descent = descent - shift;
}

// The child of `parent` on the way to `target`, or null.
static UiNode* child_toward(const UiNode* parent, UiNode* target) {
    for (UiNode* n = target; n; n = n->parent)
        if (n->parent == parent) return n;
    return nullptr;
}

// Collects from the refused item `target` on, inside node n (the target or
// an inline box holding it, whose start the part already reopened).
static void resume_in(InlineRun* run, UiNode* n, UiNode* target, uint8_t kind, uint32_t offset) {
    if (n == target) {
        // Text goes on at the refused offset without a reset, a refused end edge needs only that
        // edge, and anything else is collected from its start.
        if (n->kind == NODE_TEXT)
            collect_text_from(run, n, offset, false);
        else if (kind == ITEM_BOX_END)
            push_box_end(run, n);
        else
            collect_node(run, n);
        return;
    }
    LayoutDepth depth(run->context);
    if (!depth.ok) return;
    UiNode* toward = child_toward(n, target);
    UiNode* c = toward;
    if (!c) return;
    // The order is inside out: the rest of the target, then what follows it in its box, then that
    // box's end edge, and so on up to the member itself.
    resume_in(run, c, target, kind, offset);
    for (c = c->next_sibling; c && !run->overflow; c = c->next_sibling) collect_node(run, c);
    push_box_end(run, n);
}

void inline_collect_atomic(InlineRun* run, UiNode* e) {
    LayoutContext* c = run->context;
    const ComputedStyle* s = e->style;
    const float w = run->width;
    float forced = -1;
    if (s->width.unit == UNIT_AUTO) {
        float min_w, max_w;
        intrinsic_widths(c, e, &min_w, &max_w);
        float ml = length_resolve(s->margin[3], w, 0), mr = length_resolve(s->margin[1], w, 0);
        // Shrink to fit: with minimum 40, maximum 200, a width of 150 and margins of 10, the room
        // is 130 and is used. With a width of 30 the room is 10, and the minimum of 40 wins.
        forced = std::max(min_w, std::min(max_w, w - ml - mr));
    }
    layout_element(c, e, w, run->available_height, forced, -1);
    const LayoutBox* box = e->box;
    if (!box) return;
    InlineItem* item = inline_push_item(run, e, ITEM_ATOMIC);
    if (!item) return;
    item->width = box->margin[3] + box->width + box->margin[1];
    const ComputedStyle* ps = parent_style(e);
    item->break_before = !ps || wraps(ps);
    const float mh = box->margin[0] + box->height + box->margin[2];
    // Without a baseline (a negative value) the whole margin box stands on the line's baseline.
    // With margins of 2, a height of 20 and a baseline at 15, mh is 24, ascent 17 and descent 7.
    float ascent = mh, descent = 0;
    if (box->baseline >= 0) {
        ascent = box->margin[0] + box->baseline;
        descent = mh - ascent;
    }
    if (ps && s->vertical_align != KW_BASELINE && s->vertical_align != KW_NONE) {
        const float fs = ps->font_size;
        float pa, pd;
        strut_metrics(c, ps, &pa, &pd);
        // Each case keeps ascent + descent equal to mh and only moves the box against the
        // baseline. For middle, a font size of 16 and mh of 40 give 4 + 20 = 24 above and 16
        // below. Top and bottom go by the parent's strut, like their text variants.
        switch (s->vertical_align) {
            case KW_MIDDLE: ascent = fs * 0.25f + mh * 0.5f; descent = mh - ascent; break;
            case KW_SUB: ascent -= fs * 0.2f; descent += fs * 0.2f; break;
            case KW_SUPER: ascent += fs * 0.34f; descent -= fs * 0.34f; break;
            case KW_TEXT_TOP: case KW_TOP: ascent = pa; descent = mh - pa; break;
            case KW_TEXT_BOTTOM: case KW_BOTTOM: ascent = mh - pd; descent = pd; break;
            default: break;
        }
    }
    item->ascent = ascent;
    item->descent = descent;
}

void inline_line_band(const InlineRun* run, float y, float height, float* x_offset, float* available_width) {
    const FloatContext* fc = run->context->floats;
    if (!fc) {
        *x_offset = 0;
        *available_width = run->width;
        return;
    }
    // y counts from the top of the run, while floats use the coordinates of their context. With
    // left at 100, a band from 150 to 400 comes back as offset 50 and width 250.
    float band_left, band_right;
    float_band(fc, run->top + y, height, run->left, run->left + run->width, &band_left, &band_right);
    *x_offset = band_left - run->left;
    *available_width = band_right - band_left;
}

float inline_line_height(const InlineRun* run, uint32_t first, uint32_t end) {
    float ascent = 0, descent = 0;
    // The largest ascent and descent may come from different items: (12, 4) and (8, 10) make 22.
    // Floats have no part in it, and an empty range gives the strut height.
    for (uint32_t i = first; i < end; ++i) {
        const InlineItem& item = run->items[i];
        if (item.kind == ITEM_FLOAT) continue;
        ascent = std::max(ascent, item.ascent);
        descent = std::max(descent, item.descent);
    }
    return std::max(run->strut_height, ascent + descent);
}

// Cuts item index in two, the second half going in right behind it, so later indexes move up by
// one. Nothing happens when the array is full or the whole item fits.
void inline_split_item(InlineRun* run, uint32_t index, float width) {
    if (run->count >= INLINE_MAX_ITEMS) return;
    InlineItem& item = run->items[index];
    const ComputedStyle* ps = parent_style(item.node);
    if (!ps) return;
    uint32_t length;
    const char* text = node_display_text(item.node, &length) + item.offset;
    float prefix_width;
    const uint32_t prefix = text_prefix_within(run->context, ps, text, item.length, width, true, &prefix_width);
    if (prefix >= item.length) return;
    std::memmove(&run->items[index + 2], &run->items[index + 1], sizeof(InlineItem) * (run->count - index - 1));
    ++run->count;
    InlineItem& rest = run->items[index + 1];
    // Copied before item is shortened, so the rest inherits level, metrics and the soft hyphen
    // mark.
    rest = item;
    rest.offset = item.offset + prefix;
    rest.length = item.length - prefix;
    rest.width = measure_styled_text(run->context, ps, text + prefix, rest.soft_hyphen ? rest.length - 2 : rest.length);
    rest.break_before = 1;
    item.length = prefix;
    item.width = prefix_width;
    item.soft_hyphen = 0;  // the soft hyphen ends the rest
}

// Greedy: items go on the open line until one does not fit and may break. At max_lines it stops,
// and the last line's end tells the caller what is left over. Item widths change on the way, and
// splits can raise run->count.
uint32_t inline_break_lines(InlineRun* run, LineRecord* lines, uint32_t max_lines) {
    // A hyphen an earlier breaking showed is the new breaking's to decide.
    for (uint32_t i = 0; i < run->count; ++i)
        if (run->items[i].hyphenated) {
            run->items[i].hyphenated = 0;
            run->items[i].width -= run->items[i].hyphen_width;
        }
    uint32_t count = 0;
    uint32_t first = 0;
    float sum = 0;
    // True once text or an atomic box stands on the line; until then an item that is too wide
    // stays, as a break would leave a line with no content.
    bool content = false;
    float ly = 0;
    float xo, aw;
    inline_line_band(run, ly, run->strut_height, &xo, &aw);
    // A right-to-left first line is indented at its right end.
    const float indent_left = run->bidi && run->count && (run->items[0].paragraph_level & 1) ? 0 : run->indent;
    xo += indent_left;
    aw -= run->indent;
    LayoutContext* c = run->context;

    // Ends the line before item `at`; box starts right before the break move
    // down with their widths.
    auto break_before = [&](uint32_t at) {
        // For word, space, box start, word, a break at item 3 ends the line at 2, so the box opens
        // on the line of its first word; its width, say 5, becomes the new sum. first + 1 keeps
        // one item on the closed line.
        uint32_t end = at;
        float carried = 0;
        while (end > first + 1 && run->items[end - 1].kind == ITEM_BOX_START) carried += run->items[--end].width;
        // A line ending at a soft hyphen shows the hyphen; the fit test below made room for it.
        for (uint32_t m = end; m > first; --m) {
            InlineItem& last = run->items[m - 1];
            if (last.kind == ITEM_BOX_END) continue;
            if (last.kind == ITEM_TEXT && last.soft_hyphen && !last.hyphenated) {
                last.hyphenated = 1;
                last.width += last.hyphen_width;
            }
            break;
        }
        close_line(lines, &count, first, end, xo, aw);
        ly += inline_line_height(run, first, end);
        first = end;
        inline_line_band(run, ly, run->strut_height, &xo, &aw);
        sum = carried;
        content = false;
    };

    for (uint32_t i = 0; i < run->count; ++i) {
        InlineItem& item = run->items[i];
        if (item.kind == ITEM_FLOAT) {
            // A float the part before placed is in the float context already.
            if (c->floats && !item.float_placed) {
                item.float_placed = 1;
                float_place(c, item.node, run->width, run->available_height, ly + run->top);
                // The float narrows the line being filled, so its band is read again, and on the
                // first line the indent has to be applied again.
                inline_line_band(run, ly, run->strut_height, &xo, &aw);
                if (count == 0) {
                    xo += indent_left;
                    aw -= run->indent;
                }
            }
            item.width = 0;
            continue;
        }
        if (item.kind == ITEM_BREAK) {
            if (count == max_lines) return count;
            // The break item lies between the two lines and belongs to neither, so two breaks in a
            // row give an empty line of strut height.
            close_line(lines, &count, first, i, xo, aw);
            ly += inline_line_height(run, first, i);
            first = i + 1;
            inline_line_band(run, ly, run->strut_height, &xo, &aw);
            sum = 0;
            content = false;
            continue;
        }
        if (item.kind == ITEM_SPACE && !content) item.width = 0;
        // Text ending in a soft hyphen must fit with the hyphen, which shows if the line ends there.
        const float hyphen = item.kind == ITEM_TEXT && item.soft_hyphen ? item.hyphen_width : 0;
        if (sum + item.width + hyphen > aw + SLACK) {
            const ComputedStyle* ps = item.kind == ITEM_TEXT ? parent_style(item.node) : nullptr;
            bool accepted = false;
            if (ps && item.width > aw && run->count < INLINE_MAX_ITEMS &&
                (ps->overflow_wrap == KW_ANYWHERE || ps->overflow_wrap == KW_BREAK_WORD)) {
                // The word first moves to a line of its own if it may; only if it is still too
                // wide for that line is it cut.
                if (content && item.break_before) {
                    if (count == max_lines) return count;
                    break_before(i);
                }
                InlineItem& current = run->items[i];
                if (current.width > aw) {
                    // With aw staying at 100 and characters 10 wide, a word of 250 is cut to 100
                    // and 150. The rest comes up as item i + 1, does not fit, moves down and is
                    // cut again to 100 and 50.
                    inline_split_item(run, i, aw - sum);
                    // Not accepted when even the single character taken is too wide; the ordinary
                    // break is then tried.
                    accepted = sum + run->items[i].width <= aw + SLACK;
                }
            }
            InlineItem& current = run->items[i];
            // A space or an end edge that does not fit stays on the line, so no break comes right
            // before it.
            if (!accepted && content && current.break_before && current.kind != ITEM_SPACE &&
                current.kind != ITEM_BOX_END) {
                if (count == max_lines) return count;
                break_before(i);
            }
        }
        const InlineItem& placed = run->items[i];
        sum += placed.width;
        if (placed.kind == ITEM_TEXT || placed.kind == ITEM_ATOMIC) content = true;
    }
    // The items left form the last line, and a run without items still gets one. With max_lines
    // reached they stay out.
    if (count < max_lines && (first < run->count || count == 0))
        close_line(lines, &count, first, run->count, xo, aw);
    return count;
}

// A new stamp for the next part of a run.
static void next_part(InlineRun* run) {
    if (++run_stamp_counter == 0) ++run_stamp_counter;
    run->stamp = run_stamp_counter;
    run->clamp_item = -1;
}

// Moves the items from `cut` on to the front, behind a reopened start of
// every inline box the placed items left open. False when out of memory.
static bool carry_over(InlineRun* run, uint32_t cut) {
    InlineItem* items = run->items;
    uint32_t* open = static_cast<uint32_t*>(
        arena_alloc(run->context->arena, sizeof(uint32_t) * (cut + 1), alignof(uint32_t)));
    if (!open) {
        run->context->box_failed = 1;
        return false;
    }
    uint32_t depth = 0;
    for (uint32_t i = 0; i < cut; ++i) {
        if (items[i].kind == ITEM_BOX_START) {
            open[depth++] = i;
        } else if (items[i].kind == ITEM_BOX_END) {
            // An end closes its start and drops whatever was opened above it; an end whose start
            // is not in the list changes nothing.
            for (uint32_t d = depth; d-- > 0;)
                if (items[open[d]].node == items[i].node) {
                    depth = d;
                    break;
                }
        }
    }
    // Copied aside first, as moving the carried items to the front may overwrite the starts.
    auto* starts = static_cast<InlineItem*>(
        arena_alloc(run->context->arena, sizeof(InlineItem) * (depth + 1), alignof(InlineItem)));
    if (!starts) {
        run->context->box_failed = 1;
        return false;
    }
    for (uint32_t d = 0; d < depth; ++d) {
        InlineItem& reopened = starts[d];
        reopened = items[open[d]];
        // The left edges were shown where the box began, so the reopened start has no width, and
        // continuation keeps it from carrying a margin. For start, text, text, end with cut 2 the
        // new list is reopened start, text, end.
        reopened.width = 0;
        reopened.break_before = 0;
        reopened.continuation = 1;
    }
    const uint32_t carried = run->count - cut;
    // When reopened starts and carried items do not fit together, the layout ends with what has
    // been placed.
    if (depth + carried > INLINE_MAX_ITEMS) return false;
    std::memmove(items + depth, items + cut, sizeof(InlineItem) * carried);
    if (depth) std::memcpy(items, starts, sizeof(InlineItem) * depth);
    run->count = depth + carried;
    return true;
}

float inline_layout_run(LayoutContext* context, UiNode* container, UiNode* const* nodes, uint32_t count, float x,
                        float y, float width, float available_height, void* scratch) {
    auto* items = static_cast<InlineItem*>(scratch);
    auto* lines = reinterpret_cast<LineRecord*>(items + INLINE_MAX_ITEMS);
    auto* fragments = reinterpret_cast<TextFragment*>(lines + INLINE_MAX_LINES);

    InlineRun run;
    std::memset(&run, 0, sizeof run);
    run.context = context;
    run.container = container;
    run.nodes = nodes;
    run.node_count = count;
    run.x = x;
    run.y = y;
    run.width = width;
    run.available_height = available_height;
    run.items = items;
    // 0 is what a reset box holds, so the stamp skips it when it wraps.
    if (++run_stamp_counter == 0) ++run_stamp_counter;
    run.stamp = run_stamp_counter;
    run.clamp_item = -1;
    run.left = x;
    run.top = y;
    const LayoutBox* box = container->box;
    if (context->floats && box) {
        // Turns the run's position within the container into the float context's coordinates. With
        // x 12, border 2 and padding 10 the offset is 0 and left equals origin_x.
        run.left = x - (box->border[3] + box->padding[3]) + context->floats->origin_x;
        run.top = y - (box->border[0] + box->padding[0]) + context->floats->origin_y;
    }
    const ComputedStyle* s = container->kind == NODE_TEXT ? parent_style(container) : container->style;
    if (!s) return 0;
    strut_metrics(context, s, &run.strut_ascent, &run.strut_descent);
    run.strut_height = run.strut_ascent + run.strut_descent;
    // Only a run starting at the top of the container's content is indented, which leaves out runs
    // further down the block.
    if (container->kind == NODE_ELEMENT && box && y == box->border[0] + box->padding[0])
        run.indent = std::min(width, length_resolve(s->text_indent, width, 0));

    inline_collect(&run, nodes, count);
    run.first_stamp = run.stamp;
    const uint32_t clamp = container->kind == NODE_ELEMENT ? s->line_clamp : 0;
    uint32_t lines_done = 0;
    float height = 0;
    bool placed = false;
    for (bool first_part = true;; first_part = false) {
        bool lines_needed = false;
        // Spaces, breaks, floats and end edges alone take no line, nor does a reopened start,
        // which would add an empty line after a box whose content was done.
        for (uint32_t i = 0; i < run.count && !lines_needed; ++i) {
            const InlineItem& item = run.items[i];
            lines_needed = item.kind == ITEM_TEXT || item.kind == ITEM_ATOMIC ||
                           (item.kind == ITEM_BOX_START && !item.continuation);
        }
        if (!lines_needed) {
            for (uint32_t i = 0; i < run.count; ++i)
                if (run.items[i].kind == ITEM_FLOAT && context->floats && !run.items[i].float_placed)
                    float_place(context, run.items[i].node, width, available_height, run.top);
            if (!run.resume_node) break;
            run.count = 0;
            next_part(&run);
            collect_further(&run, nodes, count);
            continue;
        }

        if (inline_needs_bidi(&run, s)) {
            inline_bidi(&run, s);
        } else if (!first_part) {
            // Items carried over from a part with bidi still hold its levels, so they are cleared.
            run.bidi = 0;
            for (uint32_t i = 0; i < run.count; ++i) run.items[i].level = run.items[i].paragraph_level = 0;
        }

        // With a clamp of 3 and 1 line done, 2 remain. It does not reach 0, as using up the clamp
        // ends the loop below.
        const uint32_t max_lines = clamp != 0 ? clamp - lines_done : INLINE_MAX_LINES;
        uint32_t line_count = inline_break_lines(&run, lines, max_lines);
        if (line_count == 0) break;
        const uint32_t end = lines[line_count - 1].end;
        const bool more = end < run.count || run.resume_node;
        if (!more || (clamp != 0 && line_count == max_lines)) {
            if (end < run.count) {
                // The items past the last line are hidden: their boxes lose
                // what an earlier pass gave them.
                for (uint32_t i = end; i < run.count; ++i) {
                    InlineItem& item = run.items[i];
                    if (item.kind != ITEM_TEXT && item.kind != ITEM_SPACE && item.kind != ITEM_BOX_START) continue;
                    LayoutBox* b = item.node->box;
                    // Boxes this part has already dealt with are passed over; the stamp set below
                    // does the same for further items of the node.
                    if (!b || b->run_stamp == run.stamp) continue;
                    bool earlier = false;
                    for (uint32_t j = 0; j < end && !earlier; ++j) earlier = run.items[j].node == item.node;
                    // A node that shows something on an earlier line or in an earlier part keeps
                    // its fragments.
                    if (earlier || inline_written_before(&run, b->run_stamp)) continue;
                    layout_box_reset(context, item.node);
                    b->run_stamp = run.stamp;
                    b->fragment_count = 0;
                }
                run.count = end;
                if (clamp != 0)
                    for (uint32_t i = lines[line_count - 1].end; i-- > lines[line_count - 1].first;)
                        if (run.items[i].kind == ITEM_TEXT) {
                            run.clamp_item = i;
                            break;
                        }
            }
            height += inline_place_lines(&run, lines, line_count, fragments);
            placed = true;
            break;
        }

        // More items than one part holds, or more lines: this part ends
        // with its last complete line, and the next takes up the rest. A
        // last line the items ran out in goes again with what follows,
        // unless it is most of the part (a line that long is cut).
        uint32_t cut = end;
        // The break would otherwise open the next part and make an extra empty line.
        if (end < run.count && run.items[end].kind == ITEM_BREAK) ++cut;  // it ended the last line
        if (end == run.count && line_count > 1 && run.count - lines[line_count - 1].first <= INLINE_MAX_ITEMS / 2)
            cut = lines[--line_count].first;
        // Placement is to see only the items of this part; the full count comes back before
        // carry_over, which needs the rest.
        const uint32_t total = run.count;
        run.count = cut;
        // Set when the text flows on past the part; a forced break makes cut one more than the
        // line's end and leaves it 0.
        run.part_continues = lines[line_count - 1].end == cut ? 1 : 0;
        const float part = inline_place_lines(&run, lines, line_count, fragments);
        run.part_continues = 0;
        placed = true;
        height += part;
        lines_done += line_count;
        run.count = total;
        if (!carry_over(&run, cut)) break;
        // y and top move together, so lines and floats of the next part share the same start.
        run.y += part;
        run.top += part;
        run.indent = 0;
        next_part(&run);
        if (run.resume_node) collect_further(&run, nodes, count);
    }
    if (placed) inline_make_relative(&run);
    return height;
}

float inline_layout(LayoutContext* context, UiNode* container, UiNode* const* nodes, uint32_t count, float x,
                    float y, float width, float available_height) {
    if (context->scratch_depth >= LAYOUT_MAX_SCRATCH_DEPTH) {
        // Inline-blocks nested past the limit: a limit, not a failure, so
        // the page is not laid out again for it. The run shows nothing, not
        // even what an earlier pass left.
        for (uint32_t i = 0; i < count; ++i) {
            UiNode* n = nodes[i];
            if (LayoutBox* b = n->box) {
                layout_box_clear_geometry(b);
                b->last_valid = 0;
                b->cache_count = 0;
            }
            for (UiNode* c = n->first_child; c; c = c->next_sibling) layout_free_subtree(c);
        }
        return 0;
    }
    void* scratch = layout_scratch_buffer(context, SCRATCH_SIZE);
    if (!scratch) {
        // The run is 0 tall this frame; the next frame lays it out again.
        context->box_failed = 1;
        return 0;
    }
    // Raised while this run uses its buffer, because collecting an atomic box can come back here
    // for its content and needs another buffer. No return lies between the two steps, so the count
    // stays balanced.
    ++context->scratch_depth;
    float height = inline_layout_run(context, container, nodes, count, x, y, width, available_height, scratch);
    --context->scratch_depth;
    return height;
}

}  // namespace varnikui
