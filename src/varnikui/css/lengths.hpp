// Single-token lengths, angles and times, and calc()-family expressions
// kept in a linear form until the element they apply to is known.
#pragma once

#include <cstdint>

#include "css/values.hpp"

namespace varnikui {

struct CssToken;
struct CascadeContext;

// Coefficients of px, percent, em, rem, vw and vh.
struct LinearLength {
    float px;
    float percent;
    float em;
    float rem;
    float vw;
    float vh;
};

enum CalcOperation : uint32_t { CALC_CALC = 0, CALC_MIN = 1, CALC_MAX = 2, CALC_CLAMP = 3 };

// min/max use A and B; clamp keeps its minimum in A, maximum in B and
// preferred value in C.
struct CalcExpr {
    uint32_t operation;  // CalcOperation
    LinearLength a;
    LinearLength b;
    LinearLength c;
};

bool css_token_length(const CssToken* token, CssLength* out);
bool css_token_angle(const CssToken* token, float* degrees);
bool css_token_time(const CssToken* token, float* milliseconds);
// The whole list must be one calc(), min(), max() or clamp(); stores kind 17
// with the expression in the sheet's arena.
bool css_parse_calc(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
bool calc_evaluate(CascadeContext* context, const CalcExpr* expr, CssLength* out);

// The root font size that rem refers to while `context` is computed.
float cascade_root_font_size(const CascadeContext* context);
// Percent times 64, rounded half away from zero, saturated to 16 bits.
int16_t length_percent_fixed(float percent);

// Appends "<name><value>px" with the number as %g in the C locale, whatever
// locale the process runs under (a decimal comma would not parse as CSS).
// Returns the new length, or `used` unchanged when it does not fit.
size_t append_px(char* out, size_t capacity, size_t used, const char* name, float value);

}  // namespace varnikui
