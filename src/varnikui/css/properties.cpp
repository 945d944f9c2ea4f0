#include "css/properties.hpp"

#include <cstring>

#include "core/name_table.hpp"

namespace varnikui {
namespace {

// Sorted by name in byte order. grid-area, border-spacing-x/-y and
// outline-style are reached only through their shorthands.
const NameEntry PROPERTIES[] = {
    {"-webkit-line-clamp", PROP_LINE_CLAMP},
    {"-webkit-user-select", PROP_USER_SELECT},
    {"accent-color", PROP_ACCENT_COLOR},
    {"align-content", PROP_ALIGN_CONTENT},
    {"align-items", PROP_ALIGN_ITEMS},
    {"align-self", PROP_ALIGN_SELF},
    {"animation", PROP_ANIMATION},
    {"aspect-ratio", PROP_ASPECT_RATIO},
    {"backdrop-filter", PROP_BACKDROP_FILTER},
    {"background-color", PROP_BACKGROUND_COLOR},
    {"background-image", PROP_BACKGROUND_IMAGE},
    {"background-position", PROP_BACKGROUND_POSITION},
    {"background-repeat", PROP_BACKGROUND_REPEAT},
    {"background-size", PROP_BACKGROUND_SIZE},
    {"border-bottom-color", PROP_BORDER_BOTTOM_COLOR},
    {"border-bottom-left-radius", PROP_BORDER_BOTTOM_LEFT_RADIUS},
    {"border-bottom-right-radius", PROP_BORDER_BOTTOM_RIGHT_RADIUS},
    {"border-bottom-width", PROP_BORDER_BOTTOM_WIDTH},
    {"border-collapse", PROP_BORDER_COLLAPSE},
    {"border-inline-end-color", PROP_BORDER_INLINE_END_COLOR},
    {"border-inline-end-width", PROP_BORDER_INLINE_END_WIDTH},
    {"border-inline-start-color", PROP_BORDER_INLINE_START_COLOR},
    {"border-inline-start-width", PROP_BORDER_INLINE_START_WIDTH},
    {"border-left-color", PROP_BORDER_LEFT_COLOR},
    {"border-left-width", PROP_BORDER_LEFT_WIDTH},
    {"border-right-color", PROP_BORDER_RIGHT_COLOR},
    {"border-right-width", PROP_BORDER_RIGHT_WIDTH},
    {"border-style", PROP_BORDER_STYLE},
    {"border-top-color", PROP_BORDER_TOP_COLOR},
    {"border-top-left-radius", PROP_BORDER_TOP_LEFT_RADIUS},
    {"border-top-right-radius", PROP_BORDER_TOP_RIGHT_RADIUS},
    {"border-top-width", PROP_BORDER_TOP_WIDTH},
    {"bottom", PROP_BOTTOM},
    {"box-shadow", PROP_BOX_SHADOW},
    {"box-sizing", PROP_BOX_SIZING},
    {"caret-color", PROP_CARET_COLOR},
    {"clear", PROP_CLEAR},
    {"color", PROP_COLOR},
    {"column-gap", PROP_COLUMN_GAP},
    {"content", PROP_CONTENT},
    {"cursor", PROP_CURSOR},
    {"direction", PROP_DIRECTION},
    {"display", PROP_DISPLAY},
    {"filter", PROP_FILTER},
    {"flex-basis", PROP_FLEX_BASIS},
    {"flex-direction", PROP_FLEX_DIRECTION},
    {"flex-grow", PROP_FLEX_GROW},
    {"flex-shrink", PROP_FLEX_SHRINK},
    {"flex-wrap", PROP_FLEX_WRAP},
    {"float", PROP_FLOAT},
    {"font-family", PROP_FONT_FAMILY},
    {"font-size", PROP_FONT_SIZE},
    {"font-style", PROP_FONT_STYLE},
    {"font-weight", PROP_FONT_WEIGHT},
    {"grid-auto-columns", PROP_GRID_AUTO_COLUMNS},
    {"grid-auto-rows", PROP_GRID_AUTO_ROWS},
    {"grid-column-end", PROP_GRID_COLUMN_END},
    {"grid-column-start", PROP_GRID_COLUMN_START},
    {"grid-row-end", PROP_GRID_ROW_END},
    {"grid-row-start", PROP_GRID_ROW_START},
    {"grid-template-areas", PROP_GRID_TEMPLATE_AREAS},
    {"grid-template-columns", PROP_GRID_TEMPLATE_COLUMNS},
    {"grid-template-rows", PROP_GRID_TEMPLATE_ROWS},
    {"height", PROP_HEIGHT},
    {"inset-block-end", PROP_BOTTOM},
    {"inset-block-start", PROP_TOP},
    {"inset-inline-end", PROP_INSET_INLINE_END},
    {"inset-inline-start", PROP_INSET_INLINE_START},
    {"justify-content", PROP_JUSTIFY_CONTENT},
    {"justify-items", PROP_JUSTIFY_ITEMS},
    {"justify-self", PROP_JUSTIFY_SELF},
    {"left", PROP_LEFT},
    {"letter-spacing", PROP_LETTER_SPACING},
    {"line-clamp", PROP_LINE_CLAMP},
    {"line-height", PROP_LINE_HEIGHT},
    {"list-style-position", PROP_LIST_STYLE_POSITION},
    {"list-style-type", PROP_LIST_STYLE_TYPE},
    {"margin-block-end", PROP_MARGIN_BOTTOM},
    {"margin-block-start", PROP_MARGIN_TOP},
    {"margin-bottom", PROP_MARGIN_BOTTOM},
    {"margin-inline-end", PROP_MARGIN_INLINE_END},
    {"margin-inline-start", PROP_MARGIN_INLINE_START},
    {"margin-left", PROP_MARGIN_LEFT},
    {"margin-right", PROP_MARGIN_RIGHT},
    {"margin-top", PROP_MARGIN_TOP},
    {"max-height", PROP_MAX_HEIGHT},
    {"max-width", PROP_MAX_WIDTH},
    {"min-height", PROP_MIN_HEIGHT},
    {"min-width", PROP_MIN_WIDTH},
    {"object-fit", PROP_OBJECT_FIT},
    {"object-position", PROP_OBJECT_POSITION},
    {"opacity", PROP_OPACITY},
    {"order", PROP_ORDER},
    {"outline-color", PROP_OUTLINE_COLOR},
    {"outline-offset", PROP_OUTLINE_OFFSET},
    {"outline-width", PROP_OUTLINE_WIDTH},
    {"overflow", PROP_OVERFLOW},
    {"overflow-wrap", PROP_OVERFLOW_WRAP},
    {"padding-block-end", PROP_PADDING_BOTTOM},
    {"padding-block-start", PROP_PADDING_TOP},
    {"padding-bottom", PROP_PADDING_BOTTOM},
    {"padding-inline-end", PROP_PADDING_INLINE_END},
    {"padding-inline-start", PROP_PADDING_INLINE_START},
    {"padding-left", PROP_PADDING_LEFT},
    {"padding-right", PROP_PADDING_RIGHT},
    {"padding-top", PROP_PADDING_TOP},
    {"pointer-events", PROP_POINTER_EVENTS},
    {"position", PROP_POSITION},
    {"right", PROP_RIGHT},
    {"rotate", PROP_ROTATE},
    {"row-gap", PROP_ROW_GAP},
    {"scale", PROP_SCALE},
    {"scrollbar-gutter", PROP_SCROLLBAR_GUTTER},
    {"table-layout", PROP_TABLE_LAYOUT},
    {"text-align", PROP_TEXT_ALIGN},
    {"text-decoration", PROP_TEXT_DECORATION},
    {"text-indent", PROP_TEXT_INDENT},
    {"text-overflow", PROP_TEXT_OVERFLOW},
    {"text-shadow", PROP_TEXT_SHADOW},
    {"text-transform", PROP_TEXT_TRANSFORM},
    {"top", PROP_TOP},
    {"transform", PROP_TRANSFORM},
    {"transform-origin", PROP_TRANSFORM_ORIGIN},
    {"transition", PROP_TRANSITION},
    {"translate", PROP_TRANSLATE},
    {"unicode-bidi", PROP_UNICODE_BIDI},
    {"user-select", PROP_USER_SELECT},
    {"vertical-align", PROP_VERTICAL_ALIGN},
    {"visibility", PROP_VISIBILITY},
    {"white-space", PROP_WHITE_SPACE},
    {"width", PROP_WIDTH},
    {"word-break", PROP_WORD_BREAK},
    {"word-wrap", PROP_OVERFLOW_WRAP},
    {"z-index", PROP_Z_INDEX},};

struct Shorthand {
    const char* name;
    PropertyId longhands[9];
    uint32_t count;
};

// Searched in this order; border-radius is listed twice, which changes nothing.
const Shorthand SHORTHANDS[] = {
    {"background", {47, 48, 49, 50, 51}, 5},
    {"border", {54, 55, 56, 57, 58, 59, 60, 61, 62}, 9},
    {"border-bottom", {56, 60}, 2},
    {"border-inline", {122, 123, 124, 125}, 4},
    {"border-inline-end", {123, 125}, 2},
    {"border-inline-start", {122, 124}, 2},
    {"border-color", {58, 59, 60, 61}, 4},
    {"border-left", {57, 61}, 2},
    {"border-radius", {63, 64, 65, 66}, 4},
    {"border-radius", {63, 64, 65, 66}, 4},
    {"border-right", {55, 59}, 2},
    {"border-spacing", {83, 84}, 2},
    {"border-top", {54, 58}, 2},
    {"border-width", {54, 55, 56, 57}, 4},
    {"flex", {25, 26, 27}, 3},
    {"flex-flow", {23, 24}, 2},
    {"grid-area", {40, 38, 41, 39}, 4},
    {"grid-gap", {32, 33}, 2},
    {"font", {96, 94, 93, 95, 92}, 5},
    {"gap", {32, 33}, 2},
    {"grid-column", {38, 39}, 2},
    {"grid-row", {40, 41}, 2},
    {"inset", {19, 20, 21, 22}, 4},
    {"inset-block", {19, 21}, 2},
    {"inset-inline", {120, 121}, 2},
    {"list-style", {72, 73}, 2},
    {"margin", {11, 12, 13, 14}, 4},
    {"margin-block", {11, 13}, 2},
    {"margin-inline", {116, 117}, 2},
    {"outline", {107, 108}, 2},
    {"padding", {15, 16, 17, 18}, 4},
    {"padding-block", {15, 17}, 2},
    {"padding-inline", {118, 119}, 2},
    {"place-content", {30, 31}, 2},
    {"place-items", {28, 42}, 2},
    {"place-self", {29, 43}, 2},
};

}  // namespace

int32_t css_lookup_property(const char* name, size_t length) {
    if (length >= 2 && name[0] == '-' && name[1] == '-') return PROP_CUSTOM;
    return name_table_lookup(PROPERTIES, sizeof PROPERTIES / sizeof PROPERTIES[0], name, length);
}

uint32_t css_lookup_shorthand(const char* name, size_t length, const PropertyId** longhands) {
    for (const Shorthand& s : SHORTHANDS) {
        if (std::strlen(s.name) == length && std::memcmp(s.name, name, length) == 0) {
            if (longhands) *longhands = s.longhands;
            return s.count;
        }
    }
    if (longhands) *longhands = nullptr;
    return 0;
}

PropertyId css_physical_property(PropertyId id, bool right_to_left) {
    // Pairs of (left-to-right, right-to-left) targets for ids 116 to 125.
    static const PropertyId PHYSICAL[10][2] = {
        {PROP_MARGIN_LEFT, PROP_MARGIN_RIGHT},   {PROP_MARGIN_RIGHT, PROP_MARGIN_LEFT},
        {PROP_PADDING_LEFT, PROP_PADDING_RIGHT}, {PROP_PADDING_RIGHT, PROP_PADDING_LEFT},
        {PROP_LEFT, PROP_RIGHT},                 {PROP_RIGHT, PROP_LEFT},
        {PROP_BORDER_LEFT_WIDTH, PROP_BORDER_RIGHT_WIDTH},
        {PROP_BORDER_RIGHT_WIDTH, PROP_BORDER_LEFT_WIDTH},
        {PROP_BORDER_LEFT_COLOR, PROP_BORDER_RIGHT_COLOR},
        {PROP_BORDER_RIGHT_COLOR, PROP_BORDER_LEFT_COLOR},
    };
    if (id < PROP_MARGIN_INLINE_START || id > PROP_BORDER_INLINE_END_COLOR) return id;
    return PHYSICAL[id - PROP_MARGIN_INLINE_START][right_to_left ? 1 : 0];
}

}  // namespace varnikui
