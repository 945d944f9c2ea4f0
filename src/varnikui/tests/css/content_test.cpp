#include <gtest/gtest.h>

#include <string>

#include "core/atoms.hpp"
#include "style/computed_style.hpp"
#include "support/style_fixture.hpp"

namespace varnikui {
namespace {

using ContentTest = test::StyleTest;

TEST_F(ContentTest, ContentJoinsDecodedStrings) {
    ASSERT_TRUE(apply(PROP_CONTENT, "\"a\" \"b\""));
    EXPECT_EQ(style.content, atom_find(&doc->atoms, "ab", 2));
    EXPECT_EQ(style.content_set, 1);
    ASSERT_TRUE(apply(PROP_CONTENT, "\"\\41 \\\"x\""));
    EXPECT_EQ(style.content, atom_find(&doc->atoms, "A\"x", 3));
    ASSERT_TRUE(apply(PROP_CONTENT, "none"));
    EXPECT_EQ(style.content_set, 0);
    ASSERT_TRUE(apply(PROP_CONTENT, "\"\""));
    EXPECT_EQ(style.content, 0u);
    EXPECT_EQ(style.content_set, 1);
    ASSERT_TRUE(apply(PROP_CONTENT, "normal"));
    EXPECT_EQ(style.content_set, 0);
    EXPECT_TRUE(apply(PROP_CONTENT, "\"" + std::string(511, 'x') + "\""));
    for (const std::string& bad : {std::string("attr(x)"), std::string("open-quote"), std::string("\"a\" 1"),
                                   "\"" + std::string(300, 'x') + "\" \"" + std::string(212, 'y') + "\""}) {
        SCOPED_TRACE(bad.substr(0, 20));
        EXPECT_FALSE(apply(PROP_CONTENT, bad));
    }
}

}  // namespace
}  // namespace varnikui
