// The animatable properties, reading and writing their values in a computed
// style, interpolation and timing functions.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "css/properties.hpp"
#include "style/animations.hpp"

namespace varnikui {

#define ROW(id, kind, relayout, restyle, field) \
    AnimatableProperty { id, kind, relayout, restyle, static_cast<uint16_t>(offsetof(ComputedStyle, field)) }

const AnimatableProperty ANIMATABLE_PROPERTIES[ANIMATABLE_COUNT] = {
    ROW(PROP_WIDTH, ANIMATED_LENGTH, 1, 0, width),
    ROW(PROP_HEIGHT, ANIMATED_LENGTH, 1, 0, height),
    ROW(PROP_MIN_WIDTH, ANIMATED_LENGTH, 1, 0, min_width),
    ROW(PROP_MIN_HEIGHT, ANIMATED_LENGTH, 1, 0, min_height),
    ROW(PROP_MAX_WIDTH, ANIMATED_LENGTH, 1, 0, max_width),
    ROW(PROP_MAX_HEIGHT, ANIMATED_LENGTH, 1, 0, max_height),
    ROW(PROP_MARGIN_TOP, ANIMATED_LENGTH, 1, 0, margin[0]),
    ROW(PROP_MARGIN_RIGHT, ANIMATED_LENGTH, 1, 0, margin[1]),
    ROW(PROP_MARGIN_BOTTOM, ANIMATED_LENGTH, 1, 0, margin[2]),
    ROW(PROP_MARGIN_LEFT, ANIMATED_LENGTH, 1, 0, margin[3]),
    ROW(PROP_PADDING_TOP, ANIMATED_LENGTH, 1, 0, padding[0]),
    ROW(PROP_PADDING_RIGHT, ANIMATED_LENGTH, 1, 0, padding[1]),
    ROW(PROP_PADDING_BOTTOM, ANIMATED_LENGTH, 1, 0, padding[2]),
    ROW(PROP_PADDING_LEFT, ANIMATED_LENGTH, 1, 0, padding[3]),
    ROW(PROP_TOP, ANIMATED_LENGTH, 1, 0, inset[0]),
    ROW(PROP_RIGHT, ANIMATED_LENGTH, 1, 0, inset[1]),
    ROW(PROP_BOTTOM, ANIMATED_LENGTH, 1, 0, inset[2]),
    ROW(PROP_LEFT, ANIMATED_LENGTH, 1, 0, inset[3]),
    ROW(PROP_FLEX_GROW, ANIMATED_NUMBER, 1, 0, flex_grow),
    ROW(PROP_FLEX_SHRINK, ANIMATED_NUMBER, 1, 0, flex_shrink),
    ROW(PROP_FLEX_BASIS, ANIMATED_LENGTH, 1, 0, flex_basis),
    ROW(PROP_ROW_GAP, ANIMATED_LENGTH, 1, 0, row_gap),
    ROW(PROP_COLUMN_GAP, ANIMATED_LENGTH, 1, 0, column_gap),
    ROW(PROP_BORDER_TOP_WIDTH, ANIMATED_NUMBER, 1, 0, border_width[0]),
    ROW(PROP_BORDER_RIGHT_WIDTH, ANIMATED_NUMBER, 1, 0, border_width[1]),
    ROW(PROP_BORDER_BOTTOM_WIDTH, ANIMATED_NUMBER, 1, 0, border_width[2]),
    ROW(PROP_BORDER_LEFT_WIDTH, ANIMATED_NUMBER, 1, 0, border_width[3]),
    ROW(PROP_FONT_SIZE, ANIMATED_NUMBER, 1, 1, font_size),
    ROW(PROP_FONT_WEIGHT, ANIMATED_NUMBER, 1, 1, font_weight),
    ROW(PROP_LINE_HEIGHT, ANIMATED_LENGTH, 1, 1, line_height),
    ROW(PROP_COLOR, ANIMATED_COLOR, 0, 1, color),
    ROW(PROP_BACKGROUND_COLOR, ANIMATED_COLOR, 0, 0, background_color),
    ROW(PROP_BORDER_TOP_COLOR, ANIMATED_COLOR, 0, 0, border_color[0]),
    ROW(PROP_BORDER_RIGHT_COLOR, ANIMATED_COLOR, 0, 0, border_color[1]),
    ROW(PROP_BORDER_BOTTOM_COLOR, ANIMATED_COLOR, 0, 0, border_color[2]),
    ROW(PROP_BORDER_LEFT_COLOR, ANIMATED_COLOR, 0, 0, border_color[3]),
    ROW(PROP_BORDER_TOP_LEFT_RADIUS, ANIMATED_LENGTH, 0, 0, border_radius[0]),
    ROW(PROP_BORDER_TOP_RIGHT_RADIUS, ANIMATED_LENGTH, 0, 0, border_radius[1]),
    ROW(PROP_BORDER_BOTTOM_RIGHT_RADIUS, ANIMATED_LENGTH, 0, 0, border_radius[2]),
    ROW(PROP_BORDER_BOTTOM_LEFT_RADIUS, ANIMATED_LENGTH, 0, 0, border_radius[3]),
    ROW(PROP_OPACITY, ANIMATED_NUMBER, 0, 0, opacity),
    ROW(PROP_TRANSFORM, ANIMATED_TRANSFORM, 0, 0, transforms),
};

#undef ROW

int animatable_index(PropertyId id) {
    // A table by property, built once: every restyle of an animated element
    // asks for each of its properties.
    static const auto rows = [] {
        struct Rows {
            int8_t index[PROPERTY_COUNT];
        } r{};
        for (int i = 0; i < PROPERTY_COUNT; ++i) r.index[i] = -1;
        for (int i = 0; i < ANIMATABLE_COUNT; ++i) {
            const PropertyId p = ANIMATABLE_PROPERTIES[i].property;
            if (p < PROPERTY_COUNT) r.index[p] = static_cast<int8_t>(i);
        }
        return r;
    }();
    if (id < PROPERTY_COUNT) return rows.index[id];
    for (int i = 0; i < ANIMATABLE_COUNT; ++i)
        if (ANIMATABLE_PROPERTIES[i].property == id) return i;
    return -1;
}

namespace {

unsigned char* field(ComputedStyle* style, int index) {
    return reinterpret_cast<unsigned char*>(style) + ANIMATABLE_PROPERTIES[index].offset;
}

const unsigned char* field(const ComputedStyle* style, int index) {
    return reinterpret_cast<const unsigned char*>(style) + ANIMATABLE_PROPERTIES[index].offset;
}

float lerp(float a, float b, float p) { return a + (b - a) * p; }

bool length_unit_interpolable(uint8_t unit) { return unit == UNIT_NONE || unit == UNIT_PX || unit == UNIT_PERCENT; }

// The neutral form of a function: no move, no turn, no skew, scale 1.
TransformFn transform_identity_of(const TransformFn& fn) {
    TransformFn id = fn;
    id.first.length.value = 0;
    id.second.length.value = 0;
    for (float& m : id.matrix) m = 0;
    if (fn.kind == TRANSFORM_SCALE) {
        id.first.number = 1;
        id.second.number = 1;
    }
    if (fn.kind == TRANSFORM_MATRIX) {
        id.matrix[0] = 1;
        id.matrix[3] = 1;
    }
    return id;
}

float bezier_axis(float a, float b, float t) {
    const float u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

}  // namespace

void read_animated_value(const ComputedStyle* style, int index, AnimatedValue* value) {
    const AnimatableProperty& row = ANIMATABLE_PROPERTIES[index];
    // The transform list is most of the value: a scalar leaves it untouched
    // but for its count.
    if (row.kind == ANIMATED_TRANSFORM) {
        std::memset(value, 0, sizeof *value);
    } else {
        std::memset(value, 0, offsetof(AnimatedValue, transform));
        value->transform.count = 0;
    }
    value->kind = row.kind;
    switch (row.kind) {
        case ANIMATED_NUMBER: std::memcpy(&value->number, field(style, index), sizeof(float)); break;
        case ANIMATED_LENGTH: std::memcpy(&value->length, field(style, index), sizeof(CssLength)); break;
        case ANIMATED_COLOR: std::memcpy(&value->color, field(style, index), sizeof(CssColor)); break;
        case ANIMATED_TRANSFORM: {
            const uint16_t n = std::min<uint16_t>(style->transform_count, ANIMATED_TRANSFORM_MAX);
            if (n && style->transforms) std::memcpy(value->transform.functions, style->transforms, sizeof(TransformFn) * n);
            value->transform.count = style->transforms ? n : 0;
            break;
        }
        default: break;
    }
}

bool style_values_equal(const ComputedStyle* a, const ComputedStyle* b, int index) {
    switch (ANIMATABLE_PROPERTIES[index].kind) {
        case ANIMATED_NUMBER: return std::memcmp(field(a, index), field(b, index), sizeof(float)) == 0;
        case ANIMATED_LENGTH: return std::memcmp(field(a, index), field(b, index), sizeof(CssLength)) == 0;
        case ANIMATED_COLOR: return std::memcmp(field(a, index), field(b, index), sizeof(CssColor)) == 0;
        case ANIMATED_TRANSFORM: {
            const uint16_t n = a->transforms ? std::min<uint16_t>(a->transform_count, ANIMATED_TRANSFORM_MAX) : 0;
            const uint16_t m = b->transforms ? std::min<uint16_t>(b->transform_count, ANIMATED_TRANSFORM_MAX) : 0;
            return n == m && (n == 0 || a->transforms == b->transforms ||
                              std::memcmp(a->transforms, b->transforms, sizeof(TransformFn) * n) == 0);
        }
        default: return true;
    }
}

void write_animated_value(ComputedStyle* style, int index, const AnimatedValue* value) {
    switch (ANIMATABLE_PROPERTIES[index].kind) {
        case ANIMATED_NUMBER: std::memcpy(field(style, index), &value->number, sizeof(float)); break;
        case ANIMATED_LENGTH: std::memcpy(field(style, index), &value->length, sizeof(CssLength)); break;
        case ANIMATED_COLOR: std::memcpy(field(style, index), &value->color, sizeof(CssColor)); break;
        case ANIMATED_TRANSFORM:
            style->transform_count = value->transform.count;
            style->transforms = value->transform.count ? value->transform.functions : nullptr;
            break;
        default: break;
    }
}

bool values_interpolable(int index, const AnimatedValue* a, const AnimatedValue* b) {
    switch (ANIMATABLE_PROPERTIES[index].kind) {
        case ANIMATED_LENGTH:
            return a->length.unit == b->length.unit && length_unit_interpolable(a->length.unit);
        case ANIMATED_TRANSFORM: {
            const AnimatedTransform& x = a->transform;
            const AnimatedTransform& y = b->transform;
            if (x.count == 0 || y.count == 0) return true;
            if (x.count != y.count) return false;
            for (uint16_t i = 0; i < x.count; ++i)
                if (x.functions[i].kind != y.functions[i].kind) return false;
            return true;
        }
        default: return true;
    }
}

bool values_equal(int index, const AnimatedValue* a, const AnimatedValue* b) {
    switch (ANIMATABLE_PROPERTIES[index].kind) {
        case ANIMATED_NUMBER: return a->number == b->number;
        case ANIMATED_LENGTH: return std::memcmp(&a->length, &b->length, sizeof(CssLength)) == 0;
        case ANIMATED_COLOR: return a->color == b->color;
        case ANIMATED_TRANSFORM:
            return a->transform.count == b->transform.count &&
                   std::memcmp(a->transform.functions, b->transform.functions,
                               sizeof(TransformFn) * a->transform.count) == 0;
        default: return true;
    }
}

CssColor lerp_colour_premultiplied(CssColor from, CssColor to, float p) {
    const float a0 = static_cast<float>(from >> 24) / 255, a1 = static_cast<float>(to >> 24) / 255;
    const float a = a0 + (a1 - a0) * p;
    auto clamp_byte = [](float v) -> uint32_t { return static_cast<uint32_t>(std::clamp(std::trunc(v), 0.0f, 255.0f)); };
    uint32_t out = clamp_byte(a * 255 + 0.5f) << 24;
    if (a <= 0) return out;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const float c0 = static_cast<float>((from >> shift) & 0xFF), c1 = static_cast<float>((to >> shift) & 0xFF);
        out |= clamp_byte(((c1 * a1 - c0 * a0) * p + c0 * a0) / a + 0.5f) << shift;
    }
    return out;
}

void interpolate_value(int index, const AnimatedValue* from, const AnimatedValue* to, float p, AnimatedValue* out) {
    const uint8_t kind = ANIMATABLE_PROPERTIES[index].kind;
    if (kind == ANIMATED_TRANSFORM) {
        const AnimatedTransform& a = from->transform;
        const AnimatedTransform& b = to->transform;
        const uint16_t n = std::max(a.count, b.count);
        AnimatedTransform result;
        std::memset(&result, 0, sizeof result);
        for (uint16_t i = 0; i < n; ++i) {
            const TransformFn f = a.count ? a.functions[i] : transform_identity_of(b.functions[i]);
            const TransformFn t = b.count ? b.functions[i] : transform_identity_of(a.functions[i]);
            TransformFn& r = result.functions[i];
            r = f;
            r.first.length.value = lerp(f.first.length.value, t.first.length.value, p);
            r.second.length.value = lerp(f.second.length.value, t.second.length.value, p);
            for (int k = 0; k < 6; ++k) r.matrix[k] = lerp(f.matrix[k], t.matrix[k], p);
        }
        result.count = n;
        // `out` may be one of the inputs.
        out->kind = kind;
        out->transform = result;
        return;
    }
    AnimatedValue r;
    std::memset(&r, 0, offsetof(AnimatedValue, transform));
    r.kind = kind;
    switch (kind) {
        case ANIMATED_NUMBER: r.number = lerp(from->number, to->number, p); break;
        case ANIMATED_LENGTH:
            r.length = from->length;
            r.length.value = lerp(from->length.value, to->length.value, p);
            break;
        case ANIMATED_COLOR: r.color = lerp_colour_premultiplied(from->color, to->color, p); break;
        default: break;
    }
    std::memcpy(out, &r, offsetof(AnimatedValue, transform));
    out->transform.count = 0;
}

float cubic_bezier_solve(float x1, float y1, float x2, float y2, float x) {
    float t = x, low = 0, high = 1;
    for (int halvings = 0; halvings < 24; ++halvings) {
        const float error = bezier_axis(x1, x2, t) - x;
        if (std::fabs(error) < 0.0001f) break;
        if (error < 0)
            low = t;
        else
            high = t;
        t = (low + high) / 2;
    }
    return bezier_axis(y1, y2, t);
}

float timing_function_eval(const TimingFunction* timing, float x) {
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    switch (timing->kind) {
        case TIMING_LINEAR: return x;
        case TIMING_EASE: return cubic_bezier_solve(0.25f, 0.1f, 0.25f, 1, x);
        case TIMING_EASE_IN: return cubic_bezier_solve(0.42f, 0, 1, 1, x);
        case TIMING_EASE_OUT: return cubic_bezier_solve(0, 0, 0.58f, 1, x);
        case TIMING_EASE_IN_OUT: return cubic_bezier_solve(0.42f, 0, 0.58f, 1, x);
        case TIMING_CUBIC_BEZIER: return cubic_bezier_solve(timing->x1, timing->y1, timing->x2, timing->y2, x);
        case TIMING_STEPS: {
            const float n = timing->x1;
            const float s = std::floor(n * x);
            switch (static_cast<int>(timing->y1)) {
                case 1: return (s + 1) / n;
                case 2: return n > 1 ? std::min(1.0f, s / (n - 1)) : 1.0f;
                case 3: return (s + 1) / (n + 1);
                default: return s / n;
            }
        }
        default: return x;
    }
}

double next_step_time(const TimingFunction* timing, float duration, float delay, double start, double now,
                      const float* offsets, uint32_t offset_count) {
    if (timing->kind != TIMING_STEPS || !(duration > 0)) return now;
    if (now < start + delay) return start + delay;
    double d = 1;
    if (offsets) {
        for (uint32_t i = 0; i < offset_count; ++i)
            if (offsets[i] > 0 && offsets[i] < 1 && offsets[i] < d) d = offsets[i];
        for (uint32_t i = 0; i < offset_count; ++i) {
            const double multiple = offsets[i] / d;
            if (std::fabs(multiple - std::round(multiple)) * d > 0.001) return now;
        }
    }
    const double e = duration * d / timing->x1;
    if (e < 1) return now;
    return start + delay + (std::floor((now - start - delay) / e) + 1) * e;
}

}  // namespace varnikui
