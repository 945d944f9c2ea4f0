// Blocks of many sizes that are freed one at a time and reused: each size
// class keeps a free list, and new blocks are cut from chunks that grow, so
// thousands of blocks cost a few heap calls. All memory goes with pool_free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

// Four classes per doubling from 64 bytes: at most a quarter of a block is
// slack. Larger blocks are heap allocations of their own.
constexpr int POOL_CLASSES = 52;

struct PoolChunk;

struct Pool {
    PoolChunk* chunks;
    unsigned char* at;  // the unused rest of the newest chunk
    unsigned char* end;
    uint64_t next_chunk;  // bytes of the next chunk
    void* free_lists[POOL_CLASSES];
};

// A zeroed Pool is empty and ready.
void* pool_alloc(Pool* pool, size_t size);
void* pool_calloc(Pool* pool, size_t size);
// Keeps the first `old_size` bytes; the old block is released.
void* pool_grow(Pool* pool, void* block, size_t old_size, size_t size);
void pool_release(Pool* pool, void* block);
void pool_free(Pool* pool);

}  // namespace varnikui
