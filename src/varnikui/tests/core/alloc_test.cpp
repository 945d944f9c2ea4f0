#include <gtest/gtest.h>

#include "core/alloc.hpp"

namespace varnikui {
namespace {

TEST(Alloc, FailsTheNthCallAndCountsLiveBlocks) {
    int64_t live = alloc_live_count();
    alloc_fail_at(3);
    void* a = ui_malloc(8);
    void* b = ui_calloc(2, 8);
    void* c = ui_malloc(8);
    void* d = ui_realloc(nullptr, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);  // only one call fails
    EXPECT_EQ(alloc_live_count(), live + 3);
    d = ui_realloc(d, 4096);  // growing keeps the count
    EXPECT_EQ(alloc_live_count(), live + 3);
    alloc_fail_at(1);
    EXPECT_EQ(ui_realloc(d, 1 << 20), nullptr);  // the old block stays valid
    ui_free(a);
    ui_free(b);
    ui_free(d);
    ui_free(nullptr);
    EXPECT_EQ(alloc_live_count(), live);
}

}  // namespace
}  // namespace varnikui
