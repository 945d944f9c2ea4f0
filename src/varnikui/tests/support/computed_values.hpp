// An element's computed values written the way a browser's computed-style
// query writes them, for the properties the style tests compare.
#pragma once

#include <string>

namespace varnikui {
struct ComputedStyle;
}

namespace varnikui::test {

// "<unsupported>" for a property this helper does not know.
std::string computed_value(const ComputedStyle& style, const std::string& property);

// Equal as computed values: numbers within `tolerance`, colour alpha within
// one 8-bit step, the words otherwise exactly.
bool computed_values_agree(const std::string& a, const std::string& b, double tolerance = 0.02);

}  // namespace varnikui::test
