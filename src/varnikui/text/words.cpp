#include "text/words.hpp"

#include "text/chars.hpp"
#include "text/utf8.hpp"

namespace varnikui {

static bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

uint32_t next_char_start(const char* text, uint32_t length, uint32_t position) {
    if (position >= length) return length;
    uint32_t p = position + 1;
    while (p < length && is_continuation(text[p])) ++p;
    return p;
}

static bool word_at(const char* text, uint32_t length, uint32_t start) {
    if (start >= length) return false;
    size_t advance;
    return is_word_char(utf8_decode(text + start, length - start, &advance));
}

static uint32_t prev_char_start(const char* text, uint32_t position) {
    uint32_t p = position - 1;
    while (p > 0 && is_continuation(text[p])) --p;
    return p;
}

uint32_t text_prev_word_start(const char* text, uint32_t length, uint32_t position) {
    // Past the end everything counts as non-word, which leads back to the end.
    uint32_t p = position < length ? position : length;
    while (p > 0 && !word_at(text, length, prev_char_start(text, p))) p = prev_char_start(text, p);
    while (p > 0 && word_at(text, length, prev_char_start(text, p))) p = prev_char_start(text, p);
    return p;
}

uint32_t text_next_word_start(const char* text, uint32_t length, uint32_t position) {
    uint32_t p = position;
    while (p < length && word_at(text, length, p)) p = next_char_start(text, length, p);
    while (p < length && !word_at(text, length, p)) p = next_char_start(text, length, p);
    return p < length ? p : length;
}

}  // namespace varnikui
