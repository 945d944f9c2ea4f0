// A parsed page with an author sheet, styled and laid out through
// document_layout, and queried by element id.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "html/parser.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/update.hpp"
#include "support/cascade_fixture.hpp"

namespace varnikui::test {

struct LayoutTest : CascadeTest {
    // The page and its author sheet; styles come with the first layout.
    void load_page(const std::string& html, const std::string& css) {
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        ASSERT_EQ(document_load_css(doc, css.data(), css.size()), UI_OK);
    }
    void layout(float width = 800, float height = 600, const TextMeasurer* measurer = nullptr) {
        document_layout(doc, width, height, measurer);
    }
    UiRect rect(const std::string& id) {
        UiRect r;
        node_absolute_rect(&r, by_id(id));
        return r;
    }
};

inline std::string describe(const UiRect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x, r.y, r.width, r.height);
    return text;
}

}  // namespace varnikui::test
