// Helpers shared by the list-valued parsers.
#pragma once

#include <cstring>

#include "core/arena.hpp"
#include "core/atoms.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "css/values.hpp"

namespace varnikui {

// Copies the records into the sheet's arena as a value of the list kind;
// an empty list stores a null pointer.
template <typename T>
bool css_store_list(StyleSheet* sheet, const T* items, size_t count, uint8_t kind, CssValue* out) {
    T* copy = nullptr;
    if (count) {
        copy = static_cast<T*>(arena_alloc(&sheet->arena, sizeof(T) * count, alignof(T)));
        if (!copy) return false;
        std::memcpy(copy, items, sizeof(T) * count);
    }
    out->kind = kind;
    out->count = static_cast<uint16_t>(count);
    out->pointer = copy;
    return true;
}

// A length token whose converted unit is px.
inline bool css_token_px(const CssToken* token, float* out) {
    CssLength length;
    if (!css_token_length(token, &length) || length.unit != UNIT_PX) return false;
    *out = length.value;
    return true;
}

inline bool css_function_is(const CssToken& token, const char* name) {
    return token.kind == CSS_TOKEN_FUNCTION && text_equals_ci(token.text, token.text_length, name);
}

}  // namespace varnikui
