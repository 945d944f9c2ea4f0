// Images: their size from CSS, the width and height attributes and the
// registered image. Form controls: the one text each shows, laid out as a
// single line or, for a textarea, as wrapped lines.
#include "layout/images_controls.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/images.hpp"
#include "dom/node.hpp"
#include "events/edit.hpp"
#include "layout/box.hpp"
#include "layout/inline_bidi.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "text/chars.hpp"
#include "text/measurer.hpp"
#include "text/utf8.hpp"

namespace varnikui {

namespace {

// Every width comparison here allows this much extra, so a sum of rounded piece widths that lands
// a hair above the content width still counts as fitting.
constexpr float FIT_SLACK = 0.01f;
// In bytes, trailing spaces included. wrap_textarea measures a word up to this length whole first;
// a longer one goes straight to textarea_fit_segment.
constexpr uint32_t WHOLE_WORD_LIMIT = 64;
constexpr float SELECT_ARROW_ROOM = 20;

// The leading decimal digits of an attribute ("120", "120px", "50%"), or -1
// when there are none or they give 0 or less.
float attribute_number(const UiNode* element, const char* name) {
    size_t length = 0;
    const char* value = get_attribute(element, name, std::strlen(name), &length);
    int32_t number = 0;
    // Zero or a negative number becomes -1 as well, so image_intrinsic_size treats width="0" like
    // a missing attribute.
    return parse_attribute_integer(value, length, &number) && number > 0 ? static_cast<float>(number) : -1;
}

float measure(LayoutContext* context, const FontDesc* font, const char* text, size_t length) {
    if (!length) return 0;
    return context->measurer->measure_width(context->measurer->user, &context->document->atoms, font, text, length);
}

// Emits one line of control text into the box; returns its width.
float emit_line(LayoutContext* context, LayoutBox* box, const FontDesc* font, uint32_t start, uint32_t end, bool rtl,
                float known_width, float x, float y, float height, float baseline) {
    // text_runs gets a local copy of the count. Callers compare box->fragment_count before and
    // after the call to learn whether a piece was placed.
    uint32_t count = box->fragment_count;
    return text_runs(context, box, &count, font, start, end, rtl, known_width, x, y, height, baseline);
}

void shift_fragments(LayoutBox* box, uint32_t from, float dx, float dy) {
    for (uint32_t i = from; i < box->fragment_count; ++i) {
        box->fragments[i].x += dx;
        box->fragments[i].y += dy;
    }
}

bool is_button_input(const UiNode* e) { return e->tag_id == TAG_INPUT && e->control_kind == CONTROL_BUTTON; }

constexpr char ELLIPSIS[] = "\xE2\x80\xA6";

// A select or button input whose text-overflow is ellipsis and whose text is
// wider than its content box shows the longest start of it that fits with
// "…" after it (before it, to the left, in a right-to-left control). Returns
// the new line width, or -1 when nothing was cut.
float ellipsize_line(LayoutContext* context, UiNode* control, const FontDesc* font, float cw, float tw, bool rtl,
                     float x0, float y0, float line_height, float baseline) {
    LayoutBox* box = control->box;
    const bool cuttable = control->tag_id == TAG_SELECT || is_button_input(control);
    // The full line has already been emitted by control_layout_text, and tw is its width.
    // Returning -1 here leaves those fragments as they are.
    if (!cuttable || control->style->text_overflow != KW_ELLIPSIS || tw <= cw + FIT_SLACK || !box->text_length)
        return -1;
    const float ew = measure(context, font, ELLIPSIS, sizeof ELLIPSIS - 1);
    // This goes negative when the box is narrower than the mark itself; then no prefix fits, keep
    // stays 0 and the text is not cut.
    const float room = cw - ew;
    const char* text = box->text;
    uint32_t keep = 0;
    for (uint32_t at = 0; at < box->text_length;) {
        size_t advance = 1;
        utf8_decode(text + at, box->text_length - at, &advance);
        // At least one byte is consumed per step, so the loop ends even if the decoder reports no
        // advance.
        const uint32_t next = at + static_cast<uint32_t>(std::max<size_t>(advance, 1));
        // The prefix is measured from its start each time instead of adding up characters, because
        // shaping can make a string's width differ from that sum. With cw 100 and a mark of 10,
        // prefixes of 80, 88 and 95 stop at 88, and the returned width is about 98.
        if (measure(context, font, text, next) > room + FIT_SLACK) break;
        keep = next;
        at = next;
    }
    while (keep > 0 && text[keep - 1] == ' ') --keep;
    if (!keep) return -1;  // not even one character: the text stays whole
    // Drops the fragments of the uncut line; without this the shortened line would be added on top
    // of them.
    box->fragment_count = 0;
    const float kept = emit_line(context, box, font, 0, keep, rtl, -1, x0, y0, line_height, baseline);
    if (!box->fragment_count) return -1;
    // The mark goes on the fragment at the visual end of the line.
    TextFragment* end = &box->fragments[0];
    // With mixed directions the last fragment in the array need not be the outermost one, so the
    // end is found by position: largest x, or smallest in a right-to-left control.
    for (uint32_t i = 1; i < box->fragment_count; ++i) {
        TextFragment& f = box->fragments[i];
        if (rtl ? f.x < end->x : f.x > end->x) end = &f;
    }
    if (rtl) {
        // Makes room on the left for the mark. With ew 10, fragments at 0 (width 30) and 30 move
        // to 10 and 40; the leftmost then returns to 0 and grows to 40, so it still meets its
        // neighbour and the line starts where it did.
        shift_fragments(box, 0, ew, 0);
        end->x -= ew;
        end->ellipsis = 2;
    } else {
        end->ellipsis = 1;
    }
    end->width += ew;
    return kept + ew;
}

// A line break inside a segment never separates these from what precedes.
bool joins_previous(uint32_t cp) {
    // Combining marks, Hangul medial vowels and finals, the zero-width joiner, variation selectors
    // and emoji skin tones: a break before one of these would split a visible character.
    return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1160 && cp <= 0x11FF) || cp == 0x200D ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// A word takes its trailing spaces with it, and leading spaces form a piece of their own, so the
// result is past `at` whenever at < end. Scanning bytes is enough because a space byte never
// occurs inside a multi-byte UTF-8 character.
uint32_t word_end(const char* text, uint32_t at, uint32_t end) {
    while (at < end && text[at] != ' ') ++at;
    while (at < end && text[at] == ' ') ++at;
    return at;
}

// Where a button's label starts relative to the content box's left edge.
float button_shift(uint8_t align, bool rtl, float free) {
    // A label wider than the box stays at the left edge whatever the alignment, so its beginning
    // is not pushed out.
    if (free <= 0) return 0;
    if (align == KW_CENTER) return free / 2;
    const bool right = align == KW_RIGHT || (align == KW_END && !rtl) || (align == KW_START && rtl);
    return right ? free : 0;
}

// Splits the text at newlines, then fills lines greedily word by word. Words that fit whole are
// added directly; the others go through textarea_fit_segment for a break inside the word. Returns
// the number of placed lines times line_height.
float wrap_textarea(LayoutContext* context, UiNode* control, LayoutBox* box, const FontDesc* font, float cw,
                    float x0, float y0, float line_height, float baseline, bool rtl) {
    const ComputedStyle* s = control->style;
    const bool anywhere = s->overflow_wrap == KW_ANYWHERE || s->overflow_wrap == KW_BREAK_WORD;
    const char* text = box->text;
    const uint32_t length = box->text_length;
    uint32_t lines = 0;
    float top = y0;
    uint32_t hard = 0;
    // The comparison includes length so that a final newline opens one more line: "a\n" gives two
    // lines, the second empty.
    while (hard <= length) {
        uint32_t hard_end = hard;
        while (hard_end < length && text[hard_end] != '\n') ++hard_end;
        uint32_t pos = hard;
        // The body runs at least once, which gives an empty hard line its own row.
        do {
            const uint32_t line_start = pos;
            float used = 0;
            while (pos < hard_end) {
                const uint32_t w_end = word_end(text, pos, hard_end);
                if (w_end - pos <= WHOLE_WORD_LIMIT) {
                    float w = measure(context, font, text + pos, w_end - pos);
                    if (used + w <= cw + FIT_SLACK) {
                        used += w;
                        pos = w_end;
                        continue;
                    }
                }
                // Breaking at arbitrary characters is allowed only while the line is empty;
                // otherwise the word first moves to a line of its own.
                const bool empty = pos == line_start;
                SegmentFit fit = textarea_fit_segment(context, font, text, pos, w_end, cw - used, s->word_break,
                                                      empty && anywhere, empty);
                // Nothing more fits, so the line ends before this word. This cannot happen on an
                // empty line, where textarea_fit_segment takes at least one piece, and that is
                // what keeps the outer loop advancing.
                if (fit.end <= pos) break;
                used += fit.width;
                pos = fit.end;
                // Part of the word was placed, so the line is full and the rest starts the next
                // one.
                if (pos < w_end) break;
            }
            const uint32_t first = box->fragment_count;
            emit_line(context, box, font, line_start, pos, rtl, used, x0, top, line_height, baseline);
            // No new fragment means this line was not placed; the height covers just the lines
            // before it.
            if (box->fragment_count == first) return static_cast<float>(lines) * line_height;
            // Moves this line alone to the right edge. The shift is negative for an overflowing
            // line, which then sticks out on the left.
            if (rtl) shift_fragments(box, first, cw - used, 0);
            ++lines;
            top += line_height;
        } while (pos < hard_end);
        // Steps over the newline. The sum cannot wrap, since control_layout_text rejects lengths
        // of UINT32_MAX and above.
        hard = hard_end + 1;
    }
    return static_cast<float>(lines) * line_height;
}

}  // namespace

// A side comes from the argument first, then from the attribute, then from the natural ratio. With
// a 200 by 100 image and height 50 alone, the width is 100; without a registered image the ratio
// is unknown and the missing side is 0.
void image_intrinsic_size(UiNode* img, float width, float height, float* out_width, float* out_height) {
    float nw = 0, nh = 0;
    size_t src_length = 0;
    const char* src = get_attribute(img, "src", 3, &src_length);
    if (src && src_length) {
        UiDocument* doc = img->document;
        Atom name = atom_intern(&doc->atoms, src, src_length);
        if (const ImageEntry* entry = document_find_image(doc, name)) {
            nw = static_cast<float>(entry->width);
            nh = static_cast<float>(entry->height);
        }
    }
    // Attributes fill a missing side before the ratio is tried: a given width of 50 with
    // height="120" yields 50 by 120, whatever the image's own shape.
    if (width < 0) width = attribute_number(img, "width");
    if (height < 0) height = attribute_number(img, "height");
    if (width < 0 && height < 0) {
        *out_width = nw;
        *out_height = nh;
    } else if (width < 0) {
        *out_width = nh > 0 ? nw * height / nh : 0;
        *out_height = height;
    } else {
        *out_width = width;
        *out_height = height >= 0 ? height : (nw > 0 ? nh * width / nw : 0);
    }
}

float image_layout_width(UiNode* img, float available_height) {
    const ComputedStyle* s = img->style;
    const LayoutBox* box = img->box;
    float height = length_resolve(s->height, available_height, -1);
    // A border-box height includes the edges, but the ratio applies to the content. A height of
    // 100 with 1 of border and 4 of padding on top and bottom leaves 90.
    if (height >= 0 && s->box_sizing == KW_BORDER_BOX && box)
        height = std::max(0.0f, height - box->border[0] - box->border[2] - box->padding[0] - box->padding[2]);
    float w, h;
    image_intrinsic_size(img, -1, height, &w, &h);
    return w;
}

float image_content_height(UiNode* img, float content_width) {
    float w, h;
    image_intrinsic_size(img, content_width, -1, &w, &h);
    return h;
}

bool lays_out_control_text(const UiNode* e) {
    if (e->kind != NODE_ELEMENT) return false;
    if (e->tag_id == TAG_SELECT || e->tag_id == TAG_TEXTAREA) return true;
    return e->tag_id == TAG_INPUT && (e->control_kind == CONTROL_TEXT_FIELD || e->control_kind == CONTROL_BUTTON);
}

// Picks the selected option's text for a select, otherwise the edit text, then the placeholder.
// The result is never null, and length is 0 whenever the empty string is returned.
const char* control_display_text(UiNode* control, size_t* length, bool* placeholder) {
    *placeholder = false;
    *length = 0;
    if (control->tag_id == TAG_SELECT) {
        UiNode* option = selected_option(control);
        const char* text = option ? get_text_content(option, length) : nullptr;
        if (!text) *length = 0;
        return text ? text : "";
    }
    const char* text = node_edit_display_text(control, length);
    if (text && *length) return text;
    const char* hint = get_attribute(control, "placeholder", 11, length);
    if (hint && *length) {
        *placeholder = true;
        return hint;
    }
    *length = 0;
    return "";
}

// Rebuilds the fragments from nothing, so it can run again after a change. The box's border and
// padding must be resolved first, as the text origin is taken from them.
float control_layout_text(LayoutContext* context, UiNode* control, float cw) {
    LayoutBox* box = control->box;
    const ComputedStyle* s = control->style;
    if (!box || !s) return 0;
    size_t length;
    bool placeholder;
    const char* text = control_display_text(control, &length, &placeholder);
    box->fragment_count = 0;
    // Offsets into the text are 32-bit. When the text is too long or cannot be stored, the control
    // ends up with no fragments and zero height.
    if (length >= UINT32_MAX || !box_set_text(box, text, static_cast<uint32_t>(length))) {
        box->text_is_placeholder = 0;
        return 0;
    }
    box->text_is_placeholder = placeholder ? 1 : 0;

    FontDesc font;
    computed_style_font(s, &font);
    float metrics[2] = {0, 0};
    context->measurer->font_metrics(context->measurer->user, &context->document->atoms, &font, metrics);
    const float ascent = metrics[0];
    const float line_height = computed_style_line_height(s);
    // Splits the spare line height evenly above and below the font. With a line height of 20 and
    // metrics of 12 and 4, it is 2, so the baseline lies 14 below y0.
    const float half_leading = (line_height - ascent - metrics[1]) / 2;
    const float x0 = box->border[3] + box->padding[3];
    const float y0 = box->border[0] + box->padding[0];
    const bool rtl = s->direction == KW_RTL;
    box->baseline = y0 + half_leading + ascent;

    // An empty textarea takes the single-line path below and so still gets the height of one line.
    if (control->tag_id == TAG_TEXTAREA && box->text_length)
        return wrap_textarea(context, control, box, &font, cw, x0, y0, line_height, ascent + half_leading, rtl);

    float tw = emit_line(context, box, &font, 0, box->text_length, rtl, -1, x0, y0, line_height,
                         ascent + half_leading);
    if (const float cut = ellipsize_line(context, control, &font, cw, tw, rtl, x0, y0, line_height,
                                         ascent + half_leading);
        cut >= 0)
        tw = cut;
    // Computed after the cut, so a shortened label is aligned by its new width. It is negative
    // when the text overflows.
    const float free = cw - tw;
    float shift = 0;
    if (is_button_input(control))
        shift = button_shift(s->text_align, rtl, free);
    else if (rtl)
        shift = free;  // a long text keeps its end in view
    if (shift != 0) shift_fragments(box, 0, shift, 0);
    box->content_width = tw;
    return line_height;
}

// Offsets the fragments by the scroll position. It must run once after each control_layout_text,
// because the shift is added to the current positions and a second call would move them twice.
void text_field_apply_scroll(UiNode* control, float text_height, float visible_height) {
    EditState* edit = control->edit;
    LayoutBox* box = control->box;
    if (!edit || !box || (edit->scroll_x == 0 && edit->scroll_y == 0)) return;
    // A visible height of -1 turns vertical scrolling off. Otherwise the stored offset is clamped:
    // text of 200 in a view of 80 allows at most 120, and a text shorter than the view resets it
    // to 0.
    if (visible_height != -1)
        edit->scroll_y = std::min(edit->scroll_y, std::max(0.0f, text_height - visible_height));
    else
        edit->scroll_y = 0;
    if (edit->scroll_x != 0 || edit->scroll_y != 0) shift_fragments(box, 0, -edit->scroll_x, -edit->scroll_y);
}

// A select is sized by its widest option, not the chosen one, so changing the selection does not
// alter its width.
void control_intrinsic_widths(LayoutContext* context, UiNode* control, float* min_width, float* max_width) {
    *min_width = *max_width = 0;
    const ComputedStyle* s = control->style;
    if (!s) return;
    FontDesc font;
    computed_style_font(s, &font);
    if (control->tag_id == TAG_SELECT) {
        float widest = 0;
        for (UiNode* c = control->first_child; c; c = c->next_sibling) {
            if (c->kind != NODE_ELEMENT || c->tag_id != TAG_OPTION) continue;
            size_t length;
            const char* text = get_text_content(c, &length);
            if (text) widest = std::max(widest, measure(context, &font, text, length));
        }
        *min_width = *max_width = widest + SELECT_ARROW_ROOM;
        return;
    }
    size_t length;
    bool placeholder;
    const char* text = control_display_text(control, &length, &placeholder);
    if (control->tag_id == TAG_TEXTAREA) {
        // The minimum depends on the font size alone, 320 at a size of 16; the longest unwrapped
        // line can raise just the maximum.
        const float tw = textarea_longest_line(context, &font, text, length);
        *min_width = 20 * s->font_size;
        *max_width = std::max(tw, *min_width);
        return;
    }
    const float tw = measure(context, &font, text, length);
    if (is_button_input(control))
        *min_width = *max_width = tw;
    else
        *min_width = *max_width = std::max(tw, 10 * s->font_size);
}

// Finds how much of text[start, end) fits in width_left, and returns where it stops and its width.
// An end equal to start means nothing fitted, which happens only when line_empty is false.
SegmentFit textarea_fit_segment(LayoutContext* context, const FontDesc* font, const char* text, uint32_t start,
                                uint32_t end, float width_left, uint8_t word_break, bool break_anywhere,
                                bool line_empty) {
    SegmentFit fit{start, 0};
    uint32_t prev = 0;
    uint32_t at = start;
    while (at < end) {
        size_t advance = 1;
        const uint32_t cp = utf8_decode(text + at, end - at, &advance);
        // No break is considered next to a space, after a zero-width joiner or before a character
        // that joins the previous one.
        if (at > start && cp != ' ' && prev != ' ' && prev != 0x200D && !joins_previous(cp)) {
            // Breaks are offered beside a zero-width space, beside a wide character unless
            // keep-all is set, and between any characters under break-all or break_anywhere.
            const bool opportunity = break_anywhere || prev == 0x200B || cp == 0x200B || word_break == KW_BREAK_ALL ||
                                     (word_break != KW_KEEP_ALL && (is_wide_char(prev) || is_wide_char(cp)));
            if (opportunity) {
                // Only the piece since the last accepted break is measured and added. With pieces
                // of 30 and 70 left, the third total of 90 is too wide, so the result ends after
                // the second at 60.
                const float total = fit.width + measure(context, font, text + fit.end, at - fit.end);
                if (total > width_left + FIT_SLACK) {
                    // The first piece on an empty line is taken even when too wide, since refusing
                    // it would leave the caller stuck at the same position.
                    if (line_empty && fit.end == start) return SegmentFit{at, total};
                    return fit;
                }
                fit = SegmentFit{at, total};
            }
        }
        prev = cp;
        at += static_cast<uint32_t>(advance);
    }
    const float total = fit.width + measure(context, font, text + fit.end, end - fit.end);
    if (total <= width_left + FIT_SLACK || (line_empty && fit.end == start)) return SegmentFit{end, total};
    return fit;
}

// Adds up widths word by word with trailing spaces, the same pieces wrap_textarea tries first, so
// a box of this width does not wrap from a difference in measuring.
float textarea_longest_line(LayoutContext* context, const FontDesc* font, const char* text, size_t length) {
    float widest = 0;
    float line = 0;
    size_t at = 0;
    while (at < length) {
        if (text[at] == '\n') {
            widest = std::max(widest, line);
            line = 0;
            ++at;
            continue;
        }
        size_t end = at;
        while (end < length && text[end] != ' ' && text[end] != '\n') ++end;
        while (end < length && text[end] == ' ') ++end;
        line += measure(context, font, text + at, end - at);
        at = end;
    }
    return std::max(widest, line);
}

}  // namespace varnikui
