#include "core/arena.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "core/poison.hpp"

namespace varnikui {

void arena_init(Arena* arena, uint64_t block_size) {
    *arena = Arena{};
    arena->block_size = block_size ? block_size : ARENA_DEFAULT_BLOCK;
}

static void* take_from(Arena* arena, ArenaBlock* block, size_t size, size_t align) {
    unsigned char* data = arena_block_data(block);
    uintptr_t start = reinterpret_cast<uintptr_t>(data) + block->used;
    uintptr_t aligned = (start + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
    uintptr_t end_of_block = reinterpret_cast<uintptr_t>(data) + block->capacity;
    if (aligned < start || aligned > end_of_block || size > end_of_block - aligned) return nullptr;
    block->used = (aligned + size) - reinterpret_cast<uintptr_t>(data);
    arena->used += size;
    void* p = reinterpret_cast<void*>(aligned);
    unpoison_region(p, size);
    return p;
}

void* arena_alloc(Arena* arena, size_t size, size_t align) {
    if (size == 0) size = 1;
    if (align == 0) align = 1;
    for (;;) {
        if (ArenaBlock* block = arena->current) {
            if (void* p = take_from(arena, block, size, align)) return p;
            if (block->next) {
                arena->current = block->next;
                continue;
            }
        }
        uint64_t capacity = arena->block_size;
        if (size > UINT64_MAX - align - sizeof(ArenaBlock)) return nullptr;
        if (size + align > capacity) capacity = size + align;
        auto* block = static_cast<ArenaBlock*>(ui_malloc(sizeof(ArenaBlock) + capacity));
        if (!block) return nullptr;
        block->next = nullptr;
        block->capacity = capacity;
        block->used = 0;
        poison_region(arena_block_data(block), capacity);
        if (arena->current)
            arena->current->next = block;
        else
            arena->first = block;
        arena->current = block;
    }
}

void* arena_calloc(Arena* arena, size_t size, size_t align) {
    void* p = arena_alloc(arena, size, align);
    if (p) std::memset(p, 0, size ? size : 1);
    return p;
}

char* arena_strdup(Arena* arena, const char* text, size_t length) {
    if (length == SIZE_MAX) return nullptr;
    auto* copy = static_cast<char*>(arena_alloc(arena, length + 1, 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

ArenaMark arena_mark(const Arena* arena) {
    ArenaMark mark{};
    mark.block = arena->current;
    mark.offset = arena->current ? arena->current->used : 0;
    mark.total = arena->used;
    return mark;
}

static void empty_block(ArenaBlock* block, uint64_t keep) {
    block->used = keep;
    poison_region(arena_block_data(block) + keep, block->capacity - keep);
}

void arena_rewind(Arena* arena, ArenaMark mark) {
    if (!mark.block) {
        arena_reset(arena);
        return;
    }
    for (ArenaBlock* b = mark.block->next; b; b = b->next) empty_block(b, 0);
    empty_block(mark.block, mark.offset);
    arena->current = mark.block;
    arena->used = mark.total;
}

void arena_reset(Arena* arena) {
    for (ArenaBlock* b = arena->first; b; b = b->next) empty_block(b, 0);
    arena->current = arena->first;
    arena->used = 0;
}

void arena_free(Arena* arena) {
    ArenaBlock* b = arena->first;
    while (b) {
        ArenaBlock* next = b->next;
        unpoison_region(arena_block_data(b), b->capacity);
        ui_free(b);
        b = next;
    }
    uint64_t block_size = arena->block_size;
    *arena = Arena{};
    arena->block_size = block_size;
}

}  // namespace varnikui
