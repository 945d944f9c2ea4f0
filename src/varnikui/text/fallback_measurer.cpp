#include "text/chars.hpp"
#include "text/measurer.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

float fallback_width(void*, const AtomTable*, const FontDesc* font, const char* text, size_t length) {
    float width = 0;
    for (size_t i = 0; i < length;) {
        size_t advance;
        uint32_t cp = utf8_decode(text + i, length - i, &advance);
        i += advance;
        if (cp == 0x200B) continue;
        width += (is_wide_char(cp) ? font->size : font->size * 0.5f) + font->letter_spacing;
    }
    return width;
}

void fallback_metrics(void*, const AtomTable*, const FontDesc* font, float out[2]) {
    out[0] = 0.8f * font->size;
    out[1] = 0.2f * font->size;
}

const TextMeasurer FALLBACK{nullptr, fallback_width, fallback_metrics};

}  // namespace

const TextMeasurer* fallback_text_measurer() { return &FALLBACK; }

}  // namespace varnikui
