// The layout reference pages: each page's element boxes, the line pieces of
// their text and the per-line boxes of inline elements against the answer
// headless Chromium gave (scripts/layout-reference.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dom/node.hpp"
#include "support/layout_fixture.hpp"
#include "support/page_images.hpp"
#include "support/reference_pages.hpp"

namespace varnikui::test {
namespace {

// Pieces on one line that touch are one: Chromium gives a hanging
// preserved space a rectangle of its own. Empty rectangles (a line feed)
// carry nothing to compare.
// Mixed-direction pieces come in logical order, Chromium's in visual
// order: both are taken line by line from the left.
std::vector<UiRect> merged(std::vector<UiRect> rects) {
    std::sort(rects.begin(), rects.end(),
              [](const UiRect& a, const UiRect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::vector<UiRect> out;
    for (const UiRect& r : rects) {
        if (r.width <= 0.01f) continue;
        if (!out.empty()) {
            UiRect& last = out.back();
            if (std::abs(last.y - r.y) < 0.5f && std::abs(last.x + last.width - r.x) < 0.5f) {
                last.width += r.width;
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

std::vector<UiRect> fragment_rects(const UiNode* n) {
    UiRect box;
    node_absolute_rect(&box, n);
    std::vector<UiRect> out;
    for (uint32_t i = 0; n->box && i < n->box->fragment_count; ++i) {
        const TextFragment& f = n->box->fragments[i];
        out.push_back({box.x + f.x, box.y + f.y, f.width, f.height});
    }
    return merged(out);
}

std::vector<UiRect> answer_rects(const nlohmann::json& list) {
    std::vector<UiRect> out;
    for (const auto& q : list) out.push_back({q[0].get<float>(), q[1].get<float>(), q[2].get<float>(), q[3].get<float>()});
    return merged(out);
}

// Chromium's text rectangle is the font's content area; the engine's piece
// is the line-height box around it, and the test font's ascent and descent
// make exactly one em, so the two differ by half the leading.
void expect_text(const UiNode* element, const nlohmann::json& texts, const std::string& where) {
    std::vector<std::vector<UiRect>> ours;
    for (const UiNode* c = element->first_child; c; c = c->next_sibling) {
        if (c->kind != NODE_TEXT) continue;
        std::vector<UiRect> r = fragment_rects(c);
        if (!r.empty()) ours.push_back(r);
    }
    std::vector<std::vector<UiRect>> theirs;
    for (const auto& t : texts) {
        const float font_size = t["font_size"].get<float>();
        const float line_height = std::stof(t["line_height"].get<std::string>());
        std::vector<UiRect> r = answer_rects(t["rects"]);
        for (UiRect& q : r) {
            q.y -= (line_height - font_size) / 2;
            q.height = line_height;
        }
        if (!r.empty()) theirs.push_back(r);
    }
    ASSERT_EQ(ours.size(), theirs.size()) << where << " text nodes";
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].size(), theirs[i].size()) << where << " text " << i << " lines";
        for (size_t j = 0; j < ours[i].size(); ++j) {
            const std::string at = where + " text " + std::to_string(i) + " piece " + std::to_string(j) + " " +
                                   describe(ours[i][j]) + " vs " + describe(theirs[i][j]);
            EXPECT_NEAR(ours[i][j].x, theirs[i][j].x, 0.5) << at;
            EXPECT_NEAR(ours[i][j].width, theirs[i][j].width, 0.5) << at;
            EXPECT_NEAR(ours[i][j].y, theirs[i][j].y, 0.5) << at;
            EXPECT_NEAR(ours[i][j].height, theirs[i][j].height, 0.5) << at;
        }
    }
}

// An inline element's box on each line: Chromium's is as tall as the
// content area plus padding, the engine's as the strut, so only x and width
// are compared.
void expect_boxes(const UiNode* element, const nlohmann::json& boxes, const std::string& where) {
    std::vector<UiRect> ours = fragment_rects(element);
    std::vector<UiRect> theirs = answer_rects(boxes);
    ASSERT_EQ(ours.size(), theirs.size()) << where << " line boxes";
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::string at = where + " line box " + std::to_string(i) + " " + describe(ours[i]) + " vs " +
                               describe(theirs[i]);
        EXPECT_NEAR(ours[i].x, theirs[i].x, 0.5) << at;
        EXPECT_NEAR(ours[i].width, theirs[i].width, 0.5) << at;
    }
}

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
        register_page_images(doc, p.text);
        layout(answer["viewport"]["width"].get<float>(), answer["viewport"]["height"].get<float>());
        for (const auto& e : answer["elements"]) {
            const std::string id = e["id"].get<std::string>();
            UiRect r = rect(id);
            const std::string where = name + " #" + id + " " + describe(r);
            EXPECT_NEAR(r.x, e["x"].get<float>(), 0.5) << where;
            EXPECT_NEAR(r.width, e["width"].get<float>(), 0.5) << where;
            if (e.contains("boxes")) {
                // An inline element: its height differs by design (see above).
                expect_boxes(by_id(id), e["boxes"], where);
            } else {
                EXPECT_NEAR(r.y, e["y"].get<float>(), 0.5) << where;
                EXPECT_NEAR(r.height, e["height"].get<float>(), 0.5) << where;
            }
            if (e.contains("texts")) expect_text(by_id(id), e["texts"], where);
        }
        ++pages;
    }
    EXPECT_GE(pages, 14);
}

}  // namespace
}  // namespace varnikui::test
