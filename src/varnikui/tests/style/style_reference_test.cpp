// The style fixture pages: every element's computed values against the
// answer headless Chromium gave (scripts/style-reference.sh). Each page's
// author sheet starts with a reset, since the two user-agent sheets differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/cascade_fixture.hpp"
#include "support/computed_values.hpp"
#include "support/reference_pages.hpp"

namespace varnikui::test {
namespace {

using StyleReference = CascadeTest;

TEST_F(StyleReference, PagesMatchChromium) {
    const std::filesystem::path folder = std::filesystem::path(VARNIKUI_REFERENCE_DIR) / ".." / "style";
    int pages = 0;
    for (const ReferencePage& p : reference_pages(folder, "scripts/style-reference.sh")) {
        const std::string& name = p.name;
        const std::string& page = p.text;
        const nlohmann::json& answer = p.answer;
        const std::string css = style_text(page);
        ASSERT_FALSE(css.empty()) << name;
        load(page, css);
        int compared = 0;
        for (const auto& [id, values] : answer.items()) {
            const ComputedStyle& style = style_of(id);
            for (const auto& [property, expected] : values.items()) {
                const std::string ours = computed_value(style, property);
                EXPECT_TRUE(computed_values_agree(ours, expected.get<std::string>()))
                    << name << " #" << id << " " << property << ": ours " << ours << ", Chromium "
                    << expected.get<std::string>();
                ++compared;
            }
        }
        EXPECT_GT(compared, 100) << name;
        ++pages;
    }
    EXPECT_GE(pages, 3);
}

}  // namespace
}  // namespace varnikui::test
