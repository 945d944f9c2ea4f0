// Single-pass flex layout: items are collected and sorted, broken into
// lines, flexed with a bounded freeze loop, then aligned on both axes.
// Every per-item array lives in the layout arena, which the element
// routine rewinds after the container.
#include "layout/flex.hpp"

#include <algorithm>
#include <cstring>

#include "core/arena.hpp"
#include "css/keywords.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/inline.hpp"
#include "layout/layout.hpp"
#include "layout/layout_item.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

// Tolerance for float rounding when break_lines compares a running sum with the container: in a
// width of 100, a sum of 100.005 stays on the line and 100.02 wraps.
constexpr float WRAP_SLACK = 0.01f;
// Caps the clamp-and-redistribute loop in resolve_flexible_lengths, so the cost for a line stays
// linear in its items even when round after round hits a limit.
constexpr int MAX_FREEZE_ROUNDS = 8;
// Fallback for an inset that doesn't resolve. Readers compare against a tenth of it instead of
// testing floats for equality.
constexpr float UNSET_OFFSET = -1e30f;

// Indexes into the four-element margin, padding, border and inset arrays. The values must match
// the order layout_resolve_edges fills them in.
enum Side : int { TOP = 0, RIGHT = 1, BOTTOM = 2, LEFT = 3 };

// Anything other than the two column keywords counts as a row.
bool horizontal_main(const ComputedStyle* s) {
    return s->flex_direction != KW_COLUMN && s->flex_direction != KW_COLUMN_REVERSE;
}

bool reversed(const ComputedStyle* s) {
    return s->flex_direction == KW_ROW_REVERSE || s->flex_direction == KW_COLUMN_REVERSE;
}

bool wraps(const ComputedStyle* s) { return s->flex_wrap == KW_WRAP || s->flex_wrap == KW_WRAP_REVERSE; }

// The physical sides of the main-start, main-end, cross-start and cross-end
// margins.
struct SideMap {
    // Each field holds a Side value, used to index the edge arrays of both the style and the box.
    int main_start, main_end, cross_start, cross_end;
};

// Right-to-left flips the horizontal axis alone: main for rows, cross for columns. Reversed
// directions play no part here, since flex_layout handles them by reversing the item array.
SideMap side_map(bool horizontal, bool rtl) {
    if (horizontal) return rtl ? SideMap{RIGHT, LEFT, TOP, BOTTOM} : SideMap{LEFT, RIGHT, TOP, BOTTOM};
    return rtl ? SideMap{TOP, BOTTOM, RIGHT, LEFT} : SideMap{TOP, BOTTOM, LEFT, RIGHT};
}

// Alignment keyword in force for the item. Text is tested first because its alignment comes from
// the container, without reading a style on the text node.
uint8_t item_alignment(const ComputedStyle* container, const FlexItem& item) {
    if (item.text) return container->align_items;
    const uint8_t self = item.node->style->align_self;
    return self == KW_AUTO ? container->align_items : self;
}

bool stretches(uint8_t alignment) { return alignment == KW_STRETCH || alignment == KW_NORMAL; }

// The size is a parameter because callers measure the same item at its base, hypothetical or
// target size.
float outer_main(const FlexItem& item, float size) { return size + item.margin_main_start + item.margin_main_end; }

float outer_cross(const FlexItem& item) { return item.cross_size + item.margin_cross_start + item.margin_cross_end; }

// The values every step reads.
struct Flex {
    // A negative available_main or available_cross means that axis is indefinite: without a main
    // size lines neither wrap nor flex, and without a cross size they keep the size of their
    // items. The origins are the left and top border plus padding, added to each item position.
    LayoutContext* context;
    const ComputedStyle* style;
    bool horizontal;
    bool rtl;
    float content_width;
    float definite_height;
    float available_main;
    float available_cross;
    float main_gap;
    float cross_gap;
    float origin_x;
    float origin_y;
};

// Sizes are border-box and -1 leaves that axis to the item. The measuring steps may use cached
// results, while place_cross passes false so that the last layout is really carried out.
void layout_item(const Flex& f, const FlexItem& item, float main_size, float cross_size, bool use_cache) {
    flex_item_layout(f.context, &item, f.horizontal, f.content_width, f.definite_height, main_size, cross_size,
                     use_cache);
}

// Fields not set here keep the zeros of arena_calloc: no margins, no growth, order 0. In a column,
// min_main stays 0 as well.
void collect_text_item(const Flex& f, FlexItem& item) {
    item.shrink = 1;
    item.cross_auto = 1;
    if (f.horizontal) {
        float min_w, max_w;
        intrinsic_widths(f.context, item.node, &min_w, &max_w);
        item.min_main = min_w;
        item.base = max_w;
    } else {
        // A text height is known only after breaking it into lines, so in a column the text is
        // laid out at the full content width and its box is read back.
        layout_item(f, item, -1, f.content_width, false);
        item.base = item.node->box ? item.node->box->height : 0;
    }
    item.hypothetical = item.base;
}

// Fills in the item's edges, base size and limits. The steps depend on each other: the auto flags
// and cross_auto decide definite_cross, and definite_cross may be the width at which a column
// item's height is measured.
void collect_element_item(const Flex& f, FlexItem& item) {
    UiNode* node = item.node;
    const ComputedStyle* s = node->style;
    const bool border_box = s->box_sizing == KW_BORDER_BOX;

    // Edges resolved into a scratch box: the item's own box keeps its last
    // layout until the item is laid out again.
    LayoutBox edges;
    std::memset(&edges, 0, sizeof edges);
    LayoutBox* own = node->box;
    // The node points at a stack object between these lines, so the pointer has to be put back
    // before any other call looks at the node.
    node->box = &edges;
    layout_resolve_edges(f.context, node, f.content_width);
    node->box = own;
    const float hb = edges.border[LEFT] + edges.border[RIGHT] + edges.padding[LEFT] + edges.padding[RIGHT];
    const float vb = edges.border[TOP] + edges.border[BOTTOM] + edges.padding[TOP] + edges.padding[BOTTOM];
    const float main_bp = f.horizontal ? hb : vb;
    // Added to declared main sizes to turn them into border-box sizes. A content-box width of 100
    // with 10 of padding and 1 of border on each side gives 122; with border-box sizing it stays
    // 100.
    const float main_extra = border_box ? 0 : main_bp;

    const SideMap m = side_map(f.horizontal, f.rtl);
    item.margin_main_start = edges.margin[m.main_start];
    item.margin_main_end = edges.margin[m.main_end];
    item.margin_cross_start = edges.margin[m.cross_start];
    item.margin_cross_end = edges.margin[m.cross_end];
    // An auto margin resolved to 0 above, so it takes no room while sizes are computed. The flags
    // let flex_line and place_cross give it free space later.
    item.auto_main_start = s->margin[m.main_start].unit == UNIT_AUTO;
    item.auto_main_end = s->margin[m.main_end].unit == UNIT_AUTO;
    item.auto_cross_start = s->margin[m.cross_start].unit == UNIT_AUTO;
    item.auto_cross_end = s->margin[m.cross_end].unit == UNIT_AUTO;
    item.grow = s->flex_grow;
    item.shrink = s->flex_shrink;
    item.order = s->order;

    const CssLength cross_length = f.horizontal ? s->height : s->width;
    // A percentage of an indefinite cross size can't be resolved and acts like auto, which keeps
    // the item open to stretching.
    item.cross_auto = cross_length.unit == UNIT_AUTO || (cross_length.unit == UNIT_PERCENT && f.available_cross < 0);

    const float side_margins = edges.margin[LEFT] + edges.margin[RIGHT];
    // A negative min_w means not measured yet, so the places below that need intrinsic widths
    // share one measurement.
    float min_w = -1, max_w = -1;
    auto widths = [&] {
        if (min_w < 0) intrinsic_widths(f.context, node, &min_w, &max_w);
    };
    // A column item that won't be stretched shrinks to fit. With a content width of 200 and
    // margins of 20, widths of min 50 and max 300 give 180, max 120 gives 120, and min 250 gives
    // 250 and overflows.
    if (!f.horizontal && item.cross_auto &&
        (item.auto_cross_start || item.auto_cross_end || !stretches(item_alignment(f.style, item)))) {
        widths();
        item.definite_cross = std::max(min_w, std::min(max_w, f.content_width - side_margins));
    }

    // The basis falls back from flex-basis to the declared main size and then to the content. A
    // percentage of an indefinite main size yields -1 and moves on to the next choice.
    float basis = length_resolve(s->flex_basis, f.available_main, -1);
    if (basis < 0) basis = length_resolve(f.horizontal ? s->width : s->height, f.available_main, -1);
    if (basis >= 0) {
        item.base = basis + main_extra;
    } else if (f.horizontal) {
        widths();
        item.base = max_w;
    } else {
        // The content height of a column item depends on its width, so one is chosen first: the
        // declared width made border-box, else the shrink-to-fit width, else all the width its
        // margins leave.
        float w = length_resolve(s->width, f.content_width, -1);
        if (w >= 0)
            w += border_box ? 0 : hb;
        else if (item.definite_cross >= 0)
            w = item.definite_cross;
        else
            w = f.content_width - side_margins;
        layout_element_cached(f.context, node, f.content_width, f.definite_height, w, -1);
        item.base = node->box ? node->box->height : 0;
    }

    // Without a usable declared minimum, a row item with visible overflow can't shrink below its
    // minimum content width. In the other cases min_main keeps its zero.
    const float min_main = length_resolve(f.horizontal ? s->min_width : s->min_height, f.available_main, -1);
    if (min_main >= 0) {
        item.min_main = min_main + main_extra;
    } else if (f.horizontal && s->overflow == KW_VISIBLE) {
        widths();
        item.min_main = min_w;
    }
    // Left at the -1 set by flex_layout when there is no usable maximum.
    const float max_main = length_resolve(f.horizontal ? s->max_width : s->max_height, f.available_main, -1);
    if (max_main >= 0) item.max_main = max_main + main_extra;

    // The minimum is applied last and therefore wins: base 300, maximum 100 and minimum 150 give
    // 100 and then 150.
    item.hypothetical = item.base;
    if (item.max_main >= 0 && item.hypothetical > item.max_main) item.hypothetical = item.max_main;
    if (item.hypothetical < item.min_main) item.hypothetical = item.min_main;
}

// Equal orders keep document order.
void sort_by_order(FlexItem* items, uint32_t count) {
    // Insertion sort; the strict comparison keeps equal orders in place. A list already in order
    // costs one comparison per item.
    for (uint32_t i = 1; i < count; ++i) {
        FlexItem moving = items[i];
        uint32_t j = i;
        while (j > 0 && moving.order < items[j - 1].order) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = moving;
    }
}

// Writes the index of the first item of each line and returns the number of lines. With 100
// available, a gap of 10 and three items of 40, the sum goes 40, 90, 140, so the third item opens
// a new line and starts becomes 0, 2, 3.
uint32_t break_lines(const Flex& f, const FlexItem* items, uint32_t count, uint32_t* starts) {
    uint32_t lines = 0;
    starts[lines++] = 0;
    if (wraps(f.style) && f.available_main >= 0) {
        float acc = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const float outer = outer_main(items[i], items[i].hypothetical);
            // The first item of a line takes no gap and never wraps, so an item wider than the
            // container gets a line to itself and no line is left empty.
            const bool first = starts[lines - 1] == i;
            acc += (first ? 0 : f.main_gap) + outer;
            if (!first && acc > f.available_main + WRAP_SLACK) {
                starts[lines++] = i;
                acc = outer;
            }
        }
    }
    // Closing entry, so that starts[l + 1] is valid for the last line too. This is why the array
    // has room for count + 1 values.
    starts[lines] = count;
    return lines;
}

// Shares out the free space by weight. Growing 50 and 50 in 300 with factors 1 and 3 leaves 200 to
// share and gives 100 and 200. Shrinking weighs by base times shrink: bases 100 and 50 in 100 lose
// 33.3 and 16.7.
void resolve_flexible_lengths(FlexItem* items, uint32_t n, float line_size, float gaps, float initial_free) {
    // The direction is chosen once for the line and holds in later rounds, even though freezing
    // changes the remaining space.
    const bool growing = initial_free > 0;
    int freezing_rounds = 0;
    for (;;) {
        float remaining = line_size - gaps;
        float factors = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const FlexItem& it = items[i];
            // Recomputed from scratch each round: a frozen item counts with its final size, the
            // others with the size they start flexing from.
            if (it.frozen) {
                remaining -= outer_main(it, it.target);
            } else {
                remaining -= outer_main(it, growing ? it.hypothetical : it.base);
                factors += growing ? it.grow : it.base * it.shrink;
            }
        }
        // Stops when no unfrozen item can flex or the frozen ones have used up the space. This
        // also keeps the divisions below from dividing by zero.
        if (factors <= 0 || (growing ? remaining <= 0 : remaining >= 0)) {
            for (uint32_t i = 0; i < n; ++i)
                if (!items[i].frozen) items[i].target = items[i].hypothetical;
            return;
        }
        bool froze = false;
        for (uint32_t i = 0; i < n; ++i) {
            FlexItem& it = items[i];
            if (it.frozen) continue;
            it.target = growing ? it.hypothetical + remaining * it.grow / factors
                                : it.base + remaining * (it.base * it.shrink) / factors;
            // A clamped item is frozen and the next round shares out what it left. In 300, two
            // items of 50 with grow 1 would get 150 each; if the first has a maximum of 80 it
            // freezes there, and the second gets 50 + 170 = 220.
            if (it.max_main >= 0 && it.target > it.max_main) {
                it.target = it.max_main;
                it.frozen = froze = true;
            }
            if (it.target < it.min_main) {
                it.target = it.min_main;
                it.frozen = froze = true;
            }
        }
        // A round without clamping is final. Otherwise at least one more item is frozen, so the
        // loop ends even without the cap; at the cap the targets of the current round stand.
        if (!froze || ++freezing_rounds >= MAX_FREEZE_ROUNDS) return;
    }
}

// Flexes one line's items and gives its main-axis free space.
float flex_line(const Flex& f, FlexItem* items, uint32_t n) {
    // n must be at least 1, or the unsigned subtraction wraps around. break_lines makes no empty
    // lines and flex_layout leaves early without items.
    const float gaps = static_cast<float>(n - 1) * f.main_gap;
    float used = 0;
    for (uint32_t i = 0; i < n; ++i) {
        used += outer_main(items[i], items[i].hypothetical);
        items[i].target = items[i].hypothetical;
        items[i].frozen = 0;
    }
    // With an indefinite main size there is nothing to flex against: the targets stay hypothetical
    // and no free space is reported.
    if (f.available_main < 0) return 0;
    const float line_size = f.available_main;
    resolve_flexible_lengths(items, n, line_size, gaps, line_size - used - gaps);

    // Measured again from the targets, since maximums or missing grow factors can leave space
    // over. A negative result means the line overflows.
    float leftover = line_size - gaps;
    int auto_margins = 0;
    for (uint32_t i = 0; i < n; ++i) {
        leftover -= outer_main(items[i], items[i].target);
        auto_margins += items[i].auto_main_start + items[i].auto_main_end;
    }
    if (auto_margins == 0 || leftover <= 0) return leftover;
    // Auto margins take the free space before justify-content sees it, hence the 0 returned below.
    // With 90 left and three auto margins on the line, each becomes 30.
    const float share = leftover / static_cast<float>(auto_margins);
    for (uint32_t i = 0; i < n; ++i) {
        if (items[i].auto_main_start) items[i].margin_main_start += share;
        if (items[i].auto_main_end) items[i].margin_main_end += share;
    }
    return 0;
}

float box_cross_size(const Flex& f, const UiNode* node) {
    const LayoutBox* box = node->box;
    // An item without a box counts as 0, so it adds just its margins to the line.
    if (!box) return 0;
    return f.horizontal ? box->height : box->width;
}

// Where `count` lines or items start in the free space by a
// justify-content or align-content value; may widen the gap between them.
float distribute(uint8_t value, float free_space, uint32_t count, float* gap) {
    const float n = static_cast<float>(count);
    switch (value) {
        case KW_CENTER: return free_space / 2;
        case KW_END: case KW_FLEX_END: return free_space;
        // Each item gets half a share on either side: with 60 free and 3 items the gap grows by 20
        // and the first item starts at 10.
        case KW_SPACE_AROUND:
            *gap += free_space / n;
            return free_space / n / 2;
        case KW_SPACE_BETWEEN:
            // With 60 free and 3 items the gap grows by 30. A single item has no gap to widen, and
            // the test avoids dividing by zero.
            if (count > 1) *gap += free_space / (n - 1);
            return 0;
        // Equal space before, between and after: 60 free and 3 items give 60 / 4 = 15 at the start
        // and 15 more in each gap.
        case KW_SPACE_EVENLY:
            *gap += free_space / (n + 1);
            return free_space / (n + 1);
        default: return 0;
    }
}

// Where the lines start on the cross axis; may widen the cross gap or the
// lines themselves.
float align_lines(const Flex& f, float* line_cross, uint32_t lines, float* cross_gap) {
    if (f.available_cross < 0) return 0;
    float total = static_cast<float>(lines - 1) * *cross_gap;
    for (uint32_t l = 0; l < lines; ++l) total += line_cross[l];
    const float free_space = f.available_cross - total;
    // Overflowing lines begin at the start edge whatever align-content says. A single line that
    // was given the whole cross size also ends up here.
    if (free_space <= 0) return 0;
    const uint8_t value = f.style->align_content;
    if (value == KW_NORMAL || value == KW_STRETCH) {
        // Equal shares, not proportional ones: lines of 40 and 60 in a height of 200 without a gap
        // become 90 and 110.
        for (uint32_t l = 0; l < lines; ++l) line_cross[l] += free_space / static_cast<float>(lines);
        return 0;
    }
    return distribute(value, free_space, lines, cross_gap);
}

// Sizes the item on the cross axis and gives its offset inside the line.
float place_cross(const Flex& f, FlexItem& item, float line_cross) {
    const uint8_t alignment = item_alignment(f.style, item);
    const bool auto_cross = item.auto_cross_start || item.auto_cross_end;
    // Stretching needs an auto cross size and no auto cross margins. An item that already fills
    // the line skips this branch and is laid out without an imposed cross size beyond its own
    // definite one.
    if (stretches(alignment) && !auto_cross && item.cross_auto && line_cross != outer_cross(item)) {
        const float cross = std::max(0.0f, line_cross - item.margin_cross_start - item.margin_cross_end);
        layout_item(f, item, item.target, cross, false);
        // Read back from the box, because the item may not have taken exactly the size it was
        // given.
        item.cross_size = box_cross_size(f, item.node);
    } else {
        layout_item(f, item, item.target, item.definite_cross, false);
    }
    const float free_space = line_cross - outer_cross(item);
    if (auto_cross) {
        // Auto cross margins take precedence over the alignment keyword. On an item larger than
        // the line they add nothing, so it begins at the line's start.
        if (free_space <= 0) return 0;
        if (item.auto_cross_start && item.auto_cross_end) return free_space / 2;
        return item.auto_cross_start ? free_space : 0;
    }
    // Free space may be negative here: an item of 140 centered in a line of 100 starts at -20 and
    // sticks out equally on both sides.
    if (alignment == KW_CENTER) return free_space / 2;
    if (alignment == KW_FLEX_END) return free_space;
    return 0;
}

// Where the line's items start on the main axis; may widen the gap.
float justify_line(const Flex& f, float free_space, uint32_t n, float* gap) {
    // Overflowing lines are packed at the start, so centering doesn't push the first item past the
    // start edge.
    if (free_space <= 0) return 0;
    uint8_t value = f.style->justify_content;
    // The items are already stored in reverse, so packing at the direction's own start means the
    // far end of the array's axis. Centering and the space values are symmetric and need no swap.
    if (reversed(f.style)) {
        if (value == KW_END || value == KW_FLEX_END)
            value = KW_FLEX_START;
        else if (value == KW_FLEX_START || value == KW_START || value == KW_NORMAL)
            value = KW_FLEX_END;
    }
    return distribute(value, free_space, n, gap);
}

// Shifts the finished box without affecting its neighbours. It has to run after the right-to-left
// mirroring, because left and right are physical sides.
void relative_offset(const Flex& f, const FlexItem& item) {
    if (item.text) return;
    const ComputedStyle* s = item.node->style;
    LayoutBox* box = item.node->box;
    if (s->position != KW_RELATIVE || !box) return;
    float dx = length_resolve(s->inset[LEFT], f.content_width, UNSET_OFFSET);
    // The right inset counts only if left doesn't resolve, and it moves the box the opposite way:
    // right 10 gives dx = -10. The same goes for top and bottom.
    if (dx <= UNSET_OFFSET / 10) dx = -length_resolve(s->inset[RIGHT], f.content_width, 0);
    float dy = length_resolve(s->inset[TOP], f.definite_height, UNSET_OFFSET);
    if (dy <= UNSET_OFFSET / 10) dy = -length_resolve(s->inset[BOTTOM], f.definite_height, 0);
    box->x += dx;
    box->y += dy;
}

}  // namespace

// Translates main and cross into width and height: in a row, main 120 and cross -1 become width
// 120 and a free height; in a column they swap. Text takes the same path with or without
// use_cache.
void flex_item_layout(LayoutContext* context, const FlexItem* item, bool horizontal, float available_width,
                      float available_height, float main_size, float cross_size, bool use_cache) {
    UiNode* node = item->node;
    if (!item->text) {
        const float fw = horizontal ? main_size : cross_size;
        const float fh = horizontal ? cross_size : main_size;
        if (use_cache)
            layout_element_cached(context, node, available_width, available_height, fw, fh);
        else
            layout_element(context, node, available_width, available_height, fw, fh);
        return;
    }
    layout_text_item(context, node, available_width, available_height, horizontal ? main_size : cross_size,
                     horizontal ? cross_size : main_size);
}

// Collects, orders, breaks, flexes and measures the items, then aligns and places them. Cross
// sizes are measured after flexing because a height depends on the final width. Without a style,
// box, items or arena memory it returns 0 and places nothing.
float flex_layout(LayoutContext* context, UiNode* container, float content_width, float available_height,
                  float definite_height) {
    const ComputedStyle* s = container->style;
    LayoutBox* own = container->box;
    if (!s || !own) return 0;
    uint32_t count = 0;
    // The fill loop below applies the same test, so the arrays hold exactly the items it writes.
    for (UiNode* c = container->first_child; c; c = c->next_sibling) count += is_layout_item(c);
    if (count == 0) return 0;
    Arena* arena = context->arena;
    // The collect functions rely on this memory being zeroed and skip fields whose default is 0.
    auto* items = static_cast<FlexItem*>(arena_calloc(arena, sizeof(FlexItem) * count, alignof(FlexItem)));
    auto* starts = static_cast<uint32_t*>(arena_alloc(arena, sizeof(uint32_t) * (count + 1), alignof(uint32_t)));
    auto* line_cross = static_cast<float*>(arena_alloc(arena, sizeof(float) * count, alignof(float)));
    auto* line_free = static_cast<float*>(arena_alloc(arena, sizeof(float) * count, alignof(float)));
    if (!items || !starts || !line_cross || !line_free) return 0;

    Flex f;
    f.context = context;
    f.style = s;
    f.horizontal = horizontal_main(s);
    f.rtl = s->direction == KW_RTL;
    f.content_width = content_width;
    f.definite_height = definite_height;
    f.available_main = f.horizontal ? content_width : available_height;
    f.available_cross = f.horizontal ? available_height : content_width;
    // Percentage gaps refer to the width on both axes.
    const float column_gap = length_resolve(s->column_gap, content_width, 0);
    const float row_gap = length_resolve(s->row_gap, content_width, 0);
    // In a row the column gap separates items and the row gap separates lines; in a column they
    // trade places.
    f.main_gap = f.horizontal ? column_gap : row_gap;
    f.cross_gap = f.horizontal ? row_gap : column_gap;
    f.origin_x = own->border[LEFT] + own->padding[LEFT];
    f.origin_y = own->border[TOP] + own->padding[TOP];

    uint32_t n = 0;
    for (UiNode* c = container->first_child; c; c = c->next_sibling) {
        if (!is_layout_item(c)) continue;
        FlexItem& item = items[n++];
        item.node = c;
        // Zero is a real size, so the "none" state of these two fields has to be set explicitly,
        // before the item is collected.
        item.max_main = -1;
        item.definite_cross = -1;
        item.text = c->kind == NODE_TEXT;
        if (item.text)
            collect_text_item(f, item);
        else
            collect_element_item(f, item);
    }
    // Sorting comes before reversing, so items of equal order are reversed too: A and B of order 0
    // and C of order 1 end up as C, B, A.
    sort_by_order(items, count);
    if (reversed(s)) std::reverse(items, items + count);

    const uint32_t lines = break_lines(f, items, count, starts);
    for (uint32_t l = 0; l < lines; ++l) {
        FlexItem* line = items + starts[l];
        const uint32_t line_count = starts[l + 1] - starts[l];
        line_free[l] = flex_line(f, line, line_count);
        float cross = 0;
        for (uint32_t i = 0; i < line_count; ++i) {
            FlexItem& item = line[i];
            // Measures the cross size at the flexed main size. The line becomes as large as its
            // largest item including margins, and place_cross lays the item out again once that is
            // known.
            layout_item(f, item, item.target, item.definite_cross, true);
            item.cross_size = box_cross_size(f, item.node);
            cross = std::max(cross, outer_cross(item));
        }
        line_cross[l] = cross;
    }
    // A single line fills a definite cross size, so items align within the whole container: an
    // item of 30 centered in 100 starts at 35.
    if (lines == 1 && f.available_cross >= 0) line_cross[0] = f.available_cross;

    float cross_gap = f.cross_gap;
    float cross_offset = align_lines(f, line_cross, lines, &cross_gap);
    float main_extent = 0;
    for (uint32_t l = 0; l < lines; ++l) {
        FlexItem* line = items + starts[l];
        const uint32_t line_count = starts[l + 1] - starts[l];
        // The cross axis goes first, since place_cross runs the last layout and the mirroring
        // below needs the resulting box width.
        for (uint32_t i = 0; i < line_count; ++i) {
            FlexItem& item = line[i];
            const float offset = place_cross(f, item, line_cross[l]);
            LayoutBox* box = item.node->box;
            if (!box) continue;
            const float cross = cross_offset + offset + item.margin_cross_start;
            if (f.horizontal)
                box->y = cross + f.origin_y;
            else
                box->x = cross + f.origin_x;
        }
        // A fresh copy for each line, because justify_line may widen it by that line's own free
        // space.
        float gap = f.main_gap;
        float pos = justify_line(f, line_free[l], line_count, &gap);
        for (uint32_t i = 0; i < line_count; ++i) {
            FlexItem& item = line[i];
            pos += item.margin_main_start;
            if (LayoutBox* box = item.node->box) {
                if (f.horizontal)
                    box->x = pos + f.origin_x;
                else
                    box->y = pos + f.origin_y;
                // Positions were computed from the start edge; this mirrors them inside the
                // content area. With origin 10, content width 200 and a 50 wide box at x 10, x
                // becomes 160 and the right edge lies at 210. In a column it mirrors the cross
                // position.
                if (f.rtl) box->x = 2 * f.origin_x + content_width - box->x - box->width;
                relative_offset(f, item);
            }
            // Advances by the flexed size, not by the box, so an item without a box still takes up
            // its room.
            pos += item.target + item.margin_main_end + gap;
        }
        main_extent = std::max(main_extent, pos - gap);
        cross_offset += line_cross[l] + cross_gap;
    }
    // Takes back the gap that the loop added after the last line.
    const float cross_total = cross_offset - cross_gap;

    // The container takes its baseline from the first item after ordering and reversing, moved
    // into the container's coordinates. A negative baseline means the item has none.
    if (const LayoutBox* first = items[0].node->box; first && first->baseline >= 0)
        own->baseline = first->baseline + first->y;
    if (f.horizontal) {
        own->content_width = std::max(own->content_width, main_extent);
        return cross_total;
    }
    own->content_width = std::max(own->content_width, cross_total);
    // A column fills its definite main size at least, and reports more when the items overflow it.
    return f.available_main >= 0 ? std::max(main_extent, f.available_main) : main_extent;
}

// A row adds its items up and a column takes the largest. Items with minimums 30 and 50, maximums
// 100 and 120 and a gap of 10 give 90 and 230 in a row, and 50 and 120 in a column. A wrapping row
// needs just 50 at minimum, as each item can have its own line.
void flex_intrinsic_widths(LayoutContext* context, UiNode* container, float* min_width, float* max_width) {
    *min_width = *max_width = 0;
    const ComputedStyle* s = container->style;
    if (!s) return;
    const bool horizontal = horizontal_main(s);
    float min_sum = 0, max_sum = 0, min_largest = 0, max_largest = 0;
    uint32_t count = 0;
    for (UiNode* c = container->first_child; c; c = c->next_sibling) {
        if (!is_layout_item(c)) continue;
        ++count;
        float min_c, max_c;
        intrinsic_widths(context, c, &min_c, &max_c);
        if (c->kind == NODE_ELEMENT) {
            const ComputedStyle* cs = c->style;
            // The containing width isn't known yet, so percentage margins count as 0, and so do
            // auto ones.
            const float margins = length_resolve(cs->margin[LEFT], 0, 0) + length_resolve(cs->margin[RIGHT], 0, 0);
            min_c += margins;
            max_c += margins;
            // A pixel basis can raise the preferred width but not the minimum. For content-box
            // sizing a basis of 200 with 5 of padding and 1 of border per side counts as 212.
            if (horizontal && cs->flex_basis.unit == UNIT_PX) {
                float basis = cs->flex_basis.value + margins;
                if (cs->box_sizing != KW_BORDER_BOX)
                    basis += length_resolve(cs->padding[LEFT], 0, 0) + length_resolve(cs->padding[RIGHT], 0, 0) +
                             cs->border_width[LEFT] + cs->border_width[RIGHT];
                max_c = std::max(max_c, basis);
            }
        }
        min_sum += min_c;
        max_sum += max_c;
        min_largest = std::max(min_largest, min_c);
        max_largest = std::max(max_largest, max_c);
    }
    // Also keeps count - 1 below from wrapping around.
    if (count == 0) return;
    const float gaps =
        static_cast<float>(count - 1) * length_resolve(horizontal ? s->column_gap : s->row_gap, 0, 0);
    if (horizontal) {
        *max_width = gaps + max_sum;
        *min_width = wraps(s) ? min_largest : gaps + min_sum;
    } else {
        *max_width = max_largest;
        *min_width = min_largest;
    }
}

}  // namespace varnikui
