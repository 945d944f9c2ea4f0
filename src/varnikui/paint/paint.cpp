// The painting walk: paint order, stacking, clips and groups.
#include "paint/paint.hpp"

#include <algorithm>
#include <cmath>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "dom/images.hpp"
#include "events/scroll.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "layout/positioned.hpp"
#include "style/computed_style.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui {

// Walks the laid-out tree and appends drawing items to a display list, back to front.
// paint_document starts it with the canvas background and then calls paint_node on the root, which
// recurses through paint_children. An element's push items, own box, content, marks, outline and
// pop items are emitted in that order. Positioned descendants are set aside on the Painter's
// shared stack of these entries and painted by their stacking context after its in-flow children.
// A failed allocation sets out_of_memory, which ends the walk and can leave groups open in the
// list.
struct PaintPositioned {
    UiNode* node;
    float x;
    float y;
    int32_t z;
    uint32_t order;  // tree order within its stacking context
};

namespace {

constexpr uint32_t FIRST_POSITIONED = 64;
constexpr float PI = 3.14159265358979323846f;

bool hidden(const ComputedStyle* s) { return s->visibility == KW_HIDDEN; }

bool has_transform(const ComputedStyle* s) { return s->transform_count > 0 || s->individual_transforms; }

bool is_positioned(const ComputedStyle* s) { return s->position != KW_STATIC; }

// Such an element gathers and paints its positioned descendants itself, so they land inside the
// clip and opacity or transform groups that paint_node has open for it. A positioned element
// counts even when its z-index is auto. The style must not be null.
bool is_stacking_context(const UiNode* e) {
    const ComputedStyle* s = e->style;
    return e == e->document->root || is_positioned(s) || s->overflow != KW_VISIBLE || s->opacity < 1 ||
           has_transform(s);
}

// Where this holds, paint_node paints the control's own text in place of the children, so
// collect_positioned does not look below such a box either.
bool has_control_text(const LayoutBox* box) { return box->text != nullptr; }

// How far the filter's pixels can reach beyond the border box.
float filter_extent(const ComputedStyle* s) {
    float e = 0;
    for (uint8_t i = 0; i < s->filter_count; ++i) {
        const FilterFn& f = s->filters[i];
        // A radius of 4 reaches 12 px past the box; the radius is capped first, so huge values
        // stay bounded.
        if (f.kind == FILTER_BLUR) e = std::max(e, 3 * filter_blur_radius(f.amount));
        if (f.kind == FILTER_DROP_SHADOW)
            e = std::max(e, 3 * filter_blur_radius(f.amount) + std::max(std::fabs(f.x), std::fabs(f.y)));
    }
    // The box's shadows are painted while the filter group is open, so its rectangle has to cover
    // them too. Blur 10, spread 2 and offset (3, -8) give 2*10 + 2 + 8 = 30. As e starts at 0, a
    // negative spread cannot pull the rectangle inside the box.
    for (uint8_t i = 0; i < s->box_shadow_count; ++i) {
        const ShadowSpec& b = s->box_shadows[i];
        e = std::max(e, 2 * b.blur + b.spread + std::max(std::fabs(b.x), std::fabs(b.y)));
    }
    return e + 1;
}

// Rectangles that do not meet give a zero size, not a negative one: spans 0..100 and 150..200 give
// x0 = 150, x1 = 100 and width 0. painter_culled then treats the area as showing nothing.
UiRect intersect(const UiRect& a, const UiRect& b) {
    const float x0 = std::max(a.x, b.x);
    const float y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.width, b.x + b.width);
    const float y1 = std::min(a.y + a.height, b.y + b.height);
    return UiRect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// A length taken as a percentage of base, else as px (mixed: its px part).
float percent_or_px(CssLength l, float base) {
    if (l.unit == UNIT_PERCENT) return l.value * base / 100;
    return l.value;
}

// Lays each function out for row vectors, as DisplayMatrix expects. Translation percentages refer
// to the box's own size, so 50% of a 200 wide box moves it by 100. Angles are in degrees, and an
// unknown kind changes nothing.
DisplayMatrix function_matrix(const TransformFn& fn, float w, float h) {
    switch (fn.kind) {
        case TRANSFORM_TRANSLATE:
            return {1, 0, 0, 1, percent_or_px(fn.first.length, w), percent_or_px(fn.second.length, h)};
        case TRANSFORM_SCALE: return {fn.first.number, 0, 0, fn.second.number, 0, 0};
        case TRANSFORM_ROTATE: {
            const float t = fn.first.number * PI / 180;
            // At 90 degrees (1, 0) maps to (0, 1), which is clockwise on screen because y grows
            // downwards.
            return {std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0};
        }
        case TRANSFORM_SKEW:
            // The first angle shifts x in proportion to y and the second shifts y in proportion to
            // x.
            return {1, std::tan(fn.second.number * PI / 180), std::tan(fn.first.number * PI / 180), 1, 0, 0};
        case TRANSFORM_MATRIX:
            return {fn.matrix[0], fn.matrix[1], fn.matrix[2], fn.matrix[3], fn.matrix[4], fn.matrix[5]};
        default: return DISPLAY_IDENTITY;
    }
}

void paint_node(Painter* p, UiNode* node, float x, float y);

// Paints the backgrounds of row groups and their rows before any cell content. A group is painted
// before the rows it holds, so row colours lie over group colours. The recursion enters row groups
// but not rows, so a table nested in a cell is left to its own paint_children call.
void paint_table_backgrounds(Painter* p, UiNode* table, float x, float y) {
    for (UiNode* c = table->first_child; c; c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT || !c->style || !c->box || hidden(c->style)) continue;
        const uint8_t d = c->style->display;
        if (d != DISPLAY_TABLE_ROW_GROUP && d != DISPLAY_TABLE_ROW) continue;
        const float bx = x + c->box->x, by = y + c->box->y;
        paint_background_color(p, bx, by, c->box->width, c->box->height, c->style);
        paint_background_layers(p, c, bx, by, c->box->width, c->box->height, c->style);
        if (d == DISPLAY_TABLE_ROW_GROUP) paint_table_backgrounds(p, c, bx, by);
    }
}

int32_t z_of(const UiNode* e) { return e->style->z_index_auto ? 0 : e->style->z_index; }

// The stored x and y are the origin of the parent's content, not of the node: paint_node adds the
// node's box offset later. Capacity goes from 64 to 128 to 256. If growing fails, the old pointer
// stays in p->positioned for paint_document to free.
bool add_positioned(Painter* p, UiNode* node, float x, float y) {
    if (p->positioned_count == p->positioned_capacity) {
        const uint32_t capacity = p->positioned_capacity ? p->positioned_capacity * 2 : FIRST_POSITIONED;
        void* grown = ui_realloc(p->positioned, sizeof(PaintPositioned) * capacity);
        if (!grown) {
            p->out_of_memory = 1;
            return false;
        }
        p->positioned = static_cast<PaintPositioned*>(grown);
        p->positioned_capacity = capacity;
    }
    // The stack index serves as the tree order, since entries are added in tree order. It is
    // unique, so the sort never meets two equal entries.
    p->positioned[p->positioned_count] = {node, x, y, z_of(node), p->positioned_count};
    ++p->positioned_count;
    return true;
}

// Stops at positioned nodes and at other stacking contexts, because those collect their own
// descendants when paint_node reaches them. Going further would paint these descendants twice. No
// scroll offset is needed on the way down, as an element with non-visible overflow is itself a
// stacking context.
void collect_positioned(Painter* p, UiNode* element, float x, float y) {
    for (UiNode* c = element->first_child; c && !p->out_of_memory; c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT || !c->style || !c->box || c->style->display == DISPLAY_NONE) continue;
        if (is_positioned(c->style)) {
            add_positioned(p, c, x, y);
        } else if (!is_stacking_context(c) && !has_control_text(c->box)) {
            collect_positioned(p, c, x + c->box->x, y + c->box->y);
        }
    }
}

// Here x and y are the origin for the children's boxes, with the element's scrolling already taken
// off by paint_node. Positioned children are skipped in the first loop and come back through the
// collected entries of the nearest stacking context.
void paint_children(Painter* p, UiNode* element, float x, float y) {
    const uint8_t d = element->style->display;
    const bool table = d == DISPLAY_TABLE || d == DISPLAY_INLINE_TABLE;
    if (table) {
        paint_table_backgrounds(p, element, x, y);
        // While this is above zero, paint_node leaves out the own box of rows and row groups,
        // whose backgrounds were just painted. A translucent colour painted twice would come out
        // too dense.
        ++p->table_background_depth;
    }
    for (UiNode* c = element->first_child; c && !p->out_of_memory; c = c->next_sibling)
        if (c->kind != NODE_ELEMENT || !c->style || !is_positioned(c->style)) paint_node(p, c, x, y);
    if (table) --p->table_background_depth;
    // Any other element leaves its positioned descendants to an ancestor that is a stacking
    // context.
    if (!is_stacking_context(element) || p->out_of_memory) return;

    // This context's entries go on top of the shared stack; what they paint
    // stacks its own above them and leaves the stack as it found it.
    const uint32_t base = p->positioned_count;
    collect_positioned(p, element, x, y);
    const uint32_t end = p->positioned_count;
    // Tree order among equal z-index values; a sort that needs no buffer.
    std::sort(p->positioned + base, p->positioned + end, [](const PaintPositioned& a, const PaintPositioned& b) {
        // Entries with (z, order) of (0, 5), (-1, 6) and (0, 7) are painted as 6, 5, 7.
        return a.z != b.z ? a.z < b.z : a.order < b.order;
    });
    for (uint32_t i = base; i < end && !p->out_of_memory; ++i) {
        // Painting may grow (move) the stack: copy the entry first.
        const PaintPositioned e = p->positioned[i];
        paint_node(p, e.node, e.x, e.y);
    }
    p->positioned_count = base;
}

void paint_scrollbars(Painter* p, const UiNode* e, float x, float y) {
    ScrollMetrics m;
    if (!node_is_scroll_container(e) || !scroll_metrics(e, &m)) return;
    // Keeps the text colour's low 24 bits and replaces its top byte, so the thumbs follow the
    // element's colour but not its alpha.
    const uint32_t color = (e->style->color & 0x00FFFFFFu) | 0x59000000u;
    if (e == e->document->root) {
        // The root's bars stay in the viewport while its content scrolls.
        x += e->scroll_x;
        y += e->scroll_y;
    }
    if (m.max_y > 0) {
        const UiRect& t = m.vertical_thumb;
        paint_pill(p, x + t.x, y + t.y, t.width, t.height, color);
    }
    if (m.max_x > 0 && !p->out_of_memory) {
        const UiRect& t = m.horizontal_thumb;
        paint_pill(p, x + t.x, y + t.y, t.width, t.height, color);
    }
}

// Expects x and y as the origin of the parent's content in view space. Each early return after a
// push happens only once out_of_memory is set, so the pushes and pops balance in a successful run.
// The culling state changed on the way in is put back on the way out.
void paint_node(Painter* p, UiNode* node, float x, float y) {
    if (p->out_of_memory || !node->box) return;
    if (node->kind == NODE_TEXT) {
        paint_text_node(p, node, x, y);
        return;
    }
    const ComputedStyle* s = node->style;
    if (node->kind != NODE_ELEMENT || !s || s->display == DISPLAY_NONE) return;
    const LayoutBox* box = node->box;
    UiDocument* doc = node->document;
    const bool root = node == doc->root;

    float X = x + box->x, Y = y + box->y;
    // The root's own box moves with its scrolling. Other scroll containers stay put and shift only
    // their children, further down.
    if (root) {
        X -= node->scroll_x;
        Y -= node->scroll_y;
    }
    // Added before anything is painted, so the background, clip, children and outline all move
    // together.
    if (s->position == KW_STICKY || s->position == KW_FIXED) {
        float dx = 0, dy = 0;
        if (s->position == KW_STICKY)
            node_sticky_offset(node, &dx, &dy);
        else
            node_fixed_scroll_offset(node, &dx, &dy);
        X += dx;
        Y += dy;
    }
    const float w = box->width, h = box->height;
    const bool vis = !hidden(s);
    const bool transform = has_transform(s);
    const bool filter = s->filter_count > 0 && vis;
    const bool opacity = s->opacity < 1;
    // Saved in locals, so nested clips and transforms each restore what their own parent had.
    const UiRect saved_visible = p->visible;
    const int32_t saved_culling = p->culling;

    if (transform) {
        DisplayItem* item = painter_push(p, UI_ITEM_PUSH_TRANSFORM);
        if (!item) return;
        const DisplayMatrix m = style_transform_matrix(s, X, Y, w, h);
        item->transform.m11 = m.m11;
        item->transform.m12 = m.m12;
        item->transform.m21 = m.m21;
        item->transform.m22 = m.m22;
        item->transform.dx = m.dx;
        item->transform.dy = m.dy;
        // Inside the group, coordinates are those before the transform and cannot be compared with
        // the visible rectangle. A box that seems to be off screen may be moved into view.
        p->culling = 0;
    }
    if (filter) {
        DisplayItem* item = painter_push(p, UI_ITEM_PUSH_FILTER);
        if (!item) return;
        const float e = filter_extent(s);
        item->filter.x = X - e;
        item->filter.y = Y - e;
        item->filter.w = w + 2 * e;
        item->filter.h = h + 2 * e;
        item->filter.filters = s->filters;
        item->filter.count = s->filter_count;
    }
    if (opacity) {
        DisplayItem* item = painter_push(p, UI_ITEM_PUSH_OPACITY);
        if (!item) return;
        item->opacity.opacity = s->opacity;
    }

    // An inline box broken into fragments is painted piece by piece at each fragment's offset from
    // X and Y. Its full rectangle could cover space between lines that is not part of it.
    const bool inline_fragments = s->display == DISPLAY_INLINE && box->fragment_count > 0 && !has_control_text(box);
    const bool painted_as_table_row = p->table_background_depth > 0 &&
                                      (s->display == DISPLAY_TABLE_ROW || s->display == DISPLAY_TABLE_ROW_GROUP);
    // Most boxes paint nothing that needs the radii.
    CornerRadii outer_radii;
    bool radii_known = false;
    // Resolves the radii on first use and returns the same result afterwards; w and h do not
    // change in between.
    auto outer = [&]() -> const CornerRadii& {
        if (!radii_known) outer_radii = resolve_corner_radii(s, w, h);
        radii_known = true;
        return outer_radii;
    };
    if (vis && !painted_as_table_row) {
        if (inline_fragments) {
            for (uint32_t i = 0; i < box->fragment_count && !p->out_of_memory; ++i) {
                const TextFragment& f = box->fragments[i];
                paint_background_color(p, X + f.x, Y + f.y, f.width, f.height, s);
                paint_border(p, X + f.x, Y + f.y, f.width, f.height, box, s);
            }
        } else {
            paint_outer_shadows(p, X, Y, w, h, s);
            if (s->backdrop_filter_count > 0) {
                DisplayItem* item = painter_push(p, UI_ITEM_BACKDROP);
                if (item) {
                    item->backdrop.x = X;
                    item->backdrop.y = Y;
                    item->backdrop.w = w;
                    item->backdrop.h = h;
                    for (int i = 0; i < 4; ++i) item->backdrop.radii[i] = outer().r[i];
                    item->backdrop.filters = s->backdrop_filters;
                    item->backdrop.count = s->backdrop_filter_count;
                }
            }
            paint_background_color(p, X, Y, w, h, s);
            paint_background_layers(p, node, X, Y, w, h, s);
            paint_inset_shadows(p, X, Y, w, h, box, s);
            paint_border(p, X, Y, w, h, box, s);
        }
    }
    if (p->out_of_memory) return;

    const bool clip = s->overflow != KW_VISIBLE && !inline_fragments;
    if (clip) {
        const float* b = box->border;
        // The clip runs along the inner edge of the border, whose widths are ordered top, right,
        // bottom, left. With 2 px borders a 100 px wide box clips to 96. Borders wider than the
        // box give an empty clip.
        const UiRect r{X + b[3], Y + b[0], std::max(0.0f, w - b[3] - b[1]), std::max(0.0f, h - b[0] - b[2])};
        paint_push_clip(p, r.x, r.y, r.width, r.height, radii_adjust(outer(), -std::min(b[0], b[3])));
        if (p->out_of_memory) return;
        // Only ever narrows the area, so a child clip cannot bring back what an outer one hid.
        p->visible = intersect(p->visible, r);
    }

    if (has_control_text(box)) {
        if (vis) paint_control_text(p, node, X, Y);
    } else if (node->tag_id == TAG_IMG) {
        if (vis) {
            size_t length = 0;
            const char* src = get_attribute(node, "src", 3, &length);
            const ImageEntry* image = nullptr;
            // Without a usable src the image stays null, and paint_replaced_image is still called.
            if (src && length) image = document_find_image(doc, atom_intern(&doc->atoms, src, length));
            const UiRect content{X + box->border[3] + box->padding[3], Y + box->border[0] + box->padding[0],
                                 w - box->border[1] - box->border[3] - box->padding[1] - box->padding[3],
                                 h - box->border[0] - box->border[2] - box->padding[0] - box->padding[2]};
            paint_replaced_image(p, image, s, content, outer());
        }
    } else {
        // The root's scroll offset is already in X and Y; taking it off again would move the
        // content twice as far.
        paint_children(p, node, root ? X : X - node->scroll_x, root ? Y : Y - node->scroll_y);
    }
    if (p->out_of_memory) return;

    if (vis && (node->control_kind == CONTROL_CHECKBOX || node->control_kind == CONTROL_RADIO ||
                node->control_kind == CONTROL_SELECT))
        paint_control_marks(p, node, X, Y, box);
    // Comes after the children, so the bars lie over the content, and before the clip is popped.
    if (vis && !p->out_of_memory) paint_scrollbars(p, node, X, Y);
    if (p->out_of_memory) return;

    if (clip) {
        if (!painter_push(p, UI_ITEM_POP_CLIP)) return;
        // Restored before the outline, which lies outside the border box and must not be cut by
        // the element's own clip.
        p->visible = saved_visible;
    }

    if (vis && s->outline_width > 0 && !inline_fragments) {
        const float l = s->outline_width, g = s->outline_offset;
        const uint32_t color = s->outline_color == CSS_COLOR_CURRENT ? s->color : s->outline_color;
        DisplayItem* item = painter_push(p, UI_ITEM_BORDER);
        if (!item) return;
        // The outline's inner edge sits g outside the border box. With width 2 and offset 3 the
        // rectangle starts 5 px further out and is 10 px larger in each direction.
        item->border.x = X - g - l;
        item->border.y = Y - g - l;
        item->border.w = w + 2 * (l + g);
        item->border.h = h + 2 * (l + g);
        const CornerRadii r = radii_adjust(outer(), l + g);
        for (int i = 0; i < 4; ++i) {
            item->border.widths[i] = l;
            item->border.colors[i] = color;
            item->border.radii[i] = r.r[i];
        }
        item->border.style = s->outline_style == KW_DASHED ? 1 : s->outline_style == KW_DOTTED ? 2 : 0;
    }

    // Groups close in the reverse of the order they were opened: opacity, then filter, then
    // transform.
    if (opacity && !painter_push(p, UI_ITEM_POP_OPACITY)) return;
    if (filter && !painter_push(p, UI_ITEM_POP_FILTER)) return;
    if (transform) {
        if (!painter_push(p, UI_ITEM_POP_TRANSFORM)) return;
        p->culling = saved_culling;
    }
}

void node_clear_repaint(UiNode* node) {
    node->dirty &= static_cast<uint8_t>(~UI_DIRTY_REPAINT);
    for (UiNode* c = node->first_child; c; c = c->next_sibling) node_clear_repaint(c);
}

}  // namespace

// Once a push has failed, later calls fail too, so the list does not gain items after a gap. Fill
// in the returned item before pushing another, as growing the list may move its array.
DisplayItem* painter_push(Painter* p, DisplayItemKind kind) {
    if (p->out_of_memory) return nullptr;
    DisplayItem* item = display_list_push(p->list, kind);
    if (!item) p->out_of_memory = 1;
    return item;
}

// Keeps boxes up to 32 units outside the visible area. With the area starting at x = 0, a 100 wide
// box at -140 ends at -40 and is culled, while one at -130 ends at -30 and is kept. An empty
// visible area culls everything, unless culling is off.
bool painter_culled(const Painter* p, float x, float y, float w, float h) {
    if (!p->culling) return false;
    const UiRect& v = p->visible;
    if (!(v.width > 0) || !(v.height > 0)) return true;
    return v.x > x + w + 32 || v.y > y + h + 32 || x - 32 > v.x + v.width || y - 32 > v.y + v.height;
}

// Moves the origin to (0, 0), applies the functions and moves it back. The individual properties
// come before the list, so a point goes through the list first, then scale, rotate and translate.
DisplayMatrix style_transform_matrix(const ComputedStyle* s, float x, float y, float w, float h) {
    const float ox = x + percent_or_px(s->transform_origin_x, w);
    const float oy = y + percent_or_px(s->transform_origin_y, h);
    // Functions apply right to left: the last one listed acts on the box first.
    DisplayMatrix m{1, 0, 0, 1, -ox, -oy};
    DisplayMatrix fns = DISPLAY_IDENTITY;
    if (s->individual_transforms & INDIVIDUAL_TRANSLATE) fns = matrix_multiply(function_matrix(s->translate, w, h), fns);
    if (s->individual_transforms & INDIVIDUAL_ROTATE) fns = matrix_multiply(function_matrix(s->rotate, w, h), fns);
    if (s->individual_transforms & INDIVIDUAL_SCALE) fns = matrix_multiply(function_matrix(s->scale, w, h), fns);
    // The new function goes in as the first operand and so acts before those already gathered. For
    // translate 10 followed by scale 2, a point 5 from the origin goes to 10 and then to 20, not
    // 30.
    for (uint16_t i = 0; i < s->transform_count; ++i) fns = matrix_multiply(function_matrix(s->transforms[i], w, h), fns);
    m = matrix_multiply(m, fns);
    return matrix_multiply(m, DisplayMatrix{1, 0, 0, 1, ox, oy});
}

// Works in place and leaves the rectangle untouched when it returns 0. It rounds the edges rather
// than the size, so boxes that share an edge still meet. At scale 1.5, x = 1 and width 3 cover
// device 1.5 to 6, which becomes 2 to 6, or 1.33 to 4 in local units.
int snap_rect_to_pixels(UiRect* rect, const DisplayMatrix& m, float* widths) {
    if (m.m12 != 0 || m.m21 != 0 || m.m11 == 0 || m.m22 == 0) return 0;
    auto snap_x = [&](float v) { return (std::floor(v * m.m11 + m.dx + 0.5f) - m.dx) / m.m11; };
    auto snap_y = [&](float v) { return (std::floor(v * m.m22 + m.dy + 0.5f) - m.dy) / m.m22; };
    const float l = snap_x(rect->x), r = snap_x(rect->x + rect->width);
    const float t = snap_y(rect->y), b = snap_y(rect->y + rect->height);
    // A negative scale can swap the two edges, hence the minimum and the absolute difference.
    rect->x = std::min(l, r);
    rect->width = std::fabs(r - l);
    rect->y = std::min(t, b);
    rect->height = std::fabs(b - t);
    if (widths) {
        for (int i = 0; i < 4; ++i) {
            if (!(widths[i] > 0)) continue;
            const float scale = std::fabs((i == 0 || i == 2) ? m.m22 : m.m11);
            // A border that exists keeps at least one device pixel: 0.4 at scale 1.5 is 0.6 on the
            // device, becomes 1 and is stored as 0.67. Top and bottom use the vertical scale, left
            // and right the horizontal one.
            widths[i] = std::max(1.0f, std::floor(widths[i] * scale + 0.5f)) / scale;
        }
    }
    return 1;
}

UiStatus paint_document(UiDocument* doc, DisplayList* list) {
    list->count = 0;
    UiNode* root = doc->root;
    if (root && root->box) {
        Painter p{};
        p.document = doc;
        p.list = list;
        p.visible = UiRect{0, 0, doc->viewport_width, doc->viewport_height};
        // An empty viewport turns culling off, since painter_culled would otherwise drop every
        // box.
        p.culling = doc->viewport_width > 0 && doc->viewport_height > 0;
        uint32_t c = root->style ? root->style->background_color : 0;
        // When the root's background is fully transparent, the body's colour fills the viewport
        // instead. The fill keeps x and y at 0 from the zero-filled item.
        if (!(c >> 24) && doc->body && doc->body->style) c = doc->body->style->background_color;
        if (c >> 24) {
            DisplayItem* item = display_list_push(list, UI_ITEM_FILL);
            if (!item) return UI_OUT_OF_MEMORY;
            item->fill.w = doc->viewport_width;
            item->fill.h = doc->viewport_height;
            item->fill.color = c;
        }
        paint_node(&p, root, 0, 0);
        // The stack lives for one run and is released here whether or not the walk succeeded.
        ui_free(p.positioned);
        if (doc->document_node) node_clear_repaint(doc->document_node);
        if (p.out_of_memory) return UI_OUT_OF_MEMORY;
    }
    return UI_OK;
}

}  // namespace varnikui
