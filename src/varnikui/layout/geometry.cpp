// Lengths, box edges, min/max clamping, fonts and view-coordinate queries.
#include <algorithm>
#include <cstring>

#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/scroll.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "text/measurer.hpp"

namespace varnikui {

// A negative base stands for an indefinite size. Auto and any unit not handled here give the
// fallback, so callers pass a value such as -1 to detect "not set".
float length_resolve(CssLength length, float base, float fallback) {
    switch (length.unit) {
        case UNIT_PX: return length.value;
        case UNIT_PERCENT: return base < 0 ? fallback : length.value * base / 100;
        case UNIT_MIXED: {
            // Without a base a sum can't be known and gives the fallback, while a minimum or
            // maximum keeps its length part.
            if (base < 0) return length.op == LENGTH_OP_SUM ? fallback : length.value;
            // The percentage is stored in 64ths: 3200 means 50, which is 100 for a base of 200.
            // With a length of 150, the minimum is then 100, the maximum 150 and the sum 250.
            float part = static_cast<float>(length.percent) / 64 * base / 100;
            if (length.op == LENGTH_OP_MIN) return std::min(length.value, part);
            if (length.op == LENGTH_OP_MAX) return std::max(length.value, part);
            return length.value + part;
        }
        default: return fallback;
    }
}

// Writes margins, paddings, borders and the scrollbar gutter, and leaves the rest of the box
// alone. Percentages on all four sides use the one base given.
void layout_resolve_edges(LayoutContext* context, UiNode* node, float base) {
    LayoutBox* box = node->box;
    const ComputedStyle* s = node->style;
    if (!box || !s) return;
    // An indefinite base makes percentages 0.
    if (base < 0) base = 0;
    for (int i = 0; i < 4; ++i) {
        // Auto margins are stored as 0; callers that share out free space look for them in the
        // style.
        box->margin[i] = length_resolve(s->margin[i], base, 0);
        box->padding[i] = length_resolve(s->padding[i], base, 0);
        box->border[i] = s->border_width[i];
    }
    // Borders supplied by the context take precedence over both the style and the collapsed-table
    // rule.
    if (context && context->border_override_node == node) {
        std::memcpy(box->border, context->border_override, sizeof box->border);
    } else if (s->border_collapse == 1 &&
               (s->display == DISPLAY_TABLE || s->display == DISPLAY_INLINE_TABLE)) {
        std::memset(box->border, 0, sizeof box->border);  // the cells carry them
    }
    box->scrollbar_gutter = s->scrollbar_gutter == KW_STABLE && node_is_scroll_container(node) ? 10.0f : 0.0f;
}

namespace {

// The maximum goes first so that the minimum wins: 500 with maximum 300, minimum 400 and extra 20
// becomes 320 and then 420. A percentage limit with an indefinite base is ignored.
float clamp_between(float value, CssLength min_length, CssLength max_length, float extra, float base) {
    float maximum = length_resolve(max_length, base, -1);
    if (maximum >= 0) value = std::min(maximum + extra, value);
    float minimum = length_resolve(min_length, base, -1);
    if (minimum >= 0) value = std::max(minimum + extra, value);
    return std::max(value, 0.0f);
}

bool content_box(const ComputedStyle* s) { return s->box_sizing != KW_BORDER_BOX; }

}  // namespace

// Works on border-box widths. The box edges must have been resolved before, because content-box
// limits are raised by its borders and paddings.
float layout_clamp_width(const ComputedStyle* s, const LayoutBox* box, float width, float base) {
    float extra = content_box(s) ? box->border[1] + box->border[3] + box->padding[1] + box->padding[3] : 0;
    return clamp_between(width, s->min_width, s->max_width, extra, base);
}

float layout_clamp_height(const ComputedStyle* s, const LayoutBox* box, float height, float base) {
    float extra = content_box(s) ? box->border[0] + box->border[2] + box->padding[0] + box->padding[2] : 0;
    return clamp_between(height, s->min_height, s->max_height, extra, base);
}

float computed_style_line_height(const ComputedStyle* s) {
    if (s->line_height.unit == UNIT_PX) return s->line_height.value;
    // A unit other than pixels makes the value a multiple of the font size: 1.5 at size 16 gives
    // 24.
    return s->line_height.value * s->font_size;
}

void computed_style_font(const ComputedStyle* s, FontDesc* out) {
    out->family = s->font_family;
    out->size = s->font_size;
    out->weight = s->font_weight;
    out->italic = s->font_style == KW_ITALIC;
    // Keeps the two lowest decoration bits.
    out->decorations = s->text_decoration & 3;
    out->letter_spacing = s->letter_spacing;
    out->lang = s->lang;
}

// One reusable buffer per nesting depth, so an inner layout doesn't overwrite that of an outer
// one. The context keeps the buffer; a pointer from an earlier call at the same depth may go stale
// when the slot grows. Null means too deep or out of memory.
void* layout_scratch_buffer(LayoutContext* context, size_t size) {
    uint32_t depth = context->scratch_depth;
    if (depth >= LAYOUT_MAX_SCRATCH_DEPTH) return nullptr;
    while (context->scratch_count <= depth) context->scratch[context->scratch_count++] = LayoutScratch{};
    LayoutScratch& slot = context->scratch[depth];
    if (slot.data && slot.size >= size) return slot.data;
    void* grown = ui_realloc(slot.data, size);
    if (!grown) return nullptr;
    slot.data = grown;
    slot.size = size;
    return grown;
}

void node_absolute_rect(UiRect* out, const UiNode* node) {
    *out = UiRect{};
    // Without a box, or with display none below, the result is the empty rectangle.
    if (!node || !node->box) return;
    if (node->kind == NODE_ELEMENT && node->style && node->style->display == DISPLAY_NONE) return;
    out->width = node->box->width;
    out->height = node->box->height;
    const UiNode* root = node->document->root;
    for (const UiNode* n = node; n && n->box; n = n->parent) {
        out->x += n->box->x;
        out->y += n->box->y;
        // Scrolling moves a node's contents and not the node itself, so its own scroll is left out
        // unless it is the root. A node at x 20 in a parent at x 100 scrolled by 30 comes out at
        // 90.
        if (n != node || n == root) {
            out->x -= n->scroll_x;
            out->y -= n->scroll_y;
        }
        // Checked for the node and its ancestors alike, since a shifted sticky ancestor carries
        // its contents along.
        if (n->kind == NODE_ELEMENT && n->style && n->style->position == KW_STICKY) {
            float dx, dy;
            node_sticky_offset(n, &dx, &dy);
            out->x += dx;
            out->y += dy;
        }
    }
}

// Skips leading whitespace, takes one optional sign and stops at the first non-digit, so "12px"
// gives 12. Without a digit it returns false and leaves out unchanged.
bool parse_attribute_integer(const char* text, size_t length, int32_t* out) {
    if (!text) return false;
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= length || text[i] < '0' || text[i] > '9') return false;
    // Capped at one above INT32_MAX after each digit, so long inputs can't overflow. The extra one
    // lets a negated value reach INT32_MIN exactly; the final clamp brings a positive one back to
    // INT32_MAX.
    int64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    if (negative) value = -value;
    *out = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    return true;
}

}  // namespace varnikui
