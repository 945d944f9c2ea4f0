// Fixture pages answered by headless Chromium: the pages with their answers,
// and the text of a page's one style element.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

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

struct ReferencePage {
    std::string name;
    std::string text;
    nlohmann::json answer;
};

// Every NAME.html of the folder with its NAME.json, by name; a page without
// an answer fails the test and is left out.
inline std::vector<ReferencePage> reference_pages(const std::filesystem::path& folder, const char* script) {
    std::vector<ReferencePage> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".html") continue;
        std::filesystem::path answer = entry.path();
        answer.replace_extension(".json");
        const std::string name = entry.path().stem().string();
        if (!std::filesystem::exists(answer)) {
            ADD_FAILURE() << name << ": run " << script;
            continue;
        }
        pages.push_back({name, read_text(entry.path()), nlohmann::json::parse(read_text(answer))});
    }
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return pages;
}

}  // namespace varnikui::test
