// The layout reference pages: each page's element boxes, the pieces of
// their text with the text each holds, and the per-line boxes of inline
// elements against the answer headless Chromium gave
// (scripts/layout-reference.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dom/document.hpp"
#include "dom/node.hpp"
#include "support/layout_fixture.hpp"
#include "support/page_images.hpp"
#include "support/reference_pages.hpp"
#include "support/reference_text.hpp"
#include "text/measurer.hpp"

namespace varnikui::test {
namespace {

// An inline element's boxes, one per line, in view coordinates; touching
// ones on a line are one.
std::vector<UiRect> merged_boxes(std::vector<UiRect> rects) {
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

void expect_text(const UiNode* element, const nlohmann::json& texts, const std::string& where) {
    const std::vector<std::vector<ReferencePiece>> ours = engine_text_pieces(element);
    const std::vector<std::vector<ReferencePiece>> theirs = answer_text_pieces(texts);
    ASSERT_EQ(ours.size(), theirs.size()) << where << " text nodes";
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].size(), theirs[i].size()) << where << " text " << i << " pieces";
        for (size_t j = 0; j < ours[i].size(); ++j) {
            const ReferencePiece& a = ours[i][j];
            ReferencePiece b = theirs[i][j];
            // Expected difference: the engine's piece ends before the text
            // node's collapsible space also inside a line, where Chromium's
            // holds it (it has a width only there).
            const size_t dropped = reference_trailing_spaces(b.text);
            if (dropped > 0 && reference_trailing_spaces(a.text) == 0) {
                const float w = float(dropped) * a.space_width;
                b.rect.width -= w;
                if (a.rtl) b.rect.x += w;
            }
            const std::string at = where + " text " + std::to_string(i) + " piece " + std::to_string(j) + " \"" +
                                   a.text + "\" " + describe(a.rect) + " vs \"" + b.text + "\" " + describe(b.rect);
            EXPECT_EQ(reference_normalized(a.text), reference_normalized(b.text)) << at;
            EXPECT_NEAR(a.rect.x, b.rect.x, 0.5) << at;
            EXPECT_NEAR(a.rect.width, b.rect.width, 0.5) << at;
            EXPECT_NEAR(a.rect.y, b.rect.y, 0.5) << at;
            EXPECT_NEAR(a.rect.height, b.rect.height, 0.5) << at;
        }
    }
}

// An inline element's box on each line. Chromium's is the content area
// plus the vertical padding and borders; with the test font the engine's
// metrics are the font's, so its box is rebuilt the same way around each
// line's baseline. With any other font only x and width compare.
void expect_boxes(const UiNode* element, const nlohmann::json& answer, const std::string& where) {
    const LayoutBox* own = element->box;
    ASSERT_NE(own, nullptr) << where;
    UiRect origin;
    node_absolute_rect(&origin, element);
    FontDesc font;
    computed_style_font(element->style, &font);
    float metrics[2];
    fallback_text_measurer()->font_metrics(nullptr, &element->document->atoms, &font, metrics);
    const float above = own->padding[0] + own->border[0];
    const float below = own->padding[2] + own->border[2];
    std::vector<UiRect> ours;
    for (uint32_t i = 0; i < own->fragment_count; ++i) {
        const TextFragment& f = own->fragments[i];
        const float baseline = origin.y + f.y + f.baseline;
        ours.push_back({origin.x + f.x, baseline - metrics[0] - above, f.width, metrics[0] + metrics[1] + above + below});
    }
    ours = merged_boxes(ours);
    std::vector<UiRect> theirs;
    for (const auto& q : answer["boxes"])
        theirs.push_back({q[0].get<float>(), q[1].get<float>(), q[2].get<float>(), q[3].get<float>()});
    theirs = merged_boxes(theirs);
    const bool test_font = answer["font"]["family"].get<std::string>() == "FixedAdvance";
    ASSERT_EQ(ours.size(), theirs.size()) << where << " line boxes";
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::string at = where + " line box " + std::to_string(i) + " " + describe(ours[i]) + " vs " +
                               describe(theirs[i]);
        EXPECT_NEAR(ours[i].x, theirs[i].x, 0.5) << at;
        EXPECT_NEAR(ours[i].width, theirs[i].width, 0.5) << at;
        if (!test_font) continue;
        EXPECT_NEAR(ours[i].y, theirs[i].y, 0.5) << at;
        EXPECT_NEAR(ours[i].height, theirs[i].height, 0.5) << at;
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
                // An inline element: its own box is the line's strut.
                expect_boxes(by_id(id), e, where);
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
