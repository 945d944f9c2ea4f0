// Table layout: the cell grid, column widths, row heights, collapsed borders
// and vertical alignment in cells.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiNode;
struct LayoutContext;

// The columns every table keeps whatever its size; beyond them the grid
// grows with its rows' cells, as far as TABLE_MATRIX_SLOTS allows.
constexpr uint32_t TABLE_MAX_COLUMNS = 64;
// A cell's colspan is clamped here (what HTML clamps it to).
constexpr uint32_t TABLE_MAX_SPAN = 1000;
// The cell matrix's slot budget (rows x stride): only a table past it (many
// rows under one very wide row) has its stride cut.
constexpr size_t TABLE_MATRIX_SLOTS = size_t(1) << 22;

struct TableCell {
    UiNode* node;
    int32_t row;
    int32_t column;
    int32_t row_span;
    int32_t column_span;
    float min_width;  // border box
    float max_width;
    float assigned_width;
    float used_height;
    float natural_height;
};

struct TableColumn {
    float min_width;
    float max_width;
    float percentage;  // 0 is none
    float fixed_width;  // px, 0 is none
    float final_width;
    float x_offset;
};

struct TableRow {
    UiNode* node;
    UiNode* group;  // null when the row is a child of the table
    float height;
    float y_offset;
    float specified_height;
};

// One table's grid; every array comes from the layout arena. A null cell
// array means the grid could not be built.
struct TableGrid {
    TableCell* cells;
    uint32_t cell_count;
    TableColumn* columns;  // column_capacity of them
    uint32_t column_capacity;
    uint32_t columns_used;
    TableRow* rows;
    uint32_t row_count;
    uint32_t* matrix;  // row_count x stride slots: covering cell index + 1, 0 when free
    uint32_t stride;
    UiNode* caption;
    float spacing_x;
    float spacing_y;
    uint8_t collapsed;
};

// One border that may win a collapsed edge: the node's style on one side
// (0 top, 1 right, 2 bottom, 3 left).
struct BorderCandidate {
    const UiNode* node;
    int side;
};

// Lays out the caption and the grid; returns the content height.
float table_layout(LayoutContext* context, UiNode* table, float content_width, float content_height,
                   float definite_content_height);
// Content widths of the table, without its own borders and paddings.
void table_intrinsic_widths(LayoutContext* context, UiNode* table, float* min_width, float* max_width);

void table_grid_build(LayoutContext* context, TableGrid* grid, UiNode* table, float available_width);
// Every displayed row of the table, directly or inside a row group, in
// document order.
void table_for_each_row(UiNode* table, void (*visit)(void* user, UiNode* row, UiNode* group), void* user);
bool table_cell_valid(const TableGrid* grid, const TableCell* cell);
void table_column_widths(LayoutContext* context, TableGrid* grid, UiNode* table, bool fixed_layout);
void table_distribute_width(TableGrid* grid, float available_width, bool fixed_layout);
// The four collapsed border widths and colours of a cell, top, right,
// bottom, left.
void table_collapsed_borders(const TableGrid* grid, const TableCell* cell, const UiNode* table, float widths[4],
                             uint32_t colours[4]);
// The widest candidate; a tie keeps the earlier one; none above 0 gives 0.
void table_pick_border(const BorderCandidate* candidates, int count, float* width, uint32_t* colour);
void table_set_box(LayoutContext* context, UiNode* node, float x, float y, float width, float height);


}  // namespace varnikui
