// A page laid out with the fixed-advance measurer stored as the document's
// own, so that layout on demand gives the same geometry.
#pragma once

#include <string>

#include "dom/document.hpp"
#include "support/fixed_advance_measurer.hpp"
#include "support/layout_fixture.hpp"

namespace varnikui::test {

constexpr const char* GEOMETRY_BASE_CSS = "body { margin: 0 } p { margin: 0 } pre { margin: 0 } ";

struct GeometryTest : LayoutTest {
    void show(const std::string& html, const std::string& css, float width = 800, float height = 600) {
        load_page(html, GEOMETRY_BASE_CSS + css);
        doc->measurer = fixed.get();
        layout(width, height, fixed.get());
    }
    // The text node that is the element's first child.
    UiNode* text_of(const std::string& id) {
        UiNode* n = by_id(id)->first_child;
        EXPECT_TRUE(n && n->kind == NODE_TEXT) << id;
        return n;
    }
    FixedAdvanceMeasurer fixed;
};

}  // namespace varnikui::test
