#include "core/alloc.hpp"

#include <atomic>
#include <cstdlib>

namespace varnikui {
namespace {

// The engine runs on the UI thread, but other threads may allocate too (a
// test's helper thread, a second view's thread); the counters stay exact.
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_fail_at{0};
std::atomic<int64_t> g_live{0};
// Parsers that drop what they cannot read tell exhaustion from bad input by
// this count; per thread, so other threads' failures do not leak in.
thread_local uint64_t t_failures = 0;

void* counted(void* p) {
    if (!p) ++t_failures;
    return p;
}

bool next_call_fails() {
    uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t target = call;
    return g_fail_at.load(std::memory_order_relaxed) == call &&
           g_fail_at.compare_exchange_strong(target, 0, std::memory_order_relaxed);
}

}  // namespace

void* ui_malloc(size_t size) {
    if (next_call_fails()) return counted(nullptr);
    void* p = std::malloc(size ? size : 1);
    if (p) ++g_live;
    return counted(p);
}

void* ui_calloc(size_t count, size_t size) {
    if (next_call_fails()) return counted(nullptr);
    void* p = std::calloc(count ? count : 1, size ? size : 1);
    if (p) ++g_live;
    return counted(p);
}

void* ui_realloc(void* pointer, size_t size) {
    if (next_call_fails()) return counted(nullptr);
    void* p = std::realloc(pointer, size ? size : 1);
    if (p && !pointer) ++g_live;
    return counted(p);
}

void ui_free(void* pointer) {
    if (!pointer) return;
    --g_live;
    std::free(pointer);
}

void alloc_fail_at(uint64_t nth) {
    g_fail_at.store(nth == 0 ? 0 : g_calls.load(std::memory_order_relaxed) + nth,
                    std::memory_order_relaxed);
}
uint64_t alloc_call_count() { return g_calls.load(std::memory_order_relaxed); }
uint64_t alloc_failure_count() { return t_failures; }
int64_t alloc_live_count() { return g_live.load(std::memory_order_relaxed); }

}  // namespace varnikui
