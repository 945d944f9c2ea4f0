// Absolutely and fixed positioned elements, laid out once their containing
// element knows its size, and the on-demand sticky and fixed shifts.
#include "layout/positioned.hpp"

#include <algorithm>

#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/scroll.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

namespace {

// Lies between the -1e30 that resolve_inset falls back to and any realistic inset. Negative insets
// are valid, so neither -1 nor 0 could mark a missing one.
constexpr float AUTO_INSET = -1e29f;

// Indexes the inset, margin, border and padding arrays.
enum Side { TOP = 0, RIGHT = 1, BOTTOM = 2, LEFT = 3 };

float resolve_inset(CssLength inset, float base) { return length_resolve(inset, base, -LAYOUT_UNLIMITED); }

bool is_set(float inset) { return inset > AUTO_INSET; }

// Position of node's border box relative to ancestor's; false when ancestor
// is not above node.
bool offset_within(const UiNode* node, const UiNode* ancestor, float* x, float* y) {
    *x = 0;
    *y = 0;
    // Adds up parent-relative positions, leaving out the ancestor's own; a node that is its own
    // ancestor gives 0, 0. On false the outputs may hold a partial sum.
    for (const UiNode* n = node; n != ancestor; n = n->parent) {
        if (!n || !n->box) return false;
        *x += n->box->x;
        *y += n->box->y;
    }
    return true;
}

// How far a sticky edge may move: towards the wanted place, never past the
// end of its limiting box.
float sticky_shift(float wanted, float room) {
    // With 120 wanted and 50 of room the shift is 50. Either value being negative gives 0, so the
    // box never moves backwards.
    float shift = std::min(room, wanted);
    return shift > 0 ? shift : 0;
}

}  // namespace

// The containing element must have its final size, since insets and percentages are resolved
// against it.
void layout_positioned(LayoutContext* context, UiNode* containing) {
    positioned_walk(context, containing, containing, 0, 0, false);
    // Fixed elements are placed only from the root. This pass comes second because it also goes
    // through absolutely positioned elements, whose boxes need their final positions before
    // offsets are summed over them.
    if (containing == context->document->root) positioned_walk(context, containing, containing, 0, 0, true);
}

// dx and dy are the position of root's border box relative to containing's, and grow by each box's
// own position on the way down.
void positioned_walk(LayoutContext* context, UiNode* containing, UiNode* root, float dx, float dy, bool fixed_pass) {
    for (UiNode* c = root->first_child; c; c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT || !layout_is_displayed(c)) continue;
        const uint8_t position = c->style->position;
        if (!fixed_pass) {
            if (position == KW_ABSOLUTE) {
                place_positioned(context, containing, c, dx, dy);
                continue;
            }
            if (position != KW_STATIC) continue;  // its own containing element, or the fixed pass's
        } else if (position == KW_FIXED) {
            place_positioned(context, containing, c, dx, dy);
            // Fixed elements inside this one are placed against the viewport too.
        }
        // The box is read after place_positioned, so the walk inside a fixed element starts from
        // its new position.
        if (c->box) positioned_walk(context, containing, c, dx + c->box->x, dy + c->box->y, fixed_pass);
    }
}

// Sizes the element from its insets, lays it out, then positions it. The order matters: the
// position needs the margins and final size that layout puts in the box.
void place_positioned(LayoutContext* context, UiNode* containing, UiNode* element, float dx, float dy) {
    const ComputedStyle* s = element->style;
    const bool fixed = s->position == KW_FIXED;
    float vw, vh, bl = 0, bt = 0;
    if (fixed) {
        vw = context->document->viewport_width;
        vh = context->document->viewport_height;
    } else {
        const LayoutBox* cb = containing->box;
        if (!cb) return;
        // Insets refer to the containing element's padding box. A width of 300 with borders of 5
        // gives 290, and the 5 comes back as bl when x is computed.
        vw = cb->width - cb->border[LEFT] - cb->border[RIGHT];
        vh = cb->height - cb->border[TOP] - cb->border[BOTTOM];
        bl = cb->border[LEFT];
        bt = cb->border[TOP];
    }

    const float left = resolve_inset(s->inset[LEFT], vw);
    const float right = resolve_inset(s->inset[RIGHT], vw);
    const float top = resolve_inset(s->inset[TOP], vh);
    const float bottom = resolve_inset(s->inset[BOTTOM], vh);
    // Percentage margins are resolved against the width on all four sides, the vertical ones
    // included.
    const float mh = length_resolve(s->margin[LEFT], vw, 0) + length_resolve(s->margin[RIGHT], vw, 0);
    const float mv = length_resolve(s->margin[TOP], vw, 0) + length_resolve(s->margin[BOTTOM], vw, 0);

    float forced_width = -1;
    if (s->width.unit == UNIT_AUTO) {
        // With a horizontal inset missing, the width shrinks to fit. For vw 400, left 50 and no
        // margins the room is 350: a max-content width of 200 gives 200, one of 500 gives 350, but
        // never less than min-content.
        if (!is_set(left) || !is_set(right)) {
            float min_w, max_w;
            intrinsic_widths(context, element, &min_w, &max_w);
            const float room = vw - (is_set(left) ? left : 0) - (is_set(right) ? right : 0) - mh;
            forced_width = std::max(min_w, std::min(max_w, room));
        } else {
            // Both insets set stretch the box between them: 400 with left 50 and right 30 gives
            // 320, less the margins.
            forced_width = vw - left - right - mh;
        }
    }
    float forced_height = -1;
    // The height is forced only between two set insets; otherwise -1 leaves it to layout_element.
    if (s->height.unit == UNIT_AUTO && is_set(top) && is_set(bottom)) forced_height = vh - top - bottom - mv;

    layout_element(context, element, vw, vh, forced_width, forced_height);
    LayoutBox* box = element->box;
    if (!box) return;

    // When both insets are set along with a width, the containing element's direction picks the
    // winner. With vw 400, both insets 10 and a width of 100, x is 10 left to right and 290 right
    // to left, before borders and margins.
    const bool rtl_block = containing->style && containing->style->direction == KW_RTL;
    float x;
    if (is_set(left) && (!rtl_block || !is_set(right))) {
        x = left + bl + box->margin[LEFT];
    } else if (is_set(right)) {
        x = vw + bl - right - box->margin[RIGHT] - box->width;
    } else {
        const UiNode* parent = element->parent;
        const LayoutBox* pb = parent ? parent->box : nullptr;
        if (pb && parent->style && parent->style->direction == KW_RTL)
            x = dx + pb->width - pb->border[RIGHT] - pb->padding[RIGHT] - box->margin[RIGHT] - box->width;
        else
            x = dx + box->margin[LEFT];
    }
    float y;
    // top wins over bottom whatever the direction.
    if (is_set(top))
        y = top + bt + box->margin[TOP];
    else if (is_set(bottom))
        y = vh + bt - bottom - box->margin[BOTTOM] - box->height;
    else
        y = dy + box->margin[TOP];
    // x and y were relative to the containing element, but boxes are stored relative to their
    // parent, so the walk's offset is taken off again.
    box->x = x - dx;
    box->y = y - dy;
}

// Computed from the current scroll position without changing the box, so scrolling needs no new
// layout. Every early return leaves both shifts at 0.
void node_sticky_offset(const UiNode* node, float* dx, float* dy) {
    *dx = 0;
    *dy = 0;
    if (!node || node->kind != NODE_ELEMENT || !node->style || !node->box) return;
    if (node->style->position != KW_STICKY || !node->parent || !node->parent->box) return;

    const UiNode* sc = node->parent;
    while (sc && !(sc->kind == NODE_ELEMENT && node_is_scroll_container(sc))) sc = sc->parent;
    // Without a scroll container above it, the element sticks to the document's root.
    if (!sc) sc = node->document->root;
    if (!sc || !sc->box) return;
    float nx, ny;
    if (!offset_within(node, sc, &nx, &ny)) return;

    // A row or row group is too tight a limit: a sticky header cell could not leave its own row.
    // The search goes on up to the first ancestor that is neither.
    const UiNode* limit = node->parent;
    while (limit->parent && limit->style &&
           (limit->style->display == DISPLAY_TABLE_ROW || limit->style->display == DISPLAY_TABLE_ROW_GROUP))
        limit = limit->parent;
    float lx, ly;
    if (limit == sc) {
        lx = ly = 0;
    } else if (!offset_within(limit, sc, &lx, &ly)) {
        return;
    }
    const LayoutBox* scb = sc->box;
    const LayoutBox* lb = limit->box;
    const LayoutBox* b = node->box;
    const ComputedStyle* s = node->style;

    const float top = resolve_inset(s->inset[TOP], scb->height);
    if (is_set(top)) {
        // The distance from the node's normal place to its sticking place, in the scroll
        // container's coordinates. Scrolled by 150 with top 10 and the node at 100, 60 is wanted.
        // If the limit's content ends at 380 and the node is 40 high, the room is 240, so it moves
        // the full 60.
        const float wanted = scb->border[TOP] + sc->scroll_y + top - ny;
        const float room = ly + lb->height - lb->border[BOTTOM] - lb->padding[BOTTOM] - (ny + b->height);
        *dy = sticky_shift(wanted, room);
    }
    const float left = resolve_inset(s->inset[LEFT], scb->width);
    if (is_set(left)) {
        const float wanted = scb->border[LEFT] + sc->scroll_x + left - nx;
        const float room = lx + lb->width - lb->border[RIGHT] - lb->padding[RIGHT] - (nx + b->width);
        *dx = sticky_shift(wanted, room);
    }
}

// Sums the scroll of every scroll container above a fixed element, the amount scrolling would
// otherwise carry it along. Two nested containers scrolled down by 40 and 100 give a dy of 140; a
// node that is not fixed gives 0.
void node_fixed_scroll_offset(const UiNode* node, float* dx, float* dy) {
    *dx = 0;
    *dy = 0;
    if (!node || node->kind != NODE_ELEMENT || !node->style || node->style->position != KW_FIXED) return;
    for (const UiNode* a = node->parent; a; a = a->parent) {
        if (a->kind != NODE_ELEMENT || !node_is_scroll_container(a)) continue;
        *dx += a->scroll_x;
        *dy += a->scroll_y;
    }
}

}  // namespace varnikui
