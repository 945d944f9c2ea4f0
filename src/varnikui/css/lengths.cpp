#include "css/lengths.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/atoms.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "dom/document.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

bool unit_is(const CssToken* token, const char* unit) {
    return text_equals_ci(token->text, token->text_length, unit);
}

bool is_delimiter(const CssToken* token, char c) {
    return token->kind == CSS_TOKEN_DELIMITER && token->delimiter == static_cast<uint8_t>(c);
}

// One operand while parsing: coefficients, or a bare number.
struct Term {
    LinearLength length;
    float number;
    bool bare;
};

constexpr int MAX_CALC_DEPTH = 8;

struct CalcParser {
    const CssTokenList* tokens;
    size_t pos;
    size_t end;  // index of the closing ")" of the whole expression

    const CssToken* peek() const { return pos < end ? &tokens->tokens[pos] : nullptr; }
};

void scale_term(Term* term, float factor) {
    LinearLength& l = term->length;
    l.px *= factor;
    l.percent *= factor;
    l.em *= factor;
    l.rem *= factor;
    l.vw *= factor;
    l.vh *= factor;
    term->number *= factor;
}

void add_term(Term* to, const Term& from, float sign) {
    to->length.px += sign * from.length.px;
    to->length.percent += sign * from.length.percent;
    to->length.em += sign * from.length.em;
    to->length.rem += sign * from.length.rem;
    to->length.vw += sign * from.length.vw;
    to->length.vh += sign * from.length.vh;
}

bool parse_sum(CalcParser* p, int depth, Term* out);

bool parse_term(CalcParser* p, int depth, Term* out) {
    std::memset(out, 0, sizeof *out);
    if (depth > MAX_CALC_DEPTH) return false;
    const CssToken* token = p->peek();
    if (!token) return false;
    if (token->kind == CSS_TOKEN_OPEN_PAREN ||
        (token->kind == CSS_TOKEN_FUNCTION && text_equals_ci(token->text, token->text_length, "calc"))) {
        ++p->pos;
        if (!parse_sum(p, depth + 1, out)) return false;
        const CssToken* close = p->peek();
        if (!close || close->kind != CSS_TOKEN_CLOSE_PAREN) return false;
        ++p->pos;
        return true;
    }
    if (token->kind == CSS_TOKEN_NUMBER) {
        out->bare = true;
        out->number = token->number;
        ++p->pos;
        return true;
    }
    if (token->kind != CSS_TOKEN_PERCENTAGE && token->kind != CSS_TOKEN_DIMENSION) return false;
    CssLength length;
    if (!css_token_length(token, &length)) return false;
    switch (length.unit) {
        case UNIT_PX: out->length.px = length.value; break;
        case UNIT_PERCENT: out->length.percent = length.value; break;
        case UNIT_EM: out->length.em = length.value; break;
        case UNIT_REM: out->length.rem = length.value; break;
        case UNIT_VW: out->length.vw = length.value; break;
        case UNIT_VH: out->length.vh = length.value; break;
        default: return false;
    }
    ++p->pos;
    return true;
}

bool parse_product(CalcParser* p, int depth, Term* out) {
    if (!parse_term(p, depth, out)) return false;
    for (const CssToken* token = p->peek(); token && (is_delimiter(token, '*') || is_delimiter(token, '/'));
         token = p->peek()) {
        bool multiply = is_delimiter(token, '*');
        ++p->pos;
        Term right;
        if (!parse_term(p, depth, &right)) return false;
        if (multiply) {
            if (right.bare) {
                scale_term(out, right.number);
            } else if (out->bare) {
                float factor = out->number;
                *out = right;
                scale_term(out, factor);
            } else {
                return false;
            }
        } else {
            if (!right.bare || right.number == 0) return false;
            scale_term(out, 1.0f / right.number);
        }
    }
    return true;
}

// A percentage or dimension whose sign the tokenizer kept because no space
// came before it: "100% -20px".
bool is_signed_length(const CssToken* token) {
    return (token->kind == CSS_TOKEN_PERCENTAGE || token->kind == CSS_TOKEN_DIMENSION) &&
           token->start && token->raw_length && (token->start[0] == '+' || token->start[0] == '-');
}

bool parse_sum(CalcParser* p, int depth, Term* out) {
    if (!parse_product(p, depth, out)) return false;
    for (const CssToken* token = p->peek(); token; token = p->peek()) {
        Term right;
        float sign = 1;
        if (is_delimiter(token, '+') || is_delimiter(token, '-')) {
            sign = is_delimiter(token, '-') ? -1.0f : 1.0f;
            ++p->pos;
            if (!parse_product(p, depth, &right)) return false;
        } else if (is_signed_length(token)) {
            if (!parse_term(p, depth, &right)) return false;
        } else {
            break;
        }
        if (out->bare || right.bare) return false;
        add_term(out, right, sign);
    }
    return true;
}

// Parses "sum (, sum)*" with exactly `arguments` sums, none a bare number.
bool parse_arguments(CalcParser* p, int arguments, LinearLength* results[3]) {
    for (int i = 0; i < arguments; ++i) {
        if (i > 0) {
            const CssToken* comma = p->peek();
            if (!comma || comma->kind != CSS_TOKEN_COMMA) return false;
            ++p->pos;
        }
        Term term;
        if (!parse_sum(p, 0, &term) || term.bare) return false;
        *results[i] = term.length;
    }
    return p->pos == p->end;
}

float root_font_size(const CascadeContext* context) {
    if (!context->document) return context->style ? context->style->font_size : 16.0f;
    const UiNode* root = context->document->root;
    if (!root || root == context->element) return context->style->font_size;
    return root->style ? root->style->font_size : 16.0f;
}

struct Parts {
    float p;  // pixels
    float q;  // percentage
};

Parts evaluate_parts(CascadeContext* context, const LinearLength& l) {
    float p = l.px + l.em * context->style->font_size + l.rem * root_font_size(context);
    if (l.vw != 0 || l.vh != 0) {
        float vw = context->document ? context->document->viewport_width : 0;
        float vh = context->document ? context->document->viewport_height : 0;
        p += l.vw * vw / 100.0f + l.vh * vh / 100.0f;
        if (context->document) context->document->styles_use_viewport = 1;
    }
    return {p, l.percent};
}

CssLength make_mixed(float px, uint8_t op, float percent) {
    CssLength length = css_length_of(px, UNIT_MIXED);
    length.op = op;
    length.percent = length_percent_fixed(percent);
    return length;
}

// Clamping that keeps the minimum when it exceeds the maximum, as CSS does.
float clamp_value(float minimum, float preferred, float maximum) {
    return std::fmax(minimum, std::fmin(preferred, maximum));
}

}  // namespace

bool css_token_length(const CssToken* token, CssLength* out) {
    *out = CssLength{};
    switch (token->kind) {
        case CSS_TOKEN_NUMBER:
            if (token->number != 0) return false;
            out->unit = UNIT_PX;
            return true;
        case CSS_TOKEN_PERCENTAGE:
            out->value = token->number;
            out->unit = UNIT_PERCENT;
            return true;
        case CSS_TOKEN_DIMENSION: break;
        default: return false;
    }
    struct UnitRow {
        const char* name;
        uint8_t unit;
        float factor;
    };
    static constexpr UnitRow UNITS[] = {
        {"px", UNIT_PX, 1.0f},
        {"em", UNIT_EM, 1.0f},
        {"rem", UNIT_REM, 1.0f},
        {"vw", UNIT_VW, 1.0f},
        {"vh", UNIT_VH, 1.0f},
        {"ch", UNIT_EM, 0.5f},
        {"pt", UNIT_PX, 4.0f / 3.0f},
        {"pc", UNIT_PX, 16.0f},
        {"in", UNIT_PX, 96.0f},
        {"cm", UNIT_PX, static_cast<float>(96.0 / 2.54)},
        {"mm", UNIT_PX, static_cast<float>(96.0 / 25.4)},
    };
    for (const UnitRow& row : UNITS) {
        if (unit_is(token, row.name)) {
            out->value = token->number * row.factor;
            out->unit = row.unit;
            return true;
        }
    }
    return false;
}

bool css_token_angle(const CssToken* token, float* degrees) {
    if (token->kind == CSS_TOKEN_NUMBER) {
        if (token->number != 0) return false;
        *degrees = 0;
        return true;
    }
    if (token->kind != CSS_TOKEN_DIMENSION) return false;
    if (unit_is(token, "deg")) *degrees = token->number;
    else if (unit_is(token, "turn")) *degrees = token->number * 360.0f;
    else if (unit_is(token, "rad")) *degrees = token->number * 57.29578f;
    else if (unit_is(token, "grad")) *degrees = token->number * 0.9f;
    else return false;
    return true;
}

bool css_token_time(const CssToken* token, float* milliseconds) {
    if (token->kind != CSS_TOKEN_DIMENSION) return false;
    if (unit_is(token, "ms")) *milliseconds = token->number;
    else if (unit_is(token, "s")) *milliseconds = token->number * 1000.0f;
    else return false;
    return true;
}

bool css_parse_calc(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    if (tokens->count < 2) return false;
    const CssToken* first = &tokens->tokens[0];
    if (first->kind != CSS_TOKEN_FUNCTION) return false;
    if (tokens->tokens[tokens->count - 1].kind != CSS_TOKEN_CLOSE_PAREN) return false;
    CalcExpr expr{};
    int arguments;
    if (text_equals_ci(first->text, first->text_length, "calc")) {
        expr.operation = CALC_CALC;
        arguments = 1;
    } else if (text_equals_ci(first->text, first->text_length, "min")) {
        expr.operation = CALC_MIN;
        arguments = 2;
    } else if (text_equals_ci(first->text, first->text_length, "max")) {
        expr.operation = CALC_MAX;
        arguments = 2;
    } else if (text_equals_ci(first->text, first->text_length, "clamp")) {
        expr.operation = CALC_CLAMP;
        arguments = 3;
    } else {
        return false;
    }
    CalcParser parser{tokens, 1, static_cast<size_t>(tokens->count - 1)};
    // clamp(MIN, VAL, MAX) keeps VAL in C.
    LinearLength* slots[3] = {&expr.a, arguments == 3 ? &expr.c : &expr.b, &expr.b};
    if (!parse_arguments(&parser, arguments, slots)) return false;
    auto* stored = static_cast<CalcExpr*>(arena_alloc(&sheet->arena, sizeof(CalcExpr), alignof(CalcExpr)));
    if (!stored) return false;
    *stored = expr;
    out->kind = CSS_VALUE_CALC;
    out->pointer = stored;
    return true;
}

bool calc_evaluate(CascadeContext* context, const CalcExpr* expr, CssLength* out) {
    Parts a = evaluate_parts(context, expr->a);
    switch (expr->operation) {
        case CALC_CALC:
            *out = a.q == 0 ? css_length_of(a.p, UNIT_PX) : make_mixed(a.p, LENGTH_OP_SUM, a.q);
            return true;
        case CALC_MIN:
        case CALC_MAX: {
            Parts b = evaluate_parts(context, expr->b);
            bool smaller = expr->operation == CALC_MIN;
            auto pick = [smaller](float x, float y) { return smaller ? std::fmin(x, y) : std::fmax(x, y); };
            uint8_t op = smaller ? LENGTH_OP_MIN : LENGTH_OP_MAX;
            if (a.q == 0 && b.q == 0) {
                *out = css_length_of(pick(a.p, b.p), UNIT_PX);
            } else if (a.p == 0 && b.p == 0) {
                *out = css_length_of(pick(a.q, b.q), UNIT_PERCENT);
            } else if (a.p == 0 && b.q == 0) {
                *out = make_mixed(b.p, op, a.q);
            } else if (a.q == 0 && b.p == 0) {
                *out = make_mixed(a.p, op, b.q);
            } else {
                return false;
            }
            return true;
        }
        case CALC_CLAMP: {
            Parts b = evaluate_parts(context, expr->b);
            Parts c = evaluate_parts(context, expr->c);
            if (a.q != 0 || b.q != 0 || c.q != 0) {
                if (a.p != 0 || b.p != 0 || c.p != 0) return false;
                *out = css_length_of(clamp_value(a.q, c.q, b.q), UNIT_PERCENT);
            } else {
                *out = css_length_of(clamp_value(a.p, c.p, b.p), UNIT_PX);
            }
            return true;
        }
        default: return false;
    }
}

float cascade_root_font_size(const CascadeContext* context) { return root_font_size(context); }

int16_t length_percent_fixed(float percent) {
    double scaled = static_cast<double>(percent) * 64.0;
    if (std::isnan(scaled)) return 0;
    scaled = std::round(scaled);  // half away from zero
    if (scaled > 32767.0) return 32767;
    if (scaled < -32768.0) return -32768;
    return static_cast<int16_t>(scaled);
}

size_t append_px(char* out, size_t capacity, size_t used, const char* name, float value) {
    const size_t name_length = std::strlen(name);
    char number[32];
    auto result = std::to_chars(number, number + sizeof number, static_cast<double>(value),
                                std::chars_format::general, 6);
    if (result.ec != std::errc()) return used;
    const size_t digits = static_cast<size_t>(result.ptr - number);
    if (used + name_length + digits + 2 > capacity) return used;
    std::memcpy(out + used, name, name_length);
    std::memcpy(out + used + name_length, number, digits);
    std::memcpy(out + used + name_length + digits, "px", 2);
    return used + name_length + digits + 2;
}

}  // namespace varnikui
