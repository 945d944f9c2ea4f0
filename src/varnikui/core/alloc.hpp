// Every heap allocation of the engine goes through here, so that tests can
// make the n-th one fail and count what is still live.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

void* ui_malloc(size_t size);
void* ui_calloc(size_t count, size_t size);
// Like realloc; a null pointer allocates. Size 0 is treated as 1.
void* ui_realloc(void* pointer, size_t size);
void ui_free(void* pointer);

// Test hooks: the n-th allocation call from now fails (0 disarms), the calls
// made so far and the blocks not yet freed.
void alloc_fail_at(uint64_t nth);
uint64_t alloc_call_count();
int64_t alloc_live_count();
// Allocations that returned null on the calling thread so far.
uint64_t alloc_failure_count();

}  // namespace varnikui
