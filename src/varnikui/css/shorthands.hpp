// Expansion of shorthand properties into longhand declarations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct StyleSheet;
struct DeclarationList;
struct Declaration;
struct CssTokenList;

// True when `name` (lowercased) is a shorthand; `ok` then tells whether the
// value was accepted. A rejected value appends nothing.
bool shorthand_expand(StyleSheet* sheet, DeclarationList* list, const char* name, size_t name_length,
                      const CssTokenList* tokens, bool* ok);
// Expands a shorthand whose var() references have been replaced; the result
// lives in the sheet's arena (null with count 0 when it is empty).
bool shorthand_expand_substituted(StyleSheet* sheet, const char* name, size_t name_length, const char* value,
                                  size_t value_length, Declaration** out, uint16_t* count);

}  // namespace varnikui
