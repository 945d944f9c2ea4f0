// The page road with the n-th engine allocation failing, n from the input's
// first two bytes (little-endian; 0 fails none). Whatever fails, destroying
// the document must give back every block the engine took.
#include <cstdio>
#include <cstdlib>

#include "core/alloc.hpp"
#include "engine_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnikui;
    if (size < 2) return 0;
    const std::uint64_t nth = data[0] | static_cast<std::uint64_t>(data[1]) << 8;
    const std::int64_t live = alloc_live_count();
    alloc_fail_at(nth);
    varnikui_fuzz::run_page(data + 2, size - 2);
    alloc_fail_at(0);
    if (alloc_live_count() != live) {
        std::fprintf(stderr, "html_alloc_fuzz: %lld engine blocks left after destroy (allocation %llu failed)\n",
                     static_cast<long long>(alloc_live_count() - live), static_cast<unsigned long long>(nth));
        std::abort();
    }
    return 0;
}
