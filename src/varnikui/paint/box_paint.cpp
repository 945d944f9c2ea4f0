// The items of one box: backgrounds, borders, shadows, text, control text,
// images and control marks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dom/document.hpp"
#include "dom/images.hpp"
#include "events/edit.hpp"
#include "events/selection.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "paint/paint.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

namespace {

// Turns one box's computed style and layout into display items, from backgrounds and shadows to
// text, carets and control marks. The functions share the Painter: they add items with
// painter_push, fill in the fields straight away, and give up when it returns null or
// out_of_memory is set. Solid shapes go through paint_fill and glyphs through paint_text_run,
// while clips and transforms are pushed before the items they affect and popped after them. Item
// order is paint order, so highlights go in before their text, and layer and shadow lists are
// walked from last to first to leave the first on top.
constexpr uint32_t DEFAULT_SELECTION = 0x663390FFu;
constexpr uint32_t DEFAULT_PLACEHOLDER = 0xFF9CA3AFu;
// Three bytes of UTF-8. Callers pass the length 3 themselves, because sizeof would also count the
// terminator.
constexpr const char ELLIPSIS[] = "\xE2\x80\xA6";

// Colours hold alpha in the top byte, so a colour counts as transparent when that byte is 0,
// whatever its other bits say.
bool transparent(uint32_t c) { return (c >> 24) == 0; }

const TextMeasurer* measurer_of(const UiDocument* doc) {
    return doc->measurer ? doc->measurer : fallback_text_measurer();
}

// Empty text is 0 wide without asking the measurer, so callers can pass a zero-length prefix, such
// as a selection that starts at the first byte of a fragment.
float measure(const Painter* p, const FontDesc& font, const char* text, size_t length) {
    if (!length) return 0;
    const TextMeasurer* m = measurer_of(p->document);
    return m->measure_width(m->user, &p->document->atoms, &font, text, length);
}

FontDesc font_of(const ComputedStyle* style) {
    // The whole struct is cleared, padding included, before the style fills it in.
    FontDesc f;
    std::memset(static_cast<void*>(&f), 0, sizeof f);
    computed_style_font(style, &f);
    return f;
}

// Field by field: a struct copy could carry the source's padding bytes.
void copy_font(FontDesc* to, const FontDesc& from) {
    to->family = from.family;
    to->size = from.size;
    to->weight = from.weight;
    to->italic = from.italic;
    to->decorations = from.decorations;
    to->letter_spacing = from.letter_spacing;
    to->lang = from.lang;
}

void write_radii(float* out, const CornerRadii& r) {
    for (int i = 0; i < 4; ++i) out[i] = r.r[i];
}

// Whether inner sticks out of the box x, y, w, h on some side. The slack of 0.01 keeps float
// rounding from causing a clip that would cut nothing visible.
bool leaves(const UiRect& inner, float x, float y, float w, float h) {
    return inner.x < x - 0.01f || inner.y < y - 0.01f || inner.x + inner.width > x + w + 0.01f ||
           inner.y + inner.height > y + h + 0.01f;
}

// Layer i of n of a shadow ramp: its growth g and colour; q is the coverage
// the layers before reached.
uint32_t ramp_layer(const ShadowSpec& sh, uint32_t i, uint32_t n, float* q, float* g) {
    *g = sh.blur * 0.5f + sh.spread - static_cast<float>(i) * sh.blur / static_cast<float>(n);
    const uint32_t color = sh.color;
    // t is the total coverage wanted once this layer is down, and a is the alpha that takes the
    // stack from q to t, since a layer only covers what still shows through. For an opaque colour
    // with blur 8 there are 4 layers: g runs 4, 2, 0, -2, t runs 0.25, 0.5, 0.75, 1, and the
    // alphas come out as 64, 85, 128 and 255. Once q reaches 1 the division would be by zero,
    // hence the test.
    const float t = static_cast<float>(color >> 24) / 255 * static_cast<float>(i + 1) / static_cast<float>(n);
    const float a = *q >= 1 ? 0 : (t - *q) / (1 - *q);
    *q = t;
    const uint32_t alpha = static_cast<uint32_t>(std::floor(std::clamp(a, 0.0f, 1.0f) * 255 + 0.5f));
    return (alpha << 24) | (color & 0x00FFFFFFu);
}

// One layer for about two units of blur, held between 1 and 12. Blur 0 still gives one layer,
// which then has the shadow's full colour and grows by the spread alone; from blur 23 upwards the
// count stays at 12.
uint32_t shadow_steps(float blur) {
    return static_cast<uint32_t>(std::clamp(std::floor(blur * 0.5f + 0.5f), 1.0f, 12.0f));
}

// Draws a line with round ends as a horizontal pill turned into place. The fill starts half a
// width before x1 and is length + width long, so that the caps reach past both end points.
void paint_stroke_segment(Painter* p, float x1, float y1, float x2, float y2, float width, uint32_t color) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Points that coincide have no direction, and dividing by their length would give NaN. The
    // negated test also turns away a NaN length.
    if (!(length > 0)) return;
    const float c = dx / length, s = dy / length;
    DisplayItem* t = painter_push(p, UI_ITEM_PUSH_TRANSFORM);
    if (!t) return;
    t->transform.m11 = c;
    t->transform.m12 = s;
    t->transform.m21 = -s;
    t->transform.m22 = c;
    // The offsets make the rotation turn about (x1, y1): putting that point through the matrix
    // gives x1 and y1 back, so the start stays where it is and the far end lands on (x2, y2).
    t->transform.dx = x1 - c * x1 + s * y1;
    t->transform.dy = y1 - s * x1 - c * y1;
    const float half = width / 2;
    paint_fill(p, x1 - half, y1 - half, length + width, width, color, CornerRadii{{half, half, half, half}});
    painter_push(p, UI_ITEM_POP_TRANSFORM);
}

// Fills the box in the accent colour when there is one and returns the mark
// colour that reads on it; otherwise the element's colour.
uint32_t paint_accent_fill(Painter* p, const UiNode* control, float x, float y, const LayoutBox* box,
                           const CornerRadii& radii) {
    const ComputedStyle* s = control->style;
    // Without an accent colour, or when the control is not checked, nothing is filled and the mark
    // takes the text colour.
    if (!s->accent_color || !(control->state & UI_STATE_CHECKED)) return s->color;
    paint_fill(p, x, y, box->width, box->height, s->accent_color, radii);
    const uint32_t a = s->accent_color;
    // Weighted brightness from 0 to 1, with green counting most. Pure yellow gives about 0.89 and
    // gets a black mark, pure blue gives about 0.11 and gets a white one.
    const float luma = (0.299f * static_cast<float>((a >> 16) & 0xFF) + 0.587f * static_cast<float>((a >> 8) & 0xFF) +
                        0.114f * static_cast<float>(a & 0xFF)) / 255;
    return luma > 0.6f ? 0xFF000000u : 0xFFFFFFFFu;
}

}  // namespace

void paint_fill(Painter* p, float x, float y, float w, float h, uint32_t color, const CornerRadii& radii) {
    DisplayItem* item = painter_push(p, UI_ITEM_FILL);
    if (!item) return;
    item->fill.x = x;
    item->fill.y = y;
    item->fill.w = w;
    item->fill.h = h;
    item->fill.color = color;
    write_radii(item->fill.radii, radii);
}

void paint_push_clip(Painter* p, float x, float y, float w, float h, const CornerRadii& radii) {
    DisplayItem* item = painter_push(p, UI_ITEM_PUSH_CLIP);
    if (!item) return;
    item->clip.x = x;
    item->clip.y = y;
    item->clip.w = w;
    item->clip.h = h;
    write_radii(item->clip.radii, radii);
}

// The radius is half the shorter side, so the short ends become half circles: a 60 by 20 pill gets
// radius 10.
void paint_pill(Painter* p, float x, float y, float w, float h, uint32_t color) {
    const float r = std::min(w, h) / 2;
    paint_fill(p, x, y, w, h, color, CornerRadii{{r, r, r, r}});
}

// Turns the style's four radii into lengths that fit a w by h box. Percentages are taken of the
// shorter side, and negative values become 0.
CornerRadii resolve_corner_radii(const ComputedStyle* s, float w, float h) {
    CornerRadii r;
    const float base = std::min(w, h);
    for (int i = 0; i < 4; ++i) {
        const CssLength& l = s->border_radius[i];
        r.r[i] = std::max(0.0f, l.unit == UNIT_PERCENT ? l.value * base / 100 : l.value);
    }
    float f = 1;
    // The two radii that share a side must not add up to more than its length. The tightest side
    // sets one factor for all four corners, which keeps their proportions: in a 100 by 40 box with
    // radii of 30, the 40 sides allow 40/60, so each radius becomes 20.
    const float sums[4] = {r.r[0] + r.r[1], r.r[3] + r.r[2], r.r[0] + r.r[3], r.r[1] + r.r[2]};
    const float sides[4] = {w, w, h, h};
    for (int i = 0; i < 4; ++i)
        if (sums[i] > 0) f = std::min(f, sides[i] / sums[i]);
    if (f < 1)
        for (float& v : r.r) v *= f;
    return r;
}

// Grows or shrinks the radii along with a box whose edges move by d. A corner of radius 0 stays
// square even when the box grows, and shrinking stops at 0.
CornerRadii radii_adjust(CornerRadii radii, float d) {
    for (float& v : radii.r)
        if (v > 0) v = std::max(0.0f, v + d);
    return radii;
}

void paint_background_color(Painter* p, float x, float y, float w, float h, const ComputedStyle* s) {
    if (!(w > 0) || !(h > 0) || transparent(s->background_color)) return;
    paint_fill(p, x, y, w, h, s->background_color, resolve_corner_radii(s, w, h));
}

void paint_background_layers(Painter* p, const UiNode* element, float x, float y, float w, float h,
                             const ComputedStyle* s) {
    if (!s->background_layer_count || !(w > 0) || !(h > 0)) return;
    const CornerRadii radii = resolve_corner_radii(s, w, h);
    // Layer 0 belongs on top, so it is pushed last. A layer without a usable image is passed over
    // and the others still paint.
    for (int li = s->background_layer_count - 1; li >= 0 && !p->out_of_memory; --li) {
        const BackgroundLayer& layer = s->background_layers[li];
        if (layer.gradient) {
            DisplayItem* item = painter_push(p, UI_ITEM_GRADIENT);
            if (!item) return;
            item->gradient.x = x;
            item->gradient.y = y;
            item->gradient.w = w;
            item->gradient.h = h;
            write_radii(item->gradient.radii, radii);
            item->gradient.gradient = layer.gradient;
            continue;
        }
        if (!layer.image) continue;
        const ImageEntry* image = document_find_image(element->document, layer.image);
        if (!image || image->width <= 0 || image->height <= 0) continue;
        const float iw = static_cast<float>(image->width), ih = static_cast<float>(image->height);
        float lw, lh;
        if (layer.size_mode == KW_COVER || layer.size_mode == KW_CONTAIN) {
            // Cover takes the larger scale so that the image reaches all edges, contain the
            // smaller so that it all fits. For a 200 by 100 image in a 100 by 100 box that is 1
            // against 0.5.
            const float sc = layer.size_mode == KW_COVER ? std::max(w / iw, h / ih) : std::min(w / iw, h / ih);
            lw = iw * sc;
            lh = ih * sc;
        } else {
            const bool wa = layer.size_width.unit == UNIT_AUTO, ha = layer.size_height.unit == UNIT_AUTO;
            auto resolve = [](CssLength l, float base) { return l.unit == UNIT_PERCENT ? l.value * base / 100 : l.value; };
            lw = wa ? iw : resolve(layer.size_width, w);
            lh = ha ? ih : resolve(layer.size_height, h);
            // When just one side is auto it follows the image's proportions: a 200 by 100 image
            // with width 50 gets height 25. With both auto the image keeps its own size.
            if (wa && !ha) lw = iw * lh / ih;
            if (ha && !wa) lh = ih * lw / iw;
        }
        if (!(lw > 0) || !(lh > 0)) continue;
        // The position is resolved against the room left beside the image. That room is negative
        // when the image is larger than the box.
        const float tx = x + length_resolve(layer.position_x, w - lw, 0);
        const float ty = y + length_resolve(layer.position_y, h - lh, 0);
        // The area covered by tiles: the full box along an axis that repeats, one image along an
        // axis that does not. The clip test below looks at this area, not at the single tile.
        const UiRect area{layer.repeat_x ? x : tx, layer.repeat_y ? y : ty, layer.repeat_x ? w : lw,
                          layer.repeat_y ? h : lh};
        const bool clip = any_radius(radii.r) || leaves(area, x, y, w, h);
        if (clip) paint_push_clip(p, x, y, w, h, radii);
        DisplayItem* item = painter_push(p, UI_ITEM_IMAGE);
        if (!item) return;
        ImageFields& f = item->image;
        f.x = tx;
        f.y = ty;
        f.w = lw;
        f.h = lh;
        f.src_w = iw;
        f.src_h = ih;
        f.image = image;
        f.repeat_x = layer.repeat_x;
        f.repeat_y = layer.repeat_y;
        f.area_x = area.x;
        f.area_y = area.y;
        f.area_w = area.width;
        f.area_h = area.height;
        f.color = s->color;
        if (clip) painter_push(p, UI_ITEM_POP_CLIP);
    }
}

// Collapsed borders take their colours from layout instead of the style, and are painted even when
// the element's own border style is none.
void paint_border(Painter* p, float x, float y, float w, float h, const LayoutBox* box, const ComputedStyle* s) {
    const bool collapsed = box->collapsed_borders;
    if (s->border_style == KW_NONE && !collapsed) return;
    const uint32_t* colors = collapsed ? box->collapsed_border_colours : s->border_color;
    bool visible = false;
    // One side with both a width and a colour that is not transparent is enough; otherwise no item
    // is pushed.
    for (int i = 0; i < 4; ++i) visible |= box->border[i] > 0 && !transparent(colors[i]);
    if (!visible || !(w > 0) || !(h > 0)) return;
    DisplayItem* item = painter_push(p, UI_ITEM_BORDER);
    if (!item) return;
    item->border.x = x;
    item->border.y = y;
    item->border.w = w;
    item->border.h = h;
    for (int i = 0; i < 4; ++i) {
        item->border.widths[i] = box->border[i];
        item->border.colors[i] = colors[i];
    }
    write_radii(item->border.radii, resolve_corner_radii(s, w, h));
    // The item's style codes are 1 for dashed and 2 for dotted. Other styles become 0.
    item->border.style = s->border_style == KW_DASHED ? 1 : s->border_style == KW_DOTTED ? 2 : 0;
}

void paint_outer_shadows(Painter* p, float x, float y, float w, float h, const ComputedStyle* s) {
    if (!s->box_shadow_count) return;
    const CornerRadii outer = resolve_corner_radii(s, w, h);
    for (int k = s->box_shadow_count - 1; k >= 0 && !p->out_of_memory; --k) {
        const ShadowSpec& sh = s->box_shadows[k];
        if (sh.inset || transparent(sh.color)) continue;
        const uint32_t n = shadow_steps(sh.blur);
        float q = 0;
        for (uint32_t i = 0; i < n && !p->out_of_memory; ++i) {
            float g;
            const uint32_t c = ramp_layer(sh, i, n, &q, &g);
            // Each layer is the box moved by the shadow offset and grown by g on all sides. A
            // negative g can eat up a small box, so its size is held at 0 or more.
            paint_fill(p, x + sh.x - g, y + sh.y - g, std::max(0.0f, w + 2 * g), std::max(0.0f, h + 2 * g), c,
                       radii_adjust(outer, g));
        }
    }
}

void paint_inset_shadows(Painter* p, float x, float y, float w, float h, const LayoutBox* box,
                         const ComputedStyle* s) {
    if (!s->box_shadow_count) return;
    const float* b = box->border;
    // Inset shadows lie inside the border. The widths run top, right, bottom, left, so b[3] is the
    // left one and b[0] the top one.
    const UiRect pad{x + b[3], y + b[0], w - b[3] - b[1], h - b[0] - b[2]};
    if (!(pad.width > 0) || !(pad.height > 0)) return;
    const CornerRadii inner = radii_adjust(resolve_corner_radii(s, w, h), -std::min(b[0], b[3]));
    for (int k = s->box_shadow_count - 1; k >= 0 && !p->out_of_memory; --k) {
        const ShadowSpec& sh = s->box_shadows[k];
        if (!sh.inset || transparent(sh.color)) continue;
        // The clip keeps the bands inside the rounded padding box. It is pushed once for each
        // shadow and popped after the last of that shadow's layers.
        paint_push_clip(p, pad.x, pad.y, pad.width, pad.height, inner);
        const uint32_t n = shadow_steps(sh.blur);
        float q = 0;
        for (uint32_t i = 0; i < n && !p->out_of_memory; ++i) {
            float g;
            const uint32_t c = ramp_layer(sh, i, n, &q, &g);
            DisplayItem* item = painter_push(p, UI_ITEM_BORDER);
            if (!item) return;
            item->border.x = pad.x;
            item->border.y = pad.y;
            item->border.w = pad.width;
            item->border.h = pad.height;
            // An inset layer is drawn as a border whose side widths follow the offset: moving the
            // shadow down thickens the top band and thins the bottom one. With y = 2, x = 0 and no
            // blur or spread, g is 0 and just a band 2 high along the top remains.
            item->border.widths[0] = std::max(0.0f, sh.y + g);
            item->border.widths[1] = std::max(0.0f, g - sh.x);
            item->border.widths[2] = std::max(0.0f, g - sh.y);
            item->border.widths[3] = std::max(0.0f, sh.x + g);
            for (uint32_t& col : item->border.colors) col = c;
            write_radii(item->border.radii, inner);
        }
        painter_push(p, UI_ITEM_POP_CLIP);
    }
}

void paint_text_run(Painter* p, float x, float y, const TextFragment& f, const char* text, const ComputedStyle* s,
                    uint32_t color) {
    // Empty fragments and those the painter culls push nothing, and are dropped before the font is
    // worked out.
    if (!f.length || painter_culled(p, x + f.x, y + f.y, f.width, f.height)) return;
    const char* bytes = text + f.offset;
    uint32_t length = f.length;
    float rx = x + f.x, width = f.width;
    const FontDesc font = font_of(s);
    if (f.rtl) {
        uint32_t lead = 0, trail = 0;
        while (lead < length && bytes[lead] == ' ') ++lead;
        // A run of nothing but spaces has nothing to draw. Returning here also guarantees that the
        // loop below meets another character before it runs off the front.
        if (lead == length) return;
        while (bytes[length - 1 - trail] == ' ') ++trail;
        if (lead || trail) {
            const float space = measure(p, font, " ", 1);
            // In right-to-left text the trailing spaces lie at the left edge, so only they move
            // the start, while both ends narrow the run. With 2 leading and 1 trailing space of
            // width 4, the start moves by 4 and the width drops by 12.
            rx += static_cast<float>(trail) * space;
            width -= static_cast<float>(lead + trail) * space;
            bytes += lead;
            length -= lead + trail;
        }
    }
    DisplayItem* item = painter_push(p, UI_ITEM_TEXT);
    if (!item) return;
    TextFields& t = item->text;
    t.x = rx;
    t.y = y + f.y;
    t.baseline = f.baseline;
    t.width = width;
    t.line_height = f.height;
    // The item points into the caller's text and does not copy it, so those bytes must stay alive
    // for as long as the item's text is read.
    t.text = bytes;
    t.length = length;
    // Text edited in place keeps its address and may keep its length. The hash is what makes
    // display_list_diff see such an item as changed.
    t.hash = atom_hash(bytes, length);
    copy_font(&t.font, font);
    t.color = color;
    t.rtl = f.rtl;
}

// Paints a text node's fragments with the style of its parent, in this order: selection
// background, shadows, hyphen, text, recoloured selection, ellipsis.
void paint_text_node(Painter* p, const UiNode* node, float x, float y) {
    const UiNode* parent = node->parent;
    if (!parent || !parent->style) return;
    const ComputedStyle* s = parent->style;
    if (s->visibility == KW_HIDDEN) return;
    const LayoutBox* box = node->box;
    uint32_t text_length = 0;
    const char* text = node_display_text(node, &text_length);
    const float t = x + box->x, u = y + box->y;
    // Measured only for an ellipsis or a selection, which most text lacks.
    FontDesc font;
    bool font_known = false;
    auto font_for_measuring = [&]() -> const FontDesc& {
        if (!font_known) font = font_of(s);
        font_known = true;
        return font;
    };
    uint32_t sel_start = 0, sel_end = 0;
    const bool selected = selection_range_in(p->document, node, &sel_start, &sel_end) != 0;
    for (uint32_t i = 0; i < box->fragment_count && !p->out_of_memory; ++i) {
        TextFragment f = box->fragments[i];
        // Fragments that reach past the end of the text are skipped. The length is compared with
        // what remains after the offset because offset + length could wrap around.
        if (f.offset > text_length || f.length > text_length - f.offset) continue;
        const float unshifted_x = f.x;
        float h = 0;
        if (f.ellipsis) {
            h = measure(p, font_for_measuring(), ELLIPSIS, 3);
            // The value 2 puts the mark at the left edge, so the text moves right to make room.
            // For other marks f.width still includes the mark, which is later placed at its right
            // end.
            if (f.ellipsis == 2) {
                f.x += h;
                f.width -= h;
            }
        }
        UiRect sel{0, 0, 0, 0};
        if (selected) {
            const uint32_t a = std::max(sel_start, f.offset), b = std::min(sel_end, f.offset + f.length);
            if (a < b) {
                const char* base = text + f.offset;
                const float left = measure(p, font_for_measuring(), base, a - f.offset);
                const float right = measure(p, font_for_measuring(), base, b - f.offset);
                // Widths are measured from the start of the fragment, which is its right edge in
                // right-to-left text. With width 100, left 20 and right 50, the highlight starts
                // 50 from the left edge and is 30 wide.
                const float sx = f.rtl ? t + f.x + f.width - right : t + f.x + left;
                sel = UiRect{sx, u + f.y, right - left, f.height};
                const uint32_t bg = s->selection_background ? s->selection_background : DEFAULT_SELECTION;
                paint_fill(p, sel.x, sel.y, sel.width, sel.height, bg, CornerRadii{});
            }
        }
        // A line that broke at a soft hyphen: the text without it, then the hyphen.
        TextFragment hyphen_mark{};
        if (f.hyphen) {
            const float hw = measure(p, font_for_measuring(), "-", 1);
            hyphen_mark = f;
            // The hyphen ends the line: at the right edge in left-to-right text, at the left edge
            // otherwise. The text gives up the same width.
            hyphen_mark.x = f.rtl ? f.x : f.x + f.width - hw;
            hyphen_mark.width = hw;
            hyphen_mark.offset = 0;
            hyphen_mark.length = 1;
            hyphen_mark.rtl = 0;
            if (f.rtl) f.x += hw;
            f.width -= hw;
            // C2 AD is the soft hyphen in UTF-8. It is dropped so that it is not drawn beside the
            // visible one; the length test comes first because both bytes are looked up from the
            // end.
            if (f.length >= 2 && static_cast<unsigned char>(text[f.offset + f.length - 2]) == 0xC2 &&
                static_cast<unsigned char>(text[f.offset + f.length - 1]) == 0xAD)
                f.length -= 2;
        }
        for (int k = s->text_shadow_count - 1; k >= 0; --k) {
            const ShadowSpec& sh = s->text_shadows[k];
            if (!transparent(sh.color)) {
                paint_text_run(p, t + sh.x, u + sh.y, f, text, s, sh.color);
                if (f.hyphen) paint_text_run(p, t + sh.x, u + sh.y, hyphen_mark, "-", s, sh.color);
            }
        }
        if (f.hyphen && !p->out_of_memory) paint_text_run(p, t, u, hyphen_mark, "-", s, s->color);
        paint_text_run(p, t, u, f, text, s, s->color);
        // The selected part is painted a second time in its own colour, clipped to the highlight,
        // so the run is not split and its glyphs keep their places. No second pass is needed when
        // the colour is unset or the same.
        if (sel.width > 0 && s->selection_color && s->selection_color != s->color) {
            paint_push_clip(p, sel.x, sel.y, sel.width, sel.height, CornerRadii{});
            paint_text_run(p, t, u, f, text, s, s->selection_color);
            painter_push(p, UI_ITEM_POP_CLIP);
        }
        if (f.ellipsis && !p->out_of_memory) {
            TextFragment mark = f;
            mark.x = f.ellipsis == 2 ? unshifted_x : f.x + f.width - h;
            mark.width = h;
            mark.offset = 0;
            mark.length = 3;
            mark.rtl = 0;
            paint_text_run(p, t, u, mark, ELLIPSIS, s, s->color);
        }
    }
}

void paint_control_text(Painter* p, UiNode* element, float x, float y) {
    const ComputedStyle* s = element->style;
    const LayoutBox* box = element->box;
    const uint32_t color = box->text_is_placeholder ? (s->placeholder_color ? s->placeholder_color : DEFAULT_PLACEHOLDER)
                                                    : s->color;
    // Selection, composition underline and caret belong only to the focused element, and only
    // while it has edit state.
    const bool editing = p->document->focus == element && element->edit;
    uint32_t sel_start = 0, sel_end = 0, caret_at = 0, comp_start = 0, comp_end = 0;
    if (editing) edit_ranges(element, &sel_start, &sel_end, &caret_at, &comp_start, &comp_end);
    if (editing && !box->text_is_placeholder && sel_start < sel_end)
        paint_range_highlight(p, element, x, y, sel_start, sel_end, DEFAULT_SELECTION, false);
    for (uint32_t i = 0; i < box->fragment_count && !p->out_of_memory; ++i) {
        TextFragment f = box->fragments[i];
        if (!f.ellipsis) {
            paint_text_run(p, x, y, f, box->text, s, color);
            continue;
        }
        // A line cut by text-overflow: its text, then the mark in the room layout left.
        TextFragment mark = f;
        mark.width = measure(p, font_of(s), ELLIPSIS, 3);
        f.width -= mark.width;
        if (f.ellipsis == 2)
            f.x += mark.width;
        else
            mark.x = f.x + f.width;
        // The text is painted before f's copy of the mark, whose place was fixed above from the
        // same layout width.
        paint_text_run(p, x, y, f, box->text, s, color);
        mark.offset = 0;
        mark.length = 3;
        mark.rtl = 0;
        if (!p->out_of_memory) paint_text_run(p, x, y, mark, ELLIPSIS, s, color);
    }
    if (!editing || p->out_of_memory) return;
    if (comp_start < comp_end) paint_range_highlight(p, element, x, y, comp_start, comp_end, s->color, true);
    // A read-only field takes no typing: no caret says so.
    UiRect caret;
    if (!is_readonly(element) && edit_caret_rect(element, &caret)) {
        const uint32_t on = s->caret_color_set ? s->caret_color : s->color;
        // In the caret's off phase the fill is still pushed, with colour 0. The list thus keeps
        // its length and order, and display_list_diff can limit a blink to the caret's own
        // rectangle.
        paint_fill(p, caret.x, caret.y, caret.width, caret.height, p->document->caret_blink_phase ? on : 0, CornerRadii{});
    }
}

// Marks the bytes from start up to end in a field's text, one fill for each fragment they touch:
// the full line height, or a strip 1 high near the bottom for an underline.
void paint_range_highlight(Painter* p, const UiNode* field, float x, float y, uint32_t start, uint32_t end,
                           uint32_t color, bool underline) {
    const LayoutBox* box = field->box;
    const FontDesc font = font_of(field->style);
    for (uint32_t i = 0; i < box->fragment_count && !p->out_of_memory; ++i) {
        const TextFragment& f = box->fragments[i];
        const uint32_t a = std::max(start, f.offset), b = std::min(end, f.offset + f.length);
        if (a >= b) continue;
        const char* base = box->text + f.offset;
        float left = measure(p, font, base, a - f.offset), right = measure(p, font, base, b - f.offset);
        if (f.rtl) {
            // Measured from the right edge in right-to-left text, so both ends are mirrored and
            // swap roles: with width 80, 10 to 30 becomes 50 to 70.
            const float l = f.width - right;
            right = f.width - left;
            left = l;
        }
        if (!(right - left > 0)) continue;
        const float fy = underline ? y + f.y + f.height - 2 : y + f.y;
        paint_fill(p, x + f.x + left, fy, right - left, underline ? 1 : f.height, color, CornerRadii{});
    }
}

// Places an iw by ih image in the content box c. Values other than contain, cover and none stretch
// it to fill c. Both image sides must be above 0, which paint_replaced_image checks first.
UiRect object_fit_rect(const ComputedStyle* s, UiRect c, float iw, float ih) {
    float w = c.width, h = c.height;
    if (s->object_fit == KW_CONTAIN || s->object_fit == KW_COVER) {
        const float sx = c.width / iw, sy = c.height / ih;
        const float sc = s->object_fit == KW_CONTAIN ? std::min(sx, sy) : std::max(sx, sy);
        w = iw * sc;
        h = ih * sc;
    } else if (s->object_fit == KW_NONE) {
        w = iw;
        h = ih;
    } else {
        return c;
    }
    // A percentage is a share of the room left over, which may be negative. A 50 by 50 image
    // covering a 100 by 50 box becomes 100 by 100, so 50% moves it up by 25.
    auto place = [](CssLength l, float room) { return l.unit == UNIT_PERCENT ? room * l.value / 100 : l.value; };
    return UiRect{c.x + place(s->object_position_x, c.width - w), c.y + place(s->object_position_y, c.height - h), w, h};
}

void paint_replaced_image(Painter* p, const ImageEntry* image, const ComputedStyle* s, UiRect c,
                          const CornerRadii& radii) {
    if (!image || image->width <= 0 || image->height <= 0 || !(c.width > 0) || !(c.height > 0)) return;
    // Testing the content box is enough even for an image that overflows it, since the clip below
    // cuts off what lies outside.
    if (painter_culled(p, c.x, c.y, c.width, c.height)) return;
    const float iw = static_cast<float>(image->width), ih = static_cast<float>(image->height);
    const UiRect r = object_fit_rect(s, c, iw, ih);
    const bool clip = any_radius(radii.r) || leaves(r, c.x, c.y, c.width, c.height);
    if (clip) paint_push_clip(p, c.x, c.y, c.width, c.height, radii);
    DisplayItem* item = painter_push(p, UI_ITEM_IMAGE);
    if (!item) return;
    ImageFields& f = item->image;
    f.x = f.area_x = r.x;
    f.y = f.area_y = r.y;
    f.w = f.area_w = r.width;
    f.h = f.area_h = r.height;
    f.src_w = iw;
    f.src_h = ih;
    f.image = image;
    f.color = s->color;
    if (clip) painter_push(p, UI_ITEM_POP_CLIP);
}

// Paints the tick, dot or arrow of a control. Tick and dot are sized from the shorter side m, and
// appear only while the control is checked.
void paint_control_marks(Painter* p, const UiNode* control, float x, float y, const LayoutBox* box) {
    const ComputedStyle* s = control->style;
    const float m = std::min(box->width, box->height);
    const CornerRadii outer = resolve_corner_radii(s, box->width, box->height);
    const bool checked = control->state & UI_STATE_CHECKED;
    switch (control->control_kind) {
        case CONTROL_CHECKBOX: {
            if (!checked) return;
            const uint32_t mark = paint_accent_fill(p, control, x, y, box, outer);
            // The tick is two strokes that meet at its low point. For m = 20 it runs from (4.8,
            // 10.4) to (8.6, 14.4) to (15.6, 6) with a width of 2.8; small boxes keep at least
            // 1.5.
            const float w = std::max(1.5f, 0.14f * m);
            paint_stroke_segment(p, x + 0.24f * m, y + 0.52f * m, x + 0.43f * m, y + 0.72f * m, w, mark);
            paint_stroke_segment(p, x + 0.43f * m, y + 0.72f * m, x + 0.78f * m, y + 0.30f * m, w, mark);
            return;
        }
        case CONTROL_RADIO: {
            if (!checked) return;
            const uint32_t mark = paint_accent_fill(p, control, x, y, box, outer);
            const float d = s->accent_color ? m * 0.4f : m * 0.5f;
            paint_fill(p, x + (box->width - d) / 2, y + (box->height - d) / 2, d, d, mark,
                       CornerRadii{{d / 2, d / 2, d / 2, d / 2}});
            return;
        }
        case CONTROL_SELECT: {
            // The arrow's centre lies 10 units inside the border at the end of the line, which is
            // the left side in right-to-left text. Its size is fixed at 8 by 5, whatever the size
            // of the control.
            const float cx = s->direction == KW_RTL ? x + box->border[3] + 10 : x + box->width - box->border[1] - 10;
            const float cy = y + box->height / 2;
            paint_stroke_segment(p, cx - 4, cy - 2.5f, cx, cy + 2.5f, 1.6f, s->color);
            paint_stroke_segment(p, cx, cy + 2.5f, cx + 4, cy - 2.5f, 1.6f, s->color);
            return;
        }
        default: return;
    }
}

}  // namespace varnikui
