// Custom properties and textual var() substitution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"

namespace varnikui {

struct CascadeContext;
struct CssValue;
struct Declaration;

// Appends {name, text} to the style's list as a new list, so lists shared by
// inheritance never change. While inline declarations are applied the text is
// copied into the style arena first. False on exhaustion (nothing set).
bool custom_property_add(CascadeContext* context, Atom name, const char* text, size_t length);

// Appends the substituted text to the document's scratch buffer from
// `*out_length` on, advancing it. False on a malformed reference, a name with
// neither value nor fallback, nesting deeper than 8 or exhaustion.
bool var_substitute(CascadeContext* context, const char* text, size_t length, size_t* out_length,
                    uint32_t depth);

// Copies the value's records into the style arena, so it outlives the sheet
// it was parsed into. False on exhaustion.
bool css_value_copy_to_style(CascadeContext* context, const CssValue* value, CssValue* out);

// Substitutes the declaration's raw text, parses it and applies the result; a
// pending shorthand is expanded and its longhands go through the pass filter.
// False when the declaration was dropped.
bool var_apply(CascadeContext* context, const Declaration* declaration);

// The colour a `color` or `background-color` declaration gives, after
// substitution when it holds var(); currentcolor is the element's colour.
// False for other properties and for values that are not a colour.
bool declaration_color(CascadeContext* context, const Declaration* declaration, uint32_t* out);

// The pass filter: pass 2 takes custom properties, pass 1 the font size and
// direction, pass 0 everything but those two kinds of font size and custom
// properties; raw and pending values go through substitution first.
void cascade_apply_declaration(CascadeContext* context, const Declaration* declaration);

}  // namespace varnikui
