// Which value forms each property accepts.
#include <cmath>
#include <cstring>

#include "core/atoms.hpp"
#include "css/animations.hpp"
#include "css/backgrounds.hpp"
#include "css/colors.hpp"
#include "css/content.hpp"
#include "css/grid.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "css/filters.hpp"
#include "css/shadows.hpp"
#include "css/transforms.hpp"
#include "css/values.hpp"
#include "style/apply.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

struct KeywordSet {
    const KeywordId* ids;
    size_t count;
};

template <size_t N>
constexpr KeywordSet set_of(const KeywordId (&ids)[N]) {
    return {ids, N};
}

constexpr KeywordId DISPLAY_WORDS[] = {
    KW_NONE, KW_BLOCK, KW_FLEX, KW_FLOW_ROOT, KW_GRID, KW_INLINE, KW_INLINE_BLOCK, KW_INLINE_FLEX,
    KW_INLINE_GRID, KW_LIST_ITEM, KW_TABLE, KW_INLINE_TABLE, KW_TABLE_ROW, KW_TABLE_CELL,
    KW_TABLE_ROW_GROUP, KW_TABLE_HEADER_GROUP, KW_TABLE_FOOTER_GROUP, KW_TABLE_CAPTION,
    KW_TABLE_COLUMN, KW_TABLE_COLUMN_GROUP, KW_WEBKIT_BOX};
constexpr KeywordId POSITION_WORDS[] = {KW_ABSOLUTE, KW_FIXED, KW_RELATIVE, KW_STATIC, KW_STICKY};
constexpr KeywordId BOX_SIZING_WORDS[] = {KW_BORDER_BOX, KW_CONTENT_BOX};
constexpr KeywordId OVERFLOW_WORDS[] = {KW_AUTO, KW_HIDDEN, KW_SCROLL, KW_VISIBLE};
constexpr KeywordId AUTO_NONE[] = {KW_AUTO, KW_NONE};
constexpr KeywordId AUTO_ONLY[] = {KW_AUTO};
constexpr KeywordId NONE_ONLY[] = {KW_NONE};
constexpr KeywordId NORMAL_ONLY[] = {KW_NORMAL};
constexpr KeywordId FLEX_DIRECTION_WORDS[] = {KW_ROW, KW_ROW_REVERSE, KW_COLUMN, KW_COLUMN_REVERSE};
constexpr KeywordId FLEX_WRAP_WORDS[] = {KW_NOWRAP, KW_WRAP, KW_WRAP_REVERSE};
constexpr KeywordId ALIGN_ITEMS_WORDS[] = {KW_BASELINE, KW_CENTER, KW_END, KW_FLEX_END,
                                           KW_FLEX_START, KW_START, KW_STRETCH};
constexpr KeywordId ALIGN_SELF_WORDS[] = {KW_BASELINE, KW_CENTER, KW_END, KW_FLEX_END, KW_FLEX_START,
                                          KW_START, KW_STRETCH, KW_AUTO, KW_SELF_END, KW_SELF_START};
constexpr KeywordId ALIGN_CONTENT_WORDS[] = {KW_CENTER, KW_END, KW_FLEX_END, KW_FLEX_START, KW_NORMAL,
                                             KW_SPACE_AROUND, KW_SPACE_BETWEEN, KW_SPACE_EVENLY,
                                             KW_START, KW_STRETCH};
constexpr KeywordId OBJECT_FIT_WORDS[] = {KW_NONE, KW_CONTAIN, KW_COVER, KW_FILL};
constexpr KeywordId BORDER_STYLE_WORDS[] = {KW_NONE, KW_DASHED, KW_DOTTED, KW_DOUBLE, KW_SOLID};
constexpr KeywordId LIST_STYLE_TYPE_WORDS[] = {KW_NONE, KW_DECIMAL, KW_DISC, KW_CIRCLE, KW_SQUARE,
                                               KW_LOWER_ALPHA, KW_UPPER_ALPHA, KW_LOWER_ROMAN,
                                               KW_UPPER_ROMAN};
constexpr KeywordId LIST_STYLE_POSITION_WORDS[] = {KW_INSIDE, KW_OUTSIDE};
constexpr KeywordId OVERFLOW_WRAP_WORDS[] = {KW_ANYWHERE, KW_BREAK_WORD, KW_NORMAL};
constexpr KeywordId SCROLLBAR_GUTTER_WORDS[] = {KW_AUTO, KW_STABLE};
constexpr KeywordId CURSOR_WORDS[] = {
    KW_NONE, KW_AUTO, KW_COL_RESIZE, KW_DEFAULT, KW_MOVE, KW_GRAB, KW_GRABBING, KW_WAIT, KW_PROGRESS,
    KW_HELP, KW_CROSSHAIR, KW_NS_RESIZE, KW_EW_RESIZE, KW_NESW_RESIZE, KW_NWSE_RESIZE, KW_ROW_RESIZE,
    KW_ZOOM_IN, KW_ZOOM_OUT, KW_COPY, KW_ALIAS, KW_CELL, KW_CONTEXT_MENU, KW_ALL_SCROLL, KW_NO_DROP,
    KW_VERTICAL_TEXT, KW_N_RESIZE, KW_S_RESIZE, KW_E_RESIZE, KW_W_RESIZE, KW_NOT_ALLOWED, KW_POINTER,
    KW_TEXT};
constexpr KeywordId BORDER_COLLAPSE_WORDS[] = {KW_COLLAPSE, KW_SEPARATE};
constexpr KeywordId TABLE_LAYOUT_WORDS[] = {KW_AUTO, KW_FIXED};
constexpr KeywordId USER_SELECT_WORDS[] = {KW_NONE, KW_AUTO, KW_TEXT, KW_ALL};
constexpr KeywordId FONT_WEIGHT_WORDS[] = {KW_BOLD, KW_BOLDER, KW_LIGHTER, KW_NORMAL};
constexpr KeywordId FONT_STYLE_WORDS[] = {KW_ITALIC, KW_NORMAL};
constexpr KeywordId TEXT_ALIGN_WORDS[] = {KW_CENTER, KW_END, KW_LEFT, KW_RIGHT, KW_START};
constexpr KeywordId WHITE_SPACE_WORDS[] = {KW_NORMAL, KW_NOWRAP, KW_PRE, KW_PRE_WRAP, KW_PRE_LINE};
constexpr KeywordId WORD_BREAK_WORDS[] = {KW_BREAK_ALL, KW_KEEP_ALL, KW_NORMAL};
constexpr KeywordId TEXT_OVERFLOW_WORDS[] = {KW_CLIP, KW_ELLIPSIS};
constexpr KeywordId FLOAT_WORDS[] = {KW_NONE, KW_LEFT, KW_RIGHT};
constexpr KeywordId CLEAR_WORDS[] = {KW_NONE, KW_BOTH, KW_LEFT, KW_RIGHT};
constexpr KeywordId TEXT_TRANSFORM_WORDS[] = {KW_NONE, KW_CAPITALIZE, KW_LOWERCASE, KW_UPPERCASE};
constexpr KeywordId VISIBILITY_WORDS[] = {KW_HIDDEN, KW_VISIBLE};
constexpr KeywordId POINTER_EVENTS_WORDS[] = {KW_NONE, KW_AUTO};
constexpr KeywordId OUTLINE_STYLE_WORDS[] = {KW_DASHED, KW_DOTTED, KW_SOLID};
constexpr KeywordId VERTICAL_ALIGN_WORDS[] = {KW_BASELINE, KW_MIDDLE, KW_SUB, KW_SUPER,
                                              KW_TEXT_TOP, KW_TEXT_BOTTOM, KW_TOP, KW_BOTTOM};
constexpr KeywordId DIRECTION_WORDS[] = {KW_LTR, KW_RTL};
constexpr KeywordId UNICODE_BIDI_WORDS[] = {KW_NORMAL, KW_ISOLATE, KW_PLAINTEXT};

KeywordSet keywords_of(PropertyId id) {
    switch (id) {
        case PROP_DISPLAY: return set_of(DISPLAY_WORDS);
        case PROP_POSITION: return set_of(POSITION_WORDS);
        case PROP_BOX_SIZING: return set_of(BOX_SIZING_WORDS);
        case PROP_OVERFLOW: return set_of(OVERFLOW_WORDS);
        case PROP_Z_INDEX: return set_of(AUTO_NONE);
        case PROP_WIDTH: case PROP_HEIGHT: case PROP_MIN_WIDTH: case PROP_MIN_HEIGHT:
        case PROP_MAX_WIDTH: case PROP_MAX_HEIGHT: case PROP_MARGIN_TOP: case PROP_MARGIN_RIGHT:
        case PROP_MARGIN_BOTTOM: case PROP_MARGIN_LEFT: case PROP_TOP: case PROP_RIGHT:
        case PROP_BOTTOM: case PROP_LEFT: case PROP_FLEX_BASIS:
            return set_of(AUTO_NONE);
        case PROP_FLEX_DIRECTION: return set_of(FLEX_DIRECTION_WORDS);
        case PROP_FLEX_WRAP: return set_of(FLEX_WRAP_WORDS);
        case PROP_ALIGN_ITEMS: case PROP_JUSTIFY_ITEMS: return set_of(ALIGN_ITEMS_WORDS);
        case PROP_ALIGN_SELF: case PROP_JUSTIFY_SELF: return set_of(ALIGN_SELF_WORDS);
        case PROP_ALIGN_CONTENT: case PROP_JUSTIFY_CONTENT: return set_of(ALIGN_CONTENT_WORDS);
        case PROP_ACCENT_COLOR: case PROP_CARET_COLOR: return set_of(AUTO_ONLY);
        case PROP_OBJECT_FIT: return set_of(OBJECT_FIT_WORDS);
        case PROP_BORDER_STYLE: return set_of(BORDER_STYLE_WORDS);
        case PROP_TRANSFORM: case PROP_TRANSLATE: case PROP_ROTATE: case PROP_SCALE:
            return set_of(NONE_ONLY);
        case PROP_ASPECT_RATIO: return set_of(AUTO_ONLY);
        case PROP_LIST_STYLE_TYPE: return set_of(LIST_STYLE_TYPE_WORDS);
        case PROP_LIST_STYLE_POSITION: return set_of(LIST_STYLE_POSITION_WORDS);
        case PROP_OVERFLOW_WRAP: return set_of(OVERFLOW_WRAP_WORDS);
        case PROP_SCROLLBAR_GUTTER: return set_of(SCROLLBAR_GUTTER_WORDS);
        case PROP_CURSOR: return set_of(CURSOR_WORDS);
        case PROP_BORDER_COLLAPSE: return set_of(BORDER_COLLAPSE_WORDS);
        case PROP_TABLE_LAYOUT: return set_of(TABLE_LAYOUT_WORDS);
        case PROP_USER_SELECT: return set_of(USER_SELECT_WORDS);
        case PROP_LINE_CLAMP: return set_of(NONE_ONLY);
        case PROP_FONT_WEIGHT: return set_of(FONT_WEIGHT_WORDS);
        case PROP_LINE_HEIGHT: return set_of(NORMAL_ONLY);
        case PROP_FONT_STYLE: return set_of(FONT_STYLE_WORDS);
        case PROP_TEXT_ALIGN: return set_of(TEXT_ALIGN_WORDS);
        case PROP_WHITE_SPACE: return set_of(WHITE_SPACE_WORDS);
        case PROP_WORD_BREAK: return set_of(WORD_BREAK_WORDS);
        case PROP_TEXT_OVERFLOW: return set_of(TEXT_OVERFLOW_WORDS);
        case PROP_FLOAT: return set_of(FLOAT_WORDS);
        case PROP_CLEAR: return set_of(CLEAR_WORDS);
        case PROP_TEXT_TRANSFORM: return set_of(TEXT_TRANSFORM_WORDS);
        case PROP_VISIBILITY: return set_of(VISIBILITY_WORDS);
        case PROP_POINTER_EVENTS: return set_of(POINTER_EVENTS_WORDS);
        case PROP_OUTLINE_WIDTH: return set_of(NONE_ONLY);
        case PROP_OUTLINE_STYLE: return set_of(OUTLINE_STYLE_WORDS);
        case PROP_LETTER_SPACING: return set_of(NORMAL_ONLY);
        case PROP_VERTICAL_ALIGN: return set_of(VERTICAL_ALIGN_WORDS);
        case PROP_DIRECTION: return set_of(DIRECTION_WORDS);
        case PROP_UNICODE_BIDI: return set_of(UNICODE_BIDI_WORDS);
        default: return {nullptr, 0};
    }
}

bool is_color_property(PropertyId id) {
    return (id >= PROP_COLOR && id <= PROP_BACKGROUND_COLOR) ||
           (id >= PROP_BORDER_TOP_COLOR && id <= PROP_BORDER_LEFT_COLOR) || id == PROP_OUTLINE_COLOR;
}

// Values that the list and compound parsers of other value families own.
bool has_own_parser(PropertyId id) {
    switch (id) {
        case PROP_GRID_TEMPLATE_COLUMNS: case PROP_GRID_TEMPLATE_ROWS: case PROP_GRID_AUTO_COLUMNS:
        case PROP_GRID_AUTO_ROWS: case PROP_GRID_COLUMN_START: case PROP_GRID_COLUMN_END:
        case PROP_GRID_ROW_START: case PROP_GRID_ROW_END: case PROP_GRID_TEMPLATE_AREAS:
        case PROP_GRID_AREA: case PROP_BACKGROUND_IMAGE: case PROP_BACKGROUND_SIZE:
        case PROP_BACKGROUND_POSITION: case PROP_BACKGROUND_REPEAT: case PROP_BOX_SHADOW:
        case PROP_TEXT_SHADOW: case PROP_TRANSFORM: case PROP_TRANSFORM_ORIGIN: case PROP_TRANSLATE:
        case PROP_ROTATE: case PROP_SCALE: case PROP_OBJECT_POSITION: case PROP_FILTER:
        case PROP_BACKDROP_FILTER: case PROP_TRANSITION: case PROP_ANIMATION: case PROP_CONTENT:
            return true;
        default: return false;
    }
}

bool accepts_calc(PropertyId id) {
    if (id >= PROP_WIDTH && id <= PROP_LEFT) return true;
    switch (id) {
        case PROP_FLEX_BASIS: case PROP_ROW_GAP: case PROP_COLUMN_GAP:
        case PROP_BORDER_TOP_LEFT_RADIUS: case PROP_BORDER_TOP_RIGHT_RADIUS:
        case PROP_BORDER_BOTTOM_RIGHT_RADIUS: case PROP_BORDER_BOTTOM_LEFT_RADIUS:
        case PROP_BORDER_SPACING_X: case PROP_BORDER_SPACING_Y: case PROP_TEXT_INDENT:
        case PROP_FONT_SIZE: case PROP_OUTLINE_WIDTH: case PROP_OUTLINE_OFFSET: case PROP_LETTER_SPACING:
            return true;
        default: return false;
    }
}

bool set_number(CssValue* out, float number) {
    out->kind = CSS_VALUE_NUMBER;
    out->number = number;
    return true;
}

bool parse_text_decoration(const CssTokenList* tokens, CssValue* out) {
    uint32_t bits = 0;
    bool none = false;
    for (size_t i = 0; i < tokens->count; ++i) {
        KeywordId word = css_token_keyword(&tokens->tokens[i]);
        uint32_t bit = word == KW_UNDERLINE ? TEXT_DECORATION_UNDERLINE
                       : word == KW_LINE_THROUGH ? TEXT_DECORATION_LINE_THROUGH
                                                 : 0;
        if (word == KW_NONE) none = true;
        else if (!bit || (bits & bit)) return false;
        bits |= bit;
    }
    if (none && tokens->count != 1) return false;
    return set_number(out, static_cast<float>(bits));
}

bool parse_aspect_ratio(const CssTokenList* tokens, CssValue* out) {
    const CssToken* t = tokens->tokens;
    if (tokens->count == 1 && css_token_keyword(&t[0]) == KW_AUTO) {
        out->kind = CSS_VALUE_KEYWORD;
        out->keyword = KW_AUTO;
        return true;
    }
    if (t[0].kind != CSS_TOKEN_NUMBER || !(t[0].number > 0)) return false;
    if (tokens->count == 1) return set_number(out, t[0].number);
    if (tokens->count != 3 || t[1].kind != CSS_TOKEN_DELIMITER || t[1].delimiter != '/' ||
        t[2].kind != CSS_TOKEN_NUMBER || !(t[2].number > 0))
        return false;
    return set_number(out, t[0].number / t[2].number);
}

// The declaration's text from its first token to the end of its last one.
bool parse_font_family(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out) {
    const CssToken& first = tokens->tokens[0];
    const CssToken& last = tokens->tokens[tokens->count - 1];
    if (!first.start || !last.start || last.start < first.start) return false;
    size_t length = static_cast<size_t>(last.start + last.raw_length - first.start);
    Atom atom = atom_intern(sheet->atoms, first.start, length);
    if (!atom) return false;
    out->kind = CSS_VALUE_ATOM;
    out->atom = atom;
    return true;
}

}  // namespace

bool property_accepts_keyword(PropertyId id, KeywordId keyword) {
    KeywordSet set = keywords_of(css_physical_property(id, false));
    for (size_t i = 0; i < set.count; ++i)
        if (set.ids[i] == keyword) return true;
    return false;
}

bool property_is_length_valued(PropertyId id) {
    if (id >= PROP_WIDTH && id <= PROP_LEFT) return true;
    switch (id) {
        case PROP_FLEX_BASIS: case PROP_ROW_GAP: case PROP_COLUMN_GAP: case PROP_BORDER_TOP_WIDTH:
        case PROP_BORDER_RIGHT_WIDTH: case PROP_BORDER_BOTTOM_WIDTH: case PROP_BORDER_LEFT_WIDTH:
        case PROP_BORDER_TOP_LEFT_RADIUS: case PROP_BORDER_TOP_RIGHT_RADIUS:
        case PROP_BORDER_BOTTOM_RIGHT_RADIUS: case PROP_BORDER_BOTTOM_LEFT_RADIUS:
        case PROP_BORDER_SPACING_X: case PROP_BORDER_SPACING_Y: case PROP_TEXT_INDENT: case PROP_FONT_SIZE:
        case PROP_LINE_HEIGHT: case PROP_OUTLINE_WIDTH: case PROP_OUTLINE_OFFSET: case PROP_LETTER_SPACING:
            return true;
        default: return false;
    }
}

namespace {

// The list and compound value families.
bool parse_own_value(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens, CssValue* out) {
    bool single_none = tokens->count == 1 && css_token_keyword(&tokens->tokens[0]) == KW_NONE;
    switch (id) {
        case PROP_GRID_TEMPLATE_COLUMNS: case PROP_GRID_TEMPLATE_ROWS:
            return css_parse_track_list(sheet, tokens, false, out);
        case PROP_GRID_AUTO_COLUMNS: case PROP_GRID_AUTO_ROWS:
            return css_parse_track_list(sheet, tokens, true, out);
        case PROP_GRID_COLUMN_START: case PROP_GRID_COLUMN_END: case PROP_GRID_ROW_START:
        case PROP_GRID_ROW_END:
            return css_parse_grid_line(tokens, out);
        case PROP_GRID_TEMPLATE_AREAS: return css_parse_grid_areas(sheet, tokens, out);
        case PROP_GRID_AREA: return css_parse_grid_area_name(sheet, tokens, out);
        case PROP_BACKGROUND_IMAGE: case PROP_BACKGROUND_SIZE: case PROP_BACKGROUND_POSITION:
        case PROP_BACKGROUND_REPEAT:
            return background_longhand_parse(sheet, id, tokens, out);
        case PROP_TRANSFORM_ORIGIN: case PROP_OBJECT_POSITION: return css_parse_position_value(sheet, tokens, out);
        case PROP_BOX_SHADOW: case PROP_TEXT_SHADOW: return css_parse_shadow_list(sheet, tokens, out);
        case PROP_FILTER: case PROP_BACKDROP_FILTER: return css_parse_filter_list(sheet, tokens, out);
        case PROP_TRANSFORM: case PROP_TRANSLATE: case PROP_ROTATE: case PROP_SCALE:
            if (single_none) {
                out->kind = CSS_VALUE_KEYWORD;
                out->keyword = KW_NONE;
                return true;
            }
            return id == PROP_TRANSFORM ? css_parse_transform_list(sheet, tokens, out)
                                        : css_parse_individual_transform(sheet, id, tokens, out);
        case PROP_TRANSITION: case PROP_ANIMATION:
            if (single_none) {
                out->kind = CSS_VALUE_KEYWORD;
                out->keyword = KW_NONE;
                return true;
            }
            return id == PROP_TRANSITION ? css_parse_transition_list(sheet, tokens, out)
                                         : css_parse_animation_list(sheet, tokens, out);
        case PROP_CONTENT: return css_parse_content(sheet, tokens, out);
        default: return false;
    }
}

}  // namespace

bool css_parse_property_value(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens, CssValue* out) {
    if (has_own_parser(id)) return parse_own_value(sheet, id, tokens, out);
    if (id == PROP_FONT_FAMILY) return parse_font_family(sheet, tokens, out);
    const CssToken* first = &tokens->tokens[0];
    if (is_color_property(id)) {
        if (tokens->count == 1 && (id == PROP_ACCENT_COLOR || id == PROP_CARET_COLOR) &&
            css_token_keyword(first) == KW_AUTO) {
            out->kind = CSS_VALUE_KEYWORD;
            out->keyword = KW_AUTO;
            return true;
        }
        size_t position = 0;
        CssColor color;
        if (!css_parse_color(tokens, &position, &color) || position != tokens->count) return false;
        out->kind = CSS_VALUE_COLOR;
        out->color = color;
        return true;
    }
    if (id == PROP_TEXT_DECORATION) return parse_text_decoration(tokens, out);
    if (id == PROP_ASPECT_RATIO) return parse_aspect_ratio(tokens, out);
    if (first->kind == CSS_TOKEN_FUNCTION && accepts_calc(id)) return css_parse_calc(sheet, tokens, out);
    if (tokens->count != 1) return false;
    if (first->kind == CSS_TOKEN_IDENT) {
        KeywordId keyword = css_token_keyword(first);
        if (keyword == KW_NOT_KEYWORD || !property_accepts_keyword(id, keyword)) return false;
        if (id == PROP_FONT_WEIGHT) {
            return set_number(out, keyword == KW_LIGHTER ? 300.0f : keyword == KW_NORMAL ? 400.0f : 700.0f);
        }
        if (keyword == KW_AUTO && property_is_length_valued(id)) {
            out->kind = CSS_VALUE_LENGTH;
            out->length = CssLength{};
            out->length.unit = UNIT_AUTO;
            return true;
        }
        out->kind = CSS_VALUE_KEYWORD;
        out->keyword = keyword;
        return true;
    }
    bool number = first->kind == CSS_TOKEN_NUMBER;
    float n = first->number;
    switch (id) {
        case PROP_LINE_HEIGHT:
            if (number) return n >= 0 && set_number(out, n);
            break;
        case PROP_Z_INDEX: case PROP_ORDER: return number && set_number(out, std::trunc(n));
        case PROP_LINE_CLAMP: return number && n >= 1 && set_number(out, std::trunc(n));
        case PROP_FLEX_GROW: case PROP_FLEX_SHRINK: case PROP_FONT_WEIGHT:
            return number && n >= 0 && set_number(out, n);
        case PROP_OPACITY: return number && n >= 0 && set_number(out, n > 1 ? 1.0f : n);
        default: break;
    }
    if (!property_is_length_valued(id)) return false;
    CssLength length;
    if (!css_token_length(first, &length)) return false;
    out->kind = CSS_VALUE_LENGTH;
    out->length = length;
    return true;
}

}  // namespace varnikui
