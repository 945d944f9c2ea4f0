#include "css/tokenizer.hpp"

#include <cfloat>
#include <cstring>

#include "core/ascii.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

bool is_name_start(unsigned char c) { return is_ascii_letter(c) || c == '_' || c >= 0x80; }
bool is_name_char(unsigned char c) { return is_name_start(c) || is_ascii_digit(c) || c == '-'; }

int hex_value(unsigned char c) {
    if (is_ascii_digit(c)) return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

unsigned char at(const CssLexer* lx, uint64_t pos) {
    return pos < lx->length ? static_cast<unsigned char>(lx->text[pos]) : 0;
}

bool starts_identifier(const CssLexer* lx, uint64_t pos) {
    if (pos >= lx->length) return false;
    unsigned char c = at(lx, pos);
    if (is_name_start(c)) return true;
    if (c != '-' || pos + 1 >= lx->length) return false;
    unsigned char next = at(lx, pos + 1);
    return is_name_start(next) || next == '-';
}

bool starts_number(const CssLexer* lx, uint64_t pos) {
    if (pos >= lx->length) return false;
    unsigned char c = at(lx, pos);
    if (is_ascii_digit(c)) return true;
    auto dot_digit = [&](uint64_t p) {
        return p + 1 < lx->length && at(lx, p) == '.' && is_ascii_digit(at(lx, p + 1));
    };
    if (c == '.') return dot_digit(pos);
    if (c == '+' || c == '-')
        return (pos + 1 < lx->length && is_ascii_digit(at(lx, pos + 1))) || dot_digit(pos + 1);
    return false;
}

uint64_t skip_name(const CssLexer* lx, uint64_t pos) {
    while (pos < lx->length && is_name_char(at(lx, pos))) ++pos;
    return pos;
}

CssTokenKind single_kind(unsigned char c) {
    switch (c) {
        case ':': return CSS_TOKEN_COLON;
        case ';': return CSS_TOKEN_SEMICOLON;
        case ',': return CSS_TOKEN_COMMA;
        case '(': return CSS_TOKEN_OPEN_PAREN;
        case ')': return CSS_TOKEN_CLOSE_PAREN;
        case '{': return CSS_TOKEN_OPEN_BRACE;
        case '}': return CSS_TOKEN_CLOSE_BRACE;
        case '[': return CSS_TOKEN_OPEN_BRACKET;
        case ']': return CSS_TOKEN_CLOSE_BRACKET;
        default: return CSS_TOKEN_DELIMITER;
    }
}

// Past this the power of ten is infinite anyway; the digits are still read.
constexpr long MAX_EXPONENT = 100000;

}  // namespace

void css_lexer_init(CssLexer* lexer, const char* text, size_t length) {
    lexer->text = text;
    lexer->length = text ? length : 0;
    lexer->pos = 0;
}

float css_parse_number(const char* text, size_t length, size_t* consumed) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t i = 0;
    bool negative = false;
    if (i < length && (byte(i) == '+' || byte(i) == '-')) {
        negative = byte(i) == '-';
        ++i;
    }
    double value = 0;
    while (i < length && is_ascii_digit(byte(i))) value = value * 10 + (byte(i++) - '0');
    if (i + 1 < length && byte(i) == '.' && is_ascii_digit(byte(i + 1))) {
        ++i;
        double weight = 0.1;
        while (i < length && is_ascii_digit(byte(i))) {
            value += (byte(i++) - '0') * weight;
            weight *= 0.1;
        }
    }
    if (i < length && (byte(i) | 0x20) == 'e') {
        size_t j = i + 1;
        bool divide = false;
        if (j < length && (byte(j) == '+' || byte(j) == '-')) divide = byte(j++) == '-';
        if (j < length && is_ascii_digit(byte(j))) {
            long exponent = 0;
            while (j < length && is_ascii_digit(byte(j))) {
                if (exponent < MAX_EXPONENT) exponent = exponent * 10 + (byte(j) - '0');
                ++j;
            }
            i = j;
            // Zero and infinity stay what they are; the power stops growing
            // once it is infinite, so huge exponents cost a bounded loop.
            if (value != 0 && value <= DBL_MAX) {
                double power = 1;
                for (long k = 0; k < exponent && power <= DBL_MAX; ++k) power *= 10;
                value = divide ? value / power : value * power;
            }
        }
    }
    if (consumed) *consumed = i;
    if (value > FLT_MAX) value = FLT_MAX;
    return static_cast<float>(negative ? -value : value);
}

void css_next_token(CssLexer* lx, CssToken* token) {
    std::memset(token, 0, sizeof *token);
    while (lx->pos + 1 < lx->length && lx->text[lx->pos] == '/' && lx->text[lx->pos + 1] == '*') {
        uint64_t p = lx->pos + 2;
        while (p + 1 < lx->length && !(lx->text[p] == '*' && lx->text[p + 1] == '/')) ++p;
        lx->pos = p + 1 < lx->length ? p + 2 : lx->length;
    }
    uint64_t start = lx->pos;
    token->start = lx->text + start;
    if (start >= lx->length) {
        token->kind = CSS_TOKEN_END;
        return;
    }
    unsigned char c = at(lx, start);
    uint64_t pos = start;
    if (is_markup_space(c)) {
        while (pos < lx->length && is_markup_space(at(lx, pos))) ++pos;
        token->kind = CSS_TOKEN_WHITESPACE;
    } else if (c == '"' || c == '\'') {
        ++pos;
        uint64_t content = pos;
        while (pos < lx->length) {
            unsigned char d = at(lx, pos);
            if (d == c || d == '\n') break;
            pos += d == '\\' && pos + 1 < lx->length ? 2 : 1;
        }
        token->kind = CSS_TOKEN_STRING;
        token->text = lx->text + content;
        token->text_length = pos - content;
        if (pos < lx->length && at(lx, pos) == c) ++pos;
    } else if (c == '#') {
        uint64_t end = skip_name(lx, pos + 1);
        if (end > pos + 1) {
            token->kind = CSS_TOKEN_HASH;
            token->text = lx->text + pos + 1;
            token->text_length = end - pos - 1;
            pos = end;
        } else {
            token->kind = CSS_TOKEN_DELIMITER;
            ++pos;
        }
        token->delimiter = '#';
    } else if (c == '@' && starts_identifier(lx, pos + 1)) {
        uint64_t end = skip_name(lx, pos + 1);
        token->kind = CSS_TOKEN_AT_KEYWORD;
        token->text = lx->text + pos + 1;
        token->text_length = end - pos - 1;
        pos = end;
    } else if (starts_number(lx, pos)) {
        size_t used = 0;
        token->number = css_parse_number(lx->text + pos, lx->length - pos, &used);
        pos += used;
        if (pos < lx->length && at(lx, pos) == '%') {
            ++pos;
            token->kind = CSS_TOKEN_PERCENTAGE;
        } else if (starts_identifier(lx, pos)) {
            uint64_t end = skip_name(lx, pos);
            token->kind = CSS_TOKEN_DIMENSION;
            token->text = lx->text + pos;
            token->text_length = end - pos;
            pos = end;
        } else {
            token->kind = CSS_TOKEN_NUMBER;
        }
    } else if (starts_identifier(lx, pos)) {
        uint64_t end = skip_name(lx, pos);
        token->text = lx->text + pos;
        token->text_length = end - pos;
        pos = end;
        if (pos < lx->length && at(lx, pos) == '(') {
            ++pos;
            token->kind = CSS_TOKEN_FUNCTION;
        } else {
            token->kind = CSS_TOKEN_IDENT;
        }
    } else {
        token->kind = single_kind(c);
        if (token->kind == CSS_TOKEN_DELIMITER) token->delimiter = c;
        ++pos;
    }
    lx->pos = pos;
    token->raw_length = pos - start;
}

void css_next_nonspace_token(CssLexer* lexer, CssToken* token) {
    do css_next_token(lexer, token);
    while (token->kind == CSS_TOKEN_WHITESPACE);
}

bool css_tokenize_value(const char* text, size_t length, CssTokenList* list) {
    list->count = 0;
    list->has_var = 0;
    CssLexer lexer;
    css_lexer_init(&lexer, text, length);
    CssToken token;
    for (;;) {
        css_next_nonspace_token(&lexer, &token);
        if (token.kind == CSS_TOKEN_END) return true;
        if (list->count == CSS_TOKEN_LIST_CAPACITY) return false;
        if (token.kind == CSS_TOKEN_FUNCTION && token.text_length == 3 &&
            std::memcmp(token.text, "var", 3) == 0)
            list->has_var = 1;
        list->tokens[list->count++] = token;
    }
}

size_t css_unescape(const char* source, size_t length, char* destination, size_t capacity) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(source[i]); };
    size_t in = 0, out = 0;
    while (in < length && out < capacity) {
        unsigned char c = byte(in);
        if (c != '\\' || in + 1 == length) {
            destination[out++] = static_cast<char>(c);
            ++in;
            continue;
        }
        unsigned char next = byte(in + 1);
        if (next == '\n') {
            in += 2;
            continue;
        }
        if (hex_value(next) < 0) {
            destination[out++] = static_cast<char>(next);
            in += 2;
            continue;
        }
        uint32_t cp = 0;
        size_t j = in + 1;
        for (int digits = 0; digits < 6 && j < length && hex_value(byte(j)) >= 0; ++digits)
            cp = cp * 16 + static_cast<uint32_t>(hex_value(byte(j++)));
        if (j < length && (byte(j) == ' ' || byte(j) == '\t' || byte(j) == '\n')) ++j;
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        char encoded[4];
        int n = utf8_encode(cp, encoded);
        if (static_cast<size_t>(n) > capacity - out) break;
        std::memcpy(destination + out, encoded, static_cast<size_t>(n));
        out += static_cast<size_t>(n);
        in = j;
    }
    return out;
}

}  // namespace varnikui
