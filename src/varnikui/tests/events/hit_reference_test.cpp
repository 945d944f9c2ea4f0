// Hit testing against document.elementFromPoint over a grid of points on
// the layout reference pages that ask for one (scripts/layout-reference.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>

#include "dom/document.hpp"
#include "events/hit_test.hpp"
#include "events/scroll.hpp"
#include "support/layout_fixture.hpp"
#include "support/reference_pages.hpp"

namespace varnikui::test {
namespace {

using HitReference = LayoutTest;

// True if the point lies on a scrollbar track of this element. Tracks are relative to the frame
// origin, hence the added ox and oy. The left and top edges count and the right and bottom ones do
// not, so a track of no size matches nothing. Null and elements without scroll metrics give false.
bool on_own_scrollbar(const UiNode* n, float x, float y) {
    ScrollMetrics m;
    if (!n || !scroll_metrics(n, &m)) return false;
    float ox, oy;
    scroll_frame_origin(n, &ox, &oy);
    for (const UiRect& t : {m.vertical_track, m.horizontal_track})
        if (x >= ox + t.x && x < ox + t.x + t.width && y >= oy + t.y && y < oy + t.y + t.height) return true;
    return false;
}

TEST_F(HitReference, ElementsUnderGridPointsMatchChromium) {
    const std::filesystem::path folder = VARNIKUI_LAYOUT_PAGES;
    const std::string reset = read_text(folder / "reset.css");
    int pages = 0;
    for (const ReferencePage& p : reference_pages(folder, "scripts/layout-reference.sh")) {
        if (!p.answer.contains("hits")) continue;
        load_page(p.text, reset + style_text(p.text));
        layout(p.answer["viewport"]["width"].get<float>(), p.answer["viewport"]["height"].get<float>());
        const std::regex scroll_line(R"(<!--\s*scroll\s+([A-Za-z0-9_-]+)\s+(-?[0-9.]+)\s+(-?[0-9.]+)\s*-->)");
        // A page can ask for scroll positions in its own comments: "scroll box 0 120" moves the
        // element with id box to x 0, y 120. This follows layout() because scrolling works on
        // laid-out boxes.
        for (std::sregex_iterator it(p.text.begin(), p.text.end(), scroll_line), end; it != end; ++it)
            node_scroll_to(by_id((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]));
        int compared = 0;
        for (const auto& h : p.answer["hits"]) {
            const float x = h[0].get<float>();
            const float y = h[1].get<float>();
            const std::string theirs = h[2].is_null() ? "<none>" : h[2].get<std::string>();
            UiNode* hit = hit_test(doc, x, y);
            // Chromium runs with hidden scrollbars; the engine's catch the pointer.
            if (on_own_scrollbar(hit, x, y)) continue;
            std::string ours = "<none>";
            // The root and body are named by their tags, in the form the reference uses; other
            // elements are named by id.
            if (hit == doc->root)
                ours = "html";
            else if (hit == doc->body)
                ours = "body";
            else if (hit)
                ours = attr(hit, "id");
            EXPECT_EQ(ours, theirs) << p.name << " at " << x << "," << y;
            ++compared;
        }
        // Skipped points are not counted, so a page where every point fell on a scrollbar fails
        // here instead of passing untested.
        EXPECT_GT(compared, 0) << p.name;
        ++pages;
    }
    // Guards against a folder in which no page asks for hits, which would otherwise compare
    // nothing.
    EXPECT_GE(pages, 1);
}

}  // namespace
}  // namespace varnikui::test
