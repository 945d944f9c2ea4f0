// Table layout. The model is small on purpose: rows in
// document order, one caption above the grid. Cells are ordinary element
// boxes laid out at the widths decided here; rows and row groups get their
// boxes set directly.
#include "layout/table.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/arena.hpp"
#include "css/keywords.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui {

namespace {

// Lays out a table by mapping its rows and cells onto a grid of slots held in arena arrays, then
// sizing columns, rows and boxes in turn. table_grid_build counts rows and cells to size the
// arrays before filling them, and its matrix records which cell covers each slot. table_layout
// then measures columns, distributes the width, lays out the cells, settles row heights and
// finally positions groups, rows and cells, each step reading the results of the one before.
// table_intrinsic_widths shares that path as far as the column measurements. With collapsed
// borders, an override sits in the LayoutContext while a cell is measured or laid out.
enum Side : int { TOP = 0, RIGHT = 1, BOTTOM = 2, LEFT = 3 };

// Hidden children, columns and out-of-flow boxes take no part in the grid.
bool skipped(const UiNode* n) {
    if (n->kind != NODE_ELEMENT) return true;
    const ComputedStyle* s = n->style;
    // A false result guarantees an element with a style, which is why callers read n->style
    // afterwards without a null check.
    return !s || s->display == DISPLAY_NONE || s->display == DISPLAY_TABLE_COLUMN || s->position == KW_ABSOLUTE ||
           s->position == KW_FIXED;
}

// Narrower than skipped: an absolute or fixed child is still displayed although it has no place in
// the grid, so free_undisplayed_children must leave its box alone.
bool undisplayed(const UiNode* n) {
    return !n->style || n->style->display == DISPLAY_NONE || n->style->display == DISPLAY_TABLE_COLUMN;
}

// Rows and row groups are never laid out through layout_element, so the
// boxes of children that stopped being displayed are given back here.
void free_undisplayed_children(UiNode* parent) {
    for (UiNode* c = parent->first_child; c; c = c->next_sibling)
        if (c->box && c->kind == NODE_ELEMENT && undisplayed(c)) layout_free_subtree(c);
}

// Returns false when the attribute is missing or does not parse. A missing attribute leaves out
// untouched, so callers set their default before calling, and count_row relies on that default
// without checking the result.
bool attribute_integer(const UiNode* element, const char* name, int32_t* out) {
    size_t length = 0;
    const char* value = get_attribute(element, name, std::strlen(name), &length);
    return value && parse_attribute_integer(value, length, out);
}

// Returns null when the byte count would overflow or the arena has no room. place_cells reads
// matrix slots before writing them, and the column maxima start from what is there, so the
// elements must begin as zero.
template <typename T>
T* arena_array(Arena* arena, size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(arena_calloc(arena, count * sizeof(T), alignof(T)));
}

// A table of automatic width is sized from its content even when table_layout is 1, because there
// is no set width to divide.
bool is_fixed_layout(const ComputedStyle* s) { return s->table_layout == 1 && s->width.unit != UNIT_AUTO; }

// Horizontal padding plus borders, the amount that turns a content-box width into a border-box
// one.
float horizontal_edges(const ComputedStyle* s) {
    return length_resolve(s->padding[RIGHT], -1, 0) + length_resolve(s->padding[LEFT], -1, 0) +
           s->border_width[RIGHT] + s->border_width[LEFT];
}

// Totals from a first walk over the rows, used to size the arrays before anything is placed.
// widest is the largest colspan sum of a single row; spanning adds up the colspans of the cells
// whose rowspan is not 1.
struct RowCount {
    uint32_t rows;
    uint32_t cells;
    uint32_t widest;
    uint32_t spanning;
    uint32_t column_elements;
};

// Applies the same skipped test as place_cells, so the cell total is a true upper bound for the
// cell array.
void count_row(void* user, UiNode* row, UiNode*) {
    RowCount* c = static_cast<RowCount*>(user);
    ++c->rows;
    uint32_t sum = 0;
    for (UiNode* cell = row->first_child; cell; cell = cell->next_sibling) {
        if (skipped(cell)) continue;
        ++c->cells;
        int32_t span = 1;
        attribute_integer(cell, "colspan", &span);
        const uint32_t clamped = static_cast<uint32_t>(std::clamp<int32_t>(span, 1, TABLE_MAX_SPAN));
        // Capped at 2^30 so that neither this sum nor widest + spanning in table_grid_build can
        // wrap a 32-bit value.
        sum = std::min(sum + clamped, 1u << 30);
        int32_t rowspan = 1;
        // Such a cell may take slots in later rows and push their cells to the right. A rowspan of
        // 0 counts as well, since place_cells stretches it down to the last row.
        if (attribute_integer(cell, "rowspan", &rowspan) && rowspan != 1)
            c->spanning = std::min(c->spanning + clamped, 1u << 30);
    }
    c->widest = std::max(c->widest, sum);
}

// State for the second walk: the grid being filled and the number of rows its array can hold.
struct RowAppend {
    TableGrid* grid;
    uint32_t capacity;
};

// Rows are stored in walk order, so the rows of one group end up next to each other. table_layout
// and table_collapsed_borders depend on this to find where a group starts and ends.
void append_row(void* user, UiNode* row, UiNode* group) {
    RowAppend* a = static_cast<RowAppend*>(user);
    TableGrid* g = a->grid;
    if (g->row_count >= a->capacity) return;
    TableRow& r = g->rows[g->row_count++];
    r.node = row;
    r.group = group;
    r.specified_height = length_resolve(row->style->height, -1, 0);
    free_undisplayed_children(row);
}

// Column elements: a group with columns inside stands for those, any other
// for itself, "span" columns each.
void read_columns(TableGrid* g, UiNode* table, float available_width) {
    // Index of the next column to fill, which runs on across column elements: one with span 2
    // followed by a plain one fill columns 0, 1 and 2.
    uint32_t next = 0;
    auto take = [&](UiNode* col) {
        int32_t span = 1;
        // A missing, unreadable, zero or negative span stands for one column. A large one is
        // stopped by column_capacity in the loop below.
        if (!attribute_integer(col, "span", &span) || span < 1) span = 1;
        const CssLength w = col->style->width;
        for (int32_t i = 0; i < span && next < g->column_capacity; ++i, ++next) {
            TableColumn& c = g->columns[next];
            if (w.unit == UNIT_PX) {
                c.fixed_width = w.value;
            } else if (w.unit == UNIT_PERCENT) {
                c.percentage = w.value;
            } else if (available_width >= 0) {
                // Other units need a real width to resolve against. table_intrinsic_widths passes
                // -1, so there such a column keeps no width of its own and is sized by its cells.
                const float px = length_resolve(w, available_width, -1);
                if (px >= 0) c.fixed_width = px;
            }
        }
    };
    for (UiNode* c = table->first_child; c && next < g->column_capacity; c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT || !c->style || c->style->display != DISPLAY_TABLE_COLUMN) continue;
        uint32_t inner = 0;
        for (UiNode* k = c->first_child; k && next < g->column_capacity; k = k->next_sibling) {
            if (k->kind != NODE_ELEMENT || !k->style || k->style->display != DISPLAY_TABLE_COLUMN) continue;
            take(k);
            ++inner;
        }
        if (!inner) take(c);
    }
    // Columns named only by column elements count as used even with no cell in them, so they
    // receive a width and a gap like the rest.
    g->columns_used = std::max(g->columns_used, next);
}

// The columns the column elements stand for (read_columns' count).
uint32_t column_element_count(UiNode* table) {
    uint64_t n = 0;
    auto span_of = [](UiNode* col) -> uint64_t {
        int32_t span = 1;
        if (!attribute_integer(col, "span", &span) || span < 1) span = 1;
        return static_cast<uint64_t>(std::min<int32_t>(span, TABLE_MAX_SPAN));
    };
    // The total is kept in 64 bits and cut to 2^30 at the end, so many large spans cannot wrap the
    // 32-bit result.
    for (UiNode* c = table->first_child; c && n < (1u << 30); c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT || !c->style || c->style->display != DISPLAY_TABLE_COLUMN) continue;
        uint64_t inner = 0;
        bool any = false;
        for (UiNode* k = c->first_child; k; k = k->next_sibling) {
            if (k->kind != NODE_ELEMENT || !k->style || k->style->display != DISPLAY_TABLE_COLUMN) continue;
            inner += span_of(k);
            any = true;
        }
        n += any ? inner : span_of(c);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(n, 1u << 30));
}

// Cells past the stride are dropped; one laid out in an earlier pass gives
// its box back rather than keep its old geometry.
void drop_cells(UiNode* from) {
    for (UiNode* n = from; n; n = n->next_sibling)
        if (n->box && !skipped(n)) layout_free_subtree(n);
}

// Gives each cell the first free slot of its row, going left to right. Slots marked by rowspans
// from rows above are stepped over: if A in row 0 has rowspan 2 and covers column 0, the first
// cell of row 1 lands in column 1. Needs g->rows filled and the matrix all zero.
void place_cells(TableGrid* g, uint32_t cell_capacity) {
    const uint32_t stride = g->stride;
    for (uint32_t ri = 0; ri < g->row_count; ++ri) {
        uint32_t cursor = 0;
        for (UiNode* n = g->rows[ri].node->first_child; n; n = n->next_sibling) {
            if (skipped(n)) continue;
            while (cursor < stride && g->matrix[ri * stride + cursor]) ++cursor;
            // The row is full, so this cell and the siblings after it stay out of the grid and no
            // later step will see them.
            if (cursor >= stride || g->cell_count >= cell_capacity) {
                drop_cells(n);
                break;
            }
            int32_t colspan = 1;
            if (!attribute_integer(n, "colspan", &colspan) || colspan < 1) colspan = 1;
            colspan = std::min<int32_t>(colspan, TABLE_MAX_SPAN);
            const int32_t remaining_rows = static_cast<int32_t>(g->row_count - ri);
            int32_t rowspan = 1;
            if (!attribute_integer(n, "rowspan", &rowspan) || rowspan < 0) rowspan = 1;
            // Zero and oversized spans both end at the last row of the grid. In a table of 4 rows,
            // rowspan 5 on row 2 becomes 2.
            if (rowspan == 0 || rowspan > remaining_rows) rowspan = remaining_rows;
            // Cut at the stride, since a longer span would write its marks into the next row's
            // slots.
            colspan = std::min(colspan, static_cast<int32_t>(stride - cursor));
            const uint32_t index = g->cell_count++;
            TableCell& c = g->cells[index];
            c.node = n;
            c.row = static_cast<int32_t>(ri);
            c.column = static_cast<int32_t>(cursor);
            c.row_span = rowspan;
            c.column_span = colspan;
            // Marking the rows below as well is what makes their cursors step over this cell
            // later.
            for (int32_t r = 0; r < rowspan; ++r)
                for (int32_t k = 0; k < colspan; ++k) g->matrix[(ri + r) * stride + cursor + k] = index + 1;
            cursor += static_cast<uint32_t>(colspan);
            g->columns_used = std::max(g->columns_used, cursor);
        }
    }
}

// The cell index covering a slot, or -1.
int32_t cell_at(const TableGrid* g, int32_t row, int32_t column) {
    if (row < 0 || column < 0 || static_cast<uint32_t>(row) >= g->row_count ||
        static_cast<uint32_t>(column) >= g->stride)
        return -1;
    // A free slot holds 0 and so comes out as -1, the same answer as a position outside the grid.
    return static_cast<int32_t>(g->matrix[static_cast<uint32_t>(row) * g->stride + static_cast<uint32_t>(column)]) - 1;
}

// The gaps between the covered columns belong to the cell: three columns of 40 with a spacing of 2
// give 124.
float spanned_width(const TableGrid* g, const TableCell& c) {
    float w = static_cast<float>(c.column_span - 1) * g->spacing_x;
    for (int32_t k = 0; k < c.column_span; ++k) w += g->columns[c.column + k].final_width;
    return w;
}

// As spanned_width, but over rows, so it is right only for the row heights as they stand at the
// time of the call.
float spanned_height(const TableGrid* g, const TableCell& c) {
    float h = static_cast<float>(c.row_span - 1) * g->spacing_y;
    for (int32_t r = 0; r < c.row_span; ++r) h += g->rows[c.row + r].height;
    return h;
}

// Sets or clears the collapsed border override around one cell.
void override_borders(LayoutContext* context, const TableGrid* g, const TableCell& c, const UiNode* table,
                      uint32_t colours[4]) {
    // The widths go into the context for the coming measurement or layout of this cell, while the
    // colours go back to the caller, which copies them to the box once the cell has been laid out.
    table_collapsed_borders(g, &c, table, context->border_override, colours);
    context->border_override_node = c.node;
}

// Called after each cell is measured or laid out, collapsed or not, so one cell's borders never
// linger for the next.
void clear_override(LayoutContext* context) {
    context->border_override_node = nullptr;
    std::memset(context->border_override, 0, sizeof context->border_override);
}

// Works in two passes. The first measures each cell and lets the single-column ones raise their
// column's minimum and maximum; the second widens columns where a spanning cell still does not
// fit. The spanning pass has to come second, because it compares against finished column sums.
void automatic_column_widths(LayoutContext* context, TableGrid* g, UiNode* table) {
    for (uint32_t i = 0; i < g->cell_count; ++i) {
        TableCell& c = g->cells[i];
        if (!table_cell_valid(g, &c)) continue;
        uint32_t colours[4];
        if (g->collapsed) override_borders(context, g, c, table, colours);
        intrinsic_widths(context, c.node, &c.min_width, &c.max_width);
        clear_override(context);
        const ComputedStyle* s = c.node->style;
        int32_t attribute = 0;
        if (s->width.unit == UNIT_AUTO && attribute_integer(c.node, "width", &attribute) && attribute > 0)
            c.max_width = std::max(c.min_width, c.min_width - c.max_width + static_cast<float>(attribute));
        // A spanning cell is measured here, but its widths wait for the second pass.
        if (c.column_span != 1) continue;
        TableColumn& col = g->columns[c.column];
        // A column is as wide as its most demanding cell, for the minimum and the maximum
        // separately.
        col.min_width = std::max(col.min_width, c.min_width);
        col.max_width = std::max(col.max_width, c.max_width);
        if (s->width.unit == UNIT_PX) col.fixed_width = std::max(col.fixed_width, c.max_width);
        if (s->width.unit == UNIT_PERCENT) col.percentage = std::max(col.percentage, s->width.value);
    }
    for (uint32_t i = 0; i < g->cell_count; ++i) {
        const TableCell& c = g->cells[i];
        if (!table_cell_valid(g, &c) || c.column_span <= 1) continue;
        const float n = static_cast<float>(c.column_span);
        float mins = 0, maxes = 0;
        for (int32_t k = 0; k < c.column_span; ++k) {
            mins += g->columns[c.column + k].min_width;
            maxes += g->columns[c.column + k].max_width;
        }
        const float gaps = (n - 1) * g->spacing_x;
        // What the cell needs beyond its columns and the gaps it covers, split evenly. With a
        // minimum of 50 over two columns of 10 and 20 and a spacing of 4, the share is (50 - 4 -
        // 30) / 2 = 8, giving 18 and 28. A negative share means the cell already fits, and it is
        // ignored.
        const float min_share = (c.min_width - gaps - mins) / n;
        const float max_share = (c.max_width - gaps - maxes) / n;
        for (int32_t k = 0; k < c.column_span; ++k) {
            TableColumn& col = g->columns[c.column + k];
            if (min_share > 0) col.min_width += min_share;
            if (max_share > 0) col.max_width += max_share;
            // The minimum can grow while the maximum does not, so their order is restored here.
            col.max_width = std::max(col.max_width, col.min_width);
        }
    }
}

// Reads only the single-column cells of the first row and measures no content, so column minimums
// stay 0. A width found here replaces the one of the same kind that read_columns took from a
// column element.
void fixed_column_widths(TableGrid* g) {
    for (uint32_t i = 0; i < g->cell_count; ++i) {
        const TableCell& c = g->cells[i];
        if (c.row != 0 || c.column_span != 1 || !table_cell_valid(g, &c)) continue;
        const ComputedStyle* s = c.node->style;
        TableColumn& col = g->columns[c.column];
        if (s->width.unit == UNIT_PX)
            col.fixed_width = s->width.value + (s->box_sizing == KW_BORDER_BOX ? 0 : horizontal_edges(s));
        else if (s->width.unit == UNIT_PERCENT)
            col.percentage = s->width.value;
    }
}

// Moves the in-flow content of a cell down, baseline included.
void shift_cell_content(UiNode* cell, float shift) {
    for (UiNode* c = cell->first_child; c; c = c->next_sibling) {
        // Only in-flow elements and text with a box move. Absolute and fixed children are not
        // placed by the cell's flow and keep their position.
        if (!c->box || (c->kind != NODE_ELEMENT && c->kind != NODE_TEXT)) continue;
        if (c->kind == NODE_ELEMENT && skipped(c)) continue;
        c->box->y += shift;
    }
    // A negative baseline means the cell has none, and adding the shift could turn it into a false
    // one.
    if (cell->box->baseline >= 0) cell->box->baseline += shift;
}

}  // namespace

// Looks at the table's children and at the children of its row groups, no deeper, so the rows of a
// table nested in a cell are not visited. The counting and the appending walk both use it and
// therefore see the same rows in the same order.
void table_for_each_row(UiNode* table, void (*visit)(void* user, UiNode* row, UiNode* group), void* user) {
    for (UiNode* c = table->first_child; c; c = c->next_sibling) {
        if (skipped(c)) continue;
        if (c->style->display == DISPLAY_TABLE_ROW) {
            visit(user, c, nullptr);
        } else if (c->style->display == DISPLAY_TABLE_ROW_GROUP) {
            for (UiNode* r = c->first_child; r; r = r->next_sibling)
                if (!skipped(r) && r->style->display == DISPLAY_TABLE_ROW) visit(user, r, c);
        }
    }
}

// True when the whole span lies inside the grid. As column_capacity is at least the stride, a
// valid cell can index columns, rows and matrix without further checks. The sums are made in 64
// bits so that a large span cannot wrap past the test.
bool table_cell_valid(const TableGrid* g, const TableCell* c) {
    return c->row >= 0 && c->row_span >= 1 && static_cast<int64_t>(c->row) + c->row_span <= g->row_count &&
           c->column >= 0 && c->column_span >= 1 &&
           static_cast<int64_t>(c->column) + c->column_span <= g->stride;
}

// Counts, allocates, then fills rows, columns and cells. Rows must be appended before place_cells,
// which walks g->rows and clips rowspans to row_count. An available_width of -1 means that no
// width is known yet.
void table_grid_build(LayoutContext* context, TableGrid* g, UiNode* table, float available_width) {
    std::memset(g, 0, sizeof *g);
    RowCount count{};
    table_for_each_row(table, count_row, &count);
    // At least one cell and one row are allocated even for an empty table, which keeps the budget
    // division below valid and lets table_layout refer to cells[0].
    const uint32_t cell_capacity = std::max(count.cells, 1u);
    const uint32_t row_capacity = std::max(count.rows, 1u);
    // As wide as the widest row needs; only a matrix past its budget is cut,
    // and never below the columns every table keeps.
    const uint32_t budget = static_cast<uint32_t>(
        std::clamp<size_t>(TABLE_MATRIX_SLOTS / row_capacity, TABLE_MAX_COLUMNS, 1u << 30));
    // Spanning cells are added because they can push a later row past its own count. If row 0
    // holds A with rowspan 2 and B, and row 1 holds C and D, widest is 2 and spanning 1, and row 1
    // does need three slots: A, C, D. The budget for 100000 rows would be 41 columns and is raised
    // to 64.
    g->stride = std::clamp(count.widest + count.spanning, 1u, budget);
    // Column elements may name more columns than the cells fill. Those extra columns get an entry
    // here but no matrix slots.
    g->column_capacity = std::max(g->stride, std::min(column_element_count(table), budget));
    TableCell* cells = arena_array<TableCell>(context->arena, cell_capacity);
    g->columns = arena_array<TableColumn>(context->arena, g->column_capacity);
    g->rows = arena_array<TableRow>(context->arena, row_capacity);
    g->matrix = arena_array<uint32_t>(context->arena, static_cast<size_t>(row_capacity) * g->stride);
    // g->cells is still null at this point, which is how callers learn that an allocation failed.
    if (!cells || !g->columns || !g->rows || !g->matrix) return;
    g->cells = cells;

    const ComputedStyle* s = table->style;
    // When collapsed, the spacings stay 0 from the memset, so the formulas that add gaps work for
    // both border models.
    g->collapsed = s->border_collapse == 1;
    if (!g->collapsed) {
        g->spacing_x = s->border_spacing_x;
        g->spacing_y = s->border_spacing_y;
    }
    for (UiNode* c = table->first_child; c; c = c->next_sibling) {
        if (!skipped(c) && c->style->display == DISPLAY_TABLE_CAPTION) {
            g->caption = c;
            break;
        }
    }
    // Rows free their own undisplayed children in append_row; this does the same for rows inside a
    // group that are no longer displayed.
    for (UiNode* c = table->first_child; c; c = c->next_sibling)
        if (c->kind == NODE_ELEMENT && !skipped(c) && c->style->display == DISPLAY_TABLE_ROW_GROUP)
            free_undisplayed_children(c);
    RowAppend append{g, row_capacity};
    table_for_each_row(table, append_row, &append);
    read_columns(g, table, available_width);
    place_cells(g, cell_capacity);
}

// Gathers the widths each column asks for, then makes them consistent for table_distribute_width.
// Must follow table_grid_build, which has already stored the widths of the column elements.
void table_column_widths(LayoutContext* context, TableGrid* g, UiNode* table, bool fixed_layout) {
    if (fixed_layout)
        fixed_column_widths(g);
    else
        automatic_column_widths(context, g, table);
    for (uint32_t k = 0; k < g->columns_used; ++k) {
        TableColumn& col = g->columns[k];
        // A set width never goes below the content minimum, and it then becomes the maximum too: a
        // minimum of 50 with a set width of 30 ends as 50 for all three. A value of 0 means no set
        // width and is left alone.
        if (col.fixed_width > 0 && col.fixed_width < col.min_width) col.fixed_width = col.min_width;
        if (col.fixed_width > 0) col.max_width = col.fixed_width;
        col.max_width = std::max(col.max_width, col.min_width);
    }
}

// Turns column wishes into final widths. Percentage and set widths are served first, the automatic
// columns share what is left, and space still over is spread when there are no automatic columns.
// The result may be wider than the available width when minimums or set widths demand it.
void table_distribute_width(TableGrid* g, float available_width, bool fixed_layout) {
    const uint32_t used = g->columns_used;
    if (!used) return;
    // There is one more gap than there are columns, as both outer edges have one: 300 available
    // with two columns and a spacing of 10 leaves 270.
    const float w = std::max(0.0f, available_width - static_cast<float>(used + 1) * g->spacing_x);
    float assigned = 0, smin = 0, smax = 0;
    uint32_t automatic = 0;
    for (uint32_t k = 0; k < used; ++k) {
        TableColumn& col = g->columns[k];
        // A percentage wins over a set width on the same column, and is itself held up to the
        // column's minimum.
        if (col.percentage > 0) {
            col.final_width = std::max(col.min_width, col.percentage * w / 100);
        } else if (col.fixed_width > 0) {
            col.final_width = col.fixed_width;
        } else {
            col.final_width = 0;
            ++automatic;
            smin += col.min_width;
            smax += col.max_width;
            continue;
        }
        assigned += col.final_width;
    }
    const float remaining = w - assigned;
    auto is_automatic = [](const TableColumn& col) { return col.percentage <= 0 && col.fixed_width <= 0; };

    // Fixed layout gives automatic columns equal shares whatever their content, or 0 when nothing
    // remains. Without automatic columns, the leftover is added evenly to all of them.
    if (fixed_layout) {
        if (automatic) {
            const float share = remaining > 0 ? remaining / static_cast<float>(automatic) : 0;
            for (uint32_t k = 0; k < used; ++k)
                if (is_automatic(g->columns[k])) g->columns[k].final_width = share;
        } else if (remaining > 0) {
            for (uint32_t k = 0; k < used; ++k) g->columns[k].final_width += remaining / static_cast<float>(used);
        }
        return;
    }
    if (automatic) {
        for (uint32_t k = 0; k < used; ++k) {
            TableColumn& col = g->columns[k];
            if (!is_automatic(col)) continue;
            // Room for all maximums: the extra is split in proportion to them. Maximums of 50 and
            // 150 with 300 remaining give 75 and 225. If they are all 0 there is no proportion to
            // use, so the extra is split evenly.
            if (remaining >= smax) {
                const float extra = remaining - smax;
                col.final_width = smax > 0 ? col.max_width + col.max_width * extra / smax
                                           : col.max_width + extra / static_cast<float>(automatic);
            } else if (remaining >= smin) {
                // Between the two sums, each column moves the same fraction of the way from
                // minimum to maximum. Minimums of 20 and 40, maximums of 50 and 150 and 130
                // remaining give a share of 0.5 and widths of 35 and 95.
                const float share = smax > smin ? (remaining - smin) / (smax - smin) : 0;
                col.final_width = col.min_width + (col.max_width - col.min_width) * share;
            } else {
                // Not even the minimums fit, so the columns keep them and the grid overflows.
                // table_layout widens the table's content width to match.
                col.final_width = col.min_width;
            }
        }
        return;
    }
    if (remaining <= 0) return;
    float percent_total = 0;
    for (uint32_t k = 0; k < used; ++k)
        if (g->columns[k].percentage > 0) percent_total += g->columns[k].final_width;
    for (uint32_t k = 0; k < used; ++k) {
        TableColumn& col = g->columns[k];
        if (percent_total > 0) {
            // Percentage columns absorb the whole leftover in proportion to their widths: 60 and
            // 20 with 40 remaining become 90 and 30, and columns of set width keep theirs. Only
            // without percentage columns do all columns share evenly.
            if (col.percentage > 0) col.final_width += col.final_width * remaining / percent_total;
        } else {
            col.final_width += remaining / static_cast<float>(used);
        }
    }
}

void table_pick_border(const BorderCandidate* candidates, int count, float* width, uint32_t* colour) {
    *width = 0;
    *colour = 0;
    for (int i = 0; i < count; ++i) {
        // Entries without a node or a style are passed over, so callers may list them freely.
        const ComputedStyle* s = candidates[i].node ? candidates[i].node->style : nullptr;
        if (!s) continue;
        const int side = candidates[i].side;
        const float w = s->border_style != KW_NONE ? s->border_width[side] : 0;
        if (w > *width) {
            *width = w;
            *colour = s->border_color[side];
        }
    }
}

// Decides each shared edge once. The upper cell takes the horizontal edge and the left one the
// vertical edge, while the neighbour gets width 0 there. Candidates are listed from the cell
// outwards, and since a tie keeps the earlier entry, that order is the priority between equal
// widths.
void table_collapsed_borders(const TableGrid* g, const TableCell* cell, const UiNode* table, float widths[4],
                             uint32_t colours[4]) {
    const bool rtl = table->style->direction == KW_RTL;
    const int32_t row = cell->row;
    const int32_t last_row = cell->row + cell->row_span - 1;
    const TableRow& first = g->rows[row];
    const TableRow& last = g->rows[last_row];
    const bool has_next = static_cast<uint32_t>(last_row + 1) < g->row_count;
    const TableRow* next = has_next ? &g->rows[last_row + 1] : nullptr;

    const int32_t before = cell->column - 1;
    const int32_t after_column = cell->column + cell->column_span;
    const int32_t after = static_cast<uint32_t>(after_column) < std::min(g->columns_used, g->stride)
                              ? cell_at(g, row, after_column) : -1;
    // Sides are physical but columns are logical: in a right-to-left table the cell in the
    // previous column lies on the right.
    const int32_t left = rtl ? after : cell_at(g, row, before);
    const int32_t right = rtl ? cell_at(g, row, before) : after;
    const int32_t above = cell_at(g, row - 1, cell->column);
    const int32_t below = has_next ? cell_at(g, last_row + 1, cell->column) : -1;

    BorderCandidate list[8];
    int n = 0;
    // Top.
    if (above >= 0) {
        // The cell above settles this edge as its bottom border.
        widths[TOP] = 0;
        colours[TOP] = 0;
    } else {
        list[n++] = {cell->node, TOP};
        list[n++] = {first.node, TOP};
        // A group's top border competes only where the group begins, not between two of its rows.
        if (first.group && (row == 0 || g->rows[row - 1].group != first.group)) list[n++] = {first.group, TOP};
        list[n++] = {table, TOP};
        table_pick_border(list, n, &widths[TOP], &colours[TOP]);
    }
    // Left.
    n = 0;
    if (left >= 0) {
        widths[LEFT] = 0;
        colours[LEFT] = 0;
    } else {
        list[n++] = {cell->node, LEFT};
        list[n++] = {table, LEFT};
        table_pick_border(list, n, &widths[LEFT], &colours[LEFT]);
    }
    // Bottom.
    n = 0;
    // The longest list: cell, row and group on this side, then the cell, row and group below. That
    // is six entries at most, within the eight that list holds.
    list[n++] = {cell->node, BOTTOM};
    list[n++] = {last.node, BOTTOM};
    if (last.group && (!next || next->group != last.group)) list[n++] = {last.group, BOTTOM};
    if (below >= 0) list[n++] = {g->cells[below].node, TOP};
    if (next) {
        list[n++] = {next->node, TOP};
        if (next->group && next->group != last.group) list[n++] = {next->group, TOP};
    } else {
        list[n++] = {table, BOTTOM};
    }
    table_pick_border(list, n, &widths[BOTTOM], &colours[BOTTOM]);
    // Right.
    n = 0;
    // With a neighbour on the right the edge is shared and its left border competes; otherwise
    // this is the outer edge and the table's border does.
    list[n++] = {cell->node, RIGHT};
    if (right >= 0)
        list[n++] = {g->cells[right].node, LEFT};
    else
        list[n++] = {table, RIGHT};
    table_pick_border(list, n, &widths[RIGHT], &colours[RIGHT]);
}

// Gives a row or row group its geometry directly. The content size equals the box size, because
// these boxes get no padding or borders of their own here. When no box can be had, the node is
// left without geometry.
void table_set_box(LayoutContext* context, UiNode* node, float x, float y, float width, float height) {
    LayoutBox* box = layout_box_reset(context, node);
    if (!box) return;
    box->x = x;
    box->y = y;
    box->width = width;
    box->height = height;
    box->content_width = width;
    box->content_height = height;
    box->last_valid = 0;
}

float table_layout(LayoutContext* context, UiNode* table, float content_width, float /*content_height*/,
                   float definite_content_height) {
    LayoutBox* table_box = table->box;
    if (!table_box) return 0;
    const ComputedStyle* s = table->style;
    const float origin_x = table_box->border[LEFT] + table_box->padding[LEFT];
    const float origin_y = table_box->border[TOP] + table_box->padding[TOP];
    TableGrid grid;
    TableGrid* g = &grid;
    table_grid_build(context, g, table, content_width);
    // Without a grid the table reports no content height, and its cells are not laid out.
    if (!g->cells) return 0;
    const bool fixed = is_fixed_layout(s);

    float caption_height = 0;
    if (UiNode* caption = g->caption) {
        layout_element(context, caption, content_width, definite_content_height, content_width, -1);
        if (LayoutBox* b = caption->box) {
            b->x = origin_x;
            b->y = origin_y + b->margin[TOP];
            caption_height = b->margin[TOP] + b->height + b->margin[BOTTOM];
        }
    }
    // With no columns or no rows there is nothing more to place, so the caption alone makes up the
    // height.
    if (!g->columns_used || !g->row_count) return caption_height;

    table_column_widths(context, g, table, fixed);
    table_distribute_width(g, content_width, fixed);
    // Offsets start after the outer gap and x ends past the last one, so grid_width includes both.
    // Widths of 10 and 20 with a spacing of 2 give offsets 2 and 14 and a grid width of 36.
    // Mirrored for right-to-left below, they become 24 and 2.
    float x = g->spacing_x;
    for (uint32_t k = 0; k < g->columns_used; ++k) {
        g->columns[k].x_offset = x;
        x += g->columns[k].final_width + g->spacing_x;
    }
    const float grid_width = x;
    const bool rtl = s->direction == KW_RTL;
    if (rtl)
        for (uint32_t k = 0; k < g->columns_used; ++k)
            g->columns[k].x_offset = grid_width - g->columns[k].x_offset - g->columns[k].final_width;

    // Each row starts at its specified height, which therefore acts as a minimum that cells can
    // raise.
    for (uint32_t r = 0; r < g->row_count; ++r) g->rows[r].height = g->rows[r].specified_height;
    for (uint32_t i = 0; i < g->cell_count; ++i) {
        TableCell& c = g->cells[i];
        if (!table_cell_valid(g, &c)) continue;
        c.assigned_width = spanned_width(g, c);
        uint32_t colours[4] = {};
        if (g->collapsed) override_borders(context, g, c, table, colours);
        // The cell gets the final width of its columns and -1 for its height, because row heights
        // are only known once the cells have been laid out.
        layout_element(context, c.node, c.assigned_width, -1, c.assigned_width, -1);
        clear_override(context);
        LayoutBox* b = c.node->box;
        if (!b) continue;
        b->collapsed_borders = g->collapsed;
        std::memcpy(b->collapsed_border_colours, colours, sizeof colours);
        // The height the content needs, kept apart from the box height. The alignment step below
        // compares it with the stretched height.
        c.natural_height = b->border[TOP] + b->border[BOTTOM] + b->padding[TOP] + b->padding[BOTTOM] +
                           b->content_height;
        const CssLength h = c.node->style->height;
        c.used_height = h.unit == UNIT_PX ? std::max(c.natural_height, h.value) : c.natural_height;
        b->height = c.used_height;
        // Spanning cells wait for the next loop, since how much they lack depends on every
        // single-row height.
        if (c.row_span == 1) g->rows[c.row].height = std::max(g->rows[c.row].height, c.used_height);
    }
    // What a spanning cell lacks goes to its last row. A cell of height 100 over rows of 20 and 30
    // with a spacing of 2 covers 52, so the second row grows by 48 to 78. Later spanning cells see
    // the raised height.
    for (uint32_t i = 0; i < g->cell_count; ++i) {
        const TableCell& c = g->cells[i];
        if (!table_cell_valid(g, &c) || c.row_span == 1 || !c.node->box) continue;
        const float covered = spanned_height(g, c);
        if (c.used_height > covered) g->rows[c.row + c.row_span - 1].height += c.used_height - covered;
    }

    float grid_height = static_cast<float>(g->row_count + 1) * g->spacing_y;
    for (uint32_t r = 0; r < g->row_count; ++r) grid_height += g->rows[r].height;
    // A taller definite height is shared evenly among the rows: 200 with a caption of 20 and a
    // grid of 150 leaves 30, or 10 for each of three rows. A smaller one never shrinks the grid.
    if (definite_content_height >= 0 && definite_content_height - caption_height > grid_height) {
        const float excess = definite_content_height - caption_height - grid_height;
        for (uint32_t r = 0; r < g->row_count; ++r) g->rows[r].height += excess / static_cast<float>(g->row_count);
        grid_height = definite_content_height - caption_height;
    }
    // The caption sits above the grid, so row offsets start below it. They are relative to the
    // table's content edge; origin_y is added when boxes are set.
    float y = g->spacing_y + caption_height;
    for (uint32_t r = 0; r < g->row_count; ++r) {
        g->rows[r].y_offset = y;
        y += g->rows[r].height + g->spacing_y;
    }

    // Rows and groups run from the first column's edge to the last one's, without the outer gaps.
    const float inner_width = grid_width - 2 * g->spacing_x;
    const float left = g->spacing_x + origin_x;
    for (uint32_t r = 0; r < g->row_count; ++r) {
        const TableRow& row = g->rows[r];
        float gx = 0, gy = 0;
        if (row.group) {
            // The group's box is set at its first row and reaches to the bottom of its last one.
            // It has to exist before any of its rows is placed, because they are positioned
            // relative to it.
            if (r == 0 || g->rows[r - 1].group != row.group) {
                uint32_t end = r;
                while (end + 1 < g->row_count && g->rows[end + 1].group == row.group) ++end;
                const float height = g->rows[end].y_offset + g->rows[end].height - row.y_offset;
                table_set_box(context, row.group, left, origin_y + row.y_offset, inner_width, height);
            }
            if (row.group->box) {
                gx = row.group->box->x;
                gy = row.group->box->y;
            }
        }
        // A row inside a group is stored relative to the group; for a direct child of the table gx
        // and gy are 0.
        table_set_box(context, row.node, left - gx, origin_y + row.y_offset - gy, inner_width, row.height);
    }
    for (uint32_t i = 0; i < g->cell_count; ++i) {
        const TableCell& c = g->cells[i];
        LayoutBox* b = c.node->box;
        if (!table_cell_valid(g, &c) || !b) continue;
        // Offsets are mirrored in a right-to-left table, so the last column of a span is the one
        // furthest left.
        const TableColumn& col = g->columns[rtl ? c.column + c.column_span - 1 : c.column];
        // Cell positions are relative to the row box, which already starts after the outer gap.
        // The first column therefore comes out at 0.
        b->x = col.x_offset - g->spacing_x;
        b->y = 0;
        // The cell is stretched over its rows' final heights, which may exceed the height it was
        // laid out with.
        b->height = spanned_height(g, c);
        b->last_valid = 0;
        // Free space below the content: with 40 of it, middle moves the content down by 20 and
        // bottom by 40. Other alignments leave it at the top.
        const float extra = b->height - c.natural_height;
        const uint8_t align = c.node->style->vertical_align;
        if (extra > 0 && (align == KW_MIDDLE || align == KW_BOTTOM))
            shift_cell_content(c.node, align == KW_MIDDLE ? extra / 2 : extra);
    }

    // The table takes its baseline from the first cell. This comes after the alignment loop, so a
    // shift of that cell's content is included. The reference is valid even without cells, as the
    // array has at least one entry, and cell_count is tested before it is used.
    const TableCell& first = g->cells[0];
    if (g->cell_count && table_cell_valid(g, &first) && first.node->box && first.node->box->baseline >= 0)
        table_box->baseline = origin_y + g->rows[first.row].y_offset + first.node->box->baseline;
    // Columns that could not shrink to the available width make the table's content wider rather
    // than being cut.
    table_box->content_width = std::max(table_box->content_width, grid_width);
    return grid_height + caption_height;
}

// Builds a grid of its own with no known width and stops after measuring the columns. The
// caption's widths act as a floor, so the table is never narrower than its caption needs. Both
// results stay 0 if the grid cannot be built.
void table_intrinsic_widths(LayoutContext* context, UiNode* table, float* min_width, float* max_width) {
    *min_width = *max_width = 0;
    TableGrid grid;
    table_grid_build(context, &grid, table, -1);
    if (!grid.cells) return;
    if (grid.caption) intrinsic_widths(context, grid.caption, min_width, max_width);
    if (!grid.columns_used) return;
    // Columns are measured from their content here even for a table that table_layout will treat
    // as fixed.
    table_column_widths(context, &grid, table, false);
    // Both sums start with all the gaps, outer ones included: three columns with a spacing of 2
    // begin at 8.
    float mins = static_cast<float>(grid.columns_used + 1) * grid.spacing_x;
    float maxes = mins;
    for (uint32_t k = 0; k < grid.columns_used; ++k) {
        mins += grid.columns[k].min_width;
        maxes += grid.columns[k].max_width;
    }
    *min_width = std::max(*min_width, mins);
    *max_width = std::max(*max_width, maxes);
}

}  // namespace varnikui
