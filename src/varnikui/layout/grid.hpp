// Grid containers: line resolution, repeat expansion, row-major sparse
// auto-placement, and the layout of the items in their areas.
#pragma once

#include <cstdint>

namespace varnikui {

struct Arena;
struct ComputedStyle;
struct LayoutContext;
struct TrackSize;
struct UiNode;

constexpr uint32_t GRID_MAX_COLUMNS = 128;
constexpr uint32_t GRID_TEMPLATE_CAPACITY = 128;
// An item spans at most this many tracks on either axis, so that a huge
// span cannot make a huge grid.
constexpr uint32_t GRID_MAX_SPAN = GRID_MAX_COLUMNS;

struct GridItem {
    int16_t order;
    UiNode* node;
    int32_t column_start;  // 0-based, -1 automatic
    int32_t column_end;  // exclusive; the span while the start is automatic
    int32_t row_start;
    int32_t row_end;
    float margin[4];  // top, right, bottom, left
    float min_width;  // contributions, margins included
    float max_width;
    float outer_height;
    uint8_t text;
    uint8_t placed;
};

// One row's taken columns, a bit each (GRID_MAX_COLUMNS of them): testing
// or taking an area costs a step per row, and a new row is 16 zero bytes
// whatever the width.
struct OccupancyRow {
    uint64_t bits[GRID_MAX_COLUMNS / 64];
};
static_assert(GRID_MAX_COLUMNS % 64 == 0, "a row's mask is whole 64-bit words");

struct OccupancyGrid {
    OccupancyRow* cells;  // row_capacity rows
    uint32_t columns;
    uint32_t rows_used;
    uint32_t row_capacity;
};

// Line values: n > 0 the line n, -n a span of n, 0 auto.
void grid_line_resolve(int16_t start_value, int16_t end_value, int32_t* start, int32_t* end);
// Writes the list with its auto-repeat run repeated as often as fits.
uint32_t grid_expand_track_list(const ComputedStyle* style, const TrackSize* entries, uint32_t count,
                                float available, float gap, TrackSize* out, uint32_t capacity);
// 1, or 0 when the occupancy grid cannot be allocated.
int grid_place_items(Arena* arena, GridItem* items, uint32_t count, uint32_t explicit_columns, uint32_t* columns,
                     uint32_t* rows);
// Cells past the grid's rows count as free and are never written.
bool grid_area_is_free(const OccupancyGrid* grid, uint32_t row_start, uint32_t row_end, uint32_t column_start,
                       uint32_t column_end);
void grid_area_mark(OccupancyGrid* grid, uint32_t row_start, uint32_t row_end, uint32_t column_start,
                    uint32_t column_end);
// The forced width of an item in an area of that width, or -1.
float grid_item_width(LayoutContext* context, const GridItem* item, const ComputedStyle* container,
                      float area_width);
void grid_item_layout(LayoutContext* context, const GridItem* item, float available_width,
                      float available_height, float width, float height, bool use_cache);
// Lays out the items; returns the rows' total height, 0 when out of memory.
float grid_layout(LayoutContext* context, UiNode* container, float content_width, float content_height,
                  float min_height_content, float definite_content_height);
// The columns' widths, without the container's own borders and paddings.
void grid_intrinsic_widths(LayoutContext* context, UiNode* container, float* min_width, float* max_width);

}  // namespace varnikui
