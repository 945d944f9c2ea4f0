#include "style/cascade.hpp"

#include <gtest/gtest.h>

#include <string>

#include "css/keywords.hpp"
#include "support/cascade_fixture.hpp"

namespace varnikui::test {
namespace {

TEST_F(CascadeTest, RootWithoutRulesHasInitialValuesAndUserAgentBlocks) {
    load("<html><body><span id=s>x</span><div id=d></div></body></html>");
    const ComputedStyle& span = style_of("s");
    EXPECT_EQ(span.display, DISPLAY_INLINE);
    EXPECT_FLOAT_EQ(span.font_size, 16);
    EXPECT_FLOAT_EQ(span.font_weight, 400);
    EXPECT_EQ(span.color, 0xFF000000u);
    EXPECT_EQ(style_of("d").display, DISPLAY_BLOCK);
    EXPECT_FLOAT_EQ(doc->body->style->margin[0].value, 8);
}

}  // namespace
}  // namespace varnikui::test
