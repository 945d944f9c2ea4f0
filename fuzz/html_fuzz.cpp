// The HTML parser with the sheet, style, layout and paint behind it.
#include "engine_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varnikui_fuzz::run_page(data, size);
    return 0;
}
