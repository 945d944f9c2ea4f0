#include "css/values.hpp"

#include <cstring>

#include "css/sheets.hpp"
#include "css/tokenizer.hpp"

namespace varnikui {
namespace {

bool is_raw_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

bool css_parse_value(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens,
                     const char* raw, size_t raw_length, CssValue* out) {
    std::memset(out, 0, sizeof *out);
    id = css_physical_property(id, false);
    if (id == PROP_CUSTOM || tokens->has_var) {
        if (!raw) raw_length = 0;
        while (raw_length && is_raw_blank(raw[0])) {
            ++raw;
            --raw_length;
        }
        while (raw_length && is_raw_blank(raw[raw_length - 1])) --raw_length;
        // A longer text would not survive in the count; drop it rather than cut it.
        if (raw_length > MAX_RAW_TEXT) return false;
        char* copy = arena_strdup(&sheet->arena, raw ? raw : "", raw_length);
        if (!copy) return false;
        out->kind = CSS_VALUE_RAW;
        out->count = static_cast<uint16_t>(raw_length);
        out->text = copy;
        return true;
    }
    if (tokens->count == 0) return false;
    if (tokens->count == 1) {
        KeywordId keyword = css_token_keyword(&tokens->tokens[0]);
        if (keyword == KW_INHERIT || keyword == KW_INITIAL || keyword == KW_UNSET) {
            out->kind = CSS_VALUE_KEYWORD;
            out->keyword = keyword;
            return true;
        }
    }
    if (!css_parse_property_value(sheet, id, tokens, out)) {
        std::memset(out, 0, sizeof *out);
        return false;
    }
    return true;
}

bool css_parse_value_text(StyleSheet* sheet, PropertyId id, const char* text, size_t length,
                          CssValue* out) {
    CssTokenList tokens;
    if (!css_tokenize_value(text, length, &tokens)) {
        std::memset(out, 0, sizeof *out);
        return false;
    }
    return css_parse_value(sheet, id, &tokens, text, length, out);
}

}  // namespace varnikui
