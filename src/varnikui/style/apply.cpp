#include "style/apply.hpp"

#include <cmath>
#include <cstring>

#include "css/animations.hpp"
#include "css/backgrounds.hpp"
#include "css/content.hpp"
#include "css/grid.hpp"
#include "css/lengths.hpp"
#include "css/filters.hpp"
#include "css/shadows.hpp"
#include "css/transforms.hpp"
#include "dom/document.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

// Integer fields saturate; NaN stores 0.
template <typename T>
T saturate(float value, T low, T high) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<float>(low)) return low;
    if (value >= static_cast<float>(high)) return high;
    return static_cast<T>(value);
}

CssLength px_length(float value) { return css_length_of(value, UNIT_PX); }

uint8_t display_type(KeywordId keyword) {
    switch (keyword) {
        case KW_NONE: return DISPLAY_NONE;
        case KW_FLEX: return DISPLAY_FLEX;
        case KW_GRID: return DISPLAY_GRID;
        case KW_INLINE: return DISPLAY_INLINE;
        case KW_INLINE_BLOCK: return DISPLAY_INLINE_BLOCK;
        case KW_INLINE_FLEX: return DISPLAY_INLINE_FLEX;
        case KW_INLINE_GRID: return DISPLAY_INLINE_GRID;
        case KW_TABLE: return DISPLAY_TABLE;
        case KW_INLINE_TABLE: return DISPLAY_INLINE_TABLE;
        case KW_TABLE_ROW_GROUP: case KW_TABLE_HEADER_GROUP: case KW_TABLE_FOOTER_GROUP:
            return DISPLAY_TABLE_ROW_GROUP;
        case KW_TABLE_ROW: return DISPLAY_TABLE_ROW;
        case KW_TABLE_CELL: return DISPLAY_TABLE_CELL;
        case KW_TABLE_CAPTION: return DISPLAY_TABLE_CAPTION;
        case KW_TABLE_COLUMN: case KW_TABLE_COLUMN_GROUP: return DISPLAY_TABLE_COLUMN;
        default: return DISPLAY_BLOCK;  // block, flow-root, list-item, -webkit-box
    }
}

// The byte of a property whose value is stored as its keyword.
uint8_t* keyword_field(ComputedStyle* s, PropertyId id) {
    switch (id) {
        case PROP_POSITION: return &s->position;
        case PROP_BOX_SIZING: return &s->box_sizing;
        case PROP_OVERFLOW: return &s->overflow;
        case PROP_FLEX_DIRECTION: return &s->flex_direction;
        case PROP_FLEX_WRAP: return &s->flex_wrap;
        case PROP_ALIGN_ITEMS: return &s->align_items;
        case PROP_ALIGN_SELF: return &s->align_self;
        case PROP_ALIGN_CONTENT: return &s->align_content;
        case PROP_JUSTIFY_CONTENT: return &s->justify_content;
        case PROP_JUSTIFY_ITEMS: return &s->justify_items;
        case PROP_JUSTIFY_SELF: return &s->justify_self;
        case PROP_OBJECT_FIT: return &s->object_fit;
        case PROP_BORDER_STYLE: return &s->border_style;
        case PROP_LIST_STYLE_TYPE: return &s->list_style_type;
        case PROP_OVERFLOW_WRAP: return &s->overflow_wrap;
        case PROP_SCROLLBAR_GUTTER: return &s->scrollbar_gutter;
        case PROP_CURSOR: return &s->cursor;
        case PROP_USER_SELECT: return &s->user_select;
        case PROP_FONT_STYLE: return &s->font_style;
        case PROP_TEXT_ALIGN: return &s->text_align;
        case PROP_WHITE_SPACE: return &s->white_space;
        case PROP_WORD_BREAK: return &s->word_break;
        case PROP_TEXT_OVERFLOW: return &s->text_overflow;
        case PROP_FLOAT: return &s->float_;
        case PROP_CLEAR: return &s->clear;
        case PROP_TEXT_TRANSFORM: return &s->text_transform;
        case PROP_VISIBILITY: return &s->visibility;
        case PROP_POINTER_EVENTS: return &s->pointer_events;
        case PROP_OUTLINE_STYLE: return &s->outline_style;
        case PROP_VERTICAL_ALIGN: return &s->vertical_align;
        case PROP_DIRECTION: return &s->direction;
        case PROP_UNICODE_BIDI: return &s->unicode_bidi;
        default: return nullptr;
    }
}

// The CssLength of a property stored as a resolved length.
CssLength* length_field(ComputedStyle* s, PropertyId id) {
    switch (id) {
        case PROP_WIDTH: return &s->width;
        case PROP_HEIGHT: return &s->height;
        case PROP_MIN_WIDTH: return &s->min_width;
        case PROP_MIN_HEIGHT: return &s->min_height;
        case PROP_MAX_WIDTH: return &s->max_width;
        case PROP_MAX_HEIGHT: return &s->max_height;
        case PROP_MARGIN_TOP: case PROP_MARGIN_RIGHT: case PROP_MARGIN_BOTTOM: case PROP_MARGIN_LEFT:
            return &s->margin[id - PROP_MARGIN_TOP];
        case PROP_PADDING_TOP: case PROP_PADDING_RIGHT: case PROP_PADDING_BOTTOM: case PROP_PADDING_LEFT:
            return &s->padding[id - PROP_PADDING_TOP];
        case PROP_TOP: case PROP_RIGHT: case PROP_BOTTOM: case PROP_LEFT: return &s->inset[id - PROP_TOP];
        case PROP_FLEX_BASIS: return &s->flex_basis;
        case PROP_ROW_GAP: return &s->row_gap;
        case PROP_COLUMN_GAP: return &s->column_gap;
        case PROP_TEXT_INDENT: return &s->text_indent;
        default: return nullptr;
    }
}

// The px number of a resolved length, or 0 when it is not in px.
float px_or_zero(CascadeContext* context, CssLength length) {
    CssLength resolved = length_apply_resolve(context, length);
    return resolved.unit == UNIT_PX ? resolved.value : 0.0f;
}

void apply_font_size(CascadeContext* context, CssLength length) {
    ComputedStyle* s = context->style;
    switch (length.unit) {
        case UNIT_PX: s->font_size = length.value; break;
        case UNIT_EM: s->font_size = length.value * context->parent_font_size; break;
        case UNIT_PERCENT: s->font_size = length.value / 100.0f * context->parent_font_size; break;
        case UNIT_REM: case UNIT_VW: case UNIT_VH: {
            CssLength resolved = length_apply_resolve(context, length);
            if (resolved.unit == UNIT_PX) s->font_size = resolved.value;
            break;
        }
        default: break;  // a mixed size cannot be resolved here
    }
}

void apply_color(CascadeContext* context, PropertyId id, CssColor color) {
    ComputedStyle* s = context->style;
    switch (id) {
        case PROP_COLOR:
            if (color == CSS_COLOR_CURRENT) color = context->parent ? context->parent->color : 0xFF000000u;
            s->color = color;
            return;
        case PROP_ACCENT_COLOR: s->accent_color = color == CSS_COLOR_CURRENT ? s->color : color; return;
        case PROP_CARET_COLOR:
            s->caret_color = color == CSS_COLOR_CURRENT ? s->color : color;
            s->caret_color_set = 1;
            return;
        default: break;
    }
    if (color == CSS_COLOR_CURRENT) color = s->color;
    if (id == PROP_BACKGROUND_COLOR) {
        s->background_color = color;
    } else if (id >= PROP_BORDER_TOP_COLOR && id <= PROP_BORDER_LEFT_COLOR) {
        s->border_color[id - PROP_BORDER_TOP_COLOR] = color;
        context->border_color_set[id - PROP_BORDER_TOP_COLOR] = 1;
    } else if (id == PROP_OUTLINE_COLOR) {
        s->outline_color = color;
    }
}

void apply_keyword_wide(CascadeContext* context, PropertyId id, KeywordId keyword) {
    const ComputedStyle* from = context->initial;
    if (keyword == KW_INHERIT || (keyword == KW_UNSET && property_is_inherited(id)))
        from = context->parent ? context->parent : context->initial;
    if (!from) return;
    computed_style_copy_property(context->style, from, id);
    if (keyword == KW_INHERIT && id >= PROP_BORDER_TOP_COLOR && id <= PROP_BORDER_LEFT_COLOR)
        context->border_color_set[id - PROP_BORDER_TOP_COLOR] = 1;
}

}  // namespace

CssLength length_apply_resolve(CascadeContext* context, CssLength length) {
    switch (length.unit) {
        case UNIT_EM: return px_length(length.value * context->style->font_size);
        case UNIT_REM: return px_length(length.value * cascade_root_font_size(context));
        case UNIT_VW: case UNIT_VH: {
            UiDocument* doc = context->document;
            float size = 0;
            if (doc) {
                size = length.unit == UNIT_VW ? doc->viewport_width : doc->viewport_height;
                doc->styles_use_viewport = 1;
            }
            return px_length(length.value * size / 100.0f);
        }
        default: return length;
    }
}

void property_apply(CascadeContext* context, PropertyId id, const CssValue* value) {
    ComputedStyle* s = context->style;
    id = css_physical_property(id, s->direction == KW_RTL);
    if (value->kind == CSS_VALUE_KEYWORD &&
        (value->keyword == KW_INHERIT || value->keyword == KW_INITIAL || value->keyword == KW_UNSET)) {
        apply_keyword_wide(context, id, value->keyword);
        return;
    }
    if (value->kind == CSS_VALUE_COLOR) {
        apply_color(context, id, value->color);
        return;
    }
    CssValue evaluated;
    if (value->kind == CSS_VALUE_CALC) {
        CssLength length;
        if (id == PROP_FONT_SIZE) {
            // em inside the font size's own expression means the parent's size.
            float own = s->font_size;
            s->font_size = context->parent_font_size;
            bool ok = calc_evaluate(context, static_cast<const CalcExpr*>(value->pointer), &length);
            s->font_size = own;
            if (!ok) return;
        } else if (!calc_evaluate(context, static_cast<const CalcExpr*>(value->pointer), &length)) {
            return;
        }
        std::memset(&evaluated, 0, sizeof evaluated);
        evaluated.kind = CSS_VALUE_LENGTH;
        evaluated.length = length;
        value = &evaluated;
    }
    const uint8_t kind = value->kind;
    const bool is_keyword = kind == CSS_VALUE_KEYWORD;
    const bool is_length = kind == CSS_VALUE_LENGTH;
    const bool is_number = kind == CSS_VALUE_NUMBER;

    if (CssLength* field = length_field(s, id)) {
        if (is_length) {
            *field = length_apply_resolve(context, value->length);
        } else if (is_keyword && (value->keyword == KW_AUTO || value->keyword == KW_NONE)) {
            *field = CssLength{};
            field->unit = value->keyword == KW_AUTO ? UNIT_AUTO : UNIT_NONE;
        }
        return;
    }
    if (uint8_t* field = keyword_field(s, id)) {
        if (is_keyword) *field = static_cast<uint8_t>(value->keyword);
        return;
    }
    switch (id) {
        case PROP_DISPLAY:
            if (is_keyword) {
                s->display = display_type(value->keyword);
                s->display_is_flow_root = value->keyword == KW_FLOW_ROOT;
            }
            break;
        case PROP_Z_INDEX:
            if (is_number) {
                s->z_index = saturate<int32_t>(value->number, INT32_MIN, INT32_MAX);
                s->z_index_auto = 0;
            } else if (is_keyword) {
                s->z_index = 0;
                s->z_index_auto = 1;
            }
            break;
        case PROP_FLEX_GROW: if (is_number) s->flex_grow = value->number; break;
        case PROP_FLEX_SHRINK: if (is_number) s->flex_shrink = value->number; break;
        case PROP_ACCENT_COLOR: if (is_keyword) s->accent_color = 0; break;
        case PROP_CARET_COLOR:
            if (is_keyword) {
                s->caret_color = 0;
                s->caret_color_set = 0;
            }
            break;
        case PROP_BORDER_TOP_WIDTH: case PROP_BORDER_RIGHT_WIDTH: case PROP_BORDER_BOTTOM_WIDTH:
        case PROP_BORDER_LEFT_WIDTH:
            if (is_length) s->border_width[id - PROP_BORDER_TOP_WIDTH] = px_or_zero(context, value->length);
            break;
        case PROP_BORDER_TOP_LEFT_RADIUS: case PROP_BORDER_TOP_RIGHT_RADIUS:
        case PROP_BORDER_BOTTOM_RIGHT_RADIUS: case PROP_BORDER_BOTTOM_LEFT_RADIUS:
            if (is_length) {
                CssLength radius = value->length;
                if (radius.unit != UNIT_PERCENT) radius = px_length(px_or_zero(context, radius));
                if (radius.value < 0) radius.value = 0;
                s->border_radius[id - PROP_BORDER_TOP_LEFT_RADIUS] = radius;
            }
            break;
        case PROP_OPACITY: if (is_number) s->opacity = value->number; break;
        case PROP_ORDER: if (is_number) s->order = saturate<int16_t>(value->number, INT16_MIN, INT16_MAX); break;
        case PROP_ASPECT_RATIO:
            if (is_number) s->aspect_ratio = value->number;
            else if (is_keyword) s->aspect_ratio = 0;
            break;
        case PROP_LIST_STYLE_POSITION: if (is_keyword) s->list_style_position = value->keyword == KW_INSIDE; break;
        case PROP_BORDER_COLLAPSE: if (is_keyword) s->border_collapse = value->keyword == KW_COLLAPSE; break;
        case PROP_TABLE_LAYOUT: if (is_keyword) s->table_layout = value->keyword == KW_FIXED; break;
        case PROP_BORDER_SPACING_X:
            if (is_length) s->border_spacing_x = length_apply_resolve(context, value->length).value;
            break;
        case PROP_BORDER_SPACING_Y:
            if (is_length) s->border_spacing_y = length_apply_resolve(context, value->length).value;
            break;
        case PROP_LINE_CLAMP:
            if (is_number) s->line_clamp = saturate<uint8_t>(value->number, 0, 255);
            else if (is_keyword) s->line_clamp = 0;
            break;
        case PROP_FONT_FAMILY: if (kind == CSS_VALUE_ATOM) s->font_family = value->atom; break;
        case PROP_FONT_SIZE: if (is_length) apply_font_size(context, value->length); break;
        case PROP_FONT_WEIGHT: if (is_number) s->font_weight = value->number; break;
        case PROP_LINE_HEIGHT:
            if (is_keyword) {
                s->line_height = CssLength{};
                s->line_height.value = 1.2f;
            } else if (is_number) {
                s->line_height = CssLength{};
                s->line_height.value = value->number;
            } else if (is_length) {
                CssLength length = value->length;
                s->line_height = length.unit == UNIT_PERCENT ? px_length(length.value / 100.0f * s->font_size)
                                                             : length_apply_resolve(context, length);
            }
            break;
        case PROP_TEXT_DECORATION:
            if (is_number) s->text_decoration = saturate<uint8_t>(value->number, 0, 3);
            break;
        case PROP_OUTLINE_WIDTH:
            if (is_length) s->outline_width = px_or_zero(context, value->length);
            else if (is_keyword) s->outline_width = 0;
            break;
        case PROP_OUTLINE_OFFSET: if (is_length) s->outline_offset = px_or_zero(context, value->length); break;
        case PROP_LETTER_SPACING:
            if (is_length) s->letter_spacing = px_or_zero(context, value->length);
            else if (is_keyword) s->letter_spacing = 0;
            break;
        case PROP_GRID_TEMPLATE_COLUMNS: case PROP_GRID_TEMPLATE_ROWS: case PROP_GRID_AUTO_COLUMNS:
        case PROP_GRID_AUTO_ROWS: case PROP_GRID_COLUMN_START: case PROP_GRID_COLUMN_END:
        case PROP_GRID_ROW_START: case PROP_GRID_ROW_END: case PROP_GRID_TEMPLATE_AREAS:
        case PROP_GRID_AREA:
            grid_value_apply(context, id, value);
            break;
        case PROP_BACKGROUND_IMAGE: case PROP_BACKGROUND_SIZE: case PROP_BACKGROUND_POSITION:
        case PROP_BACKGROUND_REPEAT:
            background_layers_apply(context, id, value);
            break;
        case PROP_TRANSFORM_ORIGIN: case PROP_OBJECT_POSITION: position_apply(context, id, value); break;
        case PROP_BOX_SHADOW: case PROP_TEXT_SHADOW: shadow_list_apply(context, id, value); break;
        case PROP_FILTER: case PROP_BACKDROP_FILTER: filter_list_apply(context, id, value); break;
        case PROP_TRANSFORM: case PROP_TRANSLATE: case PROP_ROTATE: case PROP_SCALE:
            transform_apply(context, id, value);
            break;
        case PROP_TRANSITION: case PROP_ANIMATION: animation_lists_apply(context, id, value); break;
        case PROP_CONTENT: content_apply(context, value); break;
        default: break;
    }
}

}  // namespace varnikui
