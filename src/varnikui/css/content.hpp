// The `content` value of generated boxes.
#pragma once

#include "css/values.hpp"

namespace varnikui {

struct CssTokenList;
struct StyleSheet;
struct CascadeContext;

// Strings joined with their escapes decoded, or none/normal.
bool css_parse_content(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
void content_apply(CascadeContext* context, const CssValue* value);

}  // namespace varnikui
