#include "css/shadows.hpp"

#include <cstring>

#include "core/arena.hpp"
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

constexpr size_t MAX_SHADOWS = 8;

}  // namespace

bool css_parse_shadow_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    if (tokens->count == 1 && css_token_is(&t[0], "none")) return css_store_list<ShadowSpec>(sheet, nullptr, 0, CSS_VALUE_SHADOWS, out);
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
            if (n == 4 || !css_token_px(&t[i], &lengths[n])) return false;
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
    return css_store_list(sheet, items, count, CSS_VALUE_SHADOWS, out);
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

}  // namespace varnikui
