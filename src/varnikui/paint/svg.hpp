// SVG images registered with a document.
#pragma once

#include <cstddef>

namespace varnikui {

struct UiSvgImage {
    float width;  // intrinsic size in CSS px
    float height;
};

int svg_sniff(const void* bytes, size_t length);
UiSvgImage* svg_parse(const char* text, size_t length);
void svg_free(UiSvgImage* image);

}  // namespace varnikui
