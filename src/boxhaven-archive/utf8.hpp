#pragma once

// Small UTF-8 helpers shared by the archive code.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace boxhaven::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

bool valid(std::string_view text);

// Decodes one code point at `pos`; a malformed sequence yields REPLACEMENT and
// consumes its maximal valid prefix (at least one byte), as lossy decoders do.
char32_t next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t cp);

// Bytes as UTF-8 with every malformed sequence replaced by U+FFFD.
std::string from_bytes_lossy(std::span<const std::uint8_t> bytes);
std::string from_lossy(std::string_view bytes);

// UTF-16 code units (little or big endian) to UTF-8; lone surrogates and an odd
// final byte become U+FFFD.
std::string from_utf16(std::span<const std::uint8_t> bytes, bool big_endian);

}  // namespace boxhaven::utf8
