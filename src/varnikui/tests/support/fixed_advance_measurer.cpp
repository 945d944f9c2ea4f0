#include "support/fixed_advance_measurer.hpp"

namespace varnikui::test {
namespace {

float width(void* user, const AtomTable* atoms, const FontDesc* font, const char* text, size_t length) {
    ++static_cast<FixedAdvanceMeasurer*>(user)->width_calls;
    const TextMeasurer* fallback = fallback_text_measurer();
    return fallback->measure_width(fallback->user, atoms, font, text, length);
}

void metrics(void* user, const AtomTable* atoms, const FontDesc* font, float out[2]) {
    ++static_cast<FixedAdvanceMeasurer*>(user)->metrics_calls;
    const TextMeasurer* fallback = fallback_text_measurer();
    fallback->font_metrics(fallback->user, atoms, font, out);
}

}  // namespace

FixedAdvanceMeasurer::FixedAdvanceMeasurer() : measurer{this, width, metrics} {}

}  // namespace varnikui::test
