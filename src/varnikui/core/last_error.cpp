#include <cstdarg>
#include <cstdio>

#include "varnikui/varnikui.hpp"

namespace varnikui {
namespace {
thread_local char g_last_error[256];
}

const char* last_error() { return g_last_error; }

void set_last_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_last_error, sizeof g_last_error, format, args);
    va_end(args);
}

}  // namespace varnikui
