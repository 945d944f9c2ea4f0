// Fixture pages answered by headless Chromium: a page's text and the text of
// its one style element.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace varnikui::test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string style_text(const std::string& page) {
    size_t open = page.find("<style>");
    size_t close = page.find("</style>");
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return page.substr(open + 7, close - open - 7);
}

}  // namespace varnikui::test
