#include <chrono>

#include "varnikui/view.hpp"

namespace varnikui {

double clock_ms() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace varnikui
