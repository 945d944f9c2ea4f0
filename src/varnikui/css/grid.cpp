#include "css/grid.hpp"

#include <cmath>
#include <cstring>

#include "core/arena.hpp"
#include "core/atoms.hpp"
#include "css/backgrounds.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "css/value_lists.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

constexpr size_t MAX_TRACKS = 64;
constexpr size_t MAX_REPEAT = 64;
constexpr size_t MAX_AREA_CELLS = 64;
constexpr int16_t MAX_GRID_LINE = 32767;

TrackSize plain_track(CssLength size) {
    TrackSize track;
    std::memset(&track, 0, sizeof track);
    track.minimum = size.unit == UNIT_FR ? css_length_of(0, UNIT_AUTO) : size;
    track.maximum = size;
    return track;
}

// minmax( a , b ) starting at `i`; the tokens used, 0 when it is not one.
size_t parse_minmax(const CssTokenList* tokens, size_t i, TrackSize* out) {
    const CssToken* t = tokens->tokens;
    if (i + 5 >= tokens->count + 1 || !css_function_is(t[i], "minmax")) return 0;
    if (t[i + 2].kind != CSS_TOKEN_COMMA || t[i + 4].kind != CSS_TOKEN_CLOSE_PAREN) return 0;
    std::memset(out, 0, sizeof *out);
    if (!css_parse_track_size(&t[i + 1], false, &out->minimum)) return 0;
    if (!css_parse_track_size(&t[i + 3], true, &out->maximum)) return 0;
    return 5;
}

// One plain size or minmax() entry at `i`.
size_t parse_simple_track(const CssTokenList* tokens, size_t i, TrackSize* out) {
    if (i >= tokens->count) return 0;
    if (tokens->tokens[i].kind == CSS_TOKEN_FUNCTION) return parse_minmax(tokens, i, out);
    CssLength size;
    if (!css_parse_track_size(&tokens->tokens[i], true, &size)) return 0;
    *out = plain_track(size);
    return 1;
}

bool fixed_unit(uint8_t unit) { return unit == UNIT_PX || unit == UNIT_PERCENT || unit == UNIT_EM; }

// Line numbers and spans stay in 1..32767 so the signed 16-bit store never wraps.
int16_t saturated_line(float number) {
    if (!(number >= 1)) return 1;
    if (number >= MAX_GRID_LINE) return MAX_GRID_LINE;
    return static_cast<int16_t>(number);
}

bool is_area_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool css_parse_track_size(const CssToken* token, bool fr_allowed, CssLength* out) {
    KeywordId keyword = css_token_keyword(token);
    if (keyword == KW_AUTO) return *out = css_length_of(0, UNIT_AUTO), true;
    if (css_token_is(token, "min-content")) return *out = css_length_of(0, UNIT_MIN_CONTENT), true;
    if (css_token_is(token, "max-content")) return *out = css_length_of(0, UNIT_MAX_CONTENT), true;
    if (fr_allowed && token->kind == CSS_TOKEN_DIMENSION && text_equals_ci(token->text, token->text_length, "fr")) {
        if (!(token->number >= 0)) return false;
        *out = css_length_of(token->number, UNIT_FR);
        return true;
    }
    CssLength length;
    if (!css_token_length(token, &length) || !(length.value >= 0)) return false;
    switch (length.unit) {
        case UNIT_PX: case UNIT_PERCENT: case UNIT_EM: case UNIT_REM: case UNIT_VW: case UNIT_VH:
            *out = length;
            return true;
        default: return false;
    }
}

bool css_parse_track_list(StyleSheet* sheet, const CssTokenList* tokens, bool single, CssValue* out) {
    const CssToken* t = tokens->tokens;
    if (tokens->count == 1 && css_token_is(&t[0], "none")) return !single && css_store_list<TrackSize>(sheet, nullptr, 0, CSS_VALUE_TRACKS, out);
    TrackSize tracks[MAX_TRACKS];
    size_t count = 0;
    bool automatic_seen = false;
    auto push = [&](const TrackSize& track) {
        if (count == MAX_TRACKS) return false;
        tracks[count++] = track;
        return true;
    };
    for (size_t i = 0; i < tokens->count;) {
        TrackSize track;
        if (css_function_is(t[i], "fit-content")) {
            CssLength length;
            if (i + 2 >= tokens->count || t[i + 2].kind != CSS_TOKEN_CLOSE_PAREN ||
                !css_token_length(&t[i + 1], &length) || !(length.value >= 0))
                return false;
            if (length.unit != UNIT_PX && length.unit != UNIT_PERCENT) return false;
            std::memset(&track, 0, sizeof track);
            track.minimum = css_length_of(0, UNIT_AUTO);
            track.maximum = css_length_of(length.value,
                                          length.unit == UNIT_PX ? UNIT_FIT_CONTENT_PX : UNIT_FIT_CONTENT_PERCENT);
            if (!push(track)) return false;
            i += 3;
            continue;
        }
        if (css_function_is(t[i], "repeat")) {
            size_t close = css_matching_paren(tokens, i);
            if (close >= tokens->count || i + 2 >= close || t[i + 2].kind != CSS_TOKEN_COMMA) return false;
            uint8_t mode = 0;
            size_t times = 0;
            const CssToken& n = t[i + 1];
            if (css_token_is(&n, "auto-fill")) mode = 1;
            else if (css_token_is(&n, "auto-fit")) mode = 2;
            else if (n.kind == CSS_TOKEN_NUMBER && n.number >= 1 && n.number <= MAX_REPEAT)
                times = static_cast<size_t>(n.number);
            else return false;
            if (mode) {
                if (automatic_seen) return false;
                automatic_seen = true;
                times = 1;
            }
            TrackSize inner[MAX_TRACKS];
            size_t inner_count = 0;
            for (size_t k = i + 3; k < close;) {
                if (inner_count == MAX_TRACKS) return false;
                size_t used = parse_simple_track(tokens, k, &inner[inner_count]);
                if (!used || k + used > close) return false;
                TrackSize& entry = inner[inner_count++];
                if (mode) {
                    if (!fixed_unit(entry.minimum.unit) && !fixed_unit(entry.maximum.unit)) return false;
                    entry.auto_repeat = mode;
                }
                k += used;
            }
            if (!inner_count) return false;
            for (size_t r = 0; r < times; ++r)
                for (size_t k = 0; k < inner_count; ++k)
                    if (!push(inner[k])) return false;
            i = close + 1;
            continue;
        }
        size_t used = parse_simple_track(tokens, i, &track);
        if (!used || !push(track)) return false;
        i += used;
    }
    if (single && count != 1) return false;
    return count && css_store_list(sheet, tracks, count, CSS_VALUE_TRACKS, out);
}

bool css_parse_grid_line(const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    out->kind = CSS_VALUE_GRID_LINE;
    if (tokens->count == 1 && css_token_is(&t[0], "auto")) {
        out->count = 0;
        out->number = 0;
        return true;
    }
    if (tokens->count == 1 && t[0].kind == CSS_TOKEN_NUMBER && t[0].number >= 1) {
        out->number = std::trunc(t[0].number);
        return true;
    }
    if (tokens->count == 2 && css_token_is(&t[0], "span") && t[1].kind == CSS_TOKEN_NUMBER && t[1].number >= 1) {
        out->count = 1;
        out->number = std::trunc(t[1].number);
        return true;
    }
    return false;
}

bool css_parse_grid_areas(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    if (tokens->count == 1 && css_token_is(&t[0], "none")) {
        out->kind = CSS_VALUE_GRID_AREAS;
        return true;
    }
    Atom cells[MAX_AREA_CELLS];
    size_t total = 0;
    int32_t columns = -1;
    for (size_t r = 0; r < tokens->count; ++r) {
        if (t[r].kind != CSS_TOKEN_STRING) return false;
        const char* text = t[r].text;
        size_t length = t[r].text_length;
        int32_t row_cells = 0;
        for (size_t k = 0; k < length;) {
            if (is_area_blank(text[k])) {
                ++k;
                continue;
            }
            size_t end = k;
            while (end < length && !is_area_blank(text[end])) ++end;
            if (total == MAX_AREA_CELLS) return false;
            Atom atom = 0;
            if (!(end - k == 1 && text[k] == '.')) {
                atom = atom_intern(sheet->atoms, text + k, end - k);
                if (!atom) return false;
            }
            cells[total++] = atom;
            ++row_cells;
            k = end;
        }
        if (row_cells == 0 || (columns >= 0 && row_cells != columns)) return false;
        columns = row_cells;
    }
    if (columns <= 0) return false;
    int32_t* block = static_cast<int32_t*>(
        arena_alloc(&sheet->arena, sizeof(int32_t) + sizeof(Atom) * total, alignof(int32_t)));
    if (!block) return false;
    block[0] = columns;
    std::memcpy(block + 1, cells, sizeof(Atom) * total);
    out->kind = CSS_VALUE_GRID_AREAS;
    out->count = static_cast<uint16_t>(tokens->count);
    out->pointer = block;
    return true;
}

bool css_parse_grid_area_name(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    const CssToken& t = tokens->tokens[0];
    if (tokens->count != 1 || t.kind != CSS_TOKEN_IDENT) return false;
    out->kind = CSS_VALUE_ATOM;
    if (css_token_is(&t, "auto")) {
        out->atom = 0;
        return true;
    }
    out->atom = atom_intern(sheet->atoms, t.text, t.text_length);
    return out->atom != 0;
}

void grid_value_apply(CascadeContext* context, PropertyId id, const CssValue* value) {
    ComputedStyle* s = context->style;
    switch (id) {
        case PROP_GRID_TEMPLATE_COLUMNS: case PROP_GRID_TEMPLATE_ROWS: {
            bool tracks = value->kind == CSS_VALUE_TRACKS;
            const TrackSize* list = tracks ? static_cast<const TrackSize*>(value->pointer) : nullptr;
            uint16_t count = list ? value->count : 0;
            if (id == PROP_GRID_TEMPLATE_COLUMNS) s->grid_columns = list, s->grid_column_count = count;
            else s->grid_rows = list, s->grid_row_count = count;
            break;
        }
        case PROP_GRID_AUTO_COLUMNS: case PROP_GRID_AUTO_ROWS:
            if (value->kind == CSS_VALUE_TRACKS && value->count == 1 && value->pointer) {
                const TrackSize& track = *static_cast<const TrackSize*>(value->pointer);
                (id == PROP_GRID_AUTO_COLUMNS ? s->grid_auto_columns : s->grid_auto_rows) = track;
            }
            break;
        case PROP_GRID_COLUMN_START: case PROP_GRID_COLUMN_END: case PROP_GRID_ROW_START:
        case PROP_GRID_ROW_END: {
            if (value->kind != CSS_VALUE_GRID_LINE) break;
            int16_t line = 0;
            if (value->number != 0) {
                line = saturated_line(value->number);
                if (value->count) line = static_cast<int16_t>(-line);
            }
            int16_t* field = id == PROP_GRID_COLUMN_START ? &s->grid_column_start
                             : id == PROP_GRID_COLUMN_END ? &s->grid_column_end
                             : id == PROP_GRID_ROW_START ? &s->grid_row_start
                                                         : &s->grid_row_end;
            *field = line;
            break;
        }
        case PROP_GRID_TEMPLATE_AREAS:
            if (value->kind == CSS_VALUE_GRID_AREAS && value->pointer) {
                const int32_t* block = static_cast<const int32_t*>(value->pointer);
                s->grid_areas = reinterpret_cast<const Atom*>(block + 1);
                s->grid_area_rows = static_cast<uint8_t>(value->count);
                s->grid_area_columns = static_cast<uint8_t>(block[0]);
            } else {
                s->grid_areas = nullptr;
                s->grid_area_rows = 0;
                s->grid_area_columns = 0;
            }
            break;
        case PROP_GRID_AREA: s->grid_area = value->kind == CSS_VALUE_ATOM ? value->atom : 0; break;
        default: break;
    }
}

}  // namespace varnikui
