#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

// The code point at `text`; U+FFFD with advance 1 for a bad or cut sequence.
uint32_t utf8_decode(const char* text, size_t available, size_t* advance);
// Writes 1 to 4 bytes; 0 for surrogates and values above U+10FFFF.
int utf8_encode(uint32_t code_point, char out[4]);
// CR LF and lone CR become LF, in place; returns the new length.
size_t normalize_newlines(char* buffer, size_t length);

}  // namespace varnikui
