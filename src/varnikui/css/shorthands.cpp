#include "css/shorthands.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "core/atoms.hpp"
#include "css/backgrounds.hpp"
#include "css/colors.hpp"
#include "css/keywords.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "css/values.hpp"

namespace varnikui {
namespace {

constexpr size_t MAX_LONGHANDS = 12;

// Longhands gathered before anything is appended.
struct Pending {
    PropertyId ids[MAX_LONGHANDS];
    CssValue values[MAX_LONGHANDS];
    size_t count = 0;
    void add(PropertyId id, const CssValue& value) {
        if (count < MAX_LONGHANDS) {
            ids[count] = id;
            values[count++] = value;
        }
    }
};

CssValue blank() {
    CssValue v;
    std::memset(&v, 0, sizeof v);
    return v;
}

CssValue length_value(CssLength length) {
    CssValue v = blank();
    v.kind = CSS_VALUE_LENGTH;
    v.length = length;
    return v;
}

CssValue px_value(float px) { return length_value(css_length_of(px, UNIT_PX)); }

CssValue keyword_value(KeywordId keyword) {
    CssValue v = blank();
    v.kind = CSS_VALUE_KEYWORD;
    v.keyword = keyword;
    return v;
}

CssValue number_value(float number) {
    CssValue v = blank();
    v.kind = CSS_VALUE_NUMBER;
    v.number = number;
    return v;
}

CssValue color_value(CssColor color) {
    CssValue v = blank();
    v.kind = CSS_VALUE_COLOR;
    v.color = color;
    return v;
}

CssValue auto_line() {
    CssValue v = blank();
    v.kind = CSS_VALUE_GRID_LINE;
    return v;
}

bool is_slash(const CssToken& t) { return t.kind == CSS_TOKEN_DELIMITER && t.delimiter == '/'; }

// One token: a length, or `auto` where allowed.
bool side_value(const CssToken& t, bool allow_auto, CssValue* out) {
    CssLength length;
    if (allow_auto && css_token_keyword(&t) == KW_AUTO) {
        *out = length_value(css_length_of(0, UNIT_AUTO));
        return true;
    }
    if (!css_token_length(&t, &length)) return false;
    *out = length_value(length);
    return true;
}

// tokens[first, end) as a list of its own.
void sub_list(const CssTokenList* tokens, size_t first, size_t end, CssTokenList* out) {
    out->count = end > first ? end - first : 0;
    out->has_var = 0;
    if (out->count) std::memcpy(out->tokens, &tokens->tokens[first], sizeof(CssToken) * out->count);
}

bool parse_range(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens, size_t first, size_t end,
                 CssValue* out) {
    CssTokenList part;
    sub_list(tokens, first, end, &part);
    return css_parse_value(sheet, id, &part, nullptr, 0, out);
}

bool four_sides(const CssTokenList* tokens, size_t count, PropertyId first, bool allow_auto, Pending* out) {
    if (count < 1 || count > 4) return false;
    CssValue v[4];
    for (size_t i = 0; i < count; ++i)
        if (!side_value(tokens->tokens[i], allow_auto, &v[i])) return false;
    static const size_t PICK[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    for (size_t side = 0; side < 4; ++side)
        out->add(static_cast<PropertyId>(first + side), v[PICK[count - 1][side]]);
    return true;
}

bool two_values(const CssTokenList* tokens, PropertyId a, PropertyId b, bool allow_auto, Pending* out) {
    size_t n = tokens->count;
    CssValue v[2];
    if (n < 1 || n > 2) return false;
    for (size_t i = 0; i < n; ++i)
        if (!side_value(tokens->tokens[i], allow_auto, &v[i])) return false;
    out->add(a, v[0]);
    out->add(b, v[n - 1]);
    return true;
}

bool place_values(StyleSheet* sheet, const CssTokenList* tokens, PropertyId a, PropertyId b, Pending* out) {
    size_t n = tokens->count;
    CssValue first, second;
    if (n < 1 || n > 2) return false;
    if (!parse_range(sheet, a, tokens, 0, 1, &first) || !parse_range(sheet, b, tokens, n - 1, n, &second))
        return false;
    out->add(a, first);
    out->add(b, second);
    return true;
}

// side: 0 to 3 physical, 4 inline start, 5 inline end, 6 both inline, -1 all four.
bool border_shorthand(const CssTokenList* tokens, int side, Pending* out) {
    bool have_width = false, have_style = false, have_color = false;
    CssLength width = css_length_of(0, UNIT_PX);
    KeywordId style = KW_NONE;
    CssColor color = 0;
    for (size_t i = 0; i < tokens->count;) {
        const CssToken& t = tokens->tokens[i];
        CssLength length;
        if (!have_width && css_token_length(&t, &length)) {
            width = length;
            have_width = true;
            ++i;
            continue;
        }
        if (!have_style) {
            KeywordId word = css_token_keyword(&t);
            KeywordId mapped = KW_NOT_KEYWORD;
            if (word == KW_SOLID || word == KW_DOUBLE) mapped = KW_SOLID;
            else if (word == KW_DASHED) mapped = KW_DASHED;
            else if (word == KW_DOTTED) mapped = KW_DOTTED;
            else if (word == KW_NONE || word == KW_HIDDEN) mapped = KW_NONE;
            if (mapped != KW_NOT_KEYWORD) {
                style = mapped;
                have_style = true;
                ++i;
                continue;
            }
        }
        size_t at = i;
        if (have_color || !css_parse_color(tokens, &at, &color)) return false;
        have_color = true;
        i = at;
    }
    if (style == KW_NONE) width = css_length_of(0, UNIT_PX);
    CssValue w = length_value(width), c = color_value(color), s = keyword_value(style);
    if (side < 0) {
        for (PropertyId id = PROP_BORDER_TOP_WIDTH; id <= PROP_BORDER_LEFT_WIDTH; ++id) out->add(id, w);
        if (have_color)
            for (PropertyId id = PROP_BORDER_TOP_COLOR; id <= PROP_BORDER_LEFT_COLOR; ++id) out->add(id, c);
        out->add(PROP_BORDER_STYLE, s);
        return true;
    }
    auto one_side = [&](PropertyId width_id, PropertyId color_id) {
        out->add(width_id, w);
        if (have_color) out->add(color_id, c);
    };
    if (side <= 3) {
        one_side(static_cast<PropertyId>(PROP_BORDER_TOP_WIDTH + side), static_cast<PropertyId>(PROP_BORDER_TOP_COLOR + side));
    } else {
        if (side != 5) one_side(PROP_BORDER_INLINE_START_WIDTH, PROP_BORDER_INLINE_START_COLOR);
        if (side != 4) one_side(PROP_BORDER_INLINE_END_WIDTH, PROP_BORDER_INLINE_END_COLOR);
    }
    if (style != KW_NONE) out->add(PROP_BORDER_STYLE, s);
    return true;
}

bool border_color(const CssTokenList* tokens, Pending* out) {
    CssValue v[4];
    size_t n = 0;
    for (size_t i = 0; i < tokens->count;) {
        CssColor color;
        if (n == 4 || !css_parse_color(tokens, &i, &color)) return false;
        v[n++] = color_value(color);
    }
    if (n == 0) return false;
    static const size_t PICK[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    for (size_t side = 0; side < 4; ++side)
        out->add(static_cast<PropertyId>(PROP_BORDER_TOP_COLOR + side), v[PICK[n - 1][side]]);
    return true;
}

bool outline(const CssTokenList* tokens, Pending* out) {
    CssLength width = css_length_of(3, UNIT_PX);
    CssColor color = CSS_COLOR_CURRENT;
    KeywordId style = KW_SOLID;
    bool absent = false, have_color = false;
    for (size_t i = 0; i < tokens->count;) {
        const CssToken& t = tokens->tokens[i];
        size_t at = i;
        if (css_token_keyword(&t) == KW_NONE) {
            absent = true;
            ++i;
        } else if (!have_color && css_parse_color(tokens, &at, &color)) {
            have_color = true;
            i = at;
        } else if (t.kind == CSS_TOKEN_IDENT) {
            KeywordId word = css_token_keyword(&t);
            if (word == KW_DASHED || word == KW_DOTTED) style = word;
            ++i;
        } else if (css_token_length(&t, &width)) {
            ++i;
        } else {
            return false;
        }
    }
    if (absent) width = css_length_of(0, UNIT_PX);
    out->add(PROP_OUTLINE_WIDTH, length_value(width));
    out->add(PROP_OUTLINE_COLOR, color_value(color));
    out->add(PROP_OUTLINE_STYLE, keyword_value(style));
    return true;
}

void outline_style(const CssTokenList* tokens, Pending* out) {
    if (tokens->count != 1 || tokens->tokens[0].kind != CSS_TOKEN_IDENT) return;
    KeywordId word = css_token_keyword(&tokens->tokens[0]);
    if (word == KW_NONE) out->add(PROP_OUTLINE_WIDTH, px_value(0));
    else if (word == KW_DASHED || word == KW_DOTTED || word == KW_SOLID) out->add(PROP_OUTLINE_STYLE, keyword_value(word));
}

bool flex(const CssTokenList* tokens, Pending* out) {
    size_t n = tokens->count;
    if (n < 1 || n > 3) return false;
    float numbers[2] = {1, 1};
    CssValue basis = length_value(css_length_of(0, UNIT_AUTO));
    KeywordId only = n == 1 ? css_token_keyword(&tokens->tokens[0]) : static_cast<KeywordId>(KW_NOT_KEYWORD);
    if (only == KW_NONE) {
        numbers[0] = numbers[1] = 0;
    } else if (only != KW_AUTO) {
        size_t taken = 0;
        bool have_basis = false;
        for (size_t i = 0; i < n; ++i) {
            const CssToken& t = tokens->tokens[i];
            if (t.kind == CSS_TOKEN_NUMBER && taken < 2) {
                if (have_basis) return false;
                numbers[taken++] = t.number;
            } else if (have_basis || !side_value(t, true, &basis)) {
                return false;
            } else {
                have_basis = true;
            }
        }
        if (!have_basis) basis = px_value(0);
    }
    out->add(PROP_FLEX_GROW, number_value(numbers[0]));
    out->add(PROP_FLEX_SHRINK, number_value(numbers[1]));
    out->add(PROP_FLEX_BASIS, basis);
    return true;
}

bool flex_flow(const CssTokenList* tokens, Pending* out) {
    size_t n = tokens->count;
    if (n < 1 || n > 2) return false;
    KeywordId direction = KW_ROW, wrap = KW_NOWRAP;
    for (size_t i = 0; i < n; ++i) {
        KeywordId word = css_token_keyword(&tokens->tokens[i]);
        if (word == KW_ROW || word == KW_COLUMN || word == KW_ROW_REVERSE || word == KW_COLUMN_REVERSE) direction = word;
        else if (word == KW_WRAP || word == KW_NOWRAP || word == KW_WRAP_REVERSE) wrap = word;
        else return false;
    }
    out->add(PROP_FLEX_DIRECTION, keyword_value(direction));
    out->add(PROP_FLEX_WRAP, keyword_value(wrap));
    return true;
}

bool font(StyleSheet* sheet, const CssTokenList* tokens, Pending* out) {
    KeywordId style = KW_NORMAL;
    float weight = 400;
    CssValue line_height = keyword_value(KW_NORMAL);
    CssLength size;
    bool have_size = false;
    size_t i = 0;
    const CssToken* t = tokens->tokens;
    for (; i < tokens->count && !have_size; ++i) {
        if (t[i].kind == CSS_TOKEN_IDENT) {
            KeywordId word = css_token_keyword(&t[i]);
            if (word == KW_ITALIC) style = KW_ITALIC;
            else if (word == KW_BOLD || word == KW_BOLDER) weight = 700;
            else if (word == KW_LIGHTER) weight = 300;
            else if (word != KW_NORMAL) return false;
        } else if (t[i].kind == CSS_TOKEN_NUMBER && t[i].number >= 100 && t[i].number <= 900) {
            weight = t[i].number;
        } else if (css_token_length(&t[i], &size)) {
            have_size = true;
        } else {
            return false;
        }
    }
    if (!have_size || i >= tokens->count) return false;
    if (is_slash(t[i])) {
        if (++i >= tokens->count) return false;
        CssLength length;
        if (t[i].kind == CSS_TOKEN_NUMBER && t[i].number >= 0) line_height = number_value(t[i].number);
        else if (css_token_length(&t[i], &length)) line_height = length_value(length);
        else return false;
        if (++i >= tokens->count) return false;
    }
    CssValue family;
    if (!parse_range(sheet, PROP_FONT_FAMILY, tokens, i, tokens->count, &family)) return false;
    out->add(PROP_FONT_STYLE, keyword_value(style));
    out->add(PROP_FONT_WEIGHT, number_value(weight));
    out->add(PROP_FONT_SIZE, length_value(size));
    out->add(PROP_LINE_HEIGHT, line_height);
    out->add(PROP_FONT_FAMILY, family);
    return true;
}

bool grid_lines(StyleSheet* sheet, const CssTokenList* tokens, PropertyId start, PropertyId end, Pending* out) {
    size_t slash = 0;
    while (slash < tokens->count && !is_slash(tokens->tokens[slash])) ++slash;
    CssValue a, b = auto_line();
    if (!parse_range(sheet, start, tokens, 0, slash, &a)) return false;
    if (slash + 1 < tokens->count && !parse_range(sheet, end, tokens, slash + 1, tokens->count, &b)) return false;
    out->add(start, a);
    out->add(end, b);
    return true;
}

bool grid_area(StyleSheet* sheet, const CssTokenList* tokens, Pending* out) {
    static const PropertyId ORDER[4] = {PROP_GRID_ROW_START, PROP_GRID_COLUMN_START, PROP_GRID_ROW_END,
                                        PROP_GRID_COLUMN_END};
    bool any_slash = false;
    for (size_t i = 0; i < tokens->count; ++i) any_slash = any_slash || is_slash(tokens->tokens[i]);
    if (!any_slash) {
        CssValue name;
        if (!css_parse_value(sheet, PROP_GRID_AREA, tokens, nullptr, 0, &name)) return false;
        out->add(PROP_GRID_AREA, name);
        return true;
    }
    CssValue parts[4] = {auto_line(), auto_line(), auto_line(), auto_line()};
    size_t part = 0, begin = 0;
    for (size_t i = 0; i <= tokens->count && part < 4; ++i) {
        if (i < tokens->count && !is_slash(tokens->tokens[i])) continue;
        if (i > begin && !parse_range(sheet, ORDER[part], tokens, begin, i, &parts[part])) return false;
        ++part;
        begin = i + 1;
    }
    for (size_t k = 0; k < 4; ++k) out->add(ORDER[k], parts[k]);
    return true;
}

bool list_style(const CssTokenList* tokens, Pending* out) {
    KeywordId type = KW_DISC, position = KW_OUTSIDE;
    for (size_t i = 0; i < tokens->count; ++i) {
        const CssToken& t = tokens->tokens[i];
        if (t.kind == CSS_TOKEN_FUNCTION && text_equals_ci(t.text, t.text_length, "url")) {
            i = css_matching_paren(tokens, i);  // marker images are not supported
            if (i >= tokens->count) return false;
            continue;
        }
        KeywordId word = css_token_keyword(&t);
        switch (word) {
            case KW_INSIDE: case KW_OUTSIDE: position = word; break;
            case KW_NONE: case KW_DISC: case KW_CIRCLE: case KW_SQUARE: case KW_DECIMAL: case KW_LOWER_ALPHA:
            case KW_UPPER_ALPHA: case KW_LOWER_ROMAN: case KW_UPPER_ROMAN:
                type = word;
                break;
            default: return false;
        }
    }
    out->add(PROP_LIST_STYLE_TYPE, keyword_value(type));
    out->add(PROP_LIST_STYLE_POSITION, keyword_value(position));
    return true;
}

int overflow_rank(KeywordId keyword) {
    return keyword == KW_VISIBLE ? 0 : keyword == KW_HIDDEN ? 1 : 2;
}

// overflow-x and overflow-y share the one overflow property; the stronger keyword wins.
bool overflow_axis(DeclarationList* list, const CssTokenList* tokens, Pending* out) {
    if (tokens->count != 1) return false;
    KeywordId word = css_token_keyword(&tokens->tokens[0]);
    if (word != KW_VISIBLE && word != KW_HIDDEN && word != KW_AUTO && word != KW_SCROLL) return false;
    for (size_t i = list->count; i-- > 0;) {
        Declaration& d = list->items[i];
        if (d.property != PROP_OVERFLOW || d.value.kind != CSS_VALUE_KEYWORD) continue;
        if (overflow_rank(word) > overflow_rank(d.value.keyword)) d.value.keyword = word;
        return true;
    }
    out->add(PROP_OVERFLOW, keyword_value(word));
    return true;
}

bool named(const char* name, size_t length, const char* expected) {
    return std::strlen(expected) == length && std::memcmp(name, expected, length) == 0;
}

}  // namespace

bool shorthand_expand(StyleSheet* sheet, DeclarationList* list, const char* name, size_t length,
                      const CssTokenList* tokens, bool* ok) {
    Pending out;
    bool accepted = false;
    size_t n = tokens->count;
    struct Sides { const char* name; PropertyId first; bool allow_auto; };
    static const Sides FOUR[] = {{"margin", PROP_MARGIN_TOP, true}, {"padding", PROP_PADDING_TOP, false},
                                 {"inset", PROP_TOP, true}, {"border-width", PROP_BORDER_TOP_WIDTH, false}};
    struct Pair { const char* name; PropertyId a, b; bool allow_auto; };
    static const Pair PAIRS[] = {
        {"margin-block", PROP_MARGIN_TOP, PROP_MARGIN_BOTTOM, true},
        {"margin-inline", PROP_MARGIN_INLINE_START, PROP_MARGIN_INLINE_END, true},
        {"inset-block", PROP_TOP, PROP_BOTTOM, true},
        {"inset-inline", PROP_INSET_INLINE_START, PROP_INSET_INLINE_END, true},
        {"padding-block", PROP_PADDING_TOP, PROP_PADDING_BOTTOM, false},
        {"padding-inline", PROP_PADDING_INLINE_START, PROP_PADDING_INLINE_END, false},
        {"gap", PROP_ROW_GAP, PROP_COLUMN_GAP, false},
        {"grid-gap", PROP_ROW_GAP, PROP_COLUMN_GAP, false},
        {"border-spacing", PROP_BORDER_SPACING_X, PROP_BORDER_SPACING_Y, false},
    };
    static const Pair PLACES[] = {
        {"place-content", PROP_ALIGN_CONTENT, PROP_JUSTIFY_CONTENT, false},
        {"place-items", PROP_ALIGN_ITEMS, PROP_JUSTIFY_ITEMS, false},
        {"place-self", PROP_ALIGN_SELF, PROP_JUSTIFY_SELF, false},
    };
    static const char* const BORDERS[] = {"border-top", "border-right", "border-bottom", "border-left",
                                          "border-inline-start", "border-inline-end", "border-inline"};
    bool recognised = true;
    for (const Sides& s : FOUR)
        if (named(name, length, s.name)) {
            accepted = four_sides(tokens, n, s.first, s.allow_auto, &out);
            goto done;
        }
    for (const Pair& p : PAIRS)
        if (named(name, length, p.name)) {
            accepted = two_values(tokens, p.a, p.b, p.allow_auto, &out);
            goto done;
        }
    for (const Pair& p : PLACES)
        if (named(name, length, p.name)) {
            accepted = place_values(sheet, tokens, p.a, p.b, &out);
            goto done;
        }
    for (int side = 0; side < 7; ++side)
        if (named(name, length, BORDERS[side])) {
            accepted = border_shorthand(tokens, side, &out);
            goto done;
        }
    if (named(name, length, "border-radius")) {
        size_t before = 0;
        while (before < n && !is_slash(tokens->tokens[before])) ++before;
        accepted = four_sides(tokens, before, PROP_BORDER_TOP_LEFT_RADIUS, false, &out);
    } else if (named(name, length, "border")) {
        accepted = border_shorthand(tokens, -1, &out);
    } else if (named(name, length, "border-color")) {
        accepted = border_color(tokens, &out);
    } else if (named(name, length, "outline")) {
        accepted = outline(tokens, &out);
    } else if (named(name, length, "outline-style")) {
        outline_style(tokens, &out);
        accepted = true;
    } else if (named(name, length, "flex")) {
        accepted = flex(tokens, &out);
    } else if (named(name, length, "flex-flow")) {
        accepted = flex_flow(tokens, &out);
    } else if (named(name, length, "font")) {
        accepted = font(sheet, tokens, &out);
    } else if (named(name, length, "grid-row")) {
        accepted = grid_lines(sheet, tokens, PROP_GRID_ROW_START, PROP_GRID_ROW_END, &out);
    } else if (named(name, length, "grid-column")) {
        accepted = grid_lines(sheet, tokens, PROP_GRID_COLUMN_START, PROP_GRID_COLUMN_END, &out);
    } else if (named(name, length, "grid-area")) {
        accepted = grid_area(sheet, tokens, &out);
    } else if (named(name, length, "list-style")) {
        accepted = list_style(tokens, &out);
    } else if (named(name, length, "background")) {
        CssValue layers, color;
        bool color_given;
        accepted = background_shorthand_parse(sheet, tokens, &layers, &color, &color_given);
        if (accepted) {
            out.add(PROP_BACKGROUND_COLOR, color);
            out.add(PROP_BACKGROUND_IMAGE, layers);
        }
    } else if (named(name, length, "overflow-x") || named(name, length, "overflow-y")) {
        accepted = overflow_axis(list, tokens, &out);
    } else if (named(name, length, "resize")) {
        accepted = true;
    } else {
        recognised = false;
    }
done:
    if (!recognised) {
        *ok = false;
        return false;
    }
    size_t before = list->count;
    for (size_t i = 0; accepted && i < out.count; ++i) {
        if (!declaration_list_push(list, out.ids[i], 0, &out.values[i])) {
            list->count = static_cast<uint16_t>(before);
            accepted = false;
        }
    }
    *ok = accepted;
    return true;
}

bool shorthand_expand_substituted(StyleSheet* sheet, const char* name, size_t name_length, const char* value,
                                  size_t value_length, Declaration** out, uint16_t* count) {
    *out = nullptr;
    *count = 0;
    CssTokenList* tokens = static_cast<CssTokenList*>(ui_malloc(sizeof(CssTokenList)));
    if (!tokens) return false;
    bool success = false;
    if (css_tokenize_value(value, value_length, tokens) && !tokens->has_var) {
        DeclarationList list{};
        bool ok = false;
        if (shorthand_expand(sheet, &list, name, name_length, tokens, &ok) && ok) {
            *out = declarations_copy(sheet, &list, count);
            success = list.count == 0 || *out;
        }
        declaration_list_free(&list);
    }
    ui_free(tokens);
    return success;
}

}  // namespace varnikui
