// A small, forgiving HTML parser for the pages the application ships: known
// and unknown tags become elements, html/head/body are implied, and elements
// close only by explicit end tags.
#pragma once

#include <cstddef>

#include "varnikui/varnikui.hpp"

namespace varnikui {

// Replaces the document's content with the tree of `text`; 0, or 5 with
// "html: out of memory" (the nodes built so far stay).
UiStatus html_parse(UiDocument* doc, const char* text, size_t length);

// Decodes the character reference at `text` (a '&') into 1 to 4 UTF-8 bytes;
// returns the bytes consumed, 0 when it is not a decodable reference.
size_t html_decode_char_ref(const char* text, size_t available, char out[4], size_t* out_length);

}  // namespace varnikui
