// The layout reference pages: each page's element boxes against the answer
// headless Chromium gave (scripts/layout-reference.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/layout_fixture.hpp"
#include "support/reference_pages.hpp"

namespace varnikui::test {
namespace {

using LayoutReference = LayoutTest;

TEST_F(LayoutReference, PagesMatchChromium) {
    const std::filesystem::path folder = VARNIKUI_LAYOUT_PAGES;
    const std::string reset = read_text(folder / "reset.css");
    ASSERT_FALSE(reset.empty());
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".html") continue;
        const std::string name = entry.path().stem().string();
        std::filesystem::path answer_path = entry.path();
        answer_path.replace_extension(".json");
        ASSERT_TRUE(std::filesystem::exists(answer_path)) << name << ": run scripts/layout-reference.sh";
        const nlohmann::json answer = nlohmann::json::parse(read_text(answer_path));
        const std::string page = read_text(entry.path());
        load_page(page, reset + style_text(page));
        layout(answer["viewport"]["width"].get<float>(), answer["viewport"]["height"].get<float>());
        for (const auto& e : answer["elements"]) {
            const std::string id = e["id"].get<std::string>();
            UiRect r = rect(id);
            const std::string where = name + " #" + id + " " + describe(r);
            EXPECT_NEAR(r.x, e["x"].get<float>(), 0.5) << where;
            EXPECT_NEAR(r.y, e["y"].get<float>(), 0.5) << where;
            EXPECT_NEAR(r.width, e["width"].get<float>(), 0.5) << where;
            EXPECT_NEAR(r.height, e["height"].get<float>(), 0.5) << where;
        }
        ++pages;
    }
    EXPECT_GE(pages, 7);
}

}  // namespace
}  // namespace varnikui::test
