// Colour values: hex, rgb(), hsl(), color-mix() in sRGB and named colours.
#pragma once

#include <cstddef>

#include "css/values.hpp"

namespace varnikui {

struct CssTokenList;

// Reads one colour at `*position` and moves past it; on failure nothing moves.
bool css_parse_color(const CssTokenList* tokens, size_t* position, CssColor* out);

}  // namespace varnikui
