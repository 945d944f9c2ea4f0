// Declared-value records and the entry point of every property's value parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"
#include "css/keywords.hpp"
#include "css/properties.hpp"

namespace varnikui {

struct StyleSheet;
struct CssTokenList;

enum LengthUnit : uint8_t {
    UNIT_NONE = 0,  // a bare number, or `none` of max-width and the like
    UNIT_PX = 1,
    UNIT_PERCENT = 2,
    UNIT_EM = 3,
    UNIT_AUTO = 4,
    UNIT_FR = 5,
    UNIT_REM = 6,
    UNIT_VW = 7,
    UNIT_VH = 8,
    UNIT_MIXED = 9,  // pixels combined with a percentage by `op`
    UNIT_MIN_CONTENT = 10,
    UNIT_MAX_CONTENT = 11,
    UNIT_FIT_CONTENT_PX = 12,
    UNIT_FIT_CONTENT_PERCENT = 13,
};

// How a mixed length combines its two parts.
enum : uint8_t { LENGTH_OP_SUM = 0, LENGTH_OP_MIN = 1, LENGTH_OP_MAX = 2 };

struct CssLength {
    float value;  // the pixel part of a mixed length
    uint8_t unit;  // LengthUnit
    uint8_t op;
    int16_t percent;  // mixed only: the percentage times 64
};
static_assert(sizeof(CssLength) == 8);

// A plain length; the mixed fields stay zero so records compare as bytes.
inline CssLength css_length_of(float value, uint8_t unit) {
    CssLength length{};
    length.value = value;
    length.unit = unit;
    return length;
}

// 0xAARRGGBB, not premultiplied.
using CssColor = uint32_t;
constexpr CssColor CSS_COLOR_TRANSPARENT = 0x00000000;
constexpr CssColor CSS_COLOR_CURRENT = 0x00FFFFFE;

enum CssValueKind : uint8_t {
    CSS_VALUE_NONE = 0,
    CSS_VALUE_KEYWORD = 1,
    CSS_VALUE_LENGTH = 2,
    CSS_VALUE_NUMBER = 3,
    CSS_VALUE_COLOR = 4,
    CSS_VALUE_ATOM = 5,
    CSS_VALUE_RAW = 6,  // text still holding var(), or a custom property's text
    CSS_VALUE_TRANSFORMS = 7,
    CSS_VALUE_TRANSITIONS = 8,
    CSS_VALUE_ANIMATIONS = 9,
    CSS_VALUE_TRACKS = 10,
    CSS_VALUE_GRID_LINE = 11,
    CSS_VALUE_SHADOWS = 12,
    CSS_VALUE_FILTERS = 13,
    CSS_VALUE_GRADIENT = 14,
    CSS_VALUE_BACKGROUND_LAYERS = 15,
    CSS_VALUE_GRID_AREAS = 16,
    CSS_VALUE_CALC = 17,
};

// Compared as raw bytes, so always built from a zero-filled record.
struct CssValue {
    uint8_t kind;  // CssValueKind
    // Entries of a list kind, the byte length of a raw text, the span flag of
    // a grid line, the row count of grid areas.
    uint16_t count;
    union {
        KeywordId keyword;
        CssLength length;
        float number;
        CssColor color;
        Atom atom;
        const void* pointer;  // records in the sheet's arena
        const char* text;
    };
};
static_assert(sizeof(CssValue) == 16);

// Raw texts (custom properties, values holding var()) carry their length in
// a 16-bit count; a longer one is an invalid declaration.
constexpr size_t MAX_RAW_TEXT = 0xFFFF;

// Parses a token list (no whitespace tokens) for one property; `raw` is the
// declaration's value text. False drops the declaration.
bool css_parse_value(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens,
                     const char* raw, size_t raw_length, CssValue* out);
bool css_parse_value_text(StyleSheet* sheet, PropertyId id, const char* text, size_t length,
                          CssValue* out);

// The per-property parsers behind css_parse_value, for a non-empty list
// without var() and a physical id.
bool css_parse_property_value(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens,
                              CssValue* out);

}  // namespace varnikui
