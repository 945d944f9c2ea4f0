// The update check's reply reader: any bytes give a reply or a parse error,
// and an error text stays short.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vlib/init.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = vlib::parse_init_reply(text);
    if (!reply && reply.error().message.size() > 4096) std::abort();
    return 0;
}
