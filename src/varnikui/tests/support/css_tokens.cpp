#include "support/css_tokens.hpp"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "css/tokenizer.hpp"

namespace varnikui::test {
namespace {

std::string esc(const char* text, size_t length) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x21 || b > 0x7E || b == '%' || b == ':') {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 15];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::string number(float v) {
    std::ostringstream s;
    s.precision(7);
    s << v;
    return s.str();
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream s(line);
    for (std::string t; s >> t;) out.push_back(t);
    return out;
}

bool numeric(const std::string& t) {
    return t.rfind("number:", 0) == 0 || t.rfind("percentage:", 0) == 0 ||
           t.rfind("dimension:", 0) == 0;
}

// kind, value and unit of a numeric token.
void parts(const std::string& t, std::string& kind, double& value, std::string& unit) {
    size_t a = t.find(':');
    size_t b = t.find(':', a + 1);
    kind = t.substr(0, a);
    value = std::strtod(t.substr(a + 1, b == std::string::npos ? b : b - a - 1).c_str(), nullptr);
    unit = b == std::string::npos ? "" : t.substr(b + 1);
}

}  // namespace

std::string css_token_line(const std::string& css) {
    CssLexer lexer;
    css_lexer_init(&lexer, css.data(), css.size());
    std::vector<std::string> out;
    std::vector<const char*> open;
    for (;;) {
        CssToken t;
        css_next_token(&lexer, &t);
        std::string text = t.text ? esc(t.text, t.text_length) : "";
        switch (t.kind) {
            case CSS_TOKEN_END: break;
            case CSS_TOKEN_WHITESPACE: out.push_back("ws"); break;
            case CSS_TOKEN_IDENT: out.push_back("ident:" + text); break;
            case CSS_TOKEN_FUNCTION:
                out.push_back("function:" + text);
                open.push_back(")");
                break;
            case CSS_TOKEN_AT_KEYWORD: out.push_back("at:" + text); break;
            case CSS_TOKEN_HASH: out.push_back("hash:" + text); break;
            case CSS_TOKEN_STRING: out.push_back("string:" + text); break;
            case CSS_TOKEN_NUMBER: out.push_back("number:" + number(t.number)); break;
            case CSS_TOKEN_PERCENTAGE: out.push_back("percentage:" + number(t.number)); break;
            case CSS_TOKEN_DIMENSION:
                out.push_back("dimension:" + number(t.number) + ":" + text);
                break;
            case CSS_TOKEN_COLON: out.push_back("colon"); break;
            case CSS_TOKEN_SEMICOLON: out.push_back("semicolon"); break;
            case CSS_TOKEN_COMMA: out.push_back("comma"); break;
            case CSS_TOKEN_OPEN_PAREN: out.push_back("("); open.push_back(")"); break;
            case CSS_TOKEN_OPEN_BRACKET: out.push_back("["); open.push_back("]"); break;
            case CSS_TOKEN_OPEN_BRACE: out.push_back("{"); open.push_back("}"); break;
            case CSS_TOKEN_CLOSE_PAREN:
            case CSS_TOKEN_CLOSE_BRACKET:
            case CSS_TOKEN_CLOSE_BRACE: {
                std::string closer(1, *t.start);
                // Only the innermost block's own closer ends it; others are stray.
                if (!open.empty() && closer == open.back()) open.pop_back();
                out.push_back(closer);
                break;
            }
            case CSS_TOKEN_DELIMITER: {
                char c = static_cast<char>(t.delimiter);
                out.push_back("delim:" + esc(&c, 1));
                break;
            }
        }
        if (t.kind == CSS_TOKEN_END) break;
    }
    while (!open.empty()) {
        out.push_back(open.back());
        open.pop_back();
    }
    std::string line;
    for (const auto& t : out) (line += line.empty() ? "" : " ") += t;
    return line;
}

std::string compare_token_lines(const std::string& ours, const std::string& reference) {
    auto a = split(ours), b = split(reference);
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        std::string x = i < a.size() ? a[i] : "<end>", y = i < b.size() ? b[i] : "<end>";
        if (numeric(x) && numeric(y)) {
            std::string kx, ux, ky, uy;
            double vx, vy;
            parts(x, kx, vx, ux);
            parts(y, ky, vy, uy);
            // Our numbers are floats, clamped to the float range.
            double expected = std::fmax(-FLT_MAX, std::fmin(FLT_MAX, vy));
            if (kx == ky && ux == uy &&
                std::fabs(vx - expected) <= 1e-6 * std::fmax(1.0, std::fabs(expected)))
                continue;
        } else if (x == y) {
            continue;
        }
        return "token " + std::to_string(i) + ": ours " + x + ", reference " + y;
    }
    return {};
}

}  // namespace varnikui::test
