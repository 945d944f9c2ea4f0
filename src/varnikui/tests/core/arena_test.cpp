#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/alloc.hpp"
#include "core/arena.hpp"
#include "core/poison.hpp"

namespace varnikui {
namespace {

std::vector<uint64_t> capacities(const Arena& a) {
    std::vector<uint64_t> out;
    for (ArenaBlock* b = a.first; b; b = b->next) out.push_back(b->capacity);
    return out;
}

TEST(Arena, ZeroSizeGivesDistinctPointersAndAlignmentIsAbsolute) {
    Arena a;
    arena_init(&a, 0);
    EXPECT_EQ(a.block_size, 65536u);
    void* p = arena_alloc(&a, 0, 0);
    void* q = arena_alloc(&a, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, q);
    EXPECT_EQ(a.used, 2u);
    void* r = arena_alloc(&a, 8, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 64, 0u);
    EXPECT_EQ(a.used, 10u);  // gaps are not counted
    arena_free(&a);
    EXPECT_EQ(a.first, nullptr);
    EXPECT_EQ(a.block_size, 65536u);
}

TEST(Arena, LargeRequestGetsItsOwnBlockAndLaterRequestsMoveOn) {
    Arena a;
    arena_init(&a, 256);
    arena_alloc(&a, 16, 8);
    arena_alloc(&a, 1000, 8);
    arena_alloc(&a, 16, 8);  // space is left in the first block, but allocation never goes back
    EXPECT_EQ(capacities(a), (std::vector<uint64_t>{256, 1008, 256}));
    arena_free(&a);
}

TEST(Arena, ResetReusesTheSameBlocksInOrder) {
    Arena a;
    arena_init(&a, 128);
    std::vector<void*> first;
    for (int i = 0; i < 10; ++i) first.push_back(arena_alloc(&a, 40, 8));
    uint64_t calls = alloc_call_count();
    arena_reset(&a);
    EXPECT_EQ(a.used, 0u);
    std::vector<void*> second;
    for (int i = 0; i < 10; ++i) second.push_back(arena_alloc(&a, 40, 8));
    EXPECT_EQ(first, second);
    EXPECT_EQ(alloc_call_count(), calls);
    arena_free(&a);
}

TEST(Arena, RewindDropsWhatFollowsTheMark) {
    Arena a;
    arena_init(&a, 128);
    ArenaMark empty = arena_mark(&a);
    arena_alloc(&a, 50, 1);
    ArenaMark mid = arena_mark(&a);
    void* after = arena_alloc(&a, 100, 1);  // starts a second block
    arena_alloc(&a, 20, 1);
    arena_rewind(&a, mid);
    EXPECT_EQ(a.used, 50u);
    EXPECT_EQ(arena_alloc(&a, 100, 1), after);

    arena_rewind(&a, empty);
    EXPECT_EQ(a.used, 0u);
    EXPECT_EQ(a.current, a.first);
    for (ArenaBlock* b = a.first; b; b = b->next) EXPECT_EQ(b->used, 0u);
    arena_free(&a);
}

TEST(Arena, FailedBlockAllocationLeavesTheArenaUnchanged) {
    Arena a;
    arena_init(&a, 64);
    arena_alloc(&a, 60, 1);
    alloc_fail_at(1);
    EXPECT_EQ(arena_alloc(&a, 10, 1), nullptr);
    EXPECT_EQ(a.used, 60u);
    EXPECT_EQ(a.first->next, nullptr);
    EXPECT_NE(arena_alloc(&a, 10, 1), nullptr);
    char* s = arena_strdup(&a, "abc", 3);
    EXPECT_STREQ(s, "abc");
    auto* z = static_cast<unsigned char*>(arena_calloc(&a, 16, 8));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
    arena_free(&a);
}

#if defined(VARNIK_ASAN)
TEST(Arena, ReleasedSpaceStaysPoisonedUntilHandedOutAgain) {
    Arena a;
    arena_init(&a, 256);
    ArenaMark start = arena_mark(&a);
    auto* p = static_cast<char*>(arena_alloc(&a, 64, 8));
    EXPECT_FALSE(__asan_address_is_poisoned(p + 63));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 64 + 8));  // not handed out yet
    arena_reset(&a);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_EQ(arena_alloc(&a, 64, 8), p);
    EXPECT_FALSE(__asan_address_is_poisoned(p + 63));
    arena_rewind(&a, start);
    EXPECT_TRUE(__asan_address_is_poisoned(p + 8));
    arena_free(&a);
}
#endif

}  // namespace
}  // namespace varnikui
