// Transform lists, the individual transform properties, shadows and filters.
#pragma once

#include "css/values.hpp"

namespace varnikui {

struct CssTokenList;
struct StyleSheet;
struct CascadeContext;

bool css_parse_transform_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
bool css_parse_individual_transform(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens, CssValue* out);
void transform_apply(CascadeContext* context, PropertyId id, const CssValue* value);

bool css_parse_shadow_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
// Shadow colours left as currentcolor take the element's colour.
void shadow_list_apply(CascadeContext* context, PropertyId id, const CssValue* value);

bool css_parse_filter_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
void filter_list_apply(CascadeContext* context, PropertyId id, const CssValue* value);

}  // namespace varnikui
