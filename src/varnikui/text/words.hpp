// Character and word moves over UTF-8 text, by byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

uint32_t next_char_start(const char* text, uint32_t length, uint32_t position);
uint32_t text_prev_word_start(const char* text, uint32_t length, uint32_t position);
uint32_t text_next_word_start(const char* text, uint32_t length, uint32_t position);

}  // namespace varnikui
