#include "css/at_rules.hpp"

#include <cstring>

#include "core/arena.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"

namespace varnikui {

namespace {

bool token_is(const CssToken& t, const char* word) {
    return t.kind == CSS_TOKEN_IDENT && text_equals_ci(t.text, t.text_length, word);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_blanks(const char* text, size_t length, size_t* position) {
    while (*position < length && is_blank(text[*position])) ++*position;
}

// One parenthesised feature; the '(' has been read.
void parse_feature(CssLexer* lexer, MediaQuery* q) {
    CssToken name, t;
    css_next_nonspace_token(lexer, &name);
    css_next_nonspace_token(lexer, &t);
    if (name.kind == CSS_TOKEN_IDENT && t.kind == CSS_TOKEN_CLOSE_PAREN) {
        if (token_is(name, "hover")) q->hover = 1;
        else if (token_is(name, "pointer")) q->pointer = 2;
        else q->never = 1;
        return;
    }
    CssToken value, close;
    css_next_nonspace_token(lexer, &value);
    css_next_nonspace_token(lexer, &close);
    if (name.kind != CSS_TOKEN_IDENT || t.kind != CSS_TOKEN_COLON || close.kind != CSS_TOKEN_CLOSE_PAREN) {
        q->never = 1;
        return;
    }
    if (value.kind != CSS_TOKEN_IDENT) {
        CssLength length{};
        float* bound = token_is(name, "min-width")    ? &q->min_width
                       : token_is(name, "max-width")  ? &q->max_width
                       : token_is(name, "min-height") ? &q->min_height
                       : token_is(name, "max-height") ? &q->max_height
                                                      : nullptr;
        if (!bound || !css_token_length(&value, &length) ||
            (length.unit != UNIT_PX && !(length.unit == UNIT_NONE && length.value == 0))) {
            q->never = 1;
            return;
        }
        *bound = length.value;
        return;
    }
    if (token_is(name, "prefers-color-scheme")) {
        q->color_scheme = token_is(value, "dark") ? 1 : token_is(value, "light") ? 2 : 0;
    } else if (token_is(name, "hover")) {
        q->hover = token_is(value, "hover") ? 1 : 0;
    } else if (token_is(name, "pointer")) {
        q->pointer = token_is(value, "fine") ? 2 : token_is(value, "coarse") ? 1 : 0;
    } else if (token_is(name, "orientation")) {
        q->orientation = token_is(value, "landscape") ? 1 : 2;
    } else if (token_is(name, "prefers-reduced-motion")) {
        if (!token_is(value, "no-preference")) q->never = 1;
    } else {
        q->never = 1;
    }
}

struct OffsetFrame {
    float offset;
    uint32_t order;
    Declaration* declarations;
    uint16_t declaration_count;
};

}  // namespace

MediaQuery* media_query_parse(StyleSheet* sheet, const char* prelude, size_t length) {
    auto* q = static_cast<MediaQuery*>(arena_alloc(&sheet->arena, sizeof(MediaQuery), alignof(MediaQuery)));
    if (!q) return nullptr;
    std::memset(q, 0, sizeof *q);
    q->min_width = q->max_width = q->min_height = q->max_height = -1;
    q->hover = -1;
    q->pointer = -1;
    CssLexer lexer;
    css_lexer_init(&lexer, prelude, length);
    CssToken t;
    css_next_nonspace_token(&lexer, &t);
    if (t.kind != CSS_TOKEN_AT_KEYWORD) return q;  // callers pass "@media..."
    for (;;) {
        css_next_nonspace_token(&lexer, &t);
        if (t.kind == CSS_TOKEN_END) break;
        if (t.kind == CSS_TOKEN_IDENT) {
            if (!token_is(t, "and") && !token_is(t, "screen") && !token_is(t, "all")) q->never = 1;
        } else if (t.kind == CSS_TOKEN_OPEN_PAREN) {
            parse_feature(&lexer, q);
        } else {
            q->never = 1;
        }
    }
    return q;
}

bool media_query_matches(const MediaQuery* q, const MediaEnv* env) {
    if (!q) return true;
    if (q->never) return false;
    if (q->min_width >= 0 && env->width < q->min_width) return false;
    if (q->max_width >= 0 && env->width > q->max_width) return false;
    if (q->min_height >= 0 && env->height < q->min_height) return false;
    if (q->max_height >= 0 && env->height > q->max_height) return false;
    if (q->color_scheme == 1 && !env->dark) return false;
    if (q->color_scheme == 2 && env->dark) return false;
    if (q->hover == 1 && env->coarse_pointer) return false;
    if (q->hover == 0 && !env->coarse_pointer) return false;
    if (q->pointer == 2 && env->coarse_pointer) return false;
    if (q->pointer == 1 && !env->coarse_pointer) return false;
    if (q->pointer == 0) return false;
    if (q->orientation == 1 && env->width < env->height) return false;
    if (q->orientation == 2 && env->width >= env->height) return false;
    return true;
}

bool css_match_keyword(const char* text, size_t length, size_t* position, const char* word) {
    size_t n = std::strlen(word);
    size_t p = *position;
    if (p > length || length - p < n || !text_equals_ci(text + p, n, word)) return false;
    if (p + n < length) {
        char c = text[p + n];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
    }
    *position = p + n;
    return true;
}

namespace {

// Parentheses and "not" nested deeper than this make the whole condition
// false: evaluation recurses, and each level scans for its closing ')'.
constexpr uint32_t MAX_SUPPORTS_NESTING = 32;

struct SupportsState {
    StyleSheet* sheet;
    uint32_t depth;
    bool too_deep;
};

bool in_parens(SupportsState* st, const char* text, size_t length, size_t* position);

bool condition(SupportsState* st, const char* text, size_t length, size_t* position) {
    bool result = in_parens(st, text, length, position);
    while (!st->too_deep) {
        skip_blanks(text, length, position);
        if (css_match_keyword(text, length, position, "and")) {
            bool test = in_parens(st, text, length, position);
            if (!test) result = false;
        } else if (css_match_keyword(text, length, position, "or")) {
            bool test = in_parens(st, text, length, position);
            if (test) result = true;
        } else {
            break;
        }
    }
    return result && !st->too_deep;
}

bool in_parens_nested(SupportsState* st, const char* text, size_t length, size_t* position) {
    skip_blanks(text, length, position);
    if (css_match_keyword(text, length, position, "not")) return !in_parens(st, text, length, position);
    if (*position >= length || text[*position] != '(') return false;
    size_t open = *position;
    uint32_t depth = 0;
    size_t close = open;
    for (; close < length; ++close) {
        if (text[close] == '(') ++depth;
        else if (text[close] == ')' && --depth == 0) break;
    }
    if (close >= length) {
        *position = length;
        return false;
    }
    *position = close + 1;
    const char* inner = text + open + 1;
    size_t inner_length = close - open - 1;
    size_t p = 0;
    skip_blanks(inner, inner_length, &p);
    if (p < inner_length && inner[p] == '(') return condition(st, inner, inner_length, &p);
    size_t q = p;
    if (css_match_keyword(inner, inner_length, &q, "not")) {
        p = 0;
        return condition(st, inner, inner_length, &p);
    }
    if (!std::memchr(inner, ':', inner_length)) return false;
    DeclarationList list{};
    bool important = false;
    css_parse_declaration(st->sheet, &list, inner, inner_length, &important);
    bool supported = list.count > 0;
    declaration_list_free(&list);
    return supported;
}

bool in_parens(SupportsState* st, const char* text, size_t length, size_t* position) {
    if (st->too_deep) return false;
    if (++st->depth > MAX_SUPPORTS_NESTING) {
        st->too_deep = true;
        return false;
    }
    bool result = in_parens_nested(st, text, length, position);
    --st->depth;
    return result && !st->too_deep;
}

}  // namespace

bool supports_condition(StyleSheet* sheet, const char* text, size_t length, size_t* position) {
    SupportsState st{sheet, 0, false};
    return condition(&st, text, length, position);
}

bool supports_in_parens(StyleSheet* sheet, const char* text, size_t length, size_t* position) {
    SupportsState st{sheet, 0, false};
    return in_parens(&st, text, length, position);
}

bool keyframes_parse(StyleSheet* sheet, const char* prelude, size_t prelude_length, const char* body,
                     size_t body_length) {
    CssLexer lexer;
    css_lexer_init(&lexer, prelude, prelude_length);
    CssToken t;
    css_next_nonspace_token(&lexer, &t);
    css_next_nonspace_token(&lexer, &t);
    if (t.kind != CSS_TOKEN_IDENT && t.kind != CSS_TOKEN_STRING) return true;
    Atom name = atom_intern(sheet->atoms, t.text, t.text_length);
    if (!name) return false;
    OffsetFrame frames[MAX_KEYFRAMES];
    uint32_t count = 0;
    size_t i = 0;
    while (i < body_length) {
        const char* brace = static_cast<const char*>(std::memchr(body + i, '{', body_length - i));
        if (!brace) break;
        size_t open = static_cast<size_t>(brace - body);
        size_t end = css_find_block_end(body, body_length, open);
        float offsets[MAX_KEYFRAME_OFFSETS];
        uint32_t offset_count = 0;
        CssLexer selector;
        css_lexer_init(&selector, body + i, open - i);
        for (css_next_nonspace_token(&selector, &t); t.kind != CSS_TOKEN_END; css_next_nonspace_token(&selector, &t)) {
            if (offset_count == MAX_KEYFRAME_OFFSETS) break;
            if (token_is(t, "from")) offsets[offset_count++] = 0;
            else if (token_is(t, "to")) offsets[offset_count++] = 1;
            else if (t.kind == CSS_TOKEN_PERCENTAGE) offsets[offset_count++] = t.number / 100.0f;
        }
        DeclarationList list{};
        size_t inner_length = end > open ? end - open - 1 : 0;
        bool ok = css_parse_declarations(sheet, &list, body + open + 1, inner_length);
        Declaration* declarations = nullptr;
        uint16_t declaration_count = 0;
        if (ok && list.count) {
            declarations = declarations_copy(sheet, &list, &declaration_count);
            ok = declarations != nullptr;
        }
        declaration_list_free(&list);
        if (!ok) return false;
        for (uint32_t k = 0; k < offset_count && count < MAX_KEYFRAMES; ++k) {
            frames[count] = {offsets[k], count, declarations, declaration_count};
            ++count;
        }
        i = end + 1;
    }
    if (!count) return true;
    // Insertion sort keeps equal offsets in source order.
    for (uint32_t a = 1; a < count; ++a) {
        OffsetFrame f = frames[a];
        uint32_t b = a;
        while (b > 0 && frames[b - 1].offset > f.offset) {
            frames[b] = frames[b - 1];
            --b;
        }
        frames[b] = f;
    }
    auto* stored = static_cast<Keyframe*>(arena_alloc(&sheet->arena, sizeof(Keyframe) * count, alignof(Keyframe)));
    if (!stored) return false;
    for (uint32_t k = 0; k < count; ++k)
        stored[k] = {frames[k].offset, frames[k].declarations, frames[k].declaration_count};
    void* entries = sheet->keyframes;
    bool reserved =
        sheet_array_reserve(&entries, sheet->keyframes_count, &sheet->keyframes_capacity, 8, sizeof(Keyframes));
    sheet->keyframes = static_cast<Keyframes*>(entries);
    if (!reserved) return false;
    sheet->keyframes[sheet->keyframes_count++] = {name, stored, count};
    return true;
}

const Keyframes* style_sheet_find_keyframes(const StyleSheet* sheet, Atom name) {
    for (uint32_t i = sheet->keyframes_count; i-- > 0;)
        if (sheet->keyframes[i].name == name) return &sheet->keyframes[i];
    return nullptr;
}

void font_face_parse(StyleSheet* sheet, const char* body, size_t length) {
    Atom family = 0, src = 0;
    size_t i = 0;
    while (i <= length) {
        const char* semi = static_cast<const char*>(std::memchr(body + i, ';', length - i));
        size_t end = semi ? static_cast<size_t>(semi - body) : length;
        const char* part = body + i;
        size_t part_length = end - i;
        i = end + 1;
        css_trim(&part, &part_length);
        const char *name, *value;
        size_t name_length, value_length;
        if (css_split_declaration(part, part_length, &name, &name_length, &value, &value_length)) {
            if (text_equals_ci(name, name_length, "font-family") && value_length) {
                if ((value[0] == '"' || value[0] == '\'') && value_length > 1) {
                    ++value;
                    value_length -= 2;
                }
                Atom atom = atom_intern(sheet->atoms, value, value_length);
                if (atom) family = atom;
            } else if (text_equals_ci(name, name_length, "src") && !src) {
                for (size_t k = 0; k + 4 <= value_length; ++k) {
                    if (!text_equals_ci(value + k, 4, "url(")) continue;
                    const char* s = value + k + 4;
                    const char* close = static_cast<const char*>(std::memchr(s, ')', value_length - k - 4));
                    size_t s_length = close ? static_cast<size_t>(close - s) : value_length - k - 4;
                    css_trim(&s, &s_length);
                    if (s_length > 1 && (s[0] == '"' || s[0] == '\'')) {
                        ++s;
                        s_length -= 2;
                    }
                    if (s_length) src = atom_intern(sheet->atoms, s, s_length);
                    break;
                }
            }
        }
        if (!semi) break;
    }
    if (family && src && sheet->font_face_count < MAX_FONT_FACES)
        sheet->font_faces[sheet->font_face_count++] = {family, src};
}

}  // namespace varnikui
