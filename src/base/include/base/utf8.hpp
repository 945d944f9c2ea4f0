#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes one code point at s[pos] and advances pos; an invalid or truncated
// sequence yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view s, std::size_t& pos);

bool is_valid_utf8(std::string_view s);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

void append_utf8(std::string& out, char32_t cp);

}  // namespace quillmere
