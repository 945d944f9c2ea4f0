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
    for (const ReferencePage& p : reference_pages(folder, "scripts/layout-reference.sh")) {
        const std::string& name = p.name;
        const nlohmann::json& answer = p.answer;
        load_page(p.text, reset + style_text(p.text));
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
