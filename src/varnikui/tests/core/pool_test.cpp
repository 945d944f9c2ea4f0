#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/alloc.hpp"
#include "core/pool.hpp"

namespace varnikui {
namespace {

TEST(Pool, ReleasedBlocksAreReusedBySizeAndAllGoAtTheEnd) {
    Pool pool{};
    const int64_t live = alloc_live_count();
    // Sizes inside one class, across classes, and past the largest class.
    const size_t sizes[] = {1, 64, 65, 80, 200, 9000, 300000, 2000000};
    std::vector<void*> blocks;
    for (size_t size : sizes) {
        void* p = pool_alloc(&pool, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        std::memset(p, 0xAB, size);
        blocks.push_back(p);
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j) EXPECT_NE(blocks[i], blocks[j]);
    for (void* p : blocks) pool_release(&pool, p);
    // The same sizes again: every block but the oversized one comes back
    // from a free list, with no heap call.
    const uint64_t calls = alloc_call_count();
    for (size_t i = 0; i + 1 < std::size(sizes); ++i) {
        void* p = pool_alloc(&pool, sizes[i]);
        EXPECT_NE(p, nullptr);
        blocks[i] = p;
    }
    EXPECT_EQ(alloc_call_count(), calls);
    // Growing keeps the bytes.
    auto* small = static_cast<unsigned char*>(pool_calloc(&pool, 24));
    ASSERT_NE(small, nullptr);
    small[23] = 7;
    auto* grown = static_cast<unsigned char*>(pool_grow(&pool, small, 24, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[23], 7);
    EXPECT_EQ(grown[0], 0);
    pool_free(&pool);
    EXPECT_EQ(alloc_live_count(), live);
    EXPECT_EQ(pool.chunks, nullptr);
}

TEST(Pool, ExhaustedHeapGivesNull) {
    Pool pool{};
    alloc_fail_at(1);
    EXPECT_EQ(pool_alloc(&pool, 100), nullptr);
    alloc_fail_at(0);
    EXPECT_NE(pool_alloc(&pool, 100), nullptr);
    pool_free(&pool);
}

}  // namespace
}  // namespace varnikui
