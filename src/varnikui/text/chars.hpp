#pragma once

#include <cstdint>

namespace varnikui {

bool is_space_char(uint32_t cp);  // tab, LF, FF, CR, space
bool is_word_char(uint32_t cp);   // ASCII letters, digits, '_' and everything from U+0080
bool is_wide_char(uint32_t cp);   // East Asian wide ranges
bool is_hangul(uint32_t cp);

}  // namespace varnikui
