#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "css/tokenizer.hpp"
#include "support/css_tokens.hpp"

namespace varnikui {
namespace {

using test::css_token_line;

TEST(CssTokenizer, TokenKindsTextsAndNumbers) {
    struct Case {
        std::string css;
        std::string tokens;
    };
    const Case cases[] = {
        {"", ""},
        {"/* only a comment */", ""},
        {"a/* never closed", "ident:a"},
        {"a/**//**/b", "ident:a ident:b"},
        {"-moz-x --gap -- -", "ident:-moz-x ws ident:--gap ws ident:-- ws delim:-"},
        {"-5px - a", "dimension:-5:px ws delim:- ws ident:a"},
        {".5em 1.em", "dimension:0.5:em ws number:1 delim:. ident:em"},
        {"1e3 1e 2E-2 1e+2x", "number:1000 ws dimension:1:e ws number:0.02 ws dimension:100:x"},
        {"+.5 -.25% +a 1-x", "number:0.5 ws percentage:-0.25 ws delim:+ ident:a ws dimension:1:-x"},
        {"50% #fff #-a # x", "percentage:50 ws hash:fff ws hash:-a ws delim:# ws ident:x"},
        {"@media @-x @1 @", "at:media ws at:-x ws delim:@ number:1 ws delim:@"},
        {"'a\nb'", "string:a ws ident:b string:"},
        {"\"a\\\"b\" 'it''s'", "string:a\\\"b ws string:it string:s"},
        {"\"open", "string:open"},
        {"f(1,2) url(x.png) VAR(", "function:f number:1 comma number:2 ) ws function:url ident:x "
                                   "delim:. ident:png ) ws function:VAR )"},
        {"a:b;c{}[d]", "ident:a colon ident:b semicolon ident:c { } [ ident:d ]"},
        {"\\x !", "delim:\\ ident:x ws delim:!"},
        {"\xC3\xA9t\xC3\xA9 5\xC3\xA9", "ident:%C3%A9t%C3%A9 ws dimension:5:%C3%A9"},
        {"\t\r\n\f x", "ws ident:x"},
        {"\v", "delim:%0B"},
    };
    for (const Case& c : cases) EXPECT_EQ(css_token_line(c.css), c.tokens) << c.css;
}

TEST(CssTokenizer, StartAndRawLengthCoverTheTokenWithoutCommentsBefore) {
    const std::string css = "/* x */ab /**/#c1(";
    CssLexer lexer;
    css_lexer_init(&lexer, css.data(), css.size());
    struct Expect {
        CssTokenKind kind;
        size_t start;
        size_t raw;
    };
    for (Expect e : {Expect{CSS_TOKEN_IDENT, 7, 2}, Expect{CSS_TOKEN_WHITESPACE, 9, 1},
                     Expect{CSS_TOKEN_HASH, 14, 3}, Expect{CSS_TOKEN_OPEN_PAREN, 17, 1},
                     Expect{CSS_TOKEN_END, 18, 0}}) {
        CssToken t;
        css_next_token(&lexer, &t);
        EXPECT_EQ(t.kind, e.kind) << e.start;
        EXPECT_EQ(static_cast<size_t>(t.start - css.data()), e.start);
        EXPECT_EQ(t.raw_length, e.raw) << e.start;
    }
    CssToken t;
    css_lexer_init(&lexer, " \n x", 4);
    css_next_nonspace_token(&lexer, &t);
    EXPECT_EQ(t.kind, CSS_TOKEN_IDENT);
    EXPECT_EQ(t.delimiter, 0);
    css_lexer_init(&lexer, "#a", 2);
    css_next_token(&lexer, &t);
    EXPECT_EQ(t.delimiter, '#');
}

TEST(CssTokenizer, ParseNumber) {
    struct Case {
        std::string text;
        float value;
        size_t consumed;
    };
    const Case cases[] = {
        {"12", 12, 2},        {"-3.5x", -3.5f, 4},   {"+0.25", 0.25f, 5},  {"7.", 7, 1},
        {"1e3", 1000, 3},     {"1E+3", 1000, 4},    {"25e-1", 2.5f, 5},   {"1e", 1, 1},
        {"1e-", 1, 1},        {"3.4e38", 3.4e38f, 6}, {".5", 0.5f, 2},
        // Beyond the float range the value saturates; huge exponents are read
        // whole without looping over them.
        {"1e39", FLT_MAX, 4}, {"-1e400", -FLT_MAX, 6}, {"1e999999999", FLT_MAX, 11},
        {"2e99999999999999999999", FLT_MAX, 22},        {"1e-999999999", 0, 12},
        {"0e999999999", 0, 11}, {std::string(400, '9'), FLT_MAX, 400},
        {"0." + std::string(400, '0') + "1", 0, 403},
    };
    for (const Case& c : cases) {
        size_t consumed = 99;
        EXPECT_EQ(css_parse_number(c.text.data(), c.text.size(), &consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
}

TEST(CssTokenizer, TokenizeValueDropsWhitespaceAndHoldsAtMost128Tokens) {
    CssTokenList list;
    ASSERT_TRUE(css_tokenize_value(" 1px  solid\tred ", 16, &list));
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.tokens[0].kind, CSS_TOKEN_DIMENSION);
    EXPECT_EQ(list.tokens[2].kind, CSS_TOKEN_IDENT);
    EXPECT_EQ(list.has_var, 0u);

    std::string many;
    for (int i = 0; i < 128; ++i) many += "a ";
    ASSERT_TRUE(css_tokenize_value(many.data(), many.size(), &list));
    EXPECT_EQ(list.count, 128u);
    many += "b";
    EXPECT_FALSE(css_tokenize_value(many.data(), many.size(), &list));
    EXPECT_EQ(list.count, 128u);

    struct Case {
        const char* text;
        uint32_t has_var;
    };
    for (Case c : {Case{"var(--x)", 1}, Case{"calc(1px + var(--x, 2px))", 1}, Case{"VAR(--x)", 0},
                   Case{"Var(--x)", 0}, Case{"vars(--x)", 0}, Case{"var", 0}}) {
        ASSERT_TRUE(css_tokenize_value(c.text, std::strlen(c.text), &list)) << c.text;
        EXPECT_EQ(list.has_var, c.has_var) << c.text;
    }
}

TEST(CssTokenizer, Unescape) {
    struct Case {
        std::string source;
        size_t capacity;
        std::string result;
    };
    const Case cases[] = {
        {"\\41 BC", 16, "ABC"},
        {"\\41\tB", 16, "AB"},
        {"\\000041x", 16, "Ax"},
        {"\\1234567", 16, "\xEF\xBF\xBD" "7"},
        {"\\0", 16, "\xEF\xBF\xBD"},
        {"\\D800", 16, "\xEF\xBF\xBD"},
        {"\\110000", 16, "\xEF\xBF\xBD"},
        {"\\20AC", 16, "\xE2\x82\xAC"},
        {"\\n\\\"", 16, "n\""},
        {"a\\\nb", 16, "ab"},
        {"a\\", 16, "a\\"},
        {"abc", 2, "ab"},
        // A character that no longer fits ends the copy.
        {"a\\20AC b", 3, "a"},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.capacity);
        size_t n = css_unescape(c.source.data(), c.source.size(), out.data(), out.size());
        EXPECT_EQ(std::string(out.data(), n), c.result) << c.source;
    }
}

// Random bytes leaning on the characters that start tokens.
TEST(CssTokenizer, RandomBytesStayInsideTheInput) {
    std::mt19937 random(20261216);
    const std::string alphabet = "/*\"'\\#@.+-eE%0123456789abc-_(){}[]:;, \t\n\x80\xC3";
    for (int round = 0; round < 300; ++round) {
        std::vector<char> css(random() % 120);
        for (char& c : css)
            c = random() % 4 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
        const char* begin = css.data();
        const char* end = begin + css.size();
        CssLexer lexer;
        css_lexer_init(&lexer, begin, css.size());
        const char* previous_end = begin;
        for (size_t guard = 0; guard <= css.size(); ++guard) {
            CssToken t;
            css_next_token(&lexer, &t);
            ASSERT_GE(t.start, previous_end);
            ASSERT_LE(t.start + t.raw_length, end);
            if (t.text) {
                ASSERT_GE(t.text, t.start);
                ASSERT_LE(t.text + t.text_length, t.start + t.raw_length);
            }
            if (t.kind == CSS_TOKEN_END) break;
            ASSERT_GT(t.raw_length, 0u);
            previous_end = t.start + t.raw_length;
        }
        EXPECT_EQ(lexer.pos, css.size());
        CssTokenList list;
        css_tokenize_value(begin, css.size(), &list);
        EXPECT_LE(list.count, CSS_TOKEN_LIST_CAPACITY);
        std::vector<char> out(random() % 8);
        EXPECT_LE(css_unescape(begin, css.size(), out.data(), out.size()), out.size());
    }
}

}  // namespace
}  // namespace varnikui
