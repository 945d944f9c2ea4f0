// A parsed page with an author sheet, styled and laid out through
// document_layout, and queried by element id.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "html/parser.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/update.hpp"
#include "style/computed_style.hpp"
#include "support/document_fixture.hpp"

namespace varnikui::test {

struct LayoutTest : DocumentTest {
    void TearDown() override {
        if (doc->document_node) node_drop_style_pointers(doc->document_node);
        DocumentTest::TearDown();
    }
    void load(const std::string& html, const std::string& css) {
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        ASSERT_EQ(document_load_css(doc, css.data(), css.size()), UI_OK);
    }
    void layout(float width = 800, float height = 600, const TextMeasurer* measurer = nullptr) {
        document_layout(doc, width, height, measurer);
    }
    UiNode* by_id(const std::string& id) {
        std::string selector = "#" + id;
        UiNode* found = nullptr;
        EXPECT_EQ(query_selector_all(doc, selector.data(), selector.size(), &found, 1), 1u) << id;
        return found;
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
