// Filter function lists of filter and backdrop-filter.
#pragma once

#include "css/values.hpp"

namespace varnikui {

struct CssTokenList;
struct StyleSheet;
struct CascadeContext;

bool css_parse_filter_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
void filter_list_apply(CascadeContext* context, PropertyId id, const CssValue* value);

}  // namespace varnikui
