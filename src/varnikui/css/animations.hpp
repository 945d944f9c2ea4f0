// Timing functions, transition lists and animation lists.
#pragma once

#include <cstddef>

#include "css/values.hpp"

namespace varnikui {

struct CssTokenList;
struct StyleSheet;
struct CascadeContext;
struct TimingFunction;

// Reads one timing function at `*position` and moves past it.
bool css_parse_timing(const CssTokenList* tokens, size_t* position, TimingFunction* out);
bool css_parse_transition_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
bool css_parse_animation_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
void animation_lists_apply(CascadeContext* context, PropertyId id, const CssValue* value);

}  // namespace varnikui
