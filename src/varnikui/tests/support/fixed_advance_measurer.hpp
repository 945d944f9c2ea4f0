// The fallback measurer's arithmetic (0.5 em, 1 em for wide
// characters, ascent 0.8 em, descent 0.2 em, letter spacing per character),
// counting how often layout calls each hook.
#pragma once

#include "text/measurer.hpp"

namespace varnikui::test {

struct FixedAdvanceMeasurer {
    FixedAdvanceMeasurer();
    const TextMeasurer* get() const { return &measurer; }
    void reset_counts() { width_calls = metrics_calls = 0; }

    TextMeasurer measurer;
    int width_calls = 0;
    int metrics_calls = 0;
};

}  // namespace varnikui::test
