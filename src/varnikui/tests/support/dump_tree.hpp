// Indented text of a subtree for comparing trees in tests: one line per
// node, two blanks per level. Elements read `tag#id.class [name="value" ...]`
// with attributes sorted by name, text nodes their quoted text, generated
// nodes carry `::before`, `::after` or `::marker`.
#pragma once

#include <cstddef>
#include <string>

namespace varnikui {
struct UiNode;
}

namespace varnikui::test {

std::string dump_tree(const UiNode* node);
// Appends the text in double quotes, with \n, \t, \r, \" and \\ escaped.
void quote(std::string& out, const char* text, size_t length);

}  // namespace varnikui::test
