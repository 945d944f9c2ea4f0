// Writing declared values into the style being computed.
#pragma once

#include "css/values.hpp"

namespace varnikui {

struct CascadeContext;

// Whether a single identifier is one of the property's own keywords.
bool property_accepts_keyword(PropertyId id, KeywordId keyword);
// Properties whose value is one length token (auto and none aside).
bool property_is_length_valued(PropertyId id);

void property_apply(CascadeContext* context, PropertyId id, const CssValue* value);
// Resolves em, rem, vw and vh to px for the element; other units unchanged.
CssLength length_apply_resolve(CascadeContext* context, CssLength length);

}  // namespace varnikui
