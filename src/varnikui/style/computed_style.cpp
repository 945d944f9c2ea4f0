#include "style/computed_style.hpp"

#include <cstring>

#include "dom/document.hpp"

namespace varnikui {
// Whole-field copies keep padding bytes equal too, unlike member assignment.
#define COPY(field) std::memcpy(&to->field, &from->field, sizeof to->field)

void computed_style_init(ComputedStyle* style, UiDocument* doc) {
    std::memset(style, 0, sizeof *style);
    const CssLength auto_length = css_length_of(0, UNIT_AUTO);
    const CssLength zero = css_length_of(0, UNIT_PX);
    const CssLength half = css_length_of(50, UNIT_PERCENT);
    style->display = DISPLAY_INLINE;
    style->position = KW_STATIC;
    style->box_sizing = KW_CONTENT_BOX;
    style->overflow = KW_VISIBLE;
    style->scrollbar_gutter = KW_AUTO;
    style->width = style->height = auto_length;
    style->min_width = style->min_height = zero;
    style->max_width = style->max_height = css_length_of(0, UNIT_NONE);
    for (int i = 0; i < 4; ++i) {
        style->margin[i] = zero;
        style->padding[i] = zero;
        style->inset[i] = auto_length;
        style->border_color[i] = 0xFF000000u;
        style->border_radius[i] = zero;
    }
    style->flex_direction = KW_ROW;
    style->flex_wrap = KW_NOWRAP;
    style->align_items = KW_STRETCH;
    style->align_self = KW_AUTO;
    style->justify_content = KW_NORMAL;
    style->align_content = KW_STRETCH;
    style->flex_shrink = 1;
    style->flex_basis = auto_length;
    style->row_gap = style->column_gap = zero;
    style->grid_auto_columns.minimum = style->grid_auto_columns.maximum = auto_length;
    style->grid_auto_rows = style->grid_auto_columns;
    style->justify_items = KW_STRETCH;
    style->justify_self = KW_AUTO;
    style->text_indent = zero;
    style->user_select = KW_AUTO;
    static constexpr char DEFAULT_FAMILY[] = "sans-serif";
    style->font_family = doc ? atom_intern(&doc->atoms, DEFAULT_FAMILY, sizeof DEFAULT_FAMILY - 1) : 0;
    style->font_size = 16;
    style->font_weight = 400;
    style->line_height = css_length_of(1.2f, UNIT_NONE);
    style->text_align = KW_START;
    style->direction = KW_LTR;
    style->unicode_bidi = KW_NORMAL;
    style->white_space = KW_NORMAL;
    style->word_break = KW_NORMAL;
    style->font_style = KW_NORMAL;
    style->text_overflow = KW_CLIP;
    style->text_transform = KW_NONE;
    style->float_ = KW_NONE;
    style->clear = KW_NONE;
    style->color = 0xFF000000u;
    style->border_style = KW_NONE;
    style->outline_style = KW_SOLID;
    style->opacity = 1;
    style->z_index_auto = 1;
    style->cursor = KW_AUTO;
    style->visibility = KW_VISIBLE;
    style->pointer_events = KW_AUTO;
    style->outline_color = CSS_COLOR_CURRENT;
    style->object_fit = KW_FILL;
    style->object_position_x = style->object_position_y = half;
    style->transform_origin_x = style->transform_origin_y = half;
}

void computed_style_inherit(ComputedStyle* to, const ComputedStyle* from) {
    COPY(overflow_wrap);
    COPY(list_style_type);
    COPY(list_style_position);
    COPY(border_collapse);
    COPY(border_spacing_x);
    COPY(border_spacing_y);
    COPY(text_indent);
    COPY(user_select);
    COPY(font_family);
    COPY(lang);
    COPY(font_size);
    COPY(font_weight);
    COPY(line_height);
    COPY(text_align);
    COPY(direction);
    COPY(white_space);
    COPY(word_break);
    COPY(font_style);
    COPY(text_transform);
    COPY(letter_spacing);
    COPY(color);
    COPY(accent_color);
    COPY(caret_color);
    COPY(caret_color_set);
    COPY(cursor);
    COPY(text_decoration);
    COPY(visibility);
    COPY(pointer_events);
    COPY(text_shadows);
    COPY(text_shadow_count);
    COPY(selection_background);
    COPY(selection_color);
    COPY(custom_properties);
    COPY(custom_property_count);
}

void computed_style_copy_property(ComputedStyle* to, const ComputedStyle* from, PropertyId id) {
    switch (id) {
        case PROP_DISPLAY: COPY(display); COPY(display_is_flow_root); break;
        case PROP_POSITION: COPY(position); break;
        case PROP_BOX_SIZING: COPY(box_sizing); break;
        case PROP_OVERFLOW: COPY(overflow); break;
        case PROP_Z_INDEX: COPY(z_index); COPY(z_index_auto); break;
        case PROP_WIDTH: COPY(width); break;
        case PROP_HEIGHT: COPY(height); break;
        case PROP_MIN_WIDTH: COPY(min_width); break;
        case PROP_MIN_HEIGHT: COPY(min_height); break;
        case PROP_MAX_WIDTH: COPY(max_width); break;
        case PROP_MAX_HEIGHT: COPY(max_height); break;
        case PROP_MARGIN_TOP: case PROP_MARGIN_RIGHT: case PROP_MARGIN_BOTTOM: case PROP_MARGIN_LEFT:
            COPY(margin[id - PROP_MARGIN_TOP]);
            break;
        case PROP_PADDING_TOP: case PROP_PADDING_RIGHT: case PROP_PADDING_BOTTOM: case PROP_PADDING_LEFT:
            COPY(padding[id - PROP_PADDING_TOP]);
            break;
        case PROP_TOP: case PROP_RIGHT: case PROP_BOTTOM: case PROP_LEFT: COPY(inset[id - PROP_TOP]); break;
        case PROP_FLEX_DIRECTION: COPY(flex_direction); break;
        case PROP_FLEX_WRAP: COPY(flex_wrap); break;
        case PROP_FLEX_GROW: COPY(flex_grow); break;
        case PROP_FLEX_SHRINK: COPY(flex_shrink); break;
        case PROP_FLEX_BASIS: COPY(flex_basis); break;
        case PROP_ALIGN_ITEMS: COPY(align_items); break;
        case PROP_ALIGN_SELF: COPY(align_self); break;
        case PROP_ALIGN_CONTENT: COPY(align_content); break;
        case PROP_JUSTIFY_CONTENT: COPY(justify_content); break;
        case PROP_ROW_GAP: COPY(row_gap); break;
        case PROP_COLUMN_GAP: COPY(column_gap); break;
        case PROP_GRID_TEMPLATE_COLUMNS: COPY(grid_columns); COPY(grid_column_count); break;
        case PROP_GRID_TEMPLATE_ROWS: COPY(grid_rows); COPY(grid_row_count); break;
        case PROP_GRID_AUTO_COLUMNS: COPY(grid_auto_columns); break;
        case PROP_GRID_AUTO_ROWS: COPY(grid_auto_rows); break;
        case PROP_GRID_COLUMN_START: COPY(grid_column_start); break;
        case PROP_GRID_COLUMN_END: COPY(grid_column_end); break;
        case PROP_GRID_ROW_START: COPY(grid_row_start); break;
        case PROP_GRID_ROW_END: COPY(grid_row_end); break;
        case PROP_JUSTIFY_ITEMS: COPY(justify_items); break;
        case PROP_JUSTIFY_SELF: COPY(justify_self); break;
        case PROP_COLOR: COPY(color); break;
        case PROP_ACCENT_COLOR: COPY(accent_color); break;
        case PROP_CARET_COLOR: COPY(caret_color); COPY(caret_color_set); break;
        case PROP_BACKGROUND_COLOR: COPY(background_color); break;
        case PROP_BACKGROUND_IMAGE: case PROP_BACKGROUND_SIZE: case PROP_BACKGROUND_POSITION:
        case PROP_BACKGROUND_REPEAT:
            COPY(background_layers);
            COPY(background_layer_count);
            break;
        case PROP_BOX_SHADOW: COPY(box_shadows); COPY(box_shadow_count); break;
        case PROP_OBJECT_FIT: COPY(object_fit); break;
        case PROP_BORDER_TOP_WIDTH: case PROP_BORDER_RIGHT_WIDTH: case PROP_BORDER_BOTTOM_WIDTH:
        case PROP_BORDER_LEFT_WIDTH:
            COPY(border_width[id - PROP_BORDER_TOP_WIDTH]);
            break;
        case PROP_BORDER_TOP_COLOR: case PROP_BORDER_RIGHT_COLOR: case PROP_BORDER_BOTTOM_COLOR:
        case PROP_BORDER_LEFT_COLOR:
            COPY(border_color[id - PROP_BORDER_TOP_COLOR]);
            break;
        case PROP_BORDER_STYLE: COPY(border_style); break;
        case PROP_BORDER_TOP_LEFT_RADIUS: case PROP_BORDER_TOP_RIGHT_RADIUS:
        case PROP_BORDER_BOTTOM_RIGHT_RADIUS: case PROP_BORDER_BOTTOM_LEFT_RADIUS:
            COPY(border_radius[id - PROP_BORDER_TOP_LEFT_RADIUS]);
            break;
        case PROP_OPACITY: COPY(opacity); break;
        case PROP_TRANSFORM: COPY(transforms); COPY(transform_count); break;
        case PROP_TRANSFORM_ORIGIN: COPY(transform_origin_x); COPY(transform_origin_y); break;
        case PROP_ORDER: COPY(order); break;
        case PROP_ASPECT_RATIO: COPY(aspect_ratio); break;
        case PROP_LIST_STYLE_TYPE: COPY(list_style_type); break;
        case PROP_LIST_STYLE_POSITION: COPY(list_style_position); break;
        case PROP_OVERFLOW_WRAP: COPY(overflow_wrap); break;
        case PROP_SCROLLBAR_GUTTER: COPY(scrollbar_gutter); break;
        case PROP_GRID_TEMPLATE_AREAS: COPY(grid_areas); COPY(grid_area_rows); COPY(grid_area_columns); break;
        case PROP_GRID_AREA: COPY(grid_area); break;
        case PROP_TRANSLATE: COPY(translate); COPY(individual_transforms); break;
        case PROP_ROTATE: COPY(rotate); COPY(individual_transforms); break;
        case PROP_SCALE: COPY(scale); COPY(individual_transforms); break;
        case PROP_CURSOR: COPY(cursor); break;
        case PROP_BORDER_COLLAPSE: COPY(border_collapse); break;
        case PROP_BORDER_SPACING_X: COPY(border_spacing_x); break;
        case PROP_BORDER_SPACING_Y: COPY(border_spacing_y); break;
        case PROP_TABLE_LAYOUT: COPY(table_layout); break;
        case PROP_USER_SELECT: COPY(user_select); break;
        case PROP_OBJECT_POSITION: COPY(object_position_x); COPY(object_position_y); break;
        case PROP_TEXT_INDENT: COPY(text_indent); break;
        case PROP_LINE_CLAMP: COPY(line_clamp); break;
        case PROP_FILTER: COPY(filters); COPY(filter_count); break;
        case PROP_BACKDROP_FILTER: COPY(backdrop_filters); COPY(backdrop_filter_count); break;
        case PROP_FONT_FAMILY: COPY(font_family); break;
        case PROP_FONT_SIZE: COPY(font_size); break;
        case PROP_FONT_WEIGHT: COPY(font_weight); break;
        case PROP_LINE_HEIGHT: COPY(line_height); break;
        case PROP_FONT_STYLE: COPY(font_style); break;
        case PROP_TEXT_ALIGN: COPY(text_align); break;
        case PROP_WHITE_SPACE: COPY(white_space); break;
        case PROP_WORD_BREAK: COPY(word_break); break;
        case PROP_TEXT_OVERFLOW: COPY(text_overflow); break;
        case PROP_TEXT_DECORATION: COPY(text_decoration); break;
        case PROP_FLOAT: COPY(float_); break;
        case PROP_CLEAR: COPY(clear); break;
        case PROP_TEXT_TRANSFORM: COPY(text_transform); break;
        case PROP_VISIBILITY: COPY(visibility); break;
        case PROP_POINTER_EVENTS: COPY(pointer_events); break;
        case PROP_OUTLINE_WIDTH: COPY(outline_width); break;
        case PROP_OUTLINE_COLOR: COPY(outline_color); break;
        case PROP_OUTLINE_OFFSET: COPY(outline_offset); break;
        case PROP_OUTLINE_STYLE: COPY(outline_style); break;
        case PROP_TEXT_SHADOW: COPY(text_shadows); COPY(text_shadow_count); break;
        case PROP_LETTER_SPACING: COPY(letter_spacing); break;
        case PROP_VERTICAL_ALIGN: COPY(vertical_align); break;
        case PROP_DIRECTION: COPY(direction); break;
        case PROP_UNICODE_BIDI: COPY(unicode_bidi); break;
        case PROP_TRANSITION: COPY(transitions); COPY(transition_count); break;
        case PROP_ANIMATION: COPY(animations); COPY(animation_count); break;
        case PROP_CONTENT: COPY(content); COPY(content_set); break;
        default: break;  // custom properties and pending shorthands have no field
    }
}

bool property_is_inherited(PropertyId id) {
    switch (id) {
        case PROP_COLOR: case PROP_ACCENT_COLOR: case PROP_CARET_COLOR: case PROP_LIST_STYLE_TYPE:
        case PROP_LIST_STYLE_POSITION: case PROP_OVERFLOW_WRAP: case PROP_CURSOR:
        case PROP_BORDER_COLLAPSE: case PROP_BORDER_SPACING_X: case PROP_BORDER_SPACING_Y:
        case PROP_USER_SELECT: case PROP_TEXT_INDENT: case PROP_FONT_FAMILY: case PROP_FONT_SIZE:
        case PROP_FONT_WEIGHT: case PROP_LINE_HEIGHT: case PROP_FONT_STYLE: case PROP_TEXT_ALIGN:
        case PROP_WHITE_SPACE: case PROP_WORD_BREAK: case PROP_TEXT_DECORATION: case PROP_TEXT_TRANSFORM:
        case PROP_VISIBILITY: case PROP_POINTER_EVENTS: case PROP_TEXT_SHADOW: case PROP_LETTER_SPACING:
        case PROP_DIRECTION: case PROP_CUSTOM:
            return true;
        default: return false;
    }
}

#undef COPY

}  // namespace varnikui
