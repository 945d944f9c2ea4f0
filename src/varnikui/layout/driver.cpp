// The layout pass and the per-element layout routine with its result caches.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/images.hpp"
#include "dom/node.hpp"
#include "events/scroll.hpp"
#include "layout/block.hpp"
#include "layout/box.hpp"
#include "layout/flex.hpp"
#include "layout/grid.hpp"
#include "layout/images_controls.hpp"
#include "layout/layout.hpp"
#include "layout/table.hpp"
#include "style/computed_style.hpp"
#include "style/update.hpp"
#include "text/measurer.hpp"

namespace varnikui {

namespace {

// Any of these bits on a node rules out records from earlier passes. The descendant bit is
// included because a change further down can alter this node's size.
constexpr uint8_t DIRTY_LAYOUT_INPUTS = UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_DESCENDANT;
constexpr int MAX_PASSES = 3;

// Pre-order successor of n below top.
UiNode* next_node(UiNode* n, const UiNode* top) {
    if (n->first_child) return n->first_child;
    while (n != top && !n->next_sibling) n = n->parent;
    // Ending at top keeps the walk from reaching siblings outside the subtree.
    return n == top ? nullptr : n->next_sibling;
}

void clear_layout_bits(UiDocument* doc) {
    // The other bits, such as restyle and repaint, are left as they are.
    constexpr uint8_t clear = static_cast<uint8_t>(~(UI_DIRTY_RELAYOUT | UI_DIRTY_DESCENDANT));
    for (UiNode* n = doc->document_node; n; n = next_node(n, doc->document_node)) n->dirty &= clear;
}

// Tells layout_element whether an automatic width takes the whole available width. Displays not
// listed, tables among them, are sized from their intrinsic widths instead.
bool fills_line(const UiNode* node, const ComputedStyle* s) {
    if (node == node->document->root) return true;
    switch (s->display) {
        case DISPLAY_BLOCK: case DISPLAY_FLEX: case DISPLAY_GRID: case DISPLAY_TABLE_ROW_GROUP:
        case DISPLAY_TABLE_ROW: case DISPLAY_TABLE_CELL: case DISPLAY_TABLE_CAPTION:
            return true;
        default: return false;
    }
}

bool centres_control_content(const UiNode* node) {
    if (node->tag_id == TAG_BUTTON || node->tag_id == TAG_SELECT) return true;
    return node->tag_id == TAG_INPUT &&
           (node->control_kind == CONTROL_TEXT_FIELD || node->control_kind == CONTROL_BUTTON);
}

// Restores sizes and edges only. The box's position, its fragments and its children's boxes are
// not part of a record and stay as they are.
void copy_outputs(LayoutBox* box, const LayoutRecord& r) {
    box->width = r.width;
    box->height = r.height;
    box->content_width = r.content_width;
    box->content_height = r.content_height;
    box->baseline = r.baseline;
    std::memcpy(box->margin, r.margin, sizeof box->margin);
    std::memcpy(box->border, r.border, sizeof box->border);
    std::memcpy(box->padding, r.padding, sizeof box->padding);
}

bool depends_on_percent_base(CssLength l) { return l.unit == UNIT_PERCENT || l.unit == UNIT_MIXED; }

// The available height reaches an element only through its own height, its
// min and max heights and an image's intrinsic width: its content sees the
// content height these give. Elsewhere two calls that differ only in it
// (a measure and a final layout inside a grid or a column flex) are the same
// layout, and nesting them does not multiply.
bool reads_available_height(const UiNode* node) {
    // layout_element passes the available height to image_layout_width when the image has no width
    // of its own.
    if (node->tag_id == TAG_IMG) return true;
    const ComputedStyle* s = node->style;
    return depends_on_percent_base(s->height) || depends_on_percent_base(s->min_height) ||
           depends_on_percent_base(s->max_height);
}

// The floats are compared exactly, so a tiny difference costs a new layout rather than reusing a
// wrong one. The forced sizes are compared as passed, with negative values meaning not forced.
bool same_inputs(const UiNode* node, const LayoutRecord& r, float aw, float ah, float fw, float fh) {
    return r.available_width == aw && r.forced_width == fw && r.forced_height == fh &&
           (r.available_height == ah || !reads_available_height(node));
}

// Children that are no longer displayed give their boxes back.
void free_undisplayed_children(UiNode* node) {
    // A text child is judged by the style of its parent, an element child by its own.
    for (UiNode* c = node->first_child; c; c = c->next_sibling) {
        if (!c->box) continue;
        bool gone = false;
        if (c->kind == NODE_ELEMENT)
            gone = !layout_is_displayed(c);
        else if (c->kind == NODE_TEXT)
            gone = !node->style || node->style->display == DISPLAY_NONE;
        if (gone) layout_free_subtree(c);
    }
}

void request_background_images(UiDocument* doc, const ComputedStyle* s) {
    for (uint8_t i = 0; i < s->background_layer_count; ++i)
        if (Atom image = s->background_layers[i].image) document_find_image(doc, image);
}

// The content layout of the dispatch table.
float layout_content(LayoutContext* context, UiNode* node, float content_width, float content_height,
                     float grid_min_height) {
    // Display is tested before the tag, so an image or control styled as flex, grid or table takes
    // that layout. A content height of -1 means that it is not known yet.
    const uint8_t d = node->style->display;
    if (d == DISPLAY_FLEX || d == DISPLAY_INLINE_FLEX)
        return flex_layout(context, node, content_width, content_height, content_height);
    if (d == DISPLAY_GRID || d == DISPLAY_INLINE_GRID)
        return grid_layout(context, node, content_width, content_height, grid_min_height, content_height);
    if (d == DISPLAY_TABLE || d == DISPLAY_INLINE_TABLE)
        return table_layout(context, node, content_width, content_height, content_height);
    if (node->tag_id == TAG_IMG) return image_content_height(node, content_width);
    if (lays_out_control_text(node)) {
        float h = control_layout_text(context, node, content_width);
        // The scroll needs the height of the text just laid out, so this follows
        // control_layout_text.
        text_field_apply_scroll(node, h, content_height);
        return h;
    }
    return block_flow(context, node, content_width, content_height);
}

// A button's content is its child nodes, while the other centred controls draw fragments of their
// own. Moving the direct children is enough, since positions below them are relative to their
// parents.
void shift_control_content(UiNode* node, LayoutBox* box, float shift) {
    if (node->tag_id == TAG_BUTTON) {
        for (UiNode* c = node->first_child; c; c = c->next_sibling) {
            if (!c->box) continue;
            if (c->kind == NODE_ELEMENT) {
                if (!layout_is_displayed(c)) continue;
                // These are out of flow and are not part of the content being centred.
                if (c->style->position == KW_ABSOLUTE || c->style->position == KW_FIXED) continue;
            }
            c->box->y += shift;
        }
    } else {
        for (uint32_t i = 0; i < box->fragment_count; ++i) box->fragments[i].y += shift;
    }
    // A baseline of -1 means none and must stay so: shifted by 4 it would become 3 and pass for a
    // real one.
    if (box->baseline >= 0) box->baseline += shift;
}

// Runs one pass: brings styles up to date, lays out from the root, then clamps scrolling and
// clears the layout bits. It returns early when no layout is needed.
void layout_pass(UiDocument* doc, float viewport_width, float viewport_height, const TextMeasurer* measurer) {
    UiNode* root = doc->root;
    if (doc->viewport_width != viewport_width || doc->viewport_height != viewport_height) {
        doc->viewport_width = viewport_width;
        doc->viewport_height = viewport_height;
        doc->needs_layout = 1;
        // Without viewport-dependent styles a new size needs a new layout but no restyle.
        if (doc->styles_use_viewport) node_invalidate(root, UI_DIRTY_RESTYLE);
    }
    document_update_styles(doc);
    // Read again, because the root may differ after the style update.
    root = doc->root;
    if (!root) return;
    // A root without a box has not been laid out yet, so it goes on even when no layout was asked
    // for.
    if (!doc->needs_layout && root->box) {
        clear_layout_bits(doc);
        return;
    }
    // Cleared before the work starts, so that a request raised during the pass survives it.
    doc->needs_layout = 0;

    LayoutContext context;
    // Zeroing also gives the starting values of the float context, the depth, the failure flag and
    // the scratch count that are used later.
    std::memset(&context, 0, sizeof context);
    context.document = doc;
    context.measurer = measurer ? measurer : fallback_text_measurer();
    context.arena = &doc->layout_arena;
    // A new number for each full pass lets records made in this pass be told from older ones, so
    // even dirty nodes can reuse the former.
    context.generation = ++doc->layout_generation;
    context.float_right_limit = LAYOUT_UNLIMITED;
    context.float_left_limit = -LAYOUT_UNLIMITED;
    arena_reset(&doc->layout_arena);
    doc->layout_in_progress = 1;

    // The two -1 arguments mean that neither width nor height is forced.
    layout_element(&context, root, viewport_width, viewport_height, -1, -1);
    if (LayoutBox* box = root->box) {
        // The root has no parent layout to place it, so its left and top margins become its
        // position here.
        box->x = box->margin[3];
        box->y = box->margin[0];
    }
    // New sizes can leave old scroll offsets out of range, so they are clamped once the whole tree
    // has been laid out.
    for (UiNode* n = doc->document_node; n; n = next_node(n, doc->document_node))
        if (n->box && (n->scroll_x != 0 || n->scroll_y != 0)) node_clamp_scroll(n);
    clear_layout_bits(doc);
    doc->document_node->dirty |= UI_DIRTY_REPAINT;
    if (context.box_failed) {
        // Clean ancestors of a skipped subtree would reuse their records and
        // never reach it again.
        for (UiNode* n = doc->document_node; n; n = next_node(n, doc->document_node)) {
            if (!n->box) continue;
            n->box->last_valid = 0;
            n->box->cache_count = 0;
        }
        doc->needs_layout = 1;
    }

    // Scratch buffers are held in the context for the whole pass and released together.
    for (uint32_t i = 0; i < context.scratch_count; ++i) ui_free(context.scratch[i].data);
    doc->layout_in_progress = 0;
}

}  // namespace

// An element without a style counts as not displayed, and so does a table column.
bool layout_is_displayed(const UiNode* element) {
    const ComputedStyle* s = element->style;
    return s && s->display != DISPLAY_NONE && s->display != DISPLAY_TABLE_COLUMN;
}

void document_layout(UiDocument* doc, float viewport_width, float viewport_height, const TextMeasurer* measurer) {
    // The progress flag turns away a nested call made while a pass is running.
    if (!doc || !doc->root || doc->layout_in_progress) return;
    // A host that answers image requests at once invalidates the users, so
    // the next pass sees the images; at most three passes in all.
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        layout_pass(doc, viewport_width, viewport_height, measurer);
        if (!document_request_images(doc) || !doc->root) break;
    }
}

void layout_note_depth_limit(UiDocument* doc) {
    // The warning is printed once per document, not for each element that is too deep.
    if (doc->layout_depth_warned) return;
    doc->layout_depth_warned = 1;
    std::fprintf(stderr, "varnikui: content nested more than %u levels deep is not displayed\n", LAYOUT_MAX_DEPTH);
}

// Counts one level of recursion for the lifetime of the object. When the limit is reached the
// count is left alone and ok is false, so the destructor must not lower it.
LayoutDepth::LayoutDepth(LayoutContext* c) : context(c), ok(c->depth < LAYOUT_MAX_RECURSION) {
    if (ok)
        ++c->depth;
    else
        layout_note_depth_limit(c->document);
}

LayoutDepth::~LayoutDepth() {
    if (ok) --context->depth;
}

// Lays out one element and its content. The order is fixed: edges, width, any height known in
// advance, content, final height, then positioned descendants. A negative forced size means none,
// and a forced size is that of the border box.
void layout_element(LayoutContext* context, UiNode* node, float available_width, float available_height,
                    float forced_width, float forced_height) {
    LayoutDepth depth(context);
    if (!depth.ok) {
        // Too deep to lay out: an empty box, and nothing below it is
        // displayed, not even what an earlier, shallower place left.
        if (LayoutBox* box = layout_box_reset(context, node)) {
            box->last_valid = 0;
            box->cache_count = 0;
        }
        for (UiNode* c = node->first_child; c; c = c->next_sibling) layout_free_subtree(c);
        return;
    }
    const ComputedStyle* s = node->style;
    if (!s) return;
    LayoutBox* box = layout_box_get(context, node);
    // The float state has not been touched yet, so this return needs no restore.
    if (!box) return;
    FloatContext* outer = context->floats;
    const float saved_right = context->float_right_limit;
    const float saved_left = context->float_left_limit;

    FloatContext own;
    // With no outer context, as for the root, a new one is needed whatever the element is.
    bool starts_context = !outer || establishes_float_context(node);
    if (starts_context) {
        own.count = 0;
        own.origin_x = 0;
        own.origin_y = 0;
        if (outer) {
            // The limits are moved into the coordinates of the new context: a right limit of 500
            // with an outer origin of 120 becomes 380. The unlimited values are markers and are
            // not shifted.
            if (saved_right < LAYOUT_UNLIMITED) context->float_right_limit = saved_right - outer->origin_x;
            if (saved_left > -LAYOUT_UNLIMITED) context->float_left_limit = saved_left - outer->origin_x;
        }
        context->floats = &own;
    }
    // The context must not keep pointing at own, which lives on this stack frame, so every return
    // from here on has to run this first.
    auto restore = [&] {
        context->floats = outer;
        context->float_right_limit = saved_right;
        context->float_left_limit = saved_left;
    };

    const bool dirty = (node->dirty & DIRTY_LAYOUT_INPUTS) != 0;
    // Floats already placed by others affect the result but are not among the compared inputs, so
    // the last record is passed over.
    const bool among_floats = !starts_context && outer->count > 0;
    if (!among_floats && box->last_valid &&
        same_inputs(node, box->last, available_width, available_height, forced_width, forced_height) &&
        (box->last.generation == context->generation || !dirty)) {
        // The last record describes the most recent full layout, so the fragments and child boxes
        // still in place belong to it.
        copy_outputs(box, box->last);
        restore();
        return;
    }
    // Drops stale records the first time a dirty node is laid out in a pass. Afterwards the last
    // generation is current, and the records of this pass can build up.
    if (dirty && box->last.generation != context->generation) box->cache_count = 0;

    request_background_images(context->document, s);
    free_undisplayed_children(node);

    // The reset zeroes margins, borders and padding, so the edges are resolved after it and their
    // sums taken after that.
    layout_box_reset(context, node);
    layout_resolve_edges(context, node, available_width);
    const float hb = box->border[1] + box->border[3] + box->padding[1] + box->padding[3];
    const float vb = box->border[0] + box->border[2] + box->padding[0] + box->padding[2];
    const bool border_box = s->box_sizing == KW_BORDER_BOX;

    float width;
    if (forced_width >= 0) {
        width = forced_width;
    } else {
        // A negative result means that the style gives no definite width.
        float w = length_resolve(s->width, available_width, -1);
        float margins = box->margin[1] + box->margin[3];
        if (w >= 0) {
            // Width is kept as a border-box size: 200 with 24 of padding and border gives 224, or
            // 200 under border-box sizing.
            width = border_box ? w : w + hb;
        } else if (node->tag_id == TAG_IMG) {
            width = image_layout_width(node, available_height) + hb;
        } else if (fills_line(node, s)) {
            width = available_width - margins;
        } else {
            float min_w, max_w;
            intrinsic_widths(context, node, &min_w, &max_w);
            // Shrink to fit: with intrinsic widths of 40 and 300 and 180 left after margins, the
            // result is 180. The minimum wins when even less is left.
            width = std::max(min_w, std::min(max_w, available_width - margins));
        }
    }
    // Padding and border always fit, so the content width cannot fall below zero.
    width = std::max(layout_clamp_width(s, box, width, available_width), hb);

    float known = -1;
    if (forced_height >= 0) known = layout_clamp_height(s, box, forced_height, available_height);
    if (known < 0) {
        float h = length_resolve(s->height, available_height, -1);
        if (h >= 0) known = layout_clamp_height(s, box, border_box ? h : h + vb, available_height);
    }
    if (known >= 0) known = std::max(known, vb);
    box->width = width;
    // Zero stands in for an unknown height until the content has been laid out.
    box->height = known >= 0 ? known : 0;
    const float content_width = std::max(0.0f, width - hb);
    const float content_height = known >= 0 ? known - vb : -1;

    float grid_min_height = 0;
    // Clamping a height of 0 yields the minimum height as a border-box size, and taking off vb
    // leaves the part for the grid's content.
    if ((s->display == DISPLAY_GRID || s->display == DISPLAY_INLINE_GRID) && content_height < 0 &&
        s->min_height.unit != UNIT_AUTO)
        grid_min_height = std::max(0.0f, layout_clamp_height(s, box, 0, available_height) - vb);

    ArenaMark mark = arena_mark(context->arena);
    float h = layout_content(context, node, content_width, content_height, grid_min_height);
    // Arena memory taken by the content layout is given back here, so nothing kept in the box may
    // point into it.
    arena_rewind(context->arena, mark);

    // An element with its own float context grows to contain its floats; otherwise they belong to
    // the outer context.
    if (starts_context && own.count > 0) h = std::max(h, float_bottom(&own, FLOAT_SIDE_BOTH));
    restore();

    if (known < 0) {
        if (s->aspect_ratio > 0) {
            float implied = border_box ? width / s->aspect_ratio : content_width / s->aspect_ratio + vb;
            // The ratio acts as a minimum: with ratio 2, content width 200 and vb 10, the implied
            // height is 110, so content 60 high is raised to 100. Taller content keeps its height.
            if (implied > h + vb) h = implied - vb;
        }
        box->height = layout_clamp_height(s, box, h + vb, available_height);
    }

    if (centres_control_content(node)) {
        float shift = (box->height - vb - h) / 2;
        if (shift > 0) shift_control_content(node, box, shift);
    }
    // Larger overflow extents already stored by the content layout are kept.
    box->content_height = std::max(box->content_height, h);
    box->content_width = std::max(box->content_width, content_width);

    // Runs once the box has its final size, and before the record is taken.
    if (s->position != KW_STATIC || node == context->document->root) layout_positioned(context, node);

    LayoutRecord& r = box->last;
    r.available_width = available_width;
    r.available_height = available_height;
    r.forced_width = forced_width;
    r.forced_height = forced_height;
    r.width = box->width;
    r.height = box->height;
    r.content_width = box->content_width;
    r.content_height = box->content_height;
    r.baseline = box->baseline;
    std::memcpy(r.margin, box->margin, sizeof r.margin);
    std::memcpy(r.border, box->border, sizeof r.border);
    std::memcpy(r.padding, box->padding, sizeof r.padding);
    r.generation = context->generation;
    box->last_valid = 1;
    // The oldest record makes way for the new one, so the array stays ordered by age.
    if (box->cache_count == 3) {
        box->cache[0] = box->cache[1];
        box->cache[1] = box->cache[2];
        box->cache_count = 2;
    }
    box->cache[box->cache_count++] = r;
}

// Can answer from several earlier results, not just the last, which suits repeated measuring. On a
// hit only sizes and edges are set; the children stay as the most recent full layout left them.
void layout_element_cached(LayoutContext* context, UiNode* node, float available_width, float available_height,
                           float forced_width, float forced_height) {
    LayoutBox* box = node->box;
    if (box && node->style) {
        const bool clean = (node->dirty & DIRTY_LAYOUT_INPUTS) == 0;
        for (int i = box->cache_count - 1; i >= 0; --i) {
            const LayoutRecord& r = box->cache[i];
            if (!same_inputs(node, r, available_width, available_height, forced_width, forced_height)) continue;
            // A dirty node may still reuse what was computed earlier in this same pass.
            if (r.generation != context->generation && !clean) continue;
            copy_outputs(box, r);
            return;
        }
    }
    layout_element(context, node, available_width, available_height, forced_width, forced_height);
}

}  // namespace varnikui
