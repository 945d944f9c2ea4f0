// A font request and the measuring hooks layout calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"

namespace varnikui {

struct FontDesc {
    Atom family;
    float size;
    float weight;
    uint8_t italic;
    uint8_t decorations;  // 1 underline, 2 line-through
    float letter_spacing;
    Atom lang;
};

struct TextMeasurer {
    void* user;
    // Advance width in px of the UTF-8 text, letter spacing included.
    float (*measure_width)(void* user, const AtomTable* atoms, const FontDesc* font,
                           const char* text, size_t length);
    // out[0] ascent, out[1] descent, in px.
    void (*font_metrics)(void* user, const AtomTable* atoms, const FontDesc* font, float out[2]);
};

// Used when the view has no rendering back-end.
const TextMeasurer* fallback_text_measurer();

}  // namespace varnikui
