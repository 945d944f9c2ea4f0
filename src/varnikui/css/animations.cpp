#include "css/animations.hpp"

#include <cmath>
#include <cstring>

#include "core/arena.hpp"
#include "core/ascii.hpp"
#include "css/backgrounds.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "css/value_lists.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

constexpr size_t MAX_TRANSITIONS = 16;
constexpr size_t MAX_ANIMATIONS = 8;

TimingFunction timing_of(uint8_t kind, float a = 0, float b = 0, float c = 0, float d = 0) {
    TimingFunction t;
    std::memset(&t, 0, sizeof t);
    t.kind = kind;
    t.x1 = a;
    t.y1 = b;
    t.x2 = c;
    t.y2 = d;
    return t;
}

// The times and timing function of one list item, in any order.
struct ItemTiming {
    float duration = 0;
    float delay = 0;
    TimingFunction timing = timing_of(TIMING_EASE);
    bool have_duration = false;
    bool have_timing = false;

    // Consumes a time or the item's first timing function at `*i`.
    bool read(const CssTokenList* tokens, size_t* i) {
        float ms;
        if (css_token_time(&tokens->tokens[*i], &ms)) {
            (have_duration ? delay : duration) = ms;
            have_duration = true;
            ++*i;
            return true;
        }
        if (!have_timing && css_parse_timing(tokens, i, &timing)) return have_timing = true;
        return false;
    }
};

}  // namespace

bool css_parse_timing(const CssTokenList* tokens, size_t* position, TimingFunction* out) {
    size_t i = *position;
    if (i >= tokens->count) return false;
    const CssToken* all = tokens->tokens;
    const CssToken& t = all[i];
    if (t.kind == CSS_TOKEN_IDENT) {
        static const struct { const char* name; TimingFunction timing; } NAMED[] = {
            {"linear", timing_of(TIMING_LINEAR)},       {"ease", timing_of(TIMING_EASE)},
            {"ease-in", timing_of(TIMING_EASE_IN)},     {"ease-out", timing_of(TIMING_EASE_OUT)},
            {"ease-in-out", timing_of(TIMING_EASE_IN_OUT)}, {"step-start", timing_of(TIMING_STEPS, 1, 1)},
            {"step-end", timing_of(TIMING_STEPS, 1, 0)},
        };
        for (const auto& row : NAMED) {
            if (css_token_is(&t, row.name)) {
                *out = row.timing;
                *position = i + 1;
                return true;
            }
        }
        return false;
    }
    size_t close = css_matching_paren(tokens, i);
    if (close >= tokens->count) return false;
    if (css_function_is(t, "cubic-bezier")) {
        float v[4];
        size_t n = 0;
        for (size_t k = i + 1; k < close; ++k) {
            if (all[k].kind == CSS_TOKEN_COMMA) continue;
            if (all[k].kind != CSS_TOKEN_NUMBER || n == 4) return false;
            v[n++] = all[k].number;
        }
        if (n != 4) return false;
        *out = timing_of(TIMING_CUBIC_BEZIER, v[0], v[1], v[2], v[3]);
        *position = close + 1;
        return true;
    }
    if (css_function_is(t, "steps")) {
        size_t k = i + 1;
        if (k >= close || all[k].kind != CSS_TOKEN_NUMBER || !(all[k].number >= 1)) return false;
        float steps = std::trunc(all[k].number);
        ++k;
        if (k < close && all[k].kind == CSS_TOKEN_COMMA) ++k;
        float jump = 0;
        if (k < close) {
            const CssToken& word = all[k];
            if (css_token_is(&word, "jump-end") || css_token_is(&word, "end")) jump = 0;
            else if (css_token_is(&word, "jump-start") || css_token_is(&word, "start")) jump = 1;
            else if (css_token_is(&word, "jump-none")) jump = 2;
            else if (css_token_is(&word, "jump-both")) jump = 3;
            else return false;
            ++k;
        }
        if (k != close || (jump == 2 && steps < 2)) return false;
        *out = timing_of(TIMING_STEPS, steps, jump);
        *position = close + 1;
        return true;
    }
    return false;
}

bool css_parse_transition_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    TransitionSpec items[MAX_TRANSITIONS];
    size_t count = 0;
    size_t i = 0;
    const CssToken* all = tokens->tokens;
    while (true) {
        TransitionSpec spec;
        std::memset(&spec, 0, sizeof spec);
        ItemTiming times;
        bool have_property = false;
        const PropertyId* longhands = nullptr;
        uint32_t longhand_count = 0;
        while (i < tokens->count && all[i].kind != CSS_TOKEN_COMMA) {
            const CssToken& t = all[i];
            if (times.read(tokens, &i)) continue;
            if (t.kind == CSS_TOKEN_IDENT) {
                if (have_property) return false;
                have_property = true;
                if (css_token_is(&t, "all")) {
                    spec.property = -1;
                } else {
                    char lower[64];
                    if (t.text_length >= sizeof lower) return false;
                    for (size_t k = 0; k < t.text_length; ++k) {
                        char c = t.text[k];
                        lower[k] = ascii_lower(c);
                    }
                    int32_t id = css_lookup_property(lower, t.text_length);
                    if (id == PROP_CUSTOM) return false;
                    if (id >= 0) {
                        spec.property = static_cast<int16_t>(id);
                    } else {
                        longhand_count = css_lookup_shorthand(lower, t.text_length, &longhands);
                        if (!longhand_count) return false;
                    }
                }
                ++i;
            } else {
                return false;
            }
        }
        if (!have_property || !times.have_duration) return false;
        spec.duration = times.duration;
        spec.delay = times.delay;
        spec.timing = times.timing;
        if (longhand_count) {
            for (uint32_t k = 0; k < longhand_count; ++k) {
                if (count == MAX_TRANSITIONS) return false;
                items[count] = spec;
                items[count++].property = static_cast<int16_t>(longhands[k]);
            }
        } else {
            if (count == MAX_TRANSITIONS) return false;
            items[count++] = spec;
        }
        if (i == tokens->count) break;
        if (++i == tokens->count) return false;
    }
    return css_store_list(sheet, items, count, CSS_VALUE_TRANSITIONS, out);
}

bool css_parse_animation_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    AnimationSpec items[MAX_ANIMATIONS];
    size_t count = 0;
    size_t i = 0;
    const CssToken* all = tokens->tokens;
    while (true) {
        if (count == MAX_ANIMATIONS) return false;
        AnimationSpec spec;
        std::memset(&spec, 0, sizeof spec);
        spec.iterations = 1;
        ItemTiming times;
        while (i < tokens->count && all[i].kind != CSS_TOKEN_COMMA) {
            const CssToken& t = all[i];
            if (times.read(tokens, &i)) continue;
            if (t.kind == CSS_TOKEN_NUMBER) {
                spec.iterations = t.number;
            } else if (t.kind == CSS_TOKEN_IDENT && css_token_is(&t, "alternate")) {
                spec.alternate = 1;
            } else if (t.kind == CSS_TOKEN_IDENT && (css_token_is(&t, "both") || css_token_is(&t, "forwards"))) {
                spec.fill_forwards = 1;
            } else if (t.kind == CSS_TOKEN_IDENT && css_token_is(&t, "infinite")) {
                spec.iterations = -1;
            } else if (t.kind == CSS_TOKEN_IDENT && css_token_is(&t, "normal")) {
            } else if (t.kind == CSS_TOKEN_IDENT || t.kind == CSS_TOKEN_STRING) {
                if (spec.name) return false;
                spec.name = atom_intern(sheet->atoms, t.text, t.text_length);
                if (!spec.name) return false;
            } else {
                return false;
            }
            ++i;
        }
        if (!spec.name || !times.have_duration) return false;
        spec.duration = times.duration;
        spec.delay = times.delay;
        spec.timing = times.timing;
        items[count++] = spec;
        if (i == tokens->count) break;
        if (++i == tokens->count) return false;
    }
    return css_store_list(sheet, items, count, CSS_VALUE_ANIMATIONS, out);
}

void animation_lists_apply(CascadeContext* context, PropertyId id, const CssValue* value) {
    ComputedStyle* s = context->style;
    bool transitions = id == PROP_TRANSITION;
    uint8_t kind = transitions ? CSS_VALUE_TRANSITIONS : CSS_VALUE_ANIMATIONS;
    const void* list = value->kind == kind ? value->pointer : nullptr;
    uint16_t count = list ? value->count : 0;
    if (transitions) {
        s->transitions = static_cast<const TransitionSpec*>(list);
        s->transition_count = count;
    } else {
        s->animations = static_cast<const AnimationSpec*>(list);
        s->animation_count = count;
    }
}

}  // namespace varnikui
