// The resolved style of one element or generated box, and the list records
// it points to. Painting, animation and grid layout read these records as
// laid out here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"
#include "css/values.hpp"

namespace varnikui {

struct UiDocument;

enum DisplayType : uint8_t {
    DISPLAY_NONE = 0,
    DISPLAY_BLOCK = 1,
    DISPLAY_FLEX = 2,
    DISPLAY_GRID = 3,
    DISPLAY_INLINE = 4,
    DISPLAY_INLINE_BLOCK = 5,
    DISPLAY_INLINE_FLEX = 6,
    DISPLAY_INLINE_GRID = 7,
    DISPLAY_TABLE = 8,
    DISPLAY_INLINE_TABLE = 9,
    DISPLAY_TABLE_ROW_GROUP = 10,
    DISPLAY_TABLE_ROW = 11,
    DISPLAY_TABLE_CELL = 12,
    DISPLAY_TABLE_CAPTION = 13,
    DISPLAY_TABLE_COLUMN = 14,
};

struct GradientStop {
    CssColor color;
    float position;  // 0..1 along the gradient line
};

constexpr size_t GRADIENT_MAX_STOPS = 16;

struct GradientSpec {
    float angle;  // degrees
    uint8_t radial;
    uint8_t conic;
    uint8_t circle;  // 0 is an ellipse
    // A linear gradient "to" a corner: 1 top right, 2 bottom right, 3 bottom
    // left, 4 top left (0 none). Its angle follows the box's shape; `angle`
    // holds the one of a square box.
    uint8_t corner;
    CssLength center_x;
    CssLength center_y;
    uint8_t stop_count;
    GradientStop stops[GRADIENT_MAX_STOPS];
};

struct BackgroundLayer {
    Atom image;
    const GradientSpec* gradient;
    uint32_t size_mode;  // KeywordId: auto, contain or cover
    CssLength size_width;
    CssLength size_height;
    CssLength position_x;
    CssLength position_y;
    uint8_t repeat_x;
    uint8_t repeat_y;
    uint8_t whole_layer;  // from the shorthand: replaces the whole layer
};

enum TimingKind : uint8_t {
    TIMING_LINEAR = 0,
    TIMING_EASE = 1,
    TIMING_EASE_IN = 2,
    TIMING_EASE_OUT = 3,
    TIMING_EASE_IN_OUT = 4,
    TIMING_CUBIC_BEZIER = 5,
    TIMING_STEPS = 6,
};

struct TimingFunction {
    uint8_t kind;  // TimingKind
    // x1, y1, x2, y2 of a Bezier curve; for steps the count and the jump
    // position (0 end, 1 start, 2 none, 3 both).
    float x1;
    float y1;
    float x2;
    float y2;
};

struct TransitionSpec {
    int16_t property;  // -1 for all
    float duration;  // ms
    float delay;  // ms
    TimingFunction timing;
};

struct AnimationSpec {
    Atom name;
    float duration;  // ms
    float delay;  // ms
    TimingFunction timing;
    float iterations;  // -1 for infinite
    uint8_t alternate;
    uint8_t fill_forwards;
};

struct TrackSize {
    CssLength minimum;
    CssLength maximum;
    uint8_t auto_repeat;  // 0 none, 1 auto-fill, 2 auto-fit
};

enum TransformKind : uint32_t {
    TRANSFORM_TRANSLATE = 0,
    TRANSFORM_SCALE = 1,
    TRANSFORM_ROTATE = 2,
    TRANSFORM_SKEW = 3,
    TRANSFORM_MATRIX = 4,
};

// One operand is the size of a CssLength; angles and scale factors use its
// first four bytes.
union TransformOperand {
    CssLength length;
    float number;
};
static_assert(sizeof(TransformOperand) == sizeof(CssLength));

struct TransformFn {
    uint32_t kind;  // TransformKind
    TransformOperand first;
    TransformOperand second;
    float matrix[6];  // a, b, c, d, e, f
};

struct ShadowSpec {
    float x;
    float y;
    float blur;
    float spread;
    CssColor color;  // the currentcolor marker unless given
    uint8_t inset;
};

enum FilterKind : uint8_t {
    FILTER_BLUR = 1,
    FILTER_BRIGHTNESS = 2,
    FILTER_CONTRAST = 3,
    FILTER_GRAYSCALE = 4,
    FILTER_SATURATE = 5,
    FILTER_INVERT = 6,
    FILTER_OPACITY = 7,
    FILTER_SEPIA = 8,
    FILTER_HUE_ROTATE = 9,
    FILTER_DROP_SHADOW = 10,
};

struct FilterFn {
    uint8_t kind;  // FilterKind
    float amount;
    float x;  // drop-shadow offset
    float y;
    CssColor color;  // drop-shadow only
};

struct CustomProperty {
    Atom name;
    const char* value;
    uint16_t length;
};

// Individual transform flag bits.
enum : uint8_t { INDIVIDUAL_TRANSLATE = 1, INDIVIDUAL_ROTATE = 2, INDIVIDUAL_SCALE = 4 };
// Text decoration bits.
enum : uint8_t { TEXT_DECORATION_UNDERLINE = 1, TEXT_DECORATION_LINE_THROUGH = 2 };

// Zero-filled (padding included) before any field is written, because styles
// are compared as raw bytes for sharing and change detection. Display
// through vertical_align is the layout group, color through object_position
// the paint group.
struct ComputedStyle {
    uint8_t display;  // DisplayType
    uint8_t position;
    uint8_t box_sizing;
    uint8_t overflow;
    uint8_t scrollbar_gutter;
    CssLength width;
    CssLength height;
    CssLength min_width;
    CssLength min_height;
    CssLength max_width;
    CssLength max_height;
    CssLength margin[4];  // top, right, bottom, left
    CssLength padding[4];
    CssLength inset[4];
    float border_width[4];
    uint8_t flex_direction;
    uint8_t flex_wrap;
    uint8_t align_items;
    uint8_t align_self;
    uint8_t justify_content;
    uint8_t align_content;
    float flex_grow;
    float flex_shrink;
    CssLength flex_basis;
    CssLength row_gap;
    CssLength column_gap;
    const TrackSize* grid_columns;
    const TrackSize* grid_rows;
    uint16_t grid_column_count;
    uint16_t grid_row_count;
    TrackSize grid_auto_columns;
    TrackSize grid_auto_rows;
    int16_t grid_column_start;
    int16_t grid_row_start;
    int16_t grid_column_end;
    int16_t grid_row_end;
    uint8_t justify_items;
    uint8_t justify_self;
    int16_t order;
    const Atom* grid_areas;  // row by row
    uint8_t grid_area_rows;
    uint8_t grid_area_columns;
    Atom grid_area;
    float aspect_ratio;  // 0 is auto
    uint8_t overflow_wrap;
    uint8_t list_style_type;
    uint8_t list_style_position;  // 1 inside
    uint8_t border_collapse;  // 1 collapse
    uint8_t table_layout;  // 1 fixed
    float border_spacing_x;
    float border_spacing_y;
    CssLength text_indent;
    uint8_t line_clamp;  // 0 is none
    uint8_t user_select;
    Atom font_family;
    Atom lang;
    float font_size;
    float font_weight;
    CssLength line_height;  // unit none: a factor of the font size
    uint8_t text_align;
    uint8_t direction;
    uint8_t unicode_bidi;
    uint8_t white_space;
    uint8_t word_break;
    uint8_t font_style;
    uint8_t text_overflow;
    uint8_t text_transform;
    uint8_t float_;  // `float`
    uint8_t clear;
    uint8_t display_is_flow_root;
    float letter_spacing;
    uint8_t vertical_align;
    CssColor color;
    CssColor accent_color;  // 0 is auto
    CssColor caret_color;
    uint8_t caret_color_set;
    CssColor placeholder_color;
    CssColor background_color;
    CssColor border_color[4];
    uint8_t border_style;
    CssLength border_radius[4];  // top-left, top-right, bottom-right, bottom-left
    uint8_t outline_style;
    float opacity;
    int32_t z_index;
    uint8_t z_index_auto;
    uint8_t cursor;
    uint8_t text_decoration;
    uint8_t visibility;
    uint8_t pointer_events;
    float outline_width;
    float outline_offset;
    CssColor outline_color;
    const ShadowSpec* text_shadows;
    uint8_t text_shadow_count;
    const BackgroundLayer* background_layers;
    uint8_t background_layer_count;
    const ShadowSpec* box_shadows;
    uint8_t box_shadow_count;
    const FilterFn* filters;
    uint8_t filter_count;
    const FilterFn* backdrop_filters;
    uint8_t backdrop_filter_count;
    CssColor selection_background;
    CssColor selection_color;
    uint8_t object_fit;
    CssLength object_position_x;
    CssLength object_position_y;
    const TransformFn* transforms;
    uint16_t transform_count;
    CssLength transform_origin_x;
    CssLength transform_origin_y;
    TransformFn translate;
    TransformFn rotate;
    TransformFn scale;
    uint8_t individual_transforms;
    const TransitionSpec* transitions;
    uint16_t transition_count;
    const AnimationSpec* animations;
    uint16_t animation_count;
    Atom content;
    uint8_t content_set;
    const CustomProperty* custom_properties;
    uint16_t custom_property_count;
};

// Zero-fills the record and stores the initial values; interns the default
// family in the document's atom table.
void computed_style_init(ComputedStyle* style, UiDocument* doc);
// Copies the inherited fields, lang and the selection colours.
void computed_style_inherit(ComputedStyle* child, const ComputedStyle* parent);
// Copies the field or fields of one physical property.
void computed_style_copy_property(ComputedStyle* to, const ComputedStyle* from, PropertyId id);
bool property_is_inherited(PropertyId id);

}  // namespace varnikui
