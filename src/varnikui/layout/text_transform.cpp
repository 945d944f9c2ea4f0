// text-transform: a copy of a text node's text with letters changed in
// place, never changing its length in bytes, so that offsets into either
// text stay valid.
#include <cstring>

#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/inline_items.hpp"

namespace varnikui {
namespace {

// Latin-1 letters U+00C0-U+00FE are C3 80-C3 BE; the case pairs differ by
// 0x20 in the second byte.
void to_upper(unsigned char* p) {
    if (p[0] >= 'a' && p[0] <= 'z') {
        p[0] = static_cast<unsigned char>(p[0] - 0x20);
    } else if (p[0] == 0xC3 && p[1] >= 0xA0 && p[1] <= 0xBE && p[1] != 0xB7) {
        p[1] = static_cast<unsigned char>(p[1] - 0x20);
    }
}

void to_lower(unsigned char* p) {
    if (p[0] >= 'A' && p[0] <= 'Z') {
        p[0] = static_cast<unsigned char>(p[0] + 0x20);
    } else if (p[0] == 0xC3 && p[1] >= 0x80 && p[1] <= 0x9E && p[1] != 0x97) {
        p[1] = static_cast<unsigned char>(p[1] + 0x20);
    }
}

// Bytes of the UTF-8 sequence led by b; continuation or invalid bytes count 1.
uint32_t sequence_length(unsigned char b) {
    if (b >= 0xF0 && b < 0xF8) return 4;
    if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
    if (b >= 0xC0) return 2;
    return 1;
}

}  // namespace

void apply_text_transform(LayoutContext* context, UiNode* t, uint8_t transform) {
    LayoutBox* box = layout_box_get(context, t);
    if (!box) return;
    ui_free(box->transformed_text);
    box->transformed_text = nullptr;
    if (transform != KW_UPPERCASE && transform != KW_LOWERCASE && transform != KW_CAPITALIZE) return;
    const uint32_t length = t->text_length;
    auto* copy = static_cast<char*>(ui_malloc(size_t{length} + 1));
    if (!copy) return;
    if (length) std::memcpy(copy, t->text, length);
    copy[length] = '\0';
    auto* p = reinterpret_cast<unsigned char*>(copy);
    bool word_start = true;
    for (uint32_t i = 0; i < length;) {
        uint32_t n = sequence_length(p[i]);
        if (i + n > length) n = 1;
        if (n == 2 || n == 1) {
            if (transform == KW_UPPERCASE || (transform == KW_CAPITALIZE && word_start))
                to_upper(p + i);
            else if (transform == KW_LOWERCASE)
                to_lower(p + i);
        }
        if (transform == KW_CAPITALIZE) word_start = p[i] == '\t' || p[i] == '\n' || p[i] == ' ' || p[i] == '-';
        i += n;
    }
    box->transformed_text = copy;
}

}  // namespace varnikui
