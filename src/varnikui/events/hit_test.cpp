/*
 * Finds the element under a point by walking the box tree from the topmost content down, and
 * compares two nodes by document order. hit_test starts at the root; hit_test_node and
 * hit_test_children then call each other, carrying the parent's origin in view coordinates and
 * returning at the first hit. Positioned elements are left out of the ordinary child walk and
 * tested by the nearest enclosing stacking context, sorted by z-index. Boxes must be laid out
 * beforehand, which document_ensure_layout does from the stored viewport; the walk itself lays out
 * nothing.
 */
#include "events/hit_test.hpp"

#include <algorithm>

#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/scroll.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "layout/positioned.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

constexpr int MAX_STACKED = 512;

// Left and top edges count as inside, right and bottom do not, so a point on the seam of two
// adjoining boxes hits just one: with left 10 and width 20, x = 30 is outside.
bool contains(float x, float y, float left, float top, float width, float height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

bool in_fragments(const LayoutBox* b, float ox, float oy, float x, float y) {
    for (uint32_t i = 0; i < b->fragment_count; ++i) {
        const TextFragment& f = b->fragments[i];
        if (contains(x, y, ox + f.x, oy + f.y, f.width, f.height)) return true;
    }
    return false;
}

bool accepts_pointer(const ComputedStyle* s) {
    return s->visibility == KW_VISIBLE && s->pointer_events != KW_NONE;
}

// Decides who tests positioned descendants: a node for which this holds gathers its own, while for
// others an ancestor does. Clipping boxes count, so their positioned content stays behind their
// clip test.
bool forms_stacking_context(const UiNode* n) {
    if (n == n->document->root) return true;
    const ComputedStyle* s = n->style;
    if (!s) return false;
    return s->position != KW_STATIC || s->overflow != KW_VISIBLE || s->opacity < 1 || s->transform_count > 0 ||
           s->individual_transforms != 0;
}

struct Stacked {
    UiNode* node;
    float ox;
    float oy;
    int32_t z;
};

// Adds positioned descendants in document order with the origin of their parent's box. A
// positioned child is not entered, since it gathers its own descendants when it is tested.
void collect_stacked(UiNode* node, float ox, float oy, Stacked* out, int* count) {
    for (UiNode* c = node->first_child; c && *count < MAX_STACKED; c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT || !c->box || !layout_is_displayed(c)) continue;
        if (c->style->position != KW_STATIC) {
            out[(*count)++] = {c, ox, oy, c->style->z_index_auto ? 0 : c->style->z_index};
        } else if (!forms_stacking_context(c) && !c->box->text) {
            // Nodes entered here are static and do not clip, so the box offset alone gives the
            // next origin, with no scroll or sticky shift to add.
            collect_stacked(c, ox + c->box->x, oy + c->box->y, out, count);
        }
    }
}

}  // namespace

void document_ensure_layout(UiDocument* doc) {
    if (doc) document_layout(doc, doc->viewport_width, doc->viewport_height, doc->measurer);
}

UiNode* hit_test(UiDocument* doc, float x, float y) {
    UiNode* root = doc ? doc->root : nullptr;
    if (!root || !root->box) return nullptr;
    UiNode* r = hit_test_node(root, 0, 0, x, y);
    // A point inside the viewport that meets no box still yields the root, so empty page area has
    // a target.
    if (!r && x >= 0 && y >= 0 && x < doc->viewport_width && y < doc->viewport_height) r = root;
    while (r && r->parent &&
           (r->pseudo_kind || (r->kind == NODE_TEXT && r->parent->pseudo_kind)))
        r = r->parent;
    return r;
}

UiNode* hit_test_node(UiNode* node, float ox, float oy, float x, float y) {
    const LayoutBox* b = node->box;
    UiDocument* doc = node->document;
    if (!b || node == doc->tooltip) return nullptr;
    ox += b->x;
    oy += b->y;
    // The root's scroll moves its own origin, so it must not be subtracted again for its children
    // below. With scroll_y = 100, a child at y = 120 is tested at view y = 20.
    if (node == doc->root) {
        ox -= node->scroll_x;
        oy -= node->scroll_y;
    }
    if (node->kind == NODE_ELEMENT && node->style) {
        float dx = 0, dy = 0;
        if (node->style->position == KW_STICKY) node_sticky_offset(node, &dx, &dy);
        if (node->style->position == KW_FIXED) node_fixed_scroll_offset(node, &dx, &dy);
        ox += dx;
        oy += dy;
    }
    if (node->kind == NODE_TEXT) {
        UiNode* parent = node->parent;
        if (!parent || parent->kind != NODE_ELEMENT || !parent->style || !accepts_pointer(parent->style))
            return nullptr;
        return in_fragments(b, ox, oy, x, y) ? parent : nullptr;
    }
    if (node->kind != NODE_ELEMENT || !layout_is_displayed(node)) return nullptr;
    const ComputedStyle* s = node->style;
    const bool hittable = accepts_pointer(s);
    // An inline element broken over lines is hit only on its pieces, not in the gaps of the
    // rectangle around them.
    const bool inline_pieces = s->display == DISPLAY_INLINE && b->fragment_count > 0 && !b->text;
    const bool inside = inline_pieces ? in_fragments(b, ox, oy, x, y) : contains(x, y, ox, oy, b->width, b->height);

    // A clipping box hides its children outside the padding area, so a point on its border can hit
    // only the box itself. With a width of 100 and borders of 2, children are reachable from 2 up
    // to, but not including, 98.
    if (s->overflow != KW_VISIBLE && !inline_pieces &&
        !contains(x, y, ox + b->border[3], oy + b->border[0], b->width - b->border[1] - b->border[3],
                  b->height - b->border[0] - b->border[2]))
        return inside && hittable ? node : nullptr;

    ScrollMetrics m;
    // Scrollbar tracks lie over the content, so they are tested before the children, and without
    // regard to pointer-events.
    if (node_is_scroll_container(node) && scroll_metrics(node, &m)) {
        float fx, fy;
        scroll_frame_origin(node, &fx, &fy);
        const UiRect& v = m.vertical_track;
        const UiRect& h = m.horizontal_track;
        if (m.max_y > 0 && contains(x, y, fx + v.x, fy + v.y, v.width, v.height)) return node;
        if (m.max_x > 0 && contains(x, y, fx + h.x, fy + h.y, h.width, h.height)) return node;
    }

    if (!b->text) {
        const bool root = node == doc->root;
        UiNode* hit = hit_test_children(node, root ? ox : ox - node->scroll_x, root ? oy : oy - node->scroll_y, x, y);
        if (hit) return hit;
    }
    return inside && hittable ? node : nullptr;
}

UiNode* hit_test_children(UiNode* node, float ox, float oy, float x, float y) {
    Stacked stacked[MAX_STACKED];
    int count = 0;
    if (forms_stacking_context(node)) {
        collect_stacked(node, ox, oy, stacked, &count);
        std::stable_sort(stacked, stacked + count, [](const Stacked& a, const Stacked& b) { return a.z < b.z; });
    }
    // Negative z-indices sit below the in-flow content of their context.
    int i = count - 1;
    // Walking the sorted list backwards tests the highest z first and, because the sort is stable,
    // the later of two equals first: z values 0, 5, 0 are tried as 5, second 0, first 0.
    for (; i >= 0 && stacked[i].z >= 0; --i)
        if (UiNode* hit = hit_test_node(stacked[i].node, stacked[i].ox, stacked[i].oy, x, y)) return hit;
    for (UiNode* c = node->last_child; c; c = c->prev_sibling) {
        if (c->kind == NODE_ELEMENT && c->style && c->style->position != KW_STATIC) continue;
        if (UiNode* hit = hit_test_node(c, ox, oy, x, y)) return hit;
    }
    for (; i >= 0; --i)
        if (UiNode* hit = hit_test_node(stacked[i].node, stacked[i].ox, stacked[i].oy, x, y)) return hit;
    return nullptr;
}

int node_order(const UiNode* a, const UiNode* b) {
    if (a == b) return 0;
    int depth_a = 0, depth_b = 0;
    for (const UiNode* n = a; n; n = n->parent) ++depth_a;
    for (const UiNode* n = b; n; n = n->parent) ++depth_b;
    const UiNode* pa = a;
    const UiNode* pb = b;
    while (depth_a > depth_b) {
        pa = pa->parent;
        --depth_a;
    }
    while (depth_b > depth_a) {
        pb = pb->parent;
        --depth_b;
    }
    // Both sides now stand at equal depth. If they meet here, the one that did not have to climb
    // is the ancestor and comes first.
    if (pa == pb) return pa == a ? -1 : 1;  // one is the other's ancestor
    while (pa->parent != pb->parent) {
        pa = pa->parent;
        pb = pb->parent;
    }
    for (const UiNode* n = pa; n; n = n->next_sibling)
        if (n == pb) return -1;
    return 1;
}

}  // namespace varnikui
