// Custom properties and textual var() substitution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"

namespace varnikui {

struct CascadeContext;

// Appends {name, text} to the style's list as a new list, so lists shared by
// inheritance never change. While inline declarations are applied the text is
// copied into the style arena first. False on exhaustion (nothing set).
bool custom_property_add(CascadeContext* context, Atom name, const char* text, size_t length);

// Appends the substituted text to the document's scratch buffer from
// `*out_length` on, advancing it. False on a malformed reference, a name with
// neither value nor fallback, nesting deeper than 8 or exhaustion.
bool var_substitute(CascadeContext* context, const char* text, size_t length, size_t* out_length,
                    uint32_t depth);

}  // namespace varnikui
