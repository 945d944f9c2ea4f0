// Bump allocator for records that live as long as their owner.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

// A block is one heap allocation: this header, then `capacity` data bytes.
struct ArenaBlock {
    ArenaBlock* next;
    uint64_t capacity;
    uint64_t used;  // alignment gaps included
};

struct Arena {
    ArenaBlock* first;
    ArenaBlock* current;
    uint64_t block_size;
    uint64_t used;  // bytes handed out since the last reset, gaps not counted
};

struct ArenaMark {
    ArenaBlock* block;
    uint64_t offset;
    uint64_t total;
};

constexpr uint64_t ARENA_DEFAULT_BLOCK = 65536;

void arena_init(Arena* arena, uint64_t block_size);
void* arena_alloc(Arena* arena, size_t size, size_t align);
void* arena_calloc(Arena* arena, size_t size, size_t align);
char* arena_strdup(Arena* arena, const char* text, size_t length);
ArenaMark arena_mark(const Arena* arena);
void arena_rewind(Arena* arena, ArenaMark mark);
void arena_reset(Arena* arena);
void arena_free(Arena* arena);

inline unsigned char* arena_block_data(ArenaBlock* block) {
    return reinterpret_cast<unsigned char*>(block + 1);
}

}  // namespace varnikui
