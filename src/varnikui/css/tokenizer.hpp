// Splits CSS text into tokens on demand. Tokens point into the source text;
// nothing is copied or allocated, and escapes are never decoded here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct CssLexer {
    const char* text;
    uint64_t length;
    uint64_t pos;  // next byte to read
};

enum CssTokenKind : uint32_t {
    CSS_TOKEN_END = 0,
    CSS_TOKEN_WHITESPACE = 1,
    CSS_TOKEN_IDENT = 2,
    CSS_TOKEN_FUNCTION = 3,
    CSS_TOKEN_AT_KEYWORD = 4,
    CSS_TOKEN_HASH = 5,
    CSS_TOKEN_STRING = 6,
    CSS_TOKEN_NUMBER = 7,
    CSS_TOKEN_PERCENTAGE = 8,
    CSS_TOKEN_DIMENSION = 9,
    CSS_TOKEN_COLON = 10,
    CSS_TOKEN_SEMICOLON = 11,
    CSS_TOKEN_COMMA = 12,
    CSS_TOKEN_OPEN_PAREN = 13,
    CSS_TOKEN_CLOSE_PAREN = 14,
    CSS_TOKEN_OPEN_BRACE = 15,
    CSS_TOKEN_CLOSE_BRACE = 16,
    CSS_TOKEN_OPEN_BRACKET = 17,
    CSS_TOKEN_CLOSE_BRACKET = 18,
    CSS_TOKEN_DELIMITER = 19,
};

struct CssToken {
    CssTokenKind kind;
    // Name of an ident, function (no '('), at-keyword (no '@') or hash (no
    // '#'); content of a string (no quotes); unit of a dimension.
    const char* text;
    uint64_t text_length;
    float number;  // 50% is 50
    uint8_t delimiter;  // also '#' for a hash
    // First byte of the token itself (after skipped comments) and the bytes
    // it covers, so that parsers can cut raw source ranges.
    const char* start;
    uint64_t raw_length;
};

constexpr size_t CSS_TOKEN_LIST_CAPACITY = 128;

struct CssTokenList {
    CssToken tokens[CSS_TOKEN_LIST_CAPACITY];
    uint64_t count;
    uint32_t has_var;  // a function token named exactly "var"
};

void css_lexer_init(CssLexer* lexer, const char* text, size_t length);
void css_next_token(CssLexer* lexer, CssToken* token);
void css_next_nonspace_token(CssLexer* lexer, CssToken* token);
// The value's tokens without whitespace; false when more than 128 remain
// (the ones read before stay in the list).
bool css_tokenize_value(const char* text, size_t length, CssTokenList* list);
// Reads a number with optional sign, fraction and exponent; the result is
// clamped to the float range.
float css_parse_number(const char* text, size_t length, size_t* consumed);
// Decodes backslash escapes into `destination`; returns the bytes written.
size_t css_unescape(const char* source, size_t length, char* destination, size_t capacity);

}  // namespace varnikui
