#include "css/content.hpp"

#include "core/atoms.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

bool css_parse_content(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    if (tokens->count == 1 && t[0].kind == CSS_TOKEN_IDENT) {
        KeywordId keyword = css_token_keyword(&t[0]);
        if (keyword != KW_NONE && keyword != KW_NORMAL) return false;
        out->kind = CSS_VALUE_KEYWORD;
        out->keyword = keyword;
        return true;
    }
    constexpr size_t MAX_SOURCE = 511;
    char joined[MAX_SOURCE + 1];
    size_t source = 0, length = 0;
    for (size_t i = 0; i < tokens->count; ++i) {
        if (t[i].kind != CSS_TOKEN_STRING) return false;
        source += t[i].text_length;
        if (source > MAX_SOURCE) return false;
        length += css_unescape(t[i].text, t[i].text_length, joined + length, sizeof joined - length);
    }
    out->kind = CSS_VALUE_ATOM;
    // An empty text still makes an empty generated box, so it is kept apart from none.
    out->count = 1;
    out->atom = length ? atom_intern(sheet->atoms, joined, length) : 0;
    return length == 0 || out->atom != 0;
}

void content_apply(CascadeContext* context, const CssValue* value) {
    ComputedStyle* s = context->style;
    if (value->kind == CSS_VALUE_ATOM) {
        s->content = value->atom;
        s->content_set = 1;
    } else if (value->kind == CSS_VALUE_KEYWORD) {
        s->content = 0;
        s->content_set = 0;
    }
}

}  // namespace varnikui
