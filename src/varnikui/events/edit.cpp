#include "events/edit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/alloc.hpp"
#include "core/atoms.hpp"
#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/hit_test.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "text/chars.hpp"
#include "text/measurer.hpp"
#include "text/utf8.hpp"
#include "text/words.hpp"
#include "varnikui/events.hpp"

namespace varnikui {
namespace {

constexpr uint8_t RELAYOUT_REPAINT = UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT;
constexpr uint32_t MASK_BYTES = 3;  // U+2022 in UTF-8
constexpr char MASK[] = "\xE2\x80\xA2";
constexpr size_t NUMBER_TEXT_LIMIT = 31;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

uint32_t utf8_next(const char* text, uint32_t length, uint32_t pos) {
    if (pos >= length) return length;
    ++pos;
    while (pos < length && is_continuation(text[pos])) ++pos;
    return pos;
}

uint32_t utf8_prev(const char* text, uint32_t pos) {
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && is_continuation(text[pos])) --pos;
    return pos;
}

uint32_t char_count(const char* text, uint32_t length) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i) n += !is_continuation(text[i]);
    return n;
}

uint32_t code_point_at(const char* text, uint32_t length, uint32_t pos) {
    size_t advance;
    return utf8_decode(text + pos, length - pos, &advance);
}

bool type_is(const UiNode* node, const char* type) {
    if (!node || node->kind != NODE_ELEMENT || node->tag_id != TAG_INPUT) return false;
    size_t length = 0;
    const char* value = get_attribute(node, "type", 4, &length);
    return value && text_equals_ci(value, length, type);
}

// The field's value; the pointer may be the document's scratch buffer, so it
// is fetched again after anything that could reuse that.
const char* edit_value_text(UiNode* field, uint32_t* length) {
    size_t n = 0;
    const char* text = get_value(field, &n);
    if (!text || n > UINT32_MAX - 8) {
        *length = 0;
        return "";
    }
    *length = static_cast<uint32_t>(n);
    return text;
}

// False when the value could not be gathered (out of memory): writing then
// would replace the whole text.
bool value_readable(UiNode* field) {
    size_t n = 0;
    return get_value(field, &n) != nullptr;
}

EditState* ensure_state(UiNode* field) {
    if (!is_text_field(field)) return nullptr;
    if (!field->edit) field->edit = static_cast<EditState*>(ui_calloc(1, sizeof(EditState)));
    return field->edit;
}

void show_caret(UiNode* field) { field->document->caret_blink_phase = 1; }

void dispatch_plain(UiNode* field, int32_t type) {
    UiEvent event;
    init_event(&event, type, field);
    dispatch_event(&event);
}

void dispatch_text(UiNode* field, int32_t type, const char* text, size_t length) {
    UiEvent event;
    init_text_event(&event, type, field, text, length);
    dispatch_event(&event);
}

// Holds node frees requested by listeners until the entry point returns.
struct DispatchScope {
    explicit DispatchScope(UiNode* field) : doc(field ? field->document : nullptr) { dispatch_begin(doc); }
    ~DispatchScope() { dispatch_end(doc); }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
    UiDocument* doc;
};

// ---- Offsets between value and display text ----

uint32_t edit_value_to_display(UiNode* field, uint32_t v) {
    if (!is_password_field(field)) return v;
    uint32_t length;
    const char* text = edit_value_text(field, &length);
    return MASK_BYTES * char_count(text, std::min(v, length));
}

uint32_t edit_display_to_value(UiNode* field, uint32_t d) {
    if (!is_password_field(field)) return d;
    uint32_t length;
    const char* text = edit_value_text(field, &length);
    uint32_t v = 0;
    for (uint32_t n = d / MASK_BYTES; n > 0 && v < length; --n) v = utf8_next(text, length, v);
    return v;
}

uint32_t display_caret(UiNode* field) {
    uint32_t s, e, c, cs, ce;
    edit_ranges(field, &s, &e, &c, &cs, &ce);
    return c;
}

// ---- Geometry ----

float edit_measure(const UiNode* field, const char* text, uint32_t length) {
    if (!length) return 0;
    const UiDocument* doc = field->document;
    const TextMeasurer* m = doc->measurer ? doc->measurer : fallback_text_measurer();
    FontDesc font;
    computed_style_font(field->style, &font);
    return m->measure_width(m->user, &doc->atoms, &font, text, length);
}

bool field_rtl(const UiNode* field) { return field->style && field->style->direction == KW_RTL; }

float content_left(const LayoutBox* box) { return box->border[3] + box->padding[3]; }
float content_top(const LayoutBox* box) { return box->border[0] + box->padding[0]; }
float content_width(const LayoutBox* box) {
    return std::max(0.0f, box->width - box->border[1] - box->border[3] - box->padding[1] - box->padding[3] -
                              box->scrollbar_gutter);
}
float content_height(const LayoutBox* box) {
    return std::max(0.0f, box->height - box->border[0] - box->border[2] - box->padding[0] - box->padding[2]);
}

uint32_t fragment_end(const TextFragment& f) { return f.offset + f.length; }

uint32_t edit_fragment_at(const UiNode* field, uint32_t d) {
    const LayoutBox* box = field->box;
    const EditState* e = field->edit;
    const uint32_t n = box->fragment_count;
    if (e && e->remembered_fragment > 0 && e->remembered_offset == d &&
        static_cast<uint32_t>(e->remembered_fragment) <= n) {
        const TextFragment& f = box->fragments[e->remembered_fragment - 1];
        if (f.offset <= d && d <= fragment_end(f)) return static_cast<uint32_t>(e->remembered_fragment - 1);
    }
    for (uint32_t i = 0; i < n; ++i)
        if (box->fragments[i].offset < d && d <= fragment_end(box->fragments[i])) return i;
    for (uint32_t i = 0; i < n; ++i)
        if (box->fragments[i].offset == d) return i;
    return n - 1;
}

// Caret position of display offset d, relative to the field's border box
// with the text scroll already applied.
bool edit_caret_geometry(UiNode* field, uint32_t d, float* x, float* y, float* h) {
    document_ensure_layout(field->document);
    const LayoutBox* box = field->box;
    const ComputedStyle* s = field->style;
    if (!box || !s) return false;
    if (box->fragment_count == 0) {
        *x = content_left(box);
        *y = content_top(box);
        *h = computed_style_line_height(s);
        return true;
    }
    const TextFragment& f = box->fragments[edit_fragment_at(field, d)];
    if (box->text_is_placeholder) {
        *x = field_rtl(field) ? content_left(box) + content_width(box) : content_left(box);
    } else {
        const uint32_t upto = std::min(fragment_end(f), std::max(d, f.offset));
        const float w = edit_measure(field, box->text + f.offset, upto - f.offset);
        *x = f.rtl ? f.x + f.width - w : f.x + w;
    }
    *y = f.y;
    *h = f.height;
    return true;
}

void edit_scroll_into_view(UiNode* field) {
    EditState* e = field->edit;
    float x, y, h;
    if (!e || !edit_caret_geometry(field, display_caret(field), &x, &y, &h)) return;
    const LayoutBox* box = field->box;
    const float left = content_left(box), right = left + content_width(box) - 1;
    const float top = content_top(box), bottom = top + content_height(box);
    float sx = e->scroll_x, sy = e->scroll_y;
    if (x < left)
        sx -= left - x;
    else if (x > right)
        sx += x - right;
    if (y + h > bottom) {
        sy += y + h - bottom;
        y = bottom - h;
    }
    if (y < top) sy -= top - y;
    sx = field_rtl(field) ? std::min(sx, 0.0f) : std::max(sx, 0.0f);
    const uint8_t wrap = field->style->overflow_wrap;
    if (field->tag_id == TAG_TEXTAREA && (wrap == KW_BREAK_WORD || wrap == KW_ANYWHERE)) sx = 0;
    sy = std::max(0.0f, sy);
    if (sx == e->scroll_x && sy == e->scroll_y) return;
    e->scroll_x = sx;
    e->scroll_y = sy;
    node_invalidate(field, RELAYOUT_REPAINT);
}

// The boundary in [from, limit] whose prefix width from `from` is nearest
// the target (the later one on a tie). Prefix widths grow with the prefix,
// so a bisection finds the pair around the target: a logarithmic number of
// measurements, not one per character.
uint32_t nearest_offset(const UiNode* field, const char* text, uint32_t from, uint32_t limit, float target) {
    auto width = [&](uint32_t p) { return edit_measure(field, text + from, p - from); };
    if (limit <= from || !(target > 0)) return from;
    const float whole = width(limit);
    if (whole <= target) return limit;
    // width(lo) <= target < width(hi); no boundary lies strictly between
    // them when the loop ends.
    uint32_t lo = from, hi = limit;
    float lo_width = 0, hi_width = whole;
    for (;;) {
        uint32_t mid = lo + (hi - lo) / 2;
        while (mid > lo && is_continuation(text[mid])) --mid;
        if (mid == lo) mid = utf8_next(text, limit, lo);
        if (mid <= lo || mid >= hi) break;
        const float w = width(mid);
        if (w <= target) {
            lo = mid;
            lo_width = w;
        } else {
            hi = mid;
            hi_width = w;
        }
    }
    return hi_width - target <= target - lo_width ? hi : lo;
}

// Display offset under (x, y) in border-box coordinates.
uint32_t edit_hit_test(UiNode* field, float x, float y) {
    document_ensure_layout(field->document);
    const LayoutBox* box = field->box;
    if (!box || !box->fragment_count || box->text_is_placeholder) return 0;
    const uint32_t n = box->fragment_count;
    // The line: fragments [first, end) sharing one y.
    uint32_t first = 0, end = 0;
    for (uint32_t i = 0; i < n; i = end) {
        first = i;
        end = i + 1;
        while (end < n && box->fragments[end].y == box->fragments[i].y) ++end;
        if (box->fragments[i].y + box->fragments[i].height > y) break;
    }
    uint32_t best = first;
    float best_distance = 0;
    uint32_t line_end = 0;
    for (uint32_t i = first; i < end; ++i) {
        const TextFragment& f = box->fragments[i];
        const float distance = x < f.x ? f.x - x : (x > f.x + f.width ? x - (f.x + f.width) : 0);
        if (i == first || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
        line_end = std::max(line_end, fragment_end(f));
    }
    const TextFragment& f = box->fragments[best];
    const char* text = box->text;
    uint32_t limit = fragment_end(f);
    if (f.length && text[limit - 1] == ' ' && limit == line_end && end < n) --limit;
    const float target = f.rtl ? f.x + f.width - x : x - f.x;
    return nearest_offset(field, text, f.offset, limit, target);
}

// ---- Caret ----

uint32_t clamp_to_boundary(const char* text, uint32_t length, uint32_t v) {
    v = std::min(v, length);
    while (v > 0 && v < length && is_continuation(text[v])) --v;
    return v;
}

void edit_set_caret(UiNode* field, uint32_t v, bool extend) {
    EditState* e = field->edit;
    uint32_t length;
    const char* text = edit_value_text(field, &length);
    v = clamp_to_boundary(text, length, v);
    e->remembered_fragment = 0;
    e->caret = v;
    if (!extend) e->anchor = v;
    show_caret(field);
    node_invalidate(field, UI_DIRTY_REPAINT);
    edit_scroll_into_view(field);
}

// ---- History ----

void free_snapshots(EditSnapshot* list, uint16_t* count) {
    for (uint16_t i = 0; i < *count; ++i) ui_free(list[i].text);
    *count = 0;
}

void edit_history_clear(EditState* e) {
    free_snapshots(e->undo, &e->undo_count);
    free_snapshots(e->redo, &e->redo_count);
}

bool edit_history_push(EditSnapshot** list, uint16_t* count, uint16_t* capacity, const char* text,
                       uint32_t length, uint32_t caret, uint32_t anchor) {
    char* copy = static_cast<char*>(ui_malloc(static_cast<size_t>(length) + 1));
    if (!copy) return false;
    if (*count == *capacity) {
        const uint16_t grown = *capacity ? static_cast<uint16_t>(*capacity * 2) : 8;
        auto* bigger = static_cast<EditSnapshot*>(ui_realloc(*list, grown * sizeof(EditSnapshot)));
        if (!bigger) {
            ui_free(copy);
            return false;
        }
        *list = bigger;
        *capacity = grown;
    }
    if (*count == EDIT_HISTORY_LIMIT) {
        ui_free((*list)[0].text);
        std::memmove(*list, *list + 1, (*count - 1u) * sizeof(EditSnapshot));
        --*count;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    (*list)[(*count)++] = EditSnapshot{copy, length, caret, anchor};
    return true;
}

bool push_undo(EditState* e, const char* text, uint32_t length) {
    return edit_history_push(&e->undo, &e->undo_count, &e->undo_capacity, text, length, e->caret, e->anchor);
}

void edit_history_apply(UiNode* field, bool undo) {
    EditState* e = field->edit;
    if (is_readonly(field)) return;
    EditSnapshot*& from = undo ? e->undo : e->redo;
    uint16_t& from_count = undo ? e->undo_count : e->redo_count;
    EditSnapshot*& to = undo ? e->redo : e->undo;
    uint16_t& to_count = undo ? e->redo_count : e->undo_count;
    uint16_t& to_capacity = undo ? e->redo_capacity : e->undo_capacity;
    if (from_count == 0 || !value_readable(field)) return;
    uint32_t length;
    const char* text = edit_value_text(field, &length);
    if (!edit_history_push(&to, &to_count, &to_capacity, text, length, e->caret, e->anchor)) return;
    const EditSnapshot snapshot = from[from_count - 1];
    e->applying = 1;
    const UiStatus status = set_value(field, snapshot.text, snapshot.length);
    e->applying = 0;
    if (status != UI_OK) {
        ui_free(to[--to_count].text);
        return;
    }
    --from_count;
    ui_free(snapshot.text);
    uint32_t stored;
    const char* now = edit_value_text(field, &stored);
    e->anchor = clamp_to_boundary(now, stored, snapshot.anchor);
    e->caret = clamp_to_boundary(now, stored, snapshot.caret);
    e->last_kind = EDIT_NONE;
    e->edited = 1;
    show_caret(field);
    node_invalidate(field, UI_DIRTY_REPAINT);
    edit_scroll_into_view(field);
    dispatch_plain(field, UI_EVENT_INPUT);
}

// ---- Replacing text ----

int edit_replace(UiNode* field, uint32_t start, uint32_t end, const char* bytes, uint32_t n, uint8_t kind) {
    EditState* e = field->edit;
    if (!e || is_readonly(field) || !value_readable(field)) return 0;
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    start = std::min(start, length);
    end = std::min(end, length);
    if (start > end) std::swap(start, end);
    const size_t new_length = static_cast<size_t>(start) + n + (length - end);
    if (new_length > UINT32_MAX - 8) return 0;
    char* joined = static_cast<char*>(ui_malloc(new_length + 1));
    if (!joined) return 0;
    std::memcpy(joined, value, start);
    if (n) std::memcpy(joined + start, bytes, n);
    std::memcpy(joined + start + n, value + end, length - end);
    joined[new_length] = '\0';

    const bool snapshot = kind == EDIT_REPLACE || kind != e->last_kind ||
                          (kind == EDIT_TYPING && n == 1 && (bytes[0] == ' ' || bytes[0] == '\n'));
    if (snapshot && !push_undo(e, value, length)) {
        ui_free(joined);
        return 0;
    }
    const uint32_t old_caret = e->caret, old_anchor = e->anchor;
    const uint8_t old_kind = e->last_kind;
    e->last_kind = kind;
    e->caret = e->anchor = start + n;
    e->applying = 1;
    const UiStatus status = set_value(field, joined, new_length);
    e->applying = 0;
    ui_free(joined);
    if (status != UI_OK) {
        if (snapshot) ui_free(e->undo[--e->undo_count].text);
        e->caret = old_caret;
        e->anchor = old_anchor;
        e->last_kind = old_kind;
        return 0;
    }
    if (snapshot) free_snapshots(e->redo, &e->redo_count);
    e->edited = 1;
    show_caret(field);
    edit_scroll_into_view(field);
    dispatch_plain(field, UI_EVENT_INPUT);
    return 1;
}

void edit_delete_selection(UiNode* field) {
    EditState* e = field->edit;
    if (e->caret != e->anchor) edit_replace(field, e->caret, e->anchor, "", 0, EDIT_REPLACE);
}

// ---- Number fields ----

// A decimal number at the start of text, in the C locale whatever the process
// locale is; false when there is none.
bool parse_number(const char* text, size_t length, double* out) {
    length = std::min(length, NUMBER_TEXT_LIMIT);
    const char* p = text;
    const char* end = text + length;
    if (p < end && *p == '+') ++p;
    double v = 0;
    const auto result = std::from_chars(p, end, v, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool number_attribute(const UiNode* field, const char* name, double* out) {
    size_t length = 0;
    const char* text = get_attribute(field, name, std::strlen(name), &length);
    if (!text || length == 0 || length > NUMBER_TEXT_LIMIT) return false;
    return parse_number(text, length, out);
}

void number_field_set(UiNode* field, double v) {
    double limit;
    if (number_attribute(field, "min", &limit)) v = std::max(v, limit);
    if (number_attribute(field, "max", &limit)) v = std::min(v, limit);
    char formatted[40];
    const auto result = std::to_chars(formatted, formatted + sizeof formatted, v, std::chars_format::general, 10);
    if (result.ec != std::errc()) return;
    const uint32_t n = static_cast<uint32_t>(result.ptr - formatted);
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    if (length == n && std::memcmp(value, formatted, n) == 0) return;
    edit_replace(field, 0, length, formatted, n, EDIT_REPLACE);
}

void number_field_normalize(UiNode* field) {
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    if (length == 0) return;
    double v;
    if (!parse_number(value, length, &v))
        edit_replace(field, 0, length, "", 0, EDIT_REPLACE);
    else
        number_field_set(field, v);
}

void number_field_step(UiNode* field, int direction) {
    double step;
    if (!number_attribute(field, "step", &step) || !(step > 0)) step = 1;
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    double current;
    if (!parse_number(value, length, &current)) current = 0;
    number_field_set(field, current + direction * step);
}

// Number normalisation and "change" when the field was edited.
void commit_change(UiNode* field) {
    EditState* e = field->edit;
    if (!e->edited) return;
    if (is_number_field(field)) number_field_normalize(field);
    e->edited = 0;
    dispatch_plain(field, UI_EVENT_CHANGE);
}

// ---- Moves ----

bool same_line(const TextFragment& a, const TextFragment& b) { return a.y == b.y; }

int edit_move_visual(UiNode* field, int direction, bool extend) {
    document_ensure_layout(field->document);
    const LayoutBox* box = field->box;
    if (!box || !field->style || !box->fragment_count || box->text_is_placeholder) return 0;
    const uint32_t d = display_caret(field);
    const uint32_t fi = edit_fragment_at(field, d);
    const TextFragment* frags = box->fragments;
    const TextFragment& f = frags[fi];
    uint32_t rtl = 0, ltr = 0, line_start = UINT32_MAX, line_end = 0;
    for (uint32_t i = 0; i < box->fragment_count; ++i) {
        if (!same_line(frags[i], f)) continue;
        (frags[i].rtl ? rtl : ltr) += 1;
        line_start = std::min(line_start, frags[i].offset);
        line_end = std::max(line_end, fragment_end(frags[i]));
    }
    if (rtl == 0 && ltr == 1) return 0;

    const char* text = box->text;
    const uint32_t text_length = box->text_length;
    const bool backward = (direction < 0) != (f.rtl != 0);
    uint32_t to = d, into = fi;
    bool moved = false;
    if (backward && d > f.offset) {
        to = std::max(f.offset, utf8_prev(text, d));
        moved = true;
    } else if (!backward && d < fragment_end(f)) {
        to = utf8_next(text, fragment_end(f), d);
        moved = true;
    }
    if (!moved) {
        // The visually adjacent fragment on the line, in the direction of travel.
        uint32_t g = UINT32_MAX;
        for (uint32_t i = 0; i < box->fragment_count; ++i) {
            if (i == fi || !same_line(frags[i], f)) continue;
            if (direction < 0 ? !(frags[i].x < f.x) : !(frags[i].x > f.x)) continue;
            if (g == UINT32_MAX || (direction < 0 ? frags[i].x > frags[g].x : frags[i].x < frags[g].x)) g = i;
        }
        if (g == UINT32_MAX) {
            if (field->tag_id != TAG_TEXTAREA) return 1;
            const bool to_start = (direction < 0) != field_rtl(field);
            const uint32_t target = to_start ? utf8_prev(text, line_start) : utf8_next(text, text_length, line_end);
            edit_set_caret(field, edit_display_to_value(field, target), extend);
            return 1;
        }
        const TextFragment& n = frags[g];
        const bool start_faces = (direction < 0) == (n.rtl != 0);
        to = start_faces ? utf8_next(text, fragment_end(n), n.offset)
                         : std::max(n.offset, utf8_prev(text, fragment_end(n)));
        into = g;
    }
    edit_set_caret(field, edit_display_to_value(field, to), extend);
    EditState* e = field->edit;
    e->remembered_fragment = static_cast<int32_t>(into + 1);
    e->remembered_offset = display_caret(field);
    edit_scroll_into_view(field);
    return 1;
}

void edit_move_vertical(UiNode* field, int direction, bool extend) {
    float x, y, h;
    if (!edit_caret_geometry(field, display_caret(field), &x, &y, &h)) return;
    const LayoutBox* box = field->box;
    const float target = direction < 0 ? y - 0.5f * h : y + 1.5f * h;
    uint32_t v;
    if (box->fragment_count && !box->text_is_placeholder && box->fragments[0].y <= target &&
        target < box->fragments[box->fragment_count - 1].y + box->fragments[box->fragment_count - 1].height) {
        v = edit_display_to_value(field, edit_hit_test(field, x, target));
    } else {
        uint32_t length;
        edit_value_text(field, &length);
        v = direction < 0 ? 0 : length;
    }
    edit_set_caret(field, v, extend);
}

void edit_collapse_side(UiNode* field, int direction) {
    EditState* e = field->edit;
    const uint32_t start = std::min(e->caret, e->anchor), end = std::max(e->caret, e->anchor);
    float xs, ys, hs, xe, ye, he;
    uint32_t v;
    if (edit_caret_geometry(field, edit_value_to_display(field, start), &xs, &ys, &hs) &&
        edit_caret_geometry(field, edit_value_to_display(field, end), &xe, &ye, &he) && ys == ye && xs != xe) {
        const bool start_left = xs < xe;
        v = (direction < 0) == start_left ? start : end;
    } else {
        v = (direction < 0) != field_rtl(field) ? start : end;
    }
    edit_set_caret(field, v, false);
}

bool caret_fragment_rtl(UiNode* field) {
    document_ensure_layout(field->document);
    const LayoutBox* box = field->box;
    if (!box || !box->fragment_count || box->text_is_placeholder) return false;
    return box->fragments[edit_fragment_at(field, display_caret(field))].rtl != 0;
}

// ---- Clipboard ----

void copy_selection(UiNode* field) {
    EditState* e = field->edit;
    if (e->caret == e->anchor || is_password_field(field)) return;
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    const uint32_t start = std::min({e->caret, e->anchor, length});
    const uint32_t end = std::min(std::max(e->caret, e->anchor), length);
    document_clipboard_set(field->document, value + start, end - start);
}

void paste(UiNode* field) {
    size_t n = 0;
    char* text = document_clipboard_get(field->document, &n);
    if (!text) return;
    n = normalize_newlines(text, n);
    if (field->tag_id != TAG_TEXTAREA) {
        const void* lf = std::memchr(text, '\n', n);
        if (lf) n = static_cast<size_t>(static_cast<const char*>(lf) - text);
    }
    EditState* e = field->edit;
    if (n <= UINT32_MAX - 8) edit_replace(field, e->caret, e->anchor, text, static_cast<uint32_t>(n), EDIT_REPLACE);
    ui_free(text);
}

// ---- Keys ----

void handle_backspace(UiNode* field, bool control) {
    EditState* e = field->edit;
    if (e->caret != e->anchor) return edit_delete_selection(field);
    if (e->caret == 0) return;
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    if (control)
        edit_replace(field, text_prev_word_start(value, length, e->caret), e->caret, "", 0, EDIT_REPLACE);
    else
        edit_replace(field, utf8_prev(value, e->caret), e->caret, "", 0, EDIT_DELETE_BACKWARD);
}

void handle_delete(UiNode* field, bool control) {
    EditState* e = field->edit;
    if (e->caret != e->anchor) return edit_delete_selection(field);
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    if (e->caret >= length) return;
    if (control)
        edit_replace(field, e->caret, text_next_word_start(value, length, e->caret), "", 0, EDIT_REPLACE);
    else
        edit_replace(field, e->caret, utf8_next(value, length, e->caret), "", 0, EDIT_DELETE_FORWARD);
}

void handle_home_end(UiNode* field, bool home, bool control, bool shift) {
    EditState* e = field->edit;
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    uint32_t v = home ? 0 : length;
    if (field->tag_id == TAG_TEXTAREA && !control) {
        v = std::min(e->caret, length);
        if (home)
            while (v > 0 && value[v - 1] != '\n') --v;
        else
            while (v < length && value[v] != '\n') ++v;
    }
    edit_set_caret(field, v, shift);
}

void handle_left_right(UiNode* field, int direction, bool control, bool shift) {
    EditState* e = field->edit;
    if (e->caret != e->anchor && !shift) return edit_collapse_side(field, direction);
    if (!control) {
        if (edit_move_visual(field, direction, shift)) return;
        uint32_t length;
        const char* value = edit_value_text(field, &length);
        edit_set_caret(field, direction < 0 ? utf8_prev(value, e->caret) : utf8_next(value, length, e->caret),
                       shift);
        return;
    }
    const bool back = (direction < 0) != caret_fragment_rtl(field);
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    edit_set_caret(field, back ? text_prev_word_start(value, length, e->caret)
                               : text_next_word_start(value, length, e->caret),
                   shift);
}

int handle_control_letter(UiNode* field, int32_t key, bool shift) {
    EditState* e = field->edit;
    switch (key) {
        case 'A': {
            uint32_t length;
            edit_value_text(field, &length);
            e->remembered_fragment = 0;
            e->anchor = 0;
            e->caret = length;
            show_caret(field);
            node_invalidate(field, UI_DIRTY_REPAINT);
            return 1;
        }
        case 'C':
            copy_selection(field);
            return 1;
        case 'X':
            if (e->caret != e->anchor && !is_password_field(field)) {
                copy_selection(field);
                edit_delete_selection(field);
            }
            return 1;
        case 'V':
            paste(field);
            return 1;
        case 'Z':
            edit_history_apply(field, !shift);
            return 1;
        case 'Y':
            edit_history_apply(field, false);
            return 1;
        default:
            return 0;
    }
}

}  // namespace

bool is_text_field(const UiNode* node) {
    return node && node->kind == NODE_ELEMENT && (node->tag_id == TAG_INPUT || node->tag_id == TAG_TEXTAREA) &&
           node->control_kind == CONTROL_TEXT_FIELD;
}

bool is_password_field(const UiNode* node) { return type_is(node, "password"); }

bool is_number_field(const UiNode* node) { return type_is(node, "number"); }

bool is_readonly(const UiNode* node) { return node && has_attribute(node, "readonly", 8); }

int focus_is_editable_field(const UiDocument* doc) {
    if (!doc || !is_text_field(doc->focus)) return 0;
    for (const UiNode* n = doc->focus; n && n->kind == NODE_ELEMENT; n = n->parent)
        if (n->state & UI_STATE_DISABLED) return 0;
    return 1;
}

const char* node_edit_display_text(UiNode* field, size_t* length) {
    uint32_t value_length;
    const char* value = edit_value_text(field, &value_length);
    *length = value_length;
    const bool password = is_password_field(field);
    EditState* e = password ? ensure_state(field) : field->edit;
    if (!e || (!password && e->composition_length == 0)) return value;
    const uint32_t at = std::min(e->caret, value_length);
    const size_t size = password
                            ? MASK_BYTES * (static_cast<size_t>(char_count(value, value_length)) +
                                            char_count(e->composition, e->composition_length))
                            : static_cast<size_t>(value_length) + e->composition_length;
    if (size > UINT32_MAX - 8) return value;
    if (size + 1 > e->display_capacity) {
        char* grown = static_cast<char*>(ui_realloc(e->display, size + 1));
        if (!grown) return value;
        e->display = grown;
        e->display_capacity = static_cast<uint32_t>(size + 1);
    }
    char* out = e->display;
    if (password) {
        for (size_t i = 0; i < size; i += MASK_BYTES) std::memcpy(out + i, MASK, MASK_BYTES);
    } else {
        std::memcpy(out, value, at);
        std::memcpy(out + at, e->composition, e->composition_length);
        std::memcpy(out + at + e->composition_length, value + at, value_length - at);
    }
    out[size] = '\0';
    *length = size;
    return out;
}

void edit_ranges(const UiNode* node, uint32_t* selection_start, uint32_t* selection_end, uint32_t* caret,
                 uint32_t* composition_start, uint32_t* composition_end) {
    *selection_start = *selection_end = *caret = *composition_start = *composition_end = 0;
    UiNode* field = const_cast<UiNode*>(node);  // offsets are read, nothing is changed
    const EditState* e = field ? field->edit : nullptr;
    if (!e) return;
    const uint32_t c = edit_value_to_display(field, e->caret);
    *caret = c;
    if (e->composition_length == 0) {
        *selection_start = edit_value_to_display(field, std::min(e->caret, e->anchor));
        *selection_end = edit_value_to_display(field, std::max(e->caret, e->anchor));
        return;
    }
    uint32_t length = e->composition_length, cursor = std::min(e->composition_cursor, e->composition_length);
    if (is_password_field(field)) {
        cursor = MASK_BYTES * char_count(e->composition, cursor);
        length = MASK_BYTES * char_count(e->composition, length);
    }
    *selection_start = *selection_end = c;
    *composition_start = c;
    *composition_end = c + length;
    *caret = c + cursor;
}

int edit_caret_rect(const UiNode* node, UiRect* rect) {
    UiNode* field = const_cast<UiNode*>(node);  // may bring layout up to date
    if (!is_text_field(field) || !field->edit) return 0;
    float x, y, h;
    if (!edit_caret_geometry(field, display_caret(field), &x, &y, &h)) return 0;
    UiRect border;
    node_absolute_rect(&border, field);
    *rect = UiRect{border.x + x, border.y + y, 1, h};
    return 1;
}

UiStatus edit_selection_range(const UiNode* field, uint32_t* start, uint32_t* end) {
    *start = *end = 0;
    if (!is_text_field(field) || !field->edit) return UI_BAD_ARGUMENT;
    *start = std::min(field->edit->caret, field->edit->anchor);
    *end = std::max(field->edit->caret, field->edit->anchor);
    return UI_OK;
}

void edit_value_changed(UiNode* field) {
    EditState* e = field ? field->edit : nullptr;
    if (!e) return;
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    e->caret = clamp_to_boundary(value, length, e->caret);
    e->anchor = clamp_to_boundary(value, length, e->anchor);
    if (e->applying) return;
    edit_history_clear(e);
    e->last_kind = EDIT_NONE;
}

void node_free_edit_state(UiNode* field) {
    EditState* e = field->edit;
    if (!e) return;
    edit_history_clear(e);
    ui_free(e->undo);
    ui_free(e->redo);
    ui_free(e->composition);
    ui_free(e->display);
    ui_free(e);
    field->edit = nullptr;
}

int document_clipboard_set(UiDocument* doc, const char* text, size_t length) {
    if (doc->clipboard_set) return doc->clipboard_set(doc->clipboard_user, text, length) != 0;
    char* copy = static_cast<char*>(ui_malloc(length + 1));
    if (!copy) return 0;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    ui_free(doc->clipboard_text);
    doc->clipboard_text = copy;
    doc->clipboard_length = length;
    return 1;
}

char* document_clipboard_get(UiDocument* doc, size_t* length) {
    *length = 0;
    if (doc->clipboard_get) {
        char* text = nullptr;
        size_t n = 0;
        if (!doc->clipboard_get(doc->clipboard_user, &text, &n) || !text) return nullptr;
        *length = n;
        return text;
    }
    if (!doc->clipboard_text) return nullptr;
    char* copy = static_cast<char*>(ui_malloc(doc->clipboard_length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, doc->clipboard_text, doc->clipboard_length + 1);
    *length = doc->clipboard_length;
    return copy;
}

int edit_handle_key(UiNode* field, int32_t key, uint32_t modifiers) {
    EditState* e = ensure_state(field);
    if (!e) return 0;
    DispatchScope scope(field);
    const bool shift = modifiers & UI_MOD_SHIFT, control = modifiers & UI_MOD_CONTROL, alt = modifiers & UI_MOD_ALT;
    switch (key) {
        case UI_KEY_BACKSPACE:
            handle_backspace(field, control);
            return 1;
        case UI_KEY_DELETE:
            handle_delete(field, control);
            return 1;
        case UI_KEY_ENTER:
            if (field->tag_id == TAG_TEXTAREA) {
                edit_delete_selection(field);
                edit_replace(field, e->caret, e->caret, "\n", 1, EDIT_TYPING);
            } else {
                commit_change(field);
            }
            return 1;
        case UI_KEY_HOME:
        case UI_KEY_END:
            handle_home_end(field, key == UI_KEY_HOME, control, shift);
            return 1;
        case UI_KEY_LEFT:
        case UI_KEY_RIGHT:
            handle_left_right(field, key == UI_KEY_LEFT ? -1 : 1, control, shift);
            return 1;
        case UI_KEY_UP:
        case UI_KEY_DOWN:
            if (is_number_field(field)) {
                number_field_step(field, key == UI_KEY_UP ? 1 : -1);
                return 1;
            }
            if (field->tag_id == TAG_TEXTAREA) {
                edit_move_vertical(field, key == UI_KEY_UP ? -1 : 1, shift);
                return 1;
            }
            return 0;
        default:
            if (control && !alt) return handle_control_letter(field, key, shift);
            return 0;
    }
}

int edit_insert_char(UiNode* field, uint32_t code_point) {
    if (code_point < 32 || code_point == 127) return 0;
    EditState* e = ensure_state(field);
    if (!e) return 0;
    if (is_number_field(field)) {
        const bool allowed = code_point == '-' || code_point == '.' || (code_point >= '0' && code_point <= '9') ||
                             code_point == 'E' || code_point == 'e';
        if (!allowed) return 1;
    }
    char bytes[4];
    const int n = utf8_encode(code_point, bytes);
    if (n == 0) return 1;
    DispatchScope scope(field);
    edit_replace(field, e->caret, e->anchor, bytes, static_cast<uint32_t>(n),
                 e->caret == e->anchor ? EDIT_TYPING : EDIT_REPLACE);
    return 1;
}

void edit_command(UiNode* field, int command) {
    switch (command) {
        case 1: edit_handle_key(field, 'Z', UI_MOD_CONTROL); break;
        case 2: edit_handle_key(field, 'X', UI_MOD_CONTROL); break;
        case 3: edit_handle_key(field, 'C', UI_MOD_CONTROL); break;
        case 4: edit_handle_key(field, 'V', UI_MOD_CONTROL); break;
        case 5: edit_handle_key(field, UI_KEY_DELETE, 0); break;
        case 6: edit_handle_key(field, 'A', UI_MOD_CONTROL); break;
        case 7: edit_handle_key(field, 'Y', UI_MOD_CONTROL); break;
        default: break;
    }
}

void edit_mouse_down(UiNode* field, float x, float y, int extend, int click_count) {
    EditState* e = ensure_state(field);
    if (!e) return;
    DispatchScope scope(field);
    edit_composition_cancel(field);
    UiRect border;
    document_ensure_layout(field->document);
    node_absolute_rect(&border, field);
    const uint32_t v = edit_display_to_value(field, edit_hit_test(field, x - border.x, y - border.y));
    if (click_count != 2) {
        edit_set_caret(field, v, extend != 0);
        e->dragging = 1;
        return;
    }
    uint32_t length;
    const char* value = edit_value_text(field, &length);
    uint32_t start = clamp_to_boundary(value, length, v), end = start;
    while (start > 0 && is_word_char(code_point_at(value, length, utf8_prev(value, start))))
        start = utf8_prev(value, start);
    while (end < length && is_word_char(code_point_at(value, length, end))) end = utf8_next(value, length, end);
    e->remembered_fragment = 0;
    e->anchor = start;
    e->caret = end;
    show_caret(field);
    node_invalidate(field, UI_DIRTY_REPAINT);
}

void edit_mouse_drag(UiNode* field, float x, float y) {
    EditState* e = is_text_field(field) ? field->edit : nullptr;
    if (!e || !e->dragging) return;
    UiRect border;
    document_ensure_layout(field->document);
    node_absolute_rect(&border, field);
    const uint32_t v = edit_display_to_value(field, edit_hit_test(field, x - border.x, y - border.y));
    if (v != e->caret) edit_set_caret(field, v, true);
}

void edit_mouse_up(UiNode* field) {
    if (is_text_field(field) && field->edit) field->edit->dragging = 0;
}

void edit_focus(UiNode* field) {
    EditState* e = ensure_state(field);
    if (!e) return;
    e->edited = 0;
    show_caret(field);
    edit_value_changed(field);
    node_invalidate(field, UI_DIRTY_REPAINT);
}

void edit_blur(UiNode* field) {
    EditState* e = is_text_field(field) ? field->edit : nullptr;
    if (!e) return;
    DispatchScope scope(field);
    edit_composition_cancel(field);
    e->dragging = 0;
    node_invalidate(field, UI_DIRTY_REPAINT);
    commit_change(field);
}

void edit_composition_update(UiNode* field, const char* text, size_t length, uint32_t cursor) {
    EditState* e = ensure_state(field);
    if (!e || (!text && length) || length > UINT32_MAX - 8) return;
    const bool was_composing = e->composition_length > 0;
    if (!was_composing && length == 0) return;
    DispatchScope scope(field);
    edit_delete_selection(field);
    if (length + 1 > e->composition_capacity) {
        char* grown = static_cast<char*>(ui_realloc(e->composition, length + 1));
        if (!grown) return;
        e->composition = grown;
        e->composition_capacity = static_cast<uint32_t>(length + 1);
    }
    if (length) std::memcpy(e->composition, text, length);
    e->composition[length] = '\0';
    e->composition_length = static_cast<uint32_t>(length);
    e->composition_cursor = std::min(cursor, e->composition_length);
    show_caret(field);
    node_invalidate(field, RELAYOUT_REPAINT);
    edit_scroll_into_view(field);
    if (!was_composing) dispatch_text(field, UI_EVENT_COMPOSITIONSTART, "", 0);
    dispatch_text(field, UI_EVENT_COMPOSITIONUPDATE, e->composition, length);
    dispatch_plain(field, UI_EVENT_INPUT);
}

void edit_composition_commit(UiNode* field, const char* text, size_t length) {
    EditState* e = ensure_state(field);
    if (!e || (!text && length) || length > UINT32_MAX - 8) return;
    DispatchScope scope(field);
    const uint32_t old = e->composition_length;
    e->composition_length = 0;
    e->composition_cursor = 0;
    if (old) node_invalidate(field, RELAYOUT_REPAINT);
    edit_replace(field, e->caret, e->anchor, text ? text : "", static_cast<uint32_t>(length), EDIT_REPLACE);
    if (old || length) dispatch_text(field, UI_EVENT_COMPOSITIONEND, text, length);
}

void edit_composition_cancel(UiNode* field) {
    EditState* e = is_text_field(field) ? field->edit : nullptr;
    if (!e || e->composition_length == 0) return;
    DispatchScope scope(field);
    e->composition_length = 0;
    e->composition_cursor = 0;
    node_invalidate(field, RELAYOUT_REPAINT);
    dispatch_plain(field, UI_EVENT_INPUT);
    dispatch_text(field, UI_EVENT_COMPOSITIONEND, "", 0);
}

int edit_command_state(UiNode* field, uint8_t flags[8]) {
    for (int i = 1; i < 8; ++i) flags[i] = 0;
    if (!is_text_field(field)) return 0;
    const EditState* e = field->edit;
    const bool readonly = is_readonly(field), password = is_password_field(field);
    const bool selection = e && e->caret != e->anchor;
    uint32_t length;
    edit_value_text(field, &length);
    flags[1] = !readonly && e && e->undo_count > 0;
    flags[2] = !readonly && selection && !password;
    flags[3] = selection && !password;
    if (!readonly) {
        size_t n = 0;
        char* text = document_clipboard_get(field->document, &n);
        flags[4] = text && n > 0;
        ui_free(text);
    }
    flags[5] = !readonly && selection;
    flags[6] = length > 0;
    flags[7] = !readonly && e && e->redo_count > 0;
    return length > 0;
}

}  // namespace varnikui
