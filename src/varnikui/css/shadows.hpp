// Box and text shadow lists.
#pragma once

#include "css/values.hpp"

namespace varnikui {

struct CssTokenList;
struct StyleSheet;
struct CascadeContext;

bool css_parse_shadow_list(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
// Shadow colours left as currentcolor take the element's colour.
void shadow_list_apply(CascadeContext* context, PropertyId id, const CssValue* value);

}  // namespace varnikui
