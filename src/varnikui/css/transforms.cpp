#include "css/transforms.hpp"

#include <cstring>

#include "core/arena.hpp"
#include "core/atoms.hpp"
#include "css/backgrounds.hpp"
#include "css/colors.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "css/value_lists.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

constexpr size_t MAX_TRANSFORMS = 16;
constexpr size_t MAX_ARGUMENTS = 6;

TransformFn blank_transform(uint32_t kind) {
    TransformFn fn;
    std::memset(&fn, 0, sizeof fn);
    fn.kind = kind;
    return fn;
}

TransformFn translate_of(CssLength x, CssLength y) {
    TransformFn fn = blank_transform(TRANSFORM_TRANSLATE);
    fn.first.length = x;
    fn.second.length = y;
    return fn;
}

TransformFn numbers_of(uint32_t kind, float a, float b) {
    TransformFn fn = blank_transform(kind);
    fn.first.number = a;
    fn.second.number = b;
    return fn;
}

bool number_of(const CssToken* t, float* out) {
    if (t->kind != CSS_TOKEN_NUMBER) return false;
    *out = t->number;
    return true;
}

// One transform function over its arguments (commas removed).
bool parse_function(const CssToken& fn, const CssToken* const* args, size_t n, TransformFn* out) {
    CssLength x, y = css_length_of(0, UNIT_PX);
    float a, b;
    if (text_equals_ci(fn.text, fn.text_length, "translate") || text_equals_ci(fn.text, fn.text_length, "translate3d")) {
        if (n < 1 || n > 3 || !css_token_length(args[0], &x)) return false;
        if (n >= 2 && !css_token_length(args[1], &y)) return false;
        *out = translate_of(x, y);
        return true;
    }
    if (text_equals_ci(fn.text, fn.text_length, "translatex") || text_equals_ci(fn.text, fn.text_length, "translatey")) {
        if (n != 1 || !css_token_length(args[0], &x)) return false;
        *out = text_equals_ci(fn.text, fn.text_length, "translatex") ? translate_of(x, y) : translate_of(y, x);
        return true;
    }
    if (text_equals_ci(fn.text, fn.text_length, "translatez") || text_equals_ci(fn.text, fn.text_length, "perspective")) {
        *out = translate_of(y, y);
        return true;
    }
    if (text_equals_ci(fn.text, fn.text_length, "scale") || text_equals_ci(fn.text, fn.text_length, "scale3d")) {
        if (n < 1 || n > 3 || !number_of(args[0], &a)) return false;
        b = a;
        if (n >= 2 && !number_of(args[1], &b)) return false;
        *out = numbers_of(TRANSFORM_SCALE, a, b);
        return true;
    }
    if (text_equals_ci(fn.text, fn.text_length, "scalex") || text_equals_ci(fn.text, fn.text_length, "scaley")) {
        if (n != 1 || !number_of(args[0], &a)) return false;
        *out = text_equals_ci(fn.text, fn.text_length, "scalex") ? numbers_of(TRANSFORM_SCALE, a, 1) : numbers_of(TRANSFORM_SCALE, 1, a);
        return true;
    }
    if (text_equals_ci(fn.text, fn.text_length, "rotate") || text_equals_ci(fn.text, fn.text_length, "rotatez")) {
        if (n != 1 || !css_token_angle(args[0], &a)) return false;
        *out = numbers_of(TRANSFORM_ROTATE, a, 0);
        return true;
    }
    if (text_equals_ci(fn.text, fn.text_length, "skew") || text_equals_ci(fn.text, fn.text_length, "skewx") || text_equals_ci(fn.text, fn.text_length, "skewy")) {
        if (n < 1 || n > 2 || !css_token_angle(args[0], &a)) return false;
        b = 0;
        if (n == 2 && !css_token_angle(args[1], &b)) return false;
        if (text_equals_ci(fn.text, fn.text_length, "skewy") && n == 1) b = a, a = 0;
        *out = numbers_of(TRANSFORM_SKEW, a, b);
        return true;
    }
    if (text_equals_ci(fn.text, fn.text_length, "matrix")) {
        if (n != 4 && n != 6) return false;
        TransformFn m = blank_transform(TRANSFORM_MATRIX);
        for (size_t i = 0; i < n; ++i)
            if (!number_of(args[i], &m.matrix[i])) return false;
        *out = m;
        return true;
    }
    return false;
}

}  // namespace

bool css_parse_transform_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    TransformFn items[MAX_TRANSFORMS];
    size_t count = 0;
    const CssToken* t = tokens->tokens;
    for (size_t i = 0; i < tokens->count;) {
        if (t[i].kind != CSS_TOKEN_FUNCTION || count == MAX_TRANSFORMS) return false;
        size_t close = css_matching_paren(tokens, i);
        if (close >= tokens->count) return false;
        const CssToken* args[MAX_ARGUMENTS];
        size_t n = 0;
        for (size_t k = i + 1; k < close; ++k) {
            if (t[k].kind == CSS_TOKEN_COMMA) continue;
            if (n == MAX_ARGUMENTS) return false;
            args[n++] = &t[k];
        }
        if (!parse_function(t[i], args, n, &items[count++])) return false;
        i = close + 1;
    }
    return count && css_store_list(sheet, items, count, CSS_VALUE_TRANSFORMS, out);
}

bool css_parse_individual_transform(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    size_t n = tokens->count;
    TransformFn fn;
    if (id == PROP_TRANSLATE) {
        CssLength x, y = css_length_of(0, UNIT_PX);
        if (n < 1 || n > 3 || !css_token_length(&t[0], &x)) return false;
        if (n >= 2 && !css_token_length(&t[1], &y)) return false;
        fn = translate_of(x, y);
    } else if (id == PROP_ROTATE) {
        float a;
        if (n != 1 || !css_token_angle(&t[0], &a)) return false;
        fn = numbers_of(TRANSFORM_ROTATE, a, 0);
    } else if (id == PROP_SCALE) {
        float a, b;
        if (n < 1 || n > 3 || !number_of(&t[0], &a)) return false;
        b = a;
        if (n >= 2 && !number_of(&t[1], &b)) return false;
        fn = numbers_of(TRANSFORM_SCALE, a, b);
    } else {
        return false;
    }
    return css_store_list(sheet, &fn, 1, CSS_VALUE_TRANSFORMS, out);
}

void transform_apply(CascadeContext* context, PropertyId id, const CssValue* value) {
    ComputedStyle* s = context->style;
    bool list = value->kind == CSS_VALUE_TRANSFORMS && value->pointer;
    const TransformFn* fns = list ? static_cast<const TransformFn*>(value->pointer) : nullptr;
    if (id == PROP_TRANSFORM) {
        s->transforms = fns;
        s->transform_count = fns ? value->count : 0;
        return;
    }
    uint8_t bit = id == PROP_TRANSLATE ? INDIVIDUAL_TRANSLATE : id == PROP_ROTATE ? INDIVIDUAL_ROTATE : INDIVIDUAL_SCALE;
    TransformFn* field = id == PROP_TRANSLATE ? &s->translate : id == PROP_ROTATE ? &s->rotate : &s->scale;
    if (fns && value->count == 1) {
        *field = fns[0];
        s->individual_transforms |= bit;
    } else {
        s->individual_transforms &= static_cast<uint8_t>(~bit);
    }
}

}  // namespace varnikui
