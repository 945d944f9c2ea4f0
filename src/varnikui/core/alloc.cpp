#include "core/alloc.hpp"

#include <cstdlib>

namespace varnikui {
namespace {

// The engine runs on one thread; plain counters are enough.
uint64_t g_calls = 0;
uint64_t g_fail_at = 0;
int64_t g_live = 0;

bool next_call_fails() {
    ++g_calls;
    if (g_fail_at != 0 && g_calls == g_fail_at) {
        g_fail_at = 0;
        return true;
    }
    return false;
}

}  // namespace

void* ui_malloc(size_t size) {
    if (next_call_fails()) return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p) ++g_live;
    return p;
}

void* ui_calloc(size_t count, size_t size) {
    if (next_call_fails()) return nullptr;
    void* p = std::calloc(count ? count : 1, size ? size : 1);
    if (p) ++g_live;
    return p;
}

void* ui_realloc(void* pointer, size_t size) {
    if (next_call_fails()) return nullptr;
    void* p = std::realloc(pointer, size ? size : 1);
    if (p && !pointer) ++g_live;
    return p;
}

void ui_free(void* pointer) {
    if (!pointer) return;
    --g_live;
    std::free(pointer);
}

void alloc_fail_at(uint64_t nth) { g_fail_at = nth == 0 ? 0 : g_calls + nth; }
uint64_t alloc_call_count() { return g_calls; }
int64_t alloc_live_count() { return g_live; }

}  // namespace varnikui
