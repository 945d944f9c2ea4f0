// Token streams in the one-line form the tinycss2 reference script prints,
// and the comparison of two such lines.
#pragma once

#include <string>

namespace varnikui::test {

// Our tokenizer's stream of `css`, with the closing tokens that blocks left
// open at the end of the text imply.
std::string css_token_line(const std::string& css);
// Empty when the lines agree (numbers within float rounding), else the
// first difference.
std::string compare_token_lines(const std::string& ours, const std::string& reference);

}  // namespace varnikui::test
