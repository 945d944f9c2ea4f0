#include "text/utf8.hpp"

namespace varnikui {

uint32_t utf8_decode(const char* text, size_t available, size_t* advance) {
    *advance = 1;
    if (available == 0) return 0xFFFD;
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return lead;
    // C0 and C1 can only start overlong forms; F5 and above only values past
    // U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4) return 0xFFFD;
    size_t n;
    uint32_t cp;
    if (lead < 0xE0) {
        n = 2;
        cp = lead & 0x1F;
    } else if (lead < 0xF0) {
        n = 3;
        cp = lead & 0x0F;
    } else {
        n = 4;
        cp = lead & 0x07;
    }
    if (n > available) return 0xFFFD;
    for (size_t i = 1; i < n; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80 || b > 0xBF) return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms (a loop that tests the first byte would stop on an
    // encoded space that is not one), surrogates and values past U+10FFFF
    // are one invalid byte, as a bad sequence is.
    static constexpr uint32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < SMALLEST[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0xFFFD;
    *advance = n;
    return cp;
}

int utf8_encode(uint32_t cp, char out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return 0;
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

size_t normalize_newlines(char* buffer, size_t length) {
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = buffer[i];
        if (c == '\r') {
            if (i + 1 < length && buffer[i + 1] == '\n') ++i;
            c = '\n';
        }
        buffer[out++] = c;
    }
    return out;
}

}  // namespace varnikui
