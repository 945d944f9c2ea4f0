#pragma once

#include <cstdint>
#include <string>

namespace varnikui::test {

// prefix followed by n; built by appending (g++ 12 misreports "literal" + string).
inline std::string numbered(const char* prefix, uint64_t n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

}  // namespace varnikui::test
