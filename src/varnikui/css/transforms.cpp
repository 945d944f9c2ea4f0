#include "css/transforms.hpp"

#include <cstring>

#include "core/arena.hpp"
#include "core/atoms.hpp"
#include "css/backgrounds.hpp"
#include "css/colors.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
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

bool name_is(const CssToken& t, const char* name) { return text_equals_ci(t.text, t.text_length, name); }

bool number_of(const CssToken* t, float* out) {
    if (t->kind != CSS_TOKEN_NUMBER) return false;
    *out = t->number;
    return true;
}

// One transform function over its arguments (commas removed).
bool parse_function(const CssToken& fn, const CssToken* const* args, size_t n, TransformFn* out) {
    CssLength x, y = css_length_of(0, UNIT_PX);
    float a, b;
    if (name_is(fn, "translate") || name_is(fn, "translate3d")) {
        if (n < 1 || n > 3 || !css_token_length(args[0], &x)) return false;
        if (n >= 2 && !css_token_length(args[1], &y)) return false;
        *out = translate_of(x, y);
        return true;
    }
    if (name_is(fn, "translatex") || name_is(fn, "translatey")) {
        if (n != 1 || !css_token_length(args[0], &x)) return false;
        *out = name_is(fn, "translatex") ? translate_of(x, y) : translate_of(y, x);
        return true;
    }
    if (name_is(fn, "translatez") || name_is(fn, "perspective")) {
        *out = translate_of(y, y);
        return true;
    }
    if (name_is(fn, "scale") || name_is(fn, "scale3d")) {
        if (n < 1 || n > 3 || !number_of(args[0], &a)) return false;
        b = a;
        if (n >= 2 && !number_of(args[1], &b)) return false;
        *out = numbers_of(TRANSFORM_SCALE, a, b);
        return true;
    }
    if (name_is(fn, "scalex") || name_is(fn, "scaley")) {
        if (n != 1 || !number_of(args[0], &a)) return false;
        *out = name_is(fn, "scalex") ? numbers_of(TRANSFORM_SCALE, a, 1) : numbers_of(TRANSFORM_SCALE, 1, a);
        return true;
    }
    if (name_is(fn, "rotate") || name_is(fn, "rotatez")) {
        if (n != 1 || !css_token_angle(args[0], &a)) return false;
        *out = numbers_of(TRANSFORM_ROTATE, a, 0);
        return true;
    }
    if (name_is(fn, "skew") || name_is(fn, "skewx") || name_is(fn, "skewy")) {
        if (n < 1 || n > 2 || !css_token_angle(args[0], &a)) return false;
        b = 0;
        if (n == 2 && !css_token_angle(args[1], &b)) return false;
        if (name_is(fn, "skewy") && n == 1) b = a, a = 0;
        *out = numbers_of(TRANSFORM_SKEW, a, b);
        return true;
    }
    if (name_is(fn, "matrix")) {
        if (n != 4 && n != 6) return false;
        TransformFn m = blank_transform(TRANSFORM_MATRIX);
        for (size_t i = 0; i < n; ++i)
            if (!number_of(args[i], &m.matrix[i])) return false;
        *out = m;
        return true;
    }
    return false;
}

template <typename T>
bool store_list(StyleSheet* sheet, const T* items, size_t count, uint8_t kind, CssValue* out) {
    T* copy = nullptr;
    if (count) {
        copy = static_cast<T*>(arena_alloc(&sheet->arena, sizeof(T) * count, alignof(T)));
        if (!copy) return false;
        std::memcpy(copy, items, sizeof(T) * count);
    }
    out->kind = kind;
    out->count = static_cast<uint16_t>(count);
    out->pointer = copy;
    return true;
}

// A length token whose converted unit is px.
bool px_length(const CssToken* t, float* out) {
    CssLength length;
    if (!css_token_length(t, &length) || length.unit != UNIT_PX) return false;
    *out = length.value;
    return true;
}

constexpr size_t MAX_SHADOWS = 8;
constexpr size_t MAX_FILTERS = 8;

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
    return count && store_list(sheet, items, count, CSS_VALUE_TRANSFORMS, out);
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
    return store_list(sheet, &fn, 1, CSS_VALUE_TRANSFORMS, out);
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

bool css_parse_shadow_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    if (tokens->count == 1 && css_token_is(&t[0], "none")) return store_list<ShadowSpec>(sheet, nullptr, 0, CSS_VALUE_SHADOWS, out);
    ShadowSpec items[MAX_SHADOWS];
    size_t count = 0;
    size_t i = 0;
    while (true) {
        if (count == MAX_SHADOWS) return false;
        ShadowSpec shadow;
        std::memset(&shadow, 0, sizeof shadow);
        shadow.color = CSS_COLOR_CURRENT;
        bool have_color = false;
        float lengths[4];
        size_t n = 0;
        while (i < tokens->count && t[i].kind != CSS_TOKEN_COMMA) {
            if (css_token_is(&t[i], "inset")) {
                if (shadow.inset) return false;
                shadow.inset = 1;
                ++i;
                continue;
            }
            size_t at = i;
            if (!have_color && css_parse_color(tokens, &at, &shadow.color)) {
                have_color = true;
                i = at;
                continue;
            }
            if (n == 4 || !px_length(&t[i], &lengths[n])) return false;
            ++n;
            ++i;
        }
        if (n < 2) return false;
        shadow.x = lengths[0];
        shadow.y = lengths[1];
        shadow.blur = n > 2 && lengths[2] > 0 ? lengths[2] : 0;
        shadow.spread = n > 3 ? lengths[3] : 0;
        items[count++] = shadow;
        if (i == tokens->count) break;
        if (++i == tokens->count) return false;
    }
    return store_list(sheet, items, count, CSS_VALUE_SHADOWS, out);
}

void shadow_list_apply(CascadeContext* context, PropertyId id, const CssValue* value) {
    ComputedStyle* s = context->style;
    const ShadowSpec* list = nullptr;
    uint8_t count = 0;
    if (value->kind == CSS_VALUE_SHADOWS && value->pointer && value->count) {
        list = static_cast<const ShadowSpec*>(value->pointer);
        count = static_cast<uint8_t>(value->count);
        bool current = false;
        for (uint8_t i = 0; i < count; ++i) current = current || list[i].color == CSS_COLOR_CURRENT;
        if (current) {
            ShadowSpec* copy = static_cast<ShadowSpec*>(
                style_arena_alloc(context, sizeof(ShadowSpec) * count, alignof(ShadowSpec)));
            if (!copy) return;  // keeps the previous shadows
            std::memcpy(copy, list, sizeof(ShadowSpec) * count);
            for (uint8_t i = 0; i < count; ++i)
                if (copy[i].color == CSS_COLOR_CURRENT) copy[i].color = s->color;
            list = copy;
        }
    }
    if (id == PROP_BOX_SHADOW) {
        s->box_shadows = list;
        s->box_shadow_count = count;
    } else {
        s->text_shadows = list;
        s->text_shadow_count = count;
    }
}

bool css_parse_filter_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    if (tokens->count == 1 && css_token_is(&t[0], "none")) return store_list<FilterFn>(sheet, nullptr, 0, CSS_VALUE_FILTERS, out);
    static const struct { const char* name; uint8_t kind; } TABLE[] = {
        {"brightness", FILTER_BRIGHTNESS}, {"contrast", FILTER_CONTRAST}, {"grayscale", FILTER_GRAYSCALE},
        {"invert", FILTER_INVERT},         {"opacity", FILTER_OPACITY},   {"saturate", FILTER_SATURATE},
        {"sepia", FILTER_SEPIA},
    };
    FilterFn items[MAX_FILTERS];
    size_t count = 0;
    for (size_t i = 0; i < tokens->count;) {
        if (t[i].kind != CSS_TOKEN_FUNCTION || count == MAX_FILTERS) return false;
        size_t close = css_matching_paren(tokens, i);
        if (close >= tokens->count) return false;
        const CssToken& fn = t[i];
        size_t first = i + 1, n = close - first;
        FilterFn filter;
        std::memset(&filter, 0, sizeof filter);
        if (name_is(fn, "drop-shadow")) {
            filter.kind = FILTER_DROP_SHADOW;
            filter.color = CSS_COLOR_CURRENT;
            float lengths[3];
            size_t lengths_read = 0;
            bool have_color = false;
            if (n == 0) return false;
            for (size_t k = first; k < close;) {
                size_t at = k;
                if (!have_color && css_parse_color(tokens, &at, &filter.color) && at <= close) {
                    have_color = true;
                    k = at;
                    continue;
                }
                if (lengths_read == 3 || !px_length(&t[k], &lengths[lengths_read])) return false;
                ++lengths_read;
                ++k;
            }
            if (lengths_read < 2) return false;
            filter.x = lengths[0];
            filter.y = lengths[1];
            filter.amount = lengths_read == 3 && lengths[2] > 0 ? lengths[2] : 0;
        } else {
            if (n > 1) return false;
            const CssToken* arg = n ? &t[first] : nullptr;
            if (name_is(fn, "blur")) {
                filter.kind = FILTER_BLUR;
                if (arg && !px_length(arg, &filter.amount)) return false;
                if (filter.amount < 0) filter.amount = 0;
            } else if (name_is(fn, "hue-rotate")) {
                filter.kind = FILTER_HUE_ROTATE;
                if (arg && !css_token_angle(arg, &filter.amount)) return false;
            } else {
                for (const auto& row : TABLE)
                    if (name_is(fn, row.name)) filter.kind = row.kind;
                if (!filter.kind) return false;
                filter.amount = 1;
                if (arg) {
                    if (arg->kind == CSS_TOKEN_NUMBER) filter.amount = arg->number;
                    else if (arg->kind == CSS_TOKEN_PERCENTAGE) filter.amount = arg->number / 100.0f;
                    else return false;
                    if (filter.amount < 0) filter.amount = 0;
                }
            }
        }
        items[count++] = filter;
        i = close + 1;
    }
    return count && store_list(sheet, items, count, CSS_VALUE_FILTERS, out);
}

void filter_list_apply(CascadeContext* context, PropertyId id, const CssValue* value) {
    ComputedStyle* s = context->style;
    bool list = value->kind == CSS_VALUE_FILTERS && value->pointer;
    const FilterFn* fns = list ? static_cast<const FilterFn*>(value->pointer) : nullptr;
    uint8_t count = fns ? static_cast<uint8_t>(value->count) : 0;
    if (id == PROP_FILTER) {
        s->filters = fns;
        s->filter_count = count;
    } else {
        s->backdrop_filters = fns;
        s->backdrop_filter_count = count;
    }
}

}  // namespace varnikui
