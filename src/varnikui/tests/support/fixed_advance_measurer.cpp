#include "support/fixed_advance_measurer.hpp"

#include "text/chars.hpp"
#include "text/utf8.hpp"

namespace varnikui::test {
namespace {

float width(void* user, const AtomTable*, const FontDesc* font, const char* text, size_t length) {
    ++static_cast<FixedAdvanceMeasurer*>(user)->width_calls;
    float w = 0;
    for (size_t i = 0; i < length;) {
        size_t advance;
        uint32_t cp = utf8_decode(text + i, length - i, &advance);
        i += advance;
        if (cp == 0x200B) continue;
        w += (is_wide_char(cp) ? 1.0f : 0.5f) * font->size + font->letter_spacing;
    }
    return w;
}

void metrics(void* user, const AtomTable*, const FontDesc* font, float out[2]) {
    ++static_cast<FixedAdvanceMeasurer*>(user)->metrics_calls;
    out[0] = 0.8f * font->size;
    out[1] = 0.2f * font->size;
}

}  // namespace

FixedAdvanceMeasurer::FixedAdvanceMeasurer() : measurer{this, width, metrics} {}

}  // namespace varnikui::test
