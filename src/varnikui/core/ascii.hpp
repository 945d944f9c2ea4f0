// ASCII character classes and case folding. Bytes of 128 and above, UTF-8
// included, are never letters here and fold to themselves.
#pragma once

#include <cstddef>

namespace varnikui {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// The white space of HTML and CSS: space, tab, line feed, form feed and
// carriage return.
constexpr bool is_markup_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Equal when only the case of ASCII letters differs.
constexpr bool ascii_equal_ci(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace varnikui
