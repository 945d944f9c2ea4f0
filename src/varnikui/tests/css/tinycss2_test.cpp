#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/css_tokens.hpp"
#include "support/reference.hpp"

namespace varnikui {
namespace {

using test::compare_token_lines;
using test::css_token_line;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The shared cases of CSS Syntax that stay inside what this tokenizer does
// like CSS Syntax (no escapes, url(), CDO/CDC, unicode ranges, NUL,
// comments or line breaks in strings).
TEST(CssTokenizerReference, ComponentValueCases) {
    std::string out = test::run_reference("css_tokens.py", "", {"json"});
    size_t at = 0, cases = 0;
    while (at < out.size()) {
        size_t header_end = out.find('\n', at);
        ASSERT_NE(header_end, std::string::npos);
        size_t size = std::stoul(out.substr(at, header_end - at));
        std::string css = out.substr(header_end + 1, size);
        size_t line_start = header_end + 1 + size + 1;
        size_t line_end = out.find('\n', line_start);
        ASSERT_NE(line_end, std::string::npos);
        std::string expected = out.substr(line_start, line_end - line_start);
        EXPECT_EQ(compare_token_lines(css_token_line(css), expected), "") << css;
        at = line_end + 1;
        ++cases;
    }
    EXPECT_GE(cases, 8u);
}

// Seeded random texts over the same alphabet, tokenized by tinycss2 too.
TEST(CssTokenizerReference, AgreesWithTinycss2OnGeneratedTexts) {
    const std::vector<std::string> pieces = {
        "a", "b1", "-x", "--v", "_q", "\xC3\xA9", "em", "px", "e", "E", "-", "+", ".", "0", "7",
        "12", "3.25", ".5", "1e3", "2E-2", "1e", "9.", "%", "#", "#a1", "#-z", "@", "@m", "@-k",
        "\"ab\"", "'x y'", "\"", "'", "(", ")", "[", "]", "{", "}", ":", ";", ",", "!", "*", "/",
        "<", ">", "=", "~", "|", "^", "$", "&", "?", " ", "  ", "\t", "f(", "calc(", "var(",
    };
    std::mt19937 random(6216);
    std::vector<std::string> inputs;
    while (inputs.size() < 400) {
        std::string css;
        for (int n = 1 + static_cast<int>(random() % 14); n > 0; --n)
            css += pieces[random() % pieces.size()];
        std::string lowered = css;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool outside = false;
        for (const char* s : {"/*", "url(", "<!--", "-->", "u+"})
            outside = outside || lowered.find(s) != std::string::npos;
        if (!outside) inputs.push_back(css);
    }
    auto lines = lines_of(test::run_reference("css_tokens.py", test::frame_records(inputs),
                                              {"tinycss2"}));
    ASSERT_EQ(lines.size(), inputs.size());
    int compared = 0, failures = 0;
    for (size_t i = 0; i < inputs.size() && failures < 5; ++i) {
        if (lines[i] == "unsupported") continue;
        ++compared;
        std::string difference = compare_token_lines(css_token_line(inputs[i]), lines[i]);
        if (!difference.empty()) {
            ++failures;
            ADD_FAILURE() << "'" << inputs[i] << "': " << difference;
        }
    }
    EXPECT_EQ(compared, static_cast<int>(inputs.size()));
}

}  // namespace
}  // namespace varnikui
