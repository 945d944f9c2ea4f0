// Rule-level parsing with recovery, declaration blocks and single declarations.
#include <cstring>

#include "core/alloc.hpp"
#include "core/ascii.hpp"
#include "css/at_rules.hpp"
#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "css/shorthands.hpp"
#include "css/tokenizer.hpp"

namespace varnikui {

namespace {

constexpr size_t MAX_NAME = 48;
constexpr uint32_t MAX_RULE_DEPTH = 4;


// Position after a comment starting at `i` ("/*"), or the length when it is unterminated.
size_t skip_comment(const char* text, size_t length, size_t i) {
    for (i += 2; i + 1 < length; ++i)
        if (text[i] == '*' && text[i + 1] == '/') return i + 2;
    return length;
}

bool is_comment(const char* text, size_t length, size_t i) {
    return i + 1 < length && text[i] == '/' && text[i + 1] == '*';
}

// Past a quoted run (to the same quote, no escapes) or a comment at `i`;
// `i` itself when neither starts there. Braces and ';' inside them do not count.
size_t skip_quote_or_comment(const char* text, size_t length, size_t i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
        ++i;
        while (i < length && text[i] != c) ++i;
        return i < length ? i + 1 : length;
    }
    if (is_comment(text, length, i)) return skip_comment(text, length, i);
    return i;
}

bool starts_with(const char* text, size_t length, const char* word) {
    size_t n = std::strlen(word);
    return length >= n && std::memcmp(text, word, n) == 0;
}

bool parse_rules(StyleSheet* sheet, const char* text, size_t length, MediaQuery* media, uint32_t depth);

// A push that failed because the block is full is a limit, not exhaustion:
// the declaration is dropped like an invalid one and parsing goes on.
bool push(DeclarationList* list, PropertyId property, Atom name, const CssValue* value) {
    return declaration_list_push(list, property, name, value) || list->count >= MAX_DECLARATIONS;
}

// Value and selector parsers report exhaustion like bad input; the parse
// compares this thread's failed allocations with the count at its start.
thread_local uint64_t t_failures_at_start = 0;
bool memory_ran_out() { return alloc_failure_count() != t_failures_at_start; }

bool add_rule(StyleSheet* sheet, Selector* selectors, uint16_t selector_count, const DeclarationList* list,
              MediaQuery* media) {
    void* rules = sheet->rules;
    bool reserved = sheet_array_reserve(&rules, sheet->rule_count, &sheet->rule_capacity, 32, sizeof(StyleRule));
    sheet->rules = static_cast<StyleRule*>(rules);
    if (!reserved) return false;
    StyleRule rule{};
    rule.selectors = selectors;
    rule.selector_count = selector_count;
    if (list->count) {
        rule.declarations = declarations_copy(sheet, list, &rule.declaration_count);
        if (!rule.declarations) return false;
    }
    rule.order = sheet->rule_count;
    rule.media = media;
    sheet->rules[sheet->rule_count++] = rule;
    return true;
}

bool parse_style_rule(StyleSheet* sheet, const char* prelude, size_t prelude_length, const char* body,
                      size_t body_length, MediaQuery* media) {
    uint16_t count = 0;
    Selector* selectors = selector_list_parse(sheet, prelude, prelude_length, &count);
    if (!selectors) return !memory_ran_out();  // an invalid list drops the rule
    DeclarationList list{};
    bool ok = css_parse_declarations(sheet, &list, body, body_length) && !memory_ran_out() &&
              add_rule(sheet, selectors, count, &list, media);
    declaration_list_free(&list);
    return ok;
}

bool parse_block(StyleSheet* sheet, const char* prelude, size_t prelude_length, const char* body,
                 size_t body_length, MediaQuery* media, uint32_t depth) {
    if (prelude[0] != '@') return parse_style_rule(sheet, prelude, prelude_length, body, body_length, media);
    if (prelude_length > 10 && starts_with(prelude, prelude_length, "@keyframes"))
        return keyframes_parse(sheet, prelude, prelude_length, body, body_length) && !memory_ran_out();
    if (prelude_length >= 6 && starts_with(prelude, prelude_length, "@media")) {
        if (media) return true;  // nested @media is dropped with its block
        MediaQuery* query = media_query_parse(sheet, prelude, prelude_length);
        if (!query) return false;
        sheet->has_media = 1;
        return parse_rules(sheet, body, body_length, query, depth + 1);
    }
    if (prelude_length == 10 && std::memcmp(prelude, "@font-face", 10) == 0) {
        font_face_parse(sheet, body, body_length);
        return !memory_ran_out();
    }
    if (prelude_length >= 9 && starts_with(prelude, prelude_length, "@supports") && depth < MAX_RULE_DEPTH) {
        size_t position = 9;
        bool holds = supports_condition(sheet, prelude, prelude_length, &position);
        if (memory_ran_out()) return false;
        if (holds) return parse_rules(sheet, body, body_length, media, depth + 1);
    }
    return true;
}

bool parse_rules(StyleSheet* sheet, const char* text, size_t length, MediaQuery* media, uint32_t depth) {
    size_t i = 0;
    while (i < length) {
        if (is_markup_space(text[i])) {
            ++i;
            continue;
        }
        if (is_comment(text, length, i)) {
            i = skip_comment(text, length, i);
            continue;
        }
        size_t j = i;
        while (j < length && text[j] != '{' && text[j] != ';') ++j;
        if (j == length) return true;
        if (text[j] == ';') {
            i = j + 1;
            continue;
        }
        size_t end = css_find_block_end(text, length, j);
        const char* prelude = text + i;
        size_t prelude_length = j - i;
        css_trim(&prelude, &prelude_length);
        const char* body = text + j + 1;
        size_t body_length = end > j ? end - j - 1 : 0;
        if (prelude_length && !parse_block(sheet, prelude, prelude_length, body, body_length, media, depth))
            return false;
        i = end + 1;
    }
    return true;
}

}  // namespace

size_t css_find_block_end(const char* text, size_t length, size_t open) {
    uint32_t depth = 0;
    size_t i = open;
    while (i < length) {
        size_t skipped = skip_quote_or_comment(text, length, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        char c = text[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return i;
        }
        ++i;
    }
    return length;
}

UiStatus style_sheet_parse(StyleSheet* sheet, const char* text, size_t length) {
    rule_index_free(sheet);
    t_failures_at_start = alloc_failure_count();
    if (!parse_rules(sheet, text, length, nullptr, 0)) {
        set_last_error("css: out of memory");
        return UI_OUT_OF_MEMORY;
    }
    return UI_OK;
}

UiStatus style_sheet_parse_inline(StyleSheet* sheet, const char* text, size_t length, Declaration** out,
                                  uint16_t* count) {
    *out = nullptr;
    *count = 0;
    DeclarationList list{};
    uint64_t failures = alloc_failure_count();
    bool ok = css_parse_declarations(sheet, &list, text, length) && alloc_failure_count() == failures;
    if (ok && list.count) {
        *out = declarations_copy(sheet, &list, count);
        ok = *out != nullptr;
    }
    declaration_list_free(&list);
    if (!ok) {
        *out = nullptr;
        *count = 0;
        set_last_error("css: out of memory");
        return UI_OUT_OF_MEMORY;
    }
    return UI_OK;
}

bool css_parse_declarations(StyleSheet* sheet, DeclarationList* list, const char* text, size_t length) {
    size_t start = 0;
    uint32_t parens = 0;
    size_t i = 0;
    for (;;) {
        bool end = i >= length;
        if (!end) {
            size_t skipped = skip_quote_or_comment(text, length, i);
            if (skipped != i) {
                i = skipped;
                continue;
            }
            char c = text[i];
            if (c == '(') ++parens;
            if (c == ')' && parens) --parens;
            if (c != ';' || parens) {
                ++i;
                continue;
            }
        }
        size_t stop = i < length ? i : length;
        uint16_t before = list->count;
        bool important = false;
        if (!css_parse_declaration(sheet, list, text + start, stop - start, &important)) return false;
        if (important)
            for (uint16_t k = before; k < list->count; ++k) list->items[k].flags |= DECLARATION_IMPORTANT;
        if (end) return true;
        start = ++i;
    }
}

bool css_parse_declaration(StyleSheet* sheet, DeclarationList* list, const char* text, size_t length,
                           bool* important) {
    *important = false;
    css_trim(&text, &length);
    while (is_comment(text, length, 0)) {
        size_t after = skip_comment(text, length, 0);
        text += after;
        length -= after;
        css_trim(&text, &length);
    }
    const char *name, *value;
    size_t name_length, value_length;
    if (!css_split_declaration(text, length, &name, &name_length, &value, &value_length)) return true;
    if (!name_length || !value_length || name_length >= MAX_NAME) return true;
    char lower[MAX_NAME];
    for (size_t k = 0; k < name_length; ++k) {
        char c = name[k];
        lower[k] = ascii_lower(c);
    }
    bool is_important = false;
    if (value_length > 10) {
        const char* bang = static_cast<const char*>(std::memchr(value, '!', value_length));
        if (bang) {
            const char* after = bang + 1;
            size_t after_length = value_length - static_cast<size_t>(after - value);
            css_trim(&after, &after_length);
            if (text_equals_ci(after, after_length, "important")) {
                value_length = static_cast<size_t>(bang - value);
                css_trim(&value, &value_length);
                is_important = true;
            }
        }
    }
    CssTokenList tokens;
    if (!css_tokenize_value(value, value_length, &tokens)) return true;
    int32_t id = css_lookup_property(lower, name_length);
    CssValue parsed{};
    if (id >= 0) {
        if (!css_parse_value(sheet, static_cast<PropertyId>(id), &tokens, value, value_length, &parsed)) return true;
        Atom atom = 0;
        if (id == PROP_CUSTOM) {
            atom = atom_intern(sheet->atoms, lower, name_length);
            if (!atom) return false;
        }
        if (!push(list, static_cast<PropertyId>(id), atom, &parsed)) return false;
        *important = is_important;
        return true;
    }
    const PropertyId* longhands = nullptr;
    uint32_t longhand_count = css_lookup_shorthand(lower, name_length, &longhands);
    if (tokens.has_var) {
        if (!longhand_count || value_length > MAX_RAW_TEXT) return true;
        if (!css_parse_value(sheet, PROP_CUSTOM, &tokens, value, value_length, &parsed)) return false;
        Atom atom = atom_intern(sheet->atoms, lower, name_length);
        if (!atom || !push(list, PROP_SHORTHAND_VAR, atom, &parsed)) return false;
        *important = is_important;
        return true;
    }
    if (tokens.count == 1 && tokens.tokens[0].kind == CSS_TOKEN_IDENT) {
        const CssToken& t = tokens.tokens[0];
        bool inherit = text_equals_ci(t.text, t.text_length, "inherit");
        if (inherit || text_equals_ci(t.text, t.text_length, "initial")) {
            if (!longhand_count) return true;
            parsed.kind = CSS_VALUE_KEYWORD;
            parsed.keyword = inherit ? KW_INHERIT : KW_INITIAL;
            for (uint32_t k = 0; k < longhand_count; ++k)
                if (!push(list, longhands[k], 0, &parsed)) return false;
            *important = is_important;
            return true;
        }
    }
    bool accepted = false;
    uint16_t before = list->count;
    shorthand_expand(sheet, list, lower, name_length, &tokens, &accepted);
    // A partial expansion means memory ran out midway; the block goes on.
    *important = is_important && list->count > before;
    return true;
}

}  // namespace varnikui
