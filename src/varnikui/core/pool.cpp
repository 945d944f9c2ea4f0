#include "core/pool.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "core/poison.hpp"

namespace varnikui {
namespace {

constexpr uint64_t FIRST_CHUNK = 65536;
constexpr uint64_t LARGEST_CHUNK = uint64_t{4} << 20;
constexpr uint32_t OWN_HEAP_BLOCK = UINT32_MAX;

// Before every block; stays readable while the block is on a free list.
struct alignas(16) BlockHeader {
    void* next_free;
    uint32_t size_class;
};
static_assert(sizeof(BlockHeader) == 16, "blocks stay 16-byte aligned");

struct alignas(16) ChunkHeader {
    PoolChunk* next;
};

size_t class_size(int c) {
    const size_t base = size_t{64} << (c / 4);
    return base + (base / 4) * static_cast<size_t>(c % 4);
}

int class_of(size_t size) {
    for (int c = 0; c < POOL_CLASSES; ++c)
        if (class_size(c) >= size) return c;
    return -1;
}

BlockHeader* header_of(void* block) { return static_cast<BlockHeader*>(block) - 1; }

}  // namespace

struct PoolChunk {
    ChunkHeader header;
};

void* pool_alloc(Pool* pool, size_t size) {
    if (size == 0) size = 1;
    const int c = class_of(size);
    if (c < 0) {
        if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
        auto* own = static_cast<BlockHeader*>(ui_malloc(sizeof(BlockHeader) + size));
        if (!own) return nullptr;
        own->next_free = nullptr;
        own->size_class = OWN_HEAP_BLOCK;
        return own + 1;
    }
    const size_t bytes = class_size(c);
    if (void* reused = pool->free_lists[c]) {
        BlockHeader* h = header_of(reused);
        pool->free_lists[c] = h->next_free;
        h->next_free = nullptr;
        unpoison_region(reused, bytes);
        return reused;
    }
    const size_t need = sizeof(BlockHeader) + bytes;
    if (!pool->at || static_cast<size_t>(pool->end - pool->at) < need) {
        uint64_t capacity = pool->next_chunk ? pool->next_chunk : FIRST_CHUNK;
        while (capacity < need + sizeof(ChunkHeader)) capacity *= 2;
        auto* chunk = static_cast<PoolChunk*>(ui_malloc(capacity));
        if (!chunk) return nullptr;
        chunk->header.next = pool->chunks;
        pool->chunks = chunk;
        pool->at = reinterpret_cast<unsigned char*>(chunk) + sizeof(ChunkHeader);
        pool->end = reinterpret_cast<unsigned char*>(chunk) + capacity;
        poison_region(pool->at, static_cast<size_t>(pool->end - pool->at));
        const uint64_t grown = (pool->next_chunk ? pool->next_chunk : FIRST_CHUNK) * 2;
        pool->next_chunk = grown < LARGEST_CHUNK ? grown : LARGEST_CHUNK;
    }
    auto* h = reinterpret_cast<BlockHeader*>(pool->at);
    pool->at += need;
    unpoison_region(h, need);
    h->next_free = nullptr;
    h->size_class = static_cast<uint32_t>(c);
    return h + 1;
}

void* pool_calloc(Pool* pool, size_t size) {
    void* p = pool_alloc(pool, size);
    if (p) std::memset(p, 0, size ? size : 1);
    return p;
}

void* pool_grow(Pool* pool, void* block, size_t old_size, size_t size) {
    void* grown = pool_alloc(pool, size);
    if (!grown) return nullptr;
    if (block) {
        std::memcpy(grown, block, old_size < size ? old_size : size);
        pool_release(pool, block);
    }
    return grown;
}

void pool_release(Pool* pool, void* block) {
    if (!block) return;
    BlockHeader* h = header_of(block);
    if (h->size_class == OWN_HEAP_BLOCK) {
        ui_free(h);
        return;
    }
    const int c = static_cast<int>(h->size_class);
    h->next_free = pool->free_lists[c];
    pool->free_lists[c] = block;
    poison_region(block, class_size(c));
}

void pool_free(Pool* pool) {
    for (PoolChunk* chunk = pool->chunks; chunk;) {
        PoolChunk* next = chunk->header.next;
        ui_free(chunk);
        chunk = next;
    }
    *pool = Pool{};
}

}  // namespace varnikui
