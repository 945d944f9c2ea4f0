// Transform lists and the individual transform properties.
#pragma once

#include "css/values.hpp"

namespace varnikui {

struct CssTokenList;
struct StyleSheet;
struct CascadeContext;

bool css_parse_transform_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
bool css_parse_individual_transform(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens, CssValue* out);
void transform_apply(CascadeContext* context, PropertyId id, const CssValue* value);

}  // namespace varnikui
