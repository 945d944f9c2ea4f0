// Block flow: block children stacked with sibling margin collapsing,
// clearance, horizontal alignment and relative offsets; inline-level
// children and floats go to inline layout in runs. Floats of one block
// formatting context are recorded in its FloatContext.
#include "layout/block.hpp"

#include <algorithm>
#include <cstring>

#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/inline.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

constexpr int FLOAT_SEARCH_STEPS = 128;

bool floats(const ComputedStyle* s) { return s->float_ == KW_LEFT || s->float_ == KW_RIGHT; }

bool out_of_flow(const ComputedStyle* s) { return s->position == KW_ABSOLUTE || s->position == KW_FIXED; }

bool is_block_level(uint8_t display) {
    switch (display) {
        case DISPLAY_BLOCK: case DISPLAY_FLEX: case DISPLAY_GRID: case DISPLAY_TABLE:
        case DISPLAY_TABLE_ROW_GROUP: case DISPLAY_TABLE_ROW: case DISPLAY_TABLE_CELL:
        case DISPLAY_TABLE_CAPTION:
            return true;
        default: return false;
    }
}

int clear_side(uint8_t clear) {
    if (clear == KW_LEFT) return FLOAT_SIDE_LEFT;
    if (clear == KW_RIGHT) return FLOAT_SIDE_RIGHT;
    return FLOAT_SIDE_BOTH;
}

struct Flow {
    LayoutContext* context;
    UiNode* container;
    float width;  // content box
    float height;
    float inset_left;  // left border + padding
    float inset_top;
    float y = 0;
    float pending = 0;
    bool start = true;
    float extent = 0;
    // The members of the open run: the inline array, then a heap array
    // that grows, so a run keeps every member.
    UiNode* first_members[INLINE_RUN_FIRST_MEMBERS];
    UiNode** run = first_members;
    uint32_t run_count = 0;
    uint32_t run_capacity = INLINE_RUN_FIRST_MEMBERS;

    Flow() = default;
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;
    ~Flow() {
        if (run != first_members) ui_free(run);
    }
};

void add_member(Flow& f, UiNode* member) {
    if (f.run_count == f.run_capacity) {
        const uint32_t capacity = f.run_capacity * 2;
        void* grown = f.run == f.first_members ? ui_malloc(sizeof(UiNode*) * capacity)
                                               : ui_realloc(f.run, sizeof(UiNode*) * capacity);
        if (!grown) {
            // The next frame lays out again; this one shows what fits.
            f.context->box_failed = 1;
            return;
        }
        if (f.run == f.first_members) std::memcpy(grown, f.first_members, sizeof f.first_members);
        f.run = static_cast<UiNode**>(grown);
        f.run_capacity = capacity;
    }
    f.run[f.run_count++] = member;
}

float origin_x(const Flow& f) { return f.context->floats ? f.context->floats->origin_x : 0; }
float origin_y(const Flow& f) { return f.context->floats ? f.context->floats->origin_y : 0; }

void flush_run(Flow& f) {
    if (f.run_count == 0) return;
    LayoutContext* c = f.context;
    const float top = f.start ? 0 : f.y + f.pending;
    const float ox = origin_x(f);
    float band_left = std::max(0.0f, c->float_left_limit - ox);
    float band_right = std::min(f.width, c->float_right_limit - ox);
    float band_width = std::max(0.0f, band_right - band_left);
    bool lines = inline_run_has_lines(f.run, f.run_count);
    float h = inline_layout(c, f.container, f.run, f.run_count, band_left + f.inset_left, top + f.inset_top,
                            band_width, f.height);
    // A run without lines (white space, floats, line breaks only) is not
    // there for margin collapsing: the margins around it still meet.
    if (lines) {
        f.y = top + h;
        f.pending = 0;
        f.start = false;
    }
    f.run_count = 0;
}

void flow_block_child(Flow& f, UiNode* child) {
    LayoutContext* c = f.context;
    const ComputedStyle* s = child->style;
    flush_run(f);
    FloatContext* fc = c->floats;
    const float ox = origin_x(f);
    const float oy = origin_y(f);

    if (s->clear != KW_NONE && fc) {
        float bottom = float_bottom(fc, clear_side(s->clear)) - oy;
        float position = f.start ? 0 : f.y + f.pending;
        if (bottom > position) {
            f.y = bottom;
            f.pending = 0;
            f.start = false;
        }
    }

    LayoutBox* box = layout_box_get(c, child);
    if (!box) return;
    layout_resolve_edges(c, child, f.width);
    const float top_margin = f.start ? box->margin[0] : std::max(f.pending, box->margin[0]);
    const float top = f.y + top_margin;

    float available = f.width;
    float left = f.inset_left;
    if (fc && fc->count > 0 && establishes_float_context(child)) {
        float band_left, band_right;
        float_band(fc, top + oy, 1, ox, ox + f.width, &band_left, &band_right);
        available = band_right - band_left;
        left = band_left - ox + f.inset_left;
    }

    if (fc) {
        const float saved_x = fc->origin_x, saved_y = fc->origin_y;
        fc->origin_x = (left - f.inset_left) + ox + box->margin[3] + box->border[3] + box->padding[3];
        fc->origin_y = top + oy + box->border[0] + box->padding[0];
        layout_element(c, child, available, f.height, -1, -1);
        fc->origin_x = saved_x;
        fc->origin_y = saved_y;
    } else {
        layout_element(c, child, available, f.height, -1, -1);
    }
    box = child->box;

    float x = box->margin[3];
    const float free_space = available - box->width - box->margin[3] - box->margin[1];
    const bool left_auto = s->margin[3].unit == UNIT_AUTO;
    const bool right_auto = s->margin[1].unit == UNIT_AUTO;
    if (s->width.unit != UNIT_AUTO && free_space > 0 && left_auto) x += right_auto ? free_space / 2 : free_space;
    const bool rtl = f.container->style->direction == KW_RTL;
    if (rtl && (free_space <= 0 || (!left_auto && !right_auto))) x += free_space;
    box->x = x + left;
    box->y = top + f.inset_top;

    if (s->position == KW_RELATIVE) {
        float dx = length_resolve(s->inset[3], f.width, -LAYOUT_UNLIMITED);
        if (dx <= -1e29f) dx = -length_resolve(s->inset[1], f.width, 0);
        float dy = length_resolve(s->inset[0], f.height, -LAYOUT_UNLIMITED);
        if (dy <= -1e29f) dy = -length_resolve(s->inset[2], f.height, 0);
        box->x += dx;
        box->y += dy;
    }

    f.y = top + box->height;
    f.pending = box->margin[2];
    f.start = false;
    float extent = rtl ? f.width - std::min(0.0f, x) : x + box->width + box->margin[1];
    f.extent = std::max(f.extent, extent);
}

}  // namespace

int establishes_float_context(const UiNode* e) {
    const UiNode* parent = e->parent;
    if (e == e->document->root || !parent || parent->kind != NODE_ELEMENT) return 1;
    const ComputedStyle* s = e->style;
    if (!s) return 1;
    if (s->overflow != KW_VISIBLE || s->display_is_flow_root || out_of_flow(s) || floats(s)) return 1;
    switch (s->display) {
        case DISPLAY_INLINE_BLOCK: case DISPLAY_FLEX: case DISPLAY_GRID: case DISPLAY_INLINE_FLEX:
        case DISPLAY_INLINE_GRID: case DISPLAY_TABLE: case DISPLAY_INLINE_TABLE: case DISPLAY_TABLE_CELL:
        case DISPLAY_TABLE_CAPTION:
            return 1;
        default: break;
    }
    if (const ComputedStyle* ps = parent->style) {
        switch (ps->display) {
            case DISPLAY_FLEX: case DISPLAY_GRID: case DISPLAY_INLINE_FLEX: case DISPLAY_INLINE_GRID: return 1;
            default: break;
        }
    }
    switch (e->tag_id) {
        case TAG_BUTTON: case TAG_INPUT: case TAG_SELECT: case TAG_TEXTAREA: return 1;
        default: return 0;
    }
}

float block_flow(LayoutContext* context, UiNode* container, float width, float height) {
    LayoutBox* own = container->box;
    Flow f;
    f.context = context;
    f.container = container;
    f.width = width;
    f.height = height;
    f.inset_left = own->border[3] + own->padding[3];
    f.inset_top = own->border[0] + own->padding[0];

    const float saved_right = context->float_right_limit;
    const float saved_left = context->float_left_limit;
    if (own->scrollbar_gutter > 0) {
        // The gutter eats into the padding on its side first.
        const float ox = origin_x(f);
        if (container->style->direction == KW_RTL)
            context->float_left_limit = ox - own->padding[3] + own->scrollbar_gutter;
        else
            context->float_right_limit = ox + width + own->padding[1] - own->scrollbar_gutter;
    }

    for (UiNode* child = container->first_child; child; child = child->next_sibling) {
        if (child->kind == NODE_TEXT) {
            if (container->style->display == DISPLAY_NONE) continue;
        } else if (child->kind == NODE_ELEMENT) {
            const ComputedStyle* s = child->style;
            if (!s || s->display == DISPLAY_NONE || s->display == DISPLAY_TABLE_COLUMN || out_of_flow(s)) continue;
            if (!floats(s) && is_block_level(s->display)) {
                flow_block_child(f, child);
                continue;
            }
        } else {
            continue;
        }
        add_member(f, child);
    }
    flush_run(f);

    own = container->box;
    own->content_width = std::max(own->content_width, f.extent);
    context->float_right_limit = saved_right;
    context->float_left_limit = saved_left;
    return f.y + f.pending;
}

float float_place(LayoutContext* context, UiNode* e, float available_width, float available_height, float y) {
    FloatContext* fc = context->floats;
    const ComputedStyle* s = e->style;
    if (!fc || !s) return y;
    float forced = -1;
    if (s->width.unit == UNIT_AUTO) {
        float ml = length_resolve(s->margin[3], available_width, 0);
        float mr = length_resolve(s->margin[1], available_width, 0);
        float min_w, max_w;
        intrinsic_widths(context, e, &min_w, &max_w);
        forced = std::max(min_w, std::min(max_w, available_width - ml - mr));
    }
    layout_element(context, e, available_width, available_height, forced, -1);
    LayoutBox* box = e->box;
    if (!box) return y;
    const float outer_width = box->width + box->margin[1] + box->margin[3];
    const float outer_height = box->height + box->margin[0] + box->margin[2];
    const float probe = outer_height > 0 ? outer_height : 1;
    const float ox = fc->origin_x, oy = fc->origin_y;

    if (s->clear != KW_NONE) y = std::max(y, float_bottom(fc, clear_side(s->clear)));
    float band_left, band_right;
    for (int step = 0; step < FLOAT_SEARCH_STEPS; ++step) {
        float_band(fc, y, probe, ox, ox + available_width, &band_left, &band_right);
        if (band_right - band_left + 0.01f >= outer_width || fc->count == 0) break;
        float next = LAYOUT_UNLIMITED;
        for (int i = 0; i < fc->count; ++i) {
            float bottom = fc->floats[i].y + fc->floats[i].height;
            if (bottom > y) next = std::min(next, bottom);
        }
        if (next >= LAYOUT_UNLIMITED) break;
        y = next;
    }
    float_band(fc, y, probe, ox, ox + available_width, &band_left, &band_right);
    const bool right = s->float_ == KW_RIGHT;
    const float x = right ? band_right - outer_width : band_left;
    if (fc->count < FLOAT_CONTEXT_CAPACITY)
        fc->floats[fc->count++] = PlacedFloat{x, y, outer_width, outer_height, static_cast<uint8_t>(right)};

    float parent_left = 0, parent_top = 0;
    if (e->parent && e->parent->box) {
        parent_left = e->parent->box->border[3] + e->parent->box->padding[3];
        parent_top = e->parent->box->border[0] + e->parent->box->padding[0];
    }
    box->x = x - ox + parent_left + box->margin[3];
    box->y = y - oy + parent_top + box->margin[0];
    return y;
}

void float_band(const FloatContext* fc, float y, float height, float left, float right, float* band_left,
                float* band_right) {
    for (int i = 0; i < fc->count; ++i) {
        const PlacedFloat& p = fc->floats[i];
        if (p.y + p.height <= y || p.y >= y + height) continue;
        if (p.right)
            right = std::min(right, p.x);
        else
            left = std::max(left, p.x + p.width);
    }
    if (left > right) right = left;
    *band_left = left;
    *band_right = right;
}

float float_bottom(const FloatContext* fc, int side) {
    float bottom = -LAYOUT_UNLIMITED;
    for (int i = 0; i < fc->count; ++i) {
        const PlacedFloat& p = fc->floats[i];
        if (side == FLOAT_SIDE_LEFT && p.right) continue;
        if (side == FLOAT_SIDE_RIGHT && !p.right) continue;
        bottom = std::max(bottom, p.y + p.height);
    }
    return bottom;
}

}  // namespace varnikui
