// Grid track lists, line placements, template areas and the area name.
#pragma once

#include <cstddef>

#include "css/values.hpp"

namespace varnikui {

struct CssToken;
struct CssTokenList;
struct StyleSheet;
struct CascadeContext;

bool css_parse_track_size(const CssToken* token, bool fr_allowed, CssLength* out);
// `single` asks for exactly one track (grid-auto-columns and -rows).
bool css_parse_track_list(StyleSheet* sheet, const CssTokenList* tokens, bool single, CssValue* out);
bool css_parse_grid_line(const CssTokenList* tokens, CssValue* out);
bool css_parse_grid_areas(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
bool css_parse_grid_area_name(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);
void grid_value_apply(CascadeContext* context, PropertyId id, const CssValue* value);

}  // namespace varnikui
