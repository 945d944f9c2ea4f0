// Mixed-direction reference pages: each text node's runs, one by one,
// against the rectangles headless Chromium gave for its bidi runs
// (scripts/layout-reference.sh), compared as sets ordered by x with nothing
// joined, so a hanging space of its own is a run here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dom/node.hpp"
#include "support/layout_fixture.hpp"
#include "support/reference_pages.hpp"
#include "support/reference_text.hpp"

namespace varnikui::test {
namespace {

// The fragments of each text node that has any, in view coordinates.
std::vector<std::vector<UiRect>> text_rects(const UiNode* element) {
    std::vector<std::vector<UiRect>> out;
    std::vector<const UiNode*> nodes;
    reference_text_nodes(element, nodes);
    for (const UiNode* c : nodes) {
        if (!c->box || c->box->fragment_count == 0) continue;
        UiRect box;
        node_absolute_rect(&box, c);
        std::vector<UiRect> rects;
        for (uint32_t i = 0; i < c->box->fragment_count; ++i) {
            const TextFragment& f = c->box->fragments[i];
            rects.push_back({box.x + f.x, box.y + f.y, f.width, f.height});
        }
        out.push_back(rects);
    }
    return out;
}

bool before(const UiRect& a, const UiRect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }

using BidiReference = LayoutTest;

TEST_F(BidiReference, TextRunsMatchChromium) {
    const std::filesystem::path folder = VARNIKUI_LAYOUT_PAGES;
    const std::string reset = read_text(folder / "reset.css");
    int pages = 0;
    for (const ReferencePage& p : reference_pages(folder, "scripts/layout-reference.sh")) {
        const std::string& name = p.name;
        if (name.rfind("bidi_", 0) != 0) continue;
        const nlohmann::json& answer = p.answer;
        load_page(p.text, reset + style_text(p.text));
        layout(answer["viewport"]["width"].get<float>(), answer["viewport"]["height"].get<float>());
        for (const auto& e : answer["elements"]) {
            const std::string id = e["id"].get<std::string>();
            std::vector<std::vector<UiRect>> ours = text_rects(by_id(id));
            ASSERT_EQ(ours.size(), e["texts"].size()) << name << " #" << id;
            for (size_t t = 0; t < ours.size(); ++t) {
                const auto& text = e["texts"][t];
                // Chromium's rectangle is the content area; the line box
                // adds half the leading above and below it.
                const float line_height = std::stof(text["line_height"].get<std::string>());
                const float half_leading = (line_height - text["font_size"].get<float>()) / 2;
                std::vector<UiRect> want;
                for (const auto& r : text["pieces"])
                    want.push_back({r[0].get<float>(), r[1].get<float>() - half_leading, r[2].get<float>(), line_height});
                std::sort(want.begin(), want.end(), before);
                std::sort(ours[t].begin(), ours[t].end(), before);
                ASSERT_EQ(ours[t].size(), want.size()) << name << " #" << id << " text " << t;
                for (size_t i = 0; i < want.size(); ++i) {
                    const std::string where = name + " #" + id + " text " + std::to_string(t) + " run " +
                                              std::to_string(i) + " " + describe(ours[t][i]);
                    EXPECT_NEAR(ours[t][i].x, want[i].x, 0.5) << where;
                    EXPECT_NEAR(ours[t][i].width, want[i].width, 0.5) << where;
                    EXPECT_NEAR(ours[t][i].y, want[i].y, 0.5) << where;
                    EXPECT_NEAR(ours[t][i].height, want[i].height, 0.5) << where;
                }
            }
        }
        ++pages;
    }
    EXPECT_GE(pages, 3);
}

}  // namespace
}  // namespace varnikui::test
