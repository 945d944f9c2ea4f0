// The PNGs a reference page names with "<!-- image NAME WxH -->", made with
// convert as the reference script makes them and registered with the
// document.
#pragma once

#include <gtest/gtest.h>

// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui::test {

inline void register_page_images(UiDocument* doc, const std::string& page) {
    static const std::regex line(R"(<!-- image ([A-Za-z0-9_.-]+\.png) ([0-9]+x[0-9]+) -->)");
    TempDir dir;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), line); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1].str();
        ASSERT_TRUE(run_convert({"-size", (*it)[2].str(), "xc:teal", dir.file(name)})) << name;
        const std::vector<unsigned char> png = read_file(dir.file(name));
        ASSERT_EQ(image_set(doc, name.data(), name.size(), png.data(), png.size()), UI_OK) << name;
    }
}

}  // namespace varnikui::test
