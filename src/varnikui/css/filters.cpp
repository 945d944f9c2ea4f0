#include "css/filters.hpp"

#include <cstring>

#include "core/atoms.hpp"
#include "css/backgrounds.hpp"
#include "css/colors.hpp"
#include "css/lengths.hpp"
#include "css/tokenizer.hpp"
#include "css/value_lists.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

constexpr size_t MAX_FILTERS = 8;

}  // namespace

bool css_parse_filter_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    if (tokens->count == 1 && css_token_is(&t[0], "none")) return css_store_list<FilterFn>(sheet, nullptr, 0, CSS_VALUE_FILTERS, out);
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
        if (text_equals_ci(fn.text, fn.text_length, "drop-shadow")) {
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
                if (lengths_read == 3 || !css_token_px(&t[k], &lengths[lengths_read])) return false;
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
            if (text_equals_ci(fn.text, fn.text_length, "blur")) {
                filter.kind = FILTER_BLUR;
                if (arg && !css_token_px(arg, &filter.amount)) return false;
                if (filter.amount < 0) filter.amount = 0;
            } else if (text_equals_ci(fn.text, fn.text_length, "hue-rotate")) {
                filter.kind = FILTER_HUE_ROTATE;
                if (arg && !css_token_angle(arg, &filter.amount)) return false;
            } else {
                for (const auto& row : TABLE)
                    if (text_equals_ci(fn.text, fn.text_length, row.name)) filter.kind = row.kind;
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
    return count && css_store_list(sheet, items, count, CSS_VALUE_FILTERS, out);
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
