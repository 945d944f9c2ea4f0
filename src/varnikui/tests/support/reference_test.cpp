#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/reference.hpp"

namespace varnikui {
namespace {

TEST(ReferenceRunner, PassesInputAndArgumentsAndReportsFailures) {
    std::string out = test::run_reference("css_tokens.py", test::frame_records({"a b", ""}),
                                          {"tinycss2"});
    EXPECT_EQ(out, "ident:a ws ident:b\n\n");
    EXPECT_NONFATAL_FAILURE(test::run_reference("no_such_script.py", ""), "no_such_script.py");
}

}  // namespace
}  // namespace varnikui
