// Min-content and max-content widths, computed once per pass and kept in
// the box. Block-level children count by their own widths; runs of
// inline-level children by a walk that follows the line-breaking rules.
#include "layout/intrinsic.hpp"

#include <algorithm>
#include <cstring>

#include "core/arena.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/flex.hpp"
#include "layout/grid.hpp"
#include "layout/images_controls.hpp"
#include "layout/inline_items.hpp"
#include "layout/layout.hpp"
#include "layout/table.hpp"
#include "style/computed_style.hpp"
#include "text/chars.hpp"
#include "text/utf8.hpp"

namespace varnikui {

namespace {

// Any of these bits rules out widths cached in an earlier pass; the descendant bit counts because
// content widths come from the children.
constexpr uint8_t DIRTY_LAYOUT_INPUTS = UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_DESCENDANT;
// Size of the pointer array in content_widths, not a limit on run length: a 257th node has the
// first 256 walked and the array refilled.
constexpr uint32_t MAX_RUN = 256;
constexpr uint32_t ZERO_WIDTH_SPACE = 0x200B;

bool out_of_flow(const ComputedStyle* s) { return s->position == KW_ABSOLUTE || s->position == KW_FIXED; }

bool is_block_level(uint8_t display) {
    switch (display) {
        case DISPLAY_BLOCK: case DISPLAY_FLEX: case DISPLAY_GRID: case DISPLAY_TABLE:
        case DISPLAY_TABLE_ROW_GROUP: case DISPLAY_TABLE_ROW: case DISPLAY_TABLE_CELL: case DISPLAY_TABLE_CAPTION:
            return true;
        default: return false;
    }
}

bool is_form_control(const UiNode* e) {
    return e->tag_id == TAG_INPUT || e->tag_id == TAG_BUTTON || e->tag_id == TAG_SELECT || e->tag_id == TAG_TEXTAREA;
}

float horizontal_margins(const ComputedStyle* s) {
    return length_resolve(s->margin[1], 0, 0) + length_resolve(s->margin[3], 0, 0);
}

// A run whose break rules differ from the text around it; AT_BREAK after
// one drops the spaces that follow only where line breaking does the same.
bool drops_following_spaces(uint32_t cp) { return is_break_char(cp, KW_NORMAL); }

// Adds one text node to the walk. `line` grows until a forced break, `unbreakable` until a place
// to wrap, and `max` and `min` keep their largest values. The state outlives the node, so a word
// split between two text nodes counts as one piece.
void walk_text(LayoutContext* context, UiNode* text, IntrinsicWalk* w) {
    UiNode* parent = text->parent;
    if (!parent || parent->kind != NODE_ELEMENT || !layout_is_displayed(parent)) return;
    const ComputedStyle* ps = parent->style;
    const uint8_t ws = ps->white_space;
    const bool preserve = ws == KW_PRE || ws == KW_PRE_WRAP;
    const bool newlines = preserve || ws == KW_PRE_LINE;
    const bool wrap = ws != KW_NOWRAP && ws != KW_PRE;
    const uint8_t k = ps->word_break;
    apply_text_transform(context, text, ps->text_transform);
    uint32_t length;
    const char* s = node_display_text(text, &length);
    const float space = measure_styled_text(context, ps, " ", 1);

    uint32_t i = 0;
    while (i < length) {
        size_t advance = 1;
        uint32_t cp = utf8_decode(s + i, length - i, &advance);
        // A forced break closes the line without adding `pending`, so in pre-line text a space
        // before the newline has no width. `min` needs no update, as each word raised it when it
        // was added.
        if (cp == '\n' && newlines) {
            w->max = std::max(w->max, w->line);
            w->line = 0;
            w->unbreakable = 0;
            w->pending = 0;
            w->at_break = true;
            ++i;
            continue;
        }
        if (is_space_char(cp)) {
            const uint32_t start = i;
            i += static_cast<uint32_t>(advance);
            while (i < length) {
                const uint32_t next = utf8_decode(s + i, length - i, &advance);
                if (!is_space_char(next) || (next == '\n' && newlines)) break;
                i += static_cast<uint32_t>(advance);
            }
            // Preserved spaces join the line at once, so they count in `max` even at its end. With
            // pre they also extend the unbreakable piece; with pre-wrap they end it.
            if (preserve) {
                const float run = measure_styled_text(context, ps, s + start, i - start);
                w->line += run;
                w->unbreakable = wrap ? 0 : w->unbreakable + run;
            } else if (!w->at_break) {
                // The space waits until something follows it, so a trailing one adds nothing to
                // `max`. It is skipped when `at_break` is set: "a " followed by " b" in the next
                // node yields one space.
                w->pending = space;
                w->unbreakable = wrap ? 0 : w->unbreakable + space;
            }
            w->at_break = true;
            continue;
        }
        const uint32_t start = i;
        const bool breaks = is_break_char(cp, k);
        i += static_cast<uint32_t>(advance);
        if (!breaks) {
            while (i < length) {
                const uint32_t next = utf8_decode(s + i, length - i, &advance);
                if (is_space_char(next) || is_break_char(next, k)) break;
                i += static_cast<uint32_t>(advance);
            }
        }
        const float width = cp == ZERO_WIDTH_SPACE && breaks ? 0 : measure_styled_text(context, ps, s + start, i - start);
        w->line += width + w->pending;
        w->pending = 0;
        // A breaking character starts a new piece if lines may wrap. After a word 30 wide, one 16
        // wide leaves `min` at 30; under nowrap the piece and `min` grow to 46.
        w->unbreakable = !breaks || !wrap ? w->unbreakable + width : width;
        w->min = std::max(w->min, w->unbreakable);
        // A character that breaks just because of this element's word_break fails the last test,
        // so a space after it keeps its width.
        w->at_break = breaks && wrap && drops_following_spaces(cp);
    }
}

// Measures the content alone; the caller adds border and padding. In ordinary flow the result is
// the widest of the block children and the inline runs between them, not their sum, since they
// stack vertically.
void content_widths(LayoutContext* context, UiNode* node, float* cmin, float* cmax) {
    *cmin = *cmax = 0;
    if (node->style->display == DISPLAY_FLEX || node->style->display == DISPLAY_INLINE_FLEX) {
        flex_intrinsic_widths(context, node, cmin, cmax);
        return;
    }
    if (lays_out_control_text(node)) {
        control_intrinsic_widths(context, node, cmin, cmax);
        return;
    }
    if (node->style->display == DISPLAY_GRID || node->style->display == DISPLAY_INLINE_GRID) {
        grid_intrinsic_widths(context, node, cmin, cmax);
        return;
    }
    if (node->style->display == DISPLAY_TABLE || node->style->display == DISPLAY_INLINE_TABLE) {
        table_intrinsic_widths(context, node, cmin, cmax);
        return;
    }
    // A run of any length is walked a chunk at a time; the walk carries
    // the line across the chunks.
    UiNode* run[MAX_RUN];
    uint32_t run_count = 0;
    bool run_open = false;
    IntrinsicWalk walk{};
    auto walk_chunk = [&] {
        // Resetting the walk at a later chunk would lose the line so far and split a word that
        // lies across two chunks.
        if (!run_open) {
            walk = IntrinsicWalk{};
            walk.at_break = true;
            run_open = true;
        }
        inline_intrinsic_walk(context, run, run_count, &walk);
        run_count = 0;
    };
    // The last line has no forced break, so `line` is compared here. `min` takes part because
    // negative margins can make a line shorter than its word: a word 50 wide in an inline box with
    // margins of -20 gives a line of 30 but a maximum of 50.
    auto close_run = [&] {
        if (run_count) walk_chunk();
        if (!run_open) return;
        *cmin = std::max(*cmin, walk.min);
        *cmax = std::max({*cmax, walk.max, walk.line, walk.min});
        run_open = false;
    };
    for (UiNode* c = node->first_child; c; c = c->next_sibling) {
        if (c->kind == NODE_ELEMENT) {
            // Skipped without closing the run, so text before and after such a child is still
            // measured as one line.
            if (!layout_is_displayed(c) || out_of_flow(c->style)) continue;
            if (is_block_level(c->style->display)) {
                close_run();
                float min_w, max_w;
                intrinsic_widths(context, c, &min_w, &max_w);
                const float m = horizontal_margins(c->style);
                *cmin = std::max(*cmin, min_w + m);
                *cmax = std::max(*cmax, max_w + m);
                continue;
            }
        } else if (c->kind != NODE_TEXT) {
            continue;
        }
        if (run_count == MAX_RUN) walk_chunk();
        run[run_count++] = c;
    }
    close_run();
}

}  // namespace

// Gives border-box widths, margins excluded. Nesting that is too deep, a hidden node or a missing
// box yields zero for both. The content walk comes back here for nested blocks and atomic boxes,
// hence the depth guard.
void intrinsic_widths(LayoutContext* context, UiNode* node, float* min_width, float* max_width) {
    *min_width = *max_width = 0;
    LayoutDepth depth(context);
    if (!depth.ok) return;
    if (node->kind == NODE_TEXT) {
        UiNode* self = node;
        inline_intrinsic_widths(context, &self, 1, min_width, max_width);
        return;
    }
    const ComputedStyle* s = node->style;
    if (node->kind != NODE_ELEMENT || !s || s->display == DISPLAY_NONE) return;
    LayoutBox* box = layout_box_get(context, node);
    if (!box) return;
    // Within one generation the cached pair is reused even if the node is dirty; an older pair
    // needs a clean node.
    if (box->intrinsic_valid &&
        (box->intrinsic_generation == context->generation || (node->dirty & DIRTY_LAYOUT_INPUTS) == 0)) {
        *min_width = box->min_content_width;
        *max_width = box->max_content_width;
        return;
    }

    // The edges resolved below are found without a container width, so the box's current ones are
    // set aside and put back afterwards.
    float saved_margin[4], saved_border[4], saved_padding[4];
    std::memcpy(saved_margin, box->margin, sizeof saved_margin);
    std::memcpy(saved_border, box->border, sizeof saved_border);
    std::memcpy(saved_padding, box->padding, sizeof saved_padding);
    const float saved_gutter = box->scrollbar_gutter;
    layout_resolve_edges(context, node, -1);
    const float hb = box->border[1] + box->border[3] + box->padding[1] + box->padding[3];

    float min_w, max_w;
    // A px width settles both values without measuring content. With width 100 and 20 of border
    // and padding, border-box gives 100 and content-box 120.
    if (s->width.unit == UNIT_PX) {
        min_w = max_w = s->box_sizing == KW_BORDER_BOX ? s->width.value : s->width.value + hb;
    } else if (node->tag_id == TAG_IMG) {
        // Without a container height only a px height counts.
        min_w = max_w = image_layout_width(node, -1) + hb;
    } else {
        ArenaMark mark = arena_mark(context->arena);
        float cmin, cmax;
        content_widths(context, node, &cmin, &cmax);
        arena_rewind(context->arena, mark);
        const float end_padding = s->direction == KW_RTL ? box->padding[3] : box->padding[1];
        // The gutter may use the end padding's room, and just the excess is added. A gutter of 12
        // over padding 4 adds 8; over padding 16 it adds nothing.
        const float surplus = std::max(0.0f, box->scrollbar_gutter - end_padding);
        min_w = cmin + surplus + hb;
        max_w = cmax + surplus + hb;
    }
    min_w = layout_clamp_width(s, box, min_w, -1);
    max_w = layout_clamp_width(s, box, max_w, -1);
    if (min_w > max_w) max_w = min_w;

    std::memcpy(box->margin, saved_margin, sizeof saved_margin);
    std::memcpy(box->border, saved_border, sizeof saved_border);
    std::memcpy(box->padding, saved_padding, sizeof saved_padding);
    box->scrollbar_gutter = saved_gutter;
    box->min_content_width = min_w;
    box->max_content_width = max_w;
    box->intrinsic_generation = context->generation;
    box->intrinsic_valid = 1;
    *min_width = min_w;
    *max_width = max_w;
}

void inline_intrinsic_widths(LayoutContext* context, UiNode* const* nodes, uint32_t count, float* min_width,
                             float* max_width) {
    IntrinsicWalk walk{};
    walk.at_break = true;
    inline_intrinsic_walk(context, nodes, count, &walk);
    *min_width = walk.min;
    *max_width = std::max({walk.max, walk.line, walk.min});
}

namespace {

void walk_node(LayoutContext* context, UiNode* n, IntrinsicWalk* w) {
    if (n->kind == NODE_TEXT) {
        walk_text(context, n, w);
        return;
    }
    if (n->kind != NODE_ELEMENT) return;
    // A hidden or positioned br breaks no line, here as in line breaking.
    const ComputedStyle* s = n->style;
    if (!layout_is_displayed(n) || out_of_flow(s)) return;
    if (n->tag_id == TAG_BR) {
        w->max = std::max(w->max, w->line);
        w->line = 0;
        w->unbreakable = 0;
        w->pending = 0;
        w->at_break = true;
        return;
    }
    // Entering the box leaves `pending` and `at_break` alone, so a space before it collapses with
    // one at its start. Form controls are measured as a single unit below.
    if (s->display == DISPLAY_INLINE && !is_form_control(n)) {
        w->line += horizontal_margins(s) + s->border_width[1] + s->border_width[3] +
                   length_resolve(s->padding[1], 0, 0) + length_resolve(s->padding[3], 0, 0);
        LayoutDepth depth(context);
        if (!depth.ok) return;
        for (UiNode* c = n->first_child; c; c = c->next_sibling) walk_node(context, c, w);
        return;
    }
    float min_w, max_w;
    intrinsic_widths(context, n, &min_w, &max_w);
    const float m = horizontal_margins(s);
    w->line += w->pending + max_w + m;
    w->pending = 0;
    w->min = std::max(w->min, min_w + m);
    w->at_break = true;
}

}  // namespace

// The caller owns the state: it sets `at_break` before the first call, so that leading spaces
// collapse, and compares the unfinished `line` with `max` after the last.
void inline_intrinsic_walk(LayoutContext* context, UiNode* const* nodes, uint32_t count, IntrinsicWalk* w) {
    for (uint32_t i = 0; i < count; ++i) walk_node(context, nodes[i], w);
}

}  // namespace varnikui
