// Memory the engine recycles (arena space after a reset or rewind, records on
// free lists) is poisoned under AddressSanitizer until it is handed out again,
// so a stale pointer into it faults instead of reading recycled data.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNIK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VARNIK_ASAN 1
#endif

#if defined(VARNIK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace varnikui {

inline void poison_region(const void* p, size_t n) {
#if defined(VARNIK_ASAN)
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

inline void unpoison_region(const void* p, size_t n) {
#if defined(VARNIK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace varnikui
