#include "css/backgrounds.hpp"

#include <cstring>

#include "core/arena.hpp"
#include "core/atoms.hpp"
#include "css/colors.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "css/value_lists.hpp"
#include "dom/document.hpp"
#include "style/apply.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

constexpr size_t MAX_LAYERS = 8;

CssLength percent(float value) { return css_length_of(value, UNIT_PERCENT); }

enum Axis { AXIS_NONE, AXIS_HORIZONTAL, AXIS_VERTICAL, AXIS_EITHER };

struct PositionItem {
    KeywordId keyword;  // KW_NOT_KEYWORD for a length
    CssLength length;
};

Axis keyword_axis(KeywordId keyword) {
    switch (keyword) {
        case KW_LEFT: case KW_RIGHT: return AXIS_HORIZONTAL;
        case KW_TOP: case KW_BOTTOM: return AXIS_VERTICAL;
        case KW_CENTER: return AXIS_EITHER;
        default: return AXIS_NONE;
    }
}

CssLength keyword_length(KeywordId keyword) {
    switch (keyword) {
        case KW_RIGHT: case KW_BOTTOM: return percent(100);
        case KW_CENTER: return percent(50);
        default: return percent(0);
    }
}

CssLength item_length(const PositionItem& item) {
    return item.keyword == KW_NOT_KEYWORD ? item.length : keyword_length(item.keyword);
}

// A length offset from the edge a keyword names.
bool offset_length(KeywordId keyword, CssLength length, CssLength* out) {
    bool far = keyword == KW_RIGHT || keyword == KW_BOTTOM;
    if (length.unit == UNIT_PERCENT) {
        *out = percent(far ? 100 - length.value : length.value);
        return true;
    }
    if (length.unit != UNIT_PX) {
        // em and rem cannot share a mixed length with a percentage; from the
        // near edge they need none.
        if (far) return false;
        *out = length;
        return true;
    }
    *out = css_length_of(far ? -length.value : length.value, UNIT_MIXED);
    out->op = LENGTH_OP_SUM;
    out->percent = length_percent_fixed(far ? 100.0f : 0.0f);
    return true;
}

bool is_comma(const CssToken& token) { return token.kind == CSS_TOKEN_COMMA; }
bool is_slash(const CssToken& token) { return token.kind == CSS_TOKEN_DELIMITER && token.delimiter == '/'; }

bool store_layers(StyleSheet* sheet, const BackgroundLayer* layers, size_t count, CssValue* out) {
    return css_store_list(sheet, layers, count, CSS_VALUE_BACKGROUND_LAYERS, out);
}

// A stop position; false with *found unset when the token is no position,
// false with *failed set when a calc() has more than a percentage.
bool stop_position(StyleSheet* sheet, const CssTokenList* tokens, size_t* i, size_t close, bool conic,
                   float* out, bool* failed) {
    const CssToken& t = tokens->tokens[*i];
    float degrees;
    if (t.kind == CSS_TOKEN_PERCENTAGE) {
        *out = t.number / 100.0f;
    } else if (t.kind == CSS_TOKEN_NUMBER && t.number == 0) {
        *out = 0;
    } else if (conic && t.kind == CSS_TOKEN_DIMENSION && css_token_angle(&t, &degrees)) {
        *out = degrees / 360.0f;
    } else if (t.kind == CSS_TOKEN_FUNCTION && text_equals_ci(t.text, t.text_length, "calc")) {
        size_t end = css_matching_paren(tokens, *i);
        if (end >= close) return *failed = true, false;
        CssTokenList expression;
        expression.count = end - *i + 1;
        expression.has_var = 0;
        std::memcpy(expression.tokens, &tokens->tokens[*i], sizeof(CssToken) * expression.count);
        CssValue value{};
        if (!css_parse_calc(sheet, &expression, &value)) return *failed = true, false;
        const CalcExpr* e = static_cast<const CalcExpr*>(value.pointer);
        const LinearLength& a = e->a;
        if (e->operation != CALC_CALC || a.px != 0 || a.em != 0 || a.rem != 0 || a.vw != 0 || a.vh != 0)
            return *failed = true, false;
        *out = a.percent / 100.0f;
        *i = end + 1;
        return true;
    } else {
        return false;
    }
    ++*i;
    return true;
}

}  // namespace

size_t css_matching_paren(const CssTokenList* tokens, size_t open) {
    int depth = 0;
    for (size_t i = open; i < tokens->count; ++i) {
        CssTokenKind kind = tokens->tokens[i].kind;
        if (kind == CSS_TOKEN_FUNCTION || kind == CSS_TOKEN_OPEN_PAREN) {
            ++depth;
        } else if (kind == CSS_TOKEN_CLOSE_PAREN && --depth == 0) {
            return i;
        }
    }
    return tokens->count;
}

size_t css_parse_position(const CssTokenList* tokens, size_t first, CssLength* x, CssLength* y) {
    PositionItem items[4];
    size_t n = 0;
    while (n < 4 && first + n < tokens->count) {
        const CssToken& t = tokens->tokens[first + n];
        PositionItem item{KW_NOT_KEYWORD, {}};
        KeywordId keyword = css_token_keyword(&t);
        if (keyword_axis(keyword) != AXIS_NONE) {
            item.keyword = keyword;
        } else if (!css_token_length(&t, &item.length)) {
            break;
        } else if (item.length.unit != UNIT_PX && item.length.unit != UNIT_PERCENT &&
                   item.length.unit != UNIT_EM && item.length.unit != UNIT_REM) {
            break;
        }
        items[n++] = item;
    }
    if (n == 0) return 0;
    if (n == 1) {
        if (keyword_axis(items[0].keyword) == AXIS_VERTICAL) {
            *x = percent(50);
            *y = keyword_length(items[0].keyword);
        } else {
            *x = item_length(items[0]);
            *y = percent(50);
        }
        return 1;
    }
    if (n == 2) {
        Axis a = keyword_axis(items[0].keyword);
        Axis b = keyword_axis(items[1].keyword);
        if (a == AXIS_VERTICAL) {
            if (b != AXIS_HORIZONTAL && b != AXIS_EITHER) return 0;
            *x = item_length(items[1]);
            *y = item_length(items[0]);
        } else if (a == AXIS_HORIZONTAL && b == AXIS_HORIZONTAL) {
            *x = item_length(items[1]);
            *y = item_length(items[0]);
        } else {
            *x = item_length(items[0]);
            *y = item_length(items[1]);
        }
        return 2;
    }
    bool have_x = false, have_y = false;
    CssLength rx = percent(50), ry = percent(50);
    for (size_t i = 0; i < n;) {
        if (items[i].keyword == KW_NOT_KEYWORD) return 0;  // a length must follow a keyword
        KeywordId keyword = items[i].keyword;
        CssLength value = keyword_length(keyword);
        if (i + 1 < n && items[i + 1].keyword == KW_NOT_KEYWORD) {
            if (!offset_length(keyword, items[i + 1].length, &value)) return 0;
            i += 2;
        } else {
            i += 1;
        }
        Axis axis = keyword_axis(keyword);
        if (axis == AXIS_EITHER) axis = have_x ? AXIS_VERTICAL : AXIS_HORIZONTAL;
        bool& have = axis == AXIS_HORIZONTAL ? have_x : have_y;
        if (have) return 0;
        have = true;
        (axis == AXIS_HORIZONTAL ? rx : ry) = value;
    }
    *x = rx;
    *y = ry;
    return n;
}

BackgroundLayer background_default_layer() {
    BackgroundLayer layer;
    std::memset(&layer, 0, sizeof layer);
    layer.size_mode = KW_AUTO;
    layer.size_width = css_length_of(0, UNIT_AUTO);
    layer.size_height = css_length_of(0, UNIT_AUTO);
    layer.position_x = percent(0);
    layer.position_y = percent(0);
    layer.repeat_x = 1;
    layer.repeat_y = 1;
    return layer;
}

size_t background_image_parse(StyleSheet* sheet, const CssTokenList* tokens, size_t position,
                              BackgroundLayer* layer) {
    const CssToken& t = tokens->tokens[position];
    if (t.kind == CSS_TOKEN_IDENT) return css_token_is(&t, "none") ? 1 : 0;
    if (t.kind != CSS_TOKEN_FUNCTION) return 0;
    size_t close = css_matching_paren(tokens, position);
    if (close >= tokens->count) return 0;
    if (text_equals_ci(t.text, t.text_length, "url")) {
        const CssToken& end = tokens->tokens[close];
        const char* text = t.start + t.raw_length;
        if (!t.start || !end.start || end.start < text) return 0;
        size_t length = static_cast<size_t>(end.start - text);
        while (length && (*text == ' ' || *text == '\t' || *text == '\n')) ++text, --length;
        while (length && (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\n'))
            --length;
        if (length >= 2 && (text[0] == '"' || text[0] == '\'') && text[length - 1] == text[0]) {
            ++text;
            length -= 2;
        }
        if (!length) return 0;
        Atom atom = atom_intern(sheet->atoms, text, length);
        if (!atom) return 0;
        layer->image = atom;
        return close - position + 1;
    }
    if (text_equals_ci(t.text, t.text_length, "linear-gradient") ||
        text_equals_ci(t.text, t.text_length, "radial-gradient") ||
        text_equals_ci(t.text, t.text_length, "conic-gradient")) {
        const GradientSpec* gradient;
        if (!css_parse_gradient(sheet, tokens, position, close, &gradient)) return 0;
        layer->gradient = gradient;
        return close - position + 1;
    }
    return 0;
}

bool css_parse_gradient(StyleSheet* sheet, const CssTokenList* tokens, size_t open, size_t close,
                        const GradientSpec** out) {
    if (close <= open || close - open + 1 < 2 || close >= tokens->count) return false;
    const CssToken* all = tokens->tokens;
    const CssToken& fn = all[open];
    GradientSpec spec;
    std::memset(&spec, 0, sizeof spec);
    spec.radial = text_equals_ci(fn.text, fn.text_length, "radial-gradient");
    spec.conic = text_equals_ci(fn.text, fn.text_length, "conic-gradient");
    spec.angle = spec.conic ? 0.0f : 180.0f;
    spec.center_x = percent(50);
    spec.center_y = percent(50);
    size_t i = open + 1;
    bool prelude = false;
    if (!spec.radial && !spec.conic) {
        if (i < close && all[i].kind == CSS_TOKEN_DIMENSION && text_equals_ci(all[i].text, all[i].text_length, "deg")) {
            spec.angle = all[i].number;
            ++i;
            prelude = true;
        } else if (i < close && css_token_is(&all[i], "to")) {
            ++i;
            int horizontal = -1, vertical = -1;  // 0 left/top, 1 right/bottom
            while (i < close && !is_comma(all[i])) {
                KeywordId word = css_token_keyword(&all[i]);
                if (word == KW_LEFT || word == KW_RIGHT) horizontal = word == KW_RIGHT;
                else if (word == KW_TOP || word == KW_BOTTOM) vertical = word == KW_BOTTOM;
                else return false;
                ++i;
            }
            if (horizontal < 0 && vertical < 0) return false;
            static const float ANGLES[3][3] = {
                // vertical: none, top, bottom; horizontal: none, left, right
                {0, 270, 90}, {0, 315, 45}, {180, 225, 135}};
            spec.angle = ANGLES[vertical + 1][horizontal + 1];
            static const uint8_t CORNERS[2][2] = {{4, 1}, {3, 2}};  // top, bottom by left, right
            if (horizontal >= 0 && vertical >= 0) spec.corner = CORNERS[vertical][horizontal];
            prelude = true;
        }
    } else if (spec.radial) {
        while (i < close && all[i].kind == CSS_TOKEN_IDENT) {
            const CssToken& t = all[i];
            if (css_token_is(&t, "circle") || css_token_is(&t, "ellipse")) {
                spec.circle = css_token_is(&t, "circle");
            } else if (css_token_is(&t, "farthest-corner") || css_token_is(&t, "closest-side") ||
                       css_token_is(&t, "farthest-side") || css_token_is(&t, "closest-corner")) {
            } else if (css_token_is(&t, "at")) {
                size_t used = css_parse_position(tokens, i + 1, &spec.center_x, &spec.center_y);
                if (!used || i + 1 + used > close) return false;
                i += 1 + used;
                prelude = true;
                break;
            } else if (!prelude) {
                break;  // a named colour starts the stops
            } else {
                return false;
            }
            prelude = true;
            ++i;
        }
    } else {
        if (i < close && css_token_is(&all[i], "from")) {
            if (i + 1 >= close || !css_token_angle(&all[i + 1], &spec.angle)) return false;
            i += 2;
            prelude = true;
        }
        if (i < close && css_token_is(&all[i], "at")) {
            size_t used = css_parse_position(tokens, i + 1, &spec.center_x, &spec.center_y);
            if (!used || i + 1 + used > close) return false;
            i += 1 + used;
            prelude = true;
        }
    }
    if (prelude) {
        if (i >= close || !is_comma(all[i])) return false;
        ++i;
    }
    size_t count = 0;
    while (true) {
        if (i >= close) return false;
        CssColor color;
        size_t at = i;
        if (!css_parse_color(tokens, &at, &color) || at > close) return false;
        i = at;
        float positions[2];
        size_t given = 0;
        bool failed = false;
        while (given < 2 && i < close &&
               stop_position(sheet, tokens, &i, close, spec.conic, &positions[given], &failed))
            ++given;
        if (failed) return false;
        for (size_t k = 0; k < (given ? given : 1); ++k) {
            if (count == GRADIENT_MAX_STOPS) return false;
            spec.stops[count].color = color;
            spec.stops[count].position = given ? positions[k] : -1.0f;
            ++count;
        }
        if (i == close) break;
        if (!is_comma(all[i])) return false;
        ++i;
    }
    if (count < 2) return false;
    GradientStop* stops = spec.stops;
    if (stops[0].position < 0) stops[0].position = 0;
    if (stops[count - 1].position < 0) stops[count - 1].position = 1;
    for (size_t k = 1; k < count; ++k) {
        if (stops[k].position >= 0) continue;
        size_t next = k;
        while (stops[next].position < 0) ++next;
        float before = stops[k - 1].position, after = stops[next].position;
        size_t run = next - k;
        for (size_t m = 0; m < run; ++m)
            stops[k + m].position = before + (after - before) * static_cast<float>(m + 1) / static_cast<float>(run + 1);
        k = next;
    }
    for (size_t k = 1; k < count; ++k)
        if (stops[k].position < stops[k - 1].position) stops[k].position = stops[k - 1].position;
    spec.stop_count = static_cast<uint8_t>(count);
    GradientSpec* copy = static_cast<GradientSpec*>(arena_alloc(&sheet->arena, sizeof spec, alignof(GradientSpec)));
    if (!copy) return false;
    std::memcpy(copy, &spec, sizeof spec);
    *out = copy;
    return true;
}

size_t background_size_parse(const CssTokenList* tokens, size_t position, BackgroundLayer* layer) {
    const CssToken& t = tokens->tokens[position];
    KeywordId keyword = css_token_keyword(&t);
    if (keyword == KW_CONTAIN || keyword == KW_COVER) {
        layer->size_mode = keyword;
        return 1;
    }
    auto size_token = [](const CssToken& token, CssLength* out) {
        if (css_token_keyword(&token) == KW_AUTO) {
            *out = css_length_of(0, UNIT_AUTO);
            return true;
        }
        return css_token_length(&token, out);
    };
    CssLength width, height;
    if (!size_token(t, &width)) return 0;
    layer->size_mode = KW_AUTO;
    layer->size_width = width;
    layer->size_height = css_length_of(0, UNIT_AUTO);
    if (position + 1 < tokens->count && size_token(tokens->tokens[position + 1], &height)) {
        layer->size_height = height;
        return 2;
    }
    return 1;
}

bool background_repeat_keyword(const CssToken* token, BackgroundLayer* layer) {
    switch (css_token_keyword(token)) {
        case KW_NO_REPEAT: layer->repeat_x = 0; layer->repeat_y = 0; return true;
        case KW_REPEAT: layer->repeat_x = 1; layer->repeat_y = 1; return true;
        case KW_REPEAT_X: layer->repeat_x = 1; layer->repeat_y = 0; return true;
        case KW_REPEAT_Y: layer->repeat_x = 0; layer->repeat_y = 1; return true;
        default: return false;
    }
}

bool background_longhand_parse(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens, CssValue* out) {
    BackgroundLayer layers[MAX_LAYERS];
    size_t count = 0;
    size_t i = 0;
    while (i < tokens->count) {
        if (count == MAX_LAYERS) return false;
        BackgroundLayer layer = background_default_layer();
        size_t used = 0;
        switch (id) {
            case PROP_BACKGROUND_IMAGE: used = background_image_parse(sheet, tokens, i, &layer); break;
            case PROP_BACKGROUND_SIZE: used = background_size_parse(tokens, i, &layer); break;
            case PROP_BACKGROUND_POSITION:
                used = css_parse_position(tokens, i, &layer.position_x, &layer.position_y);
                break;
            case PROP_BACKGROUND_REPEAT:
                if (background_repeat_keyword(&tokens->tokens[i], &layer)) {
                    used = 1;
                    BackgroundLayer second = layer;
                    if (i + 1 < tokens->count && background_repeat_keyword(&tokens->tokens[i + 1], &second)) {
                        layer.repeat_y = second.repeat_x;
                        used = 2;
                    }
                }
                break;
            default: return false;
        }
        if (!used) return false;
        i += used;
        layers[count++] = layer;
        if (i == tokens->count) break;
        if (!is_comma(tokens->tokens[i]) || i + 1 == tokens->count) return false;
        ++i;
    }
    return count && store_layers(sheet, layers, count, out);
}

bool background_shorthand_parse(StyleSheet* sheet, const CssTokenList* tokens, CssValue* layers_out,
                                CssValue* color_out, bool* color_given) {
    std::memset(layers_out, 0, sizeof *layers_out);
    std::memset(color_out, 0, sizeof *color_out);
    *color_given = false;
    color_out->kind = CSS_VALUE_COLOR;
    color_out->color = CSS_COLOR_TRANSPARENT;
    if (tokens->count == 1 && css_token_is(&tokens->tokens[0], "none")) {
        *color_given = true;
        layers_out->kind = CSS_VALUE_BACKGROUND_LAYERS;
        return true;
    }
    BackgroundLayer layers[MAX_LAYERS];
    size_t count = 0;
    size_t i = 0;
    if (tokens->count == 0) return false;
    while (true) {
        if (count == MAX_LAYERS) return false;
        BackgroundLayer layer = background_default_layer();
        layer.whole_layer = 1;
        bool meaningful = false, have_image = false, have_position = false;
        while (i < tokens->count && !is_comma(tokens->tokens[i])) {
            const CssToken& t = tokens->tokens[i];
            size_t used;
            if (!have_image && (used = background_image_parse(sheet, tokens, i, &layer))) {
                have_image = true;
            } else if (is_slash(t)) {
                if (i + 1 >= tokens->count) return false;
                used = background_size_parse(tokens, i + 1, &layer);
                if (!used) return false;
                ++used;
            } else if (background_repeat_keyword(&t, &layer)) {
                used = 1;
            } else if (css_token_is(&t, "padding-box") || css_token_is(&t, "border-box") ||
                       css_token_is(&t, "content-box") || css_token_is(&t, "scroll") ||
                       css_token_is(&t, "fixed") || css_token_is(&t, "local")) {
                ++i;
                continue;
            } else if (!have_position &&
                       (used = css_parse_position(tokens, i, &layer.position_x, &layer.position_y))) {
                have_position = true;
            } else {
                size_t at = i;
                CssColor color;
                if (*color_given || !css_parse_color(tokens, &at, &color)) return false;
                *color_given = true;
                color_out->color = color;
                used = at - i;
            }
            meaningful = true;
            i += used;
        }
        if (!meaningful) return false;
        layers[count++] = layer;
        if (i == tokens->count) break;
        ++i;  // the comma
        if (i == tokens->count) return false;
    }
    return store_layers(sheet, layers, count, layers_out);
}

bool css_parse_position_value(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    BackgroundLayer layer = background_default_layer();
    if (css_parse_position(tokens, 0, &layer.position_x, &layer.position_y) != tokens->count) return false;
    return store_layers(sheet, &layer, 1, out);
}

void* style_arena_alloc(CascadeContext* context, size_t size, size_t align) {
    UiDocument* doc = context->document;
    if (!doc) return nullptr;
    return arena_alloc(&doc->style_arenas[doc->style_arena_current], size, align);
}

void background_layers_apply(CascadeContext* context, PropertyId id, const CssValue* value) {
    if (value->kind != CSS_VALUE_BACKGROUND_LAYERS) return;
    ComputedStyle* s = context->style;
    const BackgroundLayer* given = static_cast<const BackgroundLayer*>(value->pointer);
    size_t given_count = given ? value->count : 0;
    size_t current = s->background_layer_count;
    size_t n = id == PROP_BACKGROUND_IMAGE || current == 0 ? given_count : current;
    if (n == 0 || given_count == 0) {
        if (id == PROP_BACKGROUND_IMAGE || n == 0) {
            s->background_layers = nullptr;
            s->background_layer_count = 0;
        }
        return;
    }
    BackgroundLayer* layers = static_cast<BackgroundLayer*>(
        style_arena_alloc(context, sizeof(BackgroundLayer) * n, alignof(BackgroundLayer)));
    if (!layers) return;
    for (size_t i = 0; i < n; ++i) {
        BackgroundLayer layer = current ? s->background_layers[i % current] : background_default_layer();
        const BackgroundLayer& from = given[i % given_count];
        if (from.whole_layer) {
            layer = from;
            layer.whole_layer = 0;
        } else {
            switch (id) {
                case PROP_BACKGROUND_IMAGE: layer.image = from.image; layer.gradient = from.gradient; break;
                case PROP_BACKGROUND_SIZE:
                    layer.size_mode = from.size_mode;
                    layer.size_width = from.size_width;
                    layer.size_height = from.size_height;
                    break;
                case PROP_BACKGROUND_POSITION:
                    layer.position_x = from.position_x;
                    layer.position_y = from.position_y;
                    break;
                default: layer.repeat_x = from.repeat_x; layer.repeat_y = from.repeat_y; break;
            }
        }
        if (layer.size_width.unit != UNIT_AUTO && layer.size_width.unit != UNIT_PERCENT)
            layer.size_width = length_apply_resolve(context, layer.size_width);
        if (layer.size_height.unit != UNIT_AUTO && layer.size_height.unit != UNIT_PERCENT)
            layer.size_height = length_apply_resolve(context, layer.size_height);
        layer.position_x = length_apply_resolve(context, layer.position_x);
        layer.position_y = length_apply_resolve(context, layer.position_y);
        layers[i] = layer;
    }
    s->background_layers = layers;
    s->background_layer_count = static_cast<uint8_t>(n);
}

void position_apply(CascadeContext* context, PropertyId id, const CssValue* value) {
    if (value->kind != CSS_VALUE_BACKGROUND_LAYERS || !value->pointer || value->count != 1) return;
    const BackgroundLayer* layer = static_cast<const BackgroundLayer*>(value->pointer);
    CssLength x = length_apply_resolve(context, layer->position_x);
    CssLength y = length_apply_resolve(context, layer->position_y);
    ComputedStyle* s = context->style;
    if (id == PROP_TRANSFORM_ORIGIN) {
        s->transform_origin_x = x;
        s->transform_origin_y = y;
    } else {
        s->object_position_x = x;
        s->object_position_y = y;
    }
}

}  // namespace varnikui
