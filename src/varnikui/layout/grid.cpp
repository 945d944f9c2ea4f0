/*
 * Lays out grid containers and computes their intrinsic widths. Children become items with
 * zero-based track ranges, are sorted by order and placed on a bitmask map of taken cells. Columns
 * are then sized from the items' widths and rows from the heights the items take at those widths,
 * so columns must be finished first; a last pass lays each item out in its area. Until an item is
 * placed, a start of -1 means automatic and the matching end holds the span instead of an end
 * line.
 */
#include "layout/grid.hpp"

#include <algorithm>
#include <cstring>

#include "core/arena.hpp"
#include "css/keywords.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/grid_tracks.hpp"
#include "layout/inline.hpp"
#include "layout/layout.hpp"
#include "layout/layout_item.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

namespace {

// Last start index that still leaves room for one column.
constexpr int32_t MAX_COLUMN_START = static_cast<int32_t>(GRID_MAX_COLUMNS) - 1;

// Zeroed arena memory, with no constructors run. A count of 0 still asks for one element, so null
// can be read as an allocation failure.
template <typename T>
T* arena_array(Arena* arena, size_t count) {
    return static_cast<T*>(arena_calloc(arena, sizeof(T) * std::max<size_t>(count, 1), alignof(T)));
}

// Size of a track for counting automatic repetitions: the maximum if it is a length, otherwise the
// minimum, so a track from 100px to a flexible maximum counts as 100. Values that are no length
// count as 0.
float repeat_value(const TrackSize& e, const ComputedStyle* style, float available) {
    const uint8_t u = e.maximum.unit;
    const CssLength v = u == UNIT_PX || u == UNIT_PERCENT || u == UNIT_EM ? e.maximum : e.minimum;
    // Handled here because length_resolve knows no font size and would give its fallback.
    if (v.unit == UNIT_EM) return v.value * style->font_size;
    return length_resolve(v, available, 0);
}

// Replaces auto by the container's value and folds the start and end synonyms together, so callers
// have to test for center, flex-end and stretch alone. Baseline is treated as start.
uint8_t self_keyword(uint8_t own, uint8_t inherited) {
    const uint8_t k = own == KW_AUTO ? inherited : own;
    switch (k) {
        case KW_START: case KW_SELF_START: case KW_BASELINE: return KW_FLEX_START;
        case KW_END: case KW_SELF_END: return KW_FLEX_END;
        default: return k;
    }
}

// A negative free space is kept: a centered item larger than its area sticks out on both sides.
float align_offset(uint8_t keyword, float free_space) {
    if (keyword == KW_CENTER) return free_space / 2;
    if (keyword == KW_FLEX_END) return free_space;
    return 0;
}

// The bounding rectangle of the template cells carrying the name.
bool area_rectangle(const ComputedStyle* s, Atom name, int32_t* rows, int32_t* columns) {
    // Ranges are half-open. A name in cells (0,1), (1,1) and (1,2) gives rows 0 to 2 and columns 1
    // to 3, also covering (0,2) whatever its name. The outputs are written only when the name is
    // found.
    bool found = false;
    int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    for (int32_t r = 0; r < s->grid_area_rows; ++r) {
        for (int32_t c = 0; c < s->grid_area_columns; ++c) {
            if (s->grid_areas[r * s->grid_area_columns + c] != name) continue;
            if (!found) {
                r0 = r;
                c0 = c;
                r1 = r + 1;
                c1 = c + 1;
                found = true;
                continue;
            }
            r0 = std::min(r0, r);
            c0 = std::min(c0, c);
            r1 = std::max(r1, r + 1);
            c1 = std::max(c1, c + 1);
        }
    }
    if (!found) return false;
    rows[0] = r0;
    rows[1] = r1;
    columns[0] = c0;
    columns[1] = c1;
    return true;
}

// Turns a child into a grid item whose ranges are bounded but not yet placed. Text keeps the
// automatic one-cell defaults, order 0 and no margins.
void build_item(GridItem* item, UiNode* node, const ComputedStyle* container, float content_width) {
    std::memset(item, 0, sizeof *item);
    item->node = node;
    // Automatic placement with a span of 1 on both axes.
    item->column_start = item->row_start = -1;
    item->column_end = item->row_end = 1;
    if (node->kind == NODE_TEXT) {
        item->text = 1;
        return;
    }
    const ComputedStyle* s = node->style;
    grid_line_resolve(s->grid_column_start, s->grid_column_end, &item->column_start, &item->column_end);
    grid_line_resolve(s->grid_row_start, s->grid_row_end, &item->row_start, &item->row_end);
    // A named area replaces the ranges from the line properties; a name missing from the template
    // leaves them as they are.
    if (s->grid_area && container->grid_areas && container->grid_area_rows && container->grid_area_columns) {
        int32_t rows[2], columns[2];
        if (area_rectangle(container, s->grid_area, rows, columns)) {
            item->row_start = rows[0];
            item->row_end = rows[1];
            item->column_start = columns[0];
            item->column_end = columns[1];
        }
    }
    // Spans are bounded before placement, which adds them up and reserves rows for them.
    constexpr int32_t max_span = static_cast<int32_t>(GRID_MAX_SPAN);
    if (item->row_start >= 0)
        item->row_end = std::min(item->row_end, item->row_start + max_span);
    else
        item->row_end = std::min(item->row_end, max_span);
    if (item->column_start >= 0) {
        item->column_start = std::min(item->column_start, MAX_COLUMN_START);
        item->column_end = std::min(item->column_end, static_cast<int32_t>(GRID_MAX_COLUMNS));
        // At least one column must remain, since later code reads the track at column_end - 1.
        if (item->column_end <= item->column_start) item->column_end = item->column_start + 1;
    } else {
        item->column_end = std::min(item->column_end, static_cast<int32_t>(GRID_MAX_COLUMNS));
    }
    item->order = s->order;
    // An indefinite container width counts as 0 for percentage margins.
    for (int i = 0; i < 4; ++i) item->margin[i] = length_resolve(s->margin[i], std::max(0.0f, content_width), 0);
}

// For an automatic item the end already is the span.
uint32_t item_span(int32_t start, int32_t end) {
    return static_cast<uint32_t>(start >= 0 ? end - start : end);
}

// The intrinsic widths' cursor walk: the column range an item gets in a grid
// of `columns`, moving the cursor past it.
void walk_column(const GridItem& item, uint32_t columns, uint32_t* cursor, uint32_t* start, uint32_t* end) {
    uint32_t g;
    // A definite column moves the cursor to the item's end without looking at what is already
    // there.
    if (item.column_start >= 0) {
        *start = static_cast<uint32_t>(item.column_start);
        g = static_cast<uint32_t>(item.column_end);
    } else {
        const uint32_t span = item_span(item.column_start, item.column_end);
        // An item that doesn't fit goes to the next row, unless it already starts at column 0.
        // With 3 columns, the cursor at 2 and a span of 2, it gets columns 0 to 2.
        const bool wraps = *cursor > 0 && *cursor + span > columns;
        *start = wraps ? 0 : *cursor;
        g = wraps ? span : *cursor + span;
    }
    *end = g;
    *cursor = g < columns ? g : 0;
}

// A single-track item raises that track's contributions.
void contribute(GridTrack* tracks, uint32_t start, uint32_t end, float min_contribution, float max_contribution) {
    // Wider items are left to grid_distribute_spanning_item.
    if (end != start + 1) return;
    GridTrack& t = tracks[start];
    t.min_contribution = std::max(t.min_contribution, min_contribution);
    t.max_contribution = std::max(t.max_contribution, max_contribution);
    t.empty = 0;
}

// Every item of one axis in item order; single-track items return at once.
void distribute_items(GridTrack* tracks, const GridItem* items, uint32_t count, float gap, bool rows) {
    for (uint32_t i = 0; i < count; ++i) {
        const GridItem& it = items[i];
        // A laid-out height is a single number, so rows pass it as both minimum and maximum;
        // columns have two different widths.
        if (rows)
            grid_distribute_spanning_item(tracks, static_cast<uint32_t>(it.row_start),
                                          static_cast<uint32_t>(it.row_end), gap, it.outer_height, it.outer_height);
        else
            grid_distribute_spanning_item(tracks, static_cast<uint32_t>(it.column_start),
                                          static_cast<uint32_t>(it.column_end), gap, it.min_width, it.max_width);
    }
}

}  // namespace

// In the inputs a positive number is a line counted from 1, a negative one a span, and 0 is
// automatic. Thus (2, 4) gives 1 to 3, (2, -3) gives 1 to 4, and (0, -2) gives start -1 with span
// 2.
void grid_line_resolve(int16_t s, int16_t e, int32_t* start, int32_t* end) {
    int32_t first = s > 0 ? s - 1 : -1;
    int32_t span = 1;
    if (e > 0 && first >= 0) {
        // An end at or before the start still yields one track: (3, 2) becomes 2 to 3.
        span = std::max(1, e - 1 - first);
    } else if (e > 0) {
        span = s < 0 ? -s : 1;
        // Counts back from the end line: (-2, 5) becomes 2 to 4. The start stops at 0 and the span
        // is kept, so (-3, 2) becomes 0 to 3.
        first = std::max(0, e - 1 - span);
    } else if (e < 0) {
        span = -e;
    } else {
        span = s < 0 ? -s : 1;
    }
    *start = first;
    *end = first >= 0 ? first + span : span;
}

// Copies a track list and repeats the run from the first to the last entry marked auto_repeat as
// often as it fits. Returns the number of tracks written, at most capacity.
uint32_t grid_expand_track_list(const ComputedStyle* style, const TrackSize* entries, uint32_t count,
                                float available, float gap, TrackSize* out, uint32_t capacity) {
    uint32_t first = count, last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!entries[i].auto_repeat) continue;
        first = std::min(first, i);
        last = i;
    }
    // Nothing is marked, so the list is copied as it is, cut at the capacity.
    if (first == count) {
        const uint32_t n = std::min(count, capacity);
        if (n) std::memcpy(out, entries, sizeof(TrackSize) * n);
        return n;
    }
    const uint32_t k = last - first + 1;
    // The count of `count - k` other entries plus k x r must fit the capacity.
    const uint64_t room = k + static_cast<uint64_t>(capacity) >= count ? (k + capacity - count) / k : 0;
    // One repetition is the default, used when the available size is indefinite or the run has no
    // measurable size. It drops to 0 if the capacity has no room for even one.
    uint64_t repetitions = std::min<uint64_t>(1, room);
    // Solves for the largest whole r that fits including gaps. For 500 available, a gap of 10 and
    // a repeated track of 100, (500 + 10) / 110 = 4.6 gives 4. One more fixed track of 100 makes
    // it 400 / 110, so 3.
    if (available >= 0) {
        double run = 0, others = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const double v = repeat_value(entries[i], style, available);
            if (i >= first && i <= last)
                run += v;
            else
                others += v;
        }
        if (run > 0) {
            // Truncated in floating point and capped before the conversion:
            // tiny tracks give quotients far past any integer type.
            double r = (static_cast<double>(available) - others - static_cast<double>(count - k) * gap + gap) /
                       (static_cast<double>(k) * gap + run);
            // Written as a negation so that NaN becomes 1 too. One repetition is kept even when it
            // overflows the available size.
            if (!(r >= 1)) r = 1;
            r = std::min(r, static_cast<double>(room));
            repetitions = static_cast<uint64_t>(r);
        }
    }
    uint32_t n = 0;
    // Entries past the capacity are dropped, so the output can't be overrun.
    auto put = [&](const TrackSize& e) {
        if (n < capacity) out[n++] = e;
    };
    for (uint32_t i = 0; i < first; ++i) put(entries[i]);
    for (uint64_t r = 0; r < repetitions && n < capacity; ++r)
        for (uint32_t i = first; i <= last; ++i) put(entries[i]);
    for (uint32_t i = last + 1; i < count; ++i) put(entries[i]);
    return n;
}

namespace {

// The columns [from, to) of a row as a mask.
OccupancyRow column_mask(uint32_t from, uint32_t to) {
    // Each 64-bit word takes its part of the range: columns 62 to 66 set the two top bits of word
    // 0 and the two lowest bits of word 1.
    OccupancyRow m{};
    for (uint32_t w = 0; w < GRID_MAX_COLUMNS / 64; ++w) {
        const uint32_t lo = std::max(from, w * 64), hi = std::min(to, w * 64 + 64);
        if (lo >= hi) continue;
        const uint32_t n = hi - lo;
        // A shift by 64 is undefined in C++, so a completely covered word is written out
        // separately.
        m.bits[w] = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << (lo - w * 64);
    }
    return m;
}

bool row_meets(const OccupancyRow& row, const OccupancyRow& mask) {
    uint64_t any = 0;
    for (uint32_t w = 0; w < GRID_MAX_COLUMNS / 64; ++w) any |= row.bits[w] & mask.bits[w];
    return any != 0;
}

}  // namespace

// Rows beyond the held capacity count as free, and columns beyond the grid are left out of the
// test.
bool grid_area_is_free(const OccupancyGrid* grid, uint32_t row_start, uint32_t row_end, uint32_t column_start,
                       uint32_t column_end) {
    row_end = std::min(row_end, grid->row_capacity);
    const OccupancyRow mask = column_mask(column_start, std::min(column_end, grid->columns));
    for (uint32_t r = row_start; r < row_end; ++r)
        if (row_meets(grid->cells[r], mask)) return false;
    return true;
}

// Rows beyond the capacity are skipped without notice, so callers that need them marked must call
// ensure_rows first.
void grid_area_mark(OccupancyGrid* grid, uint32_t row_start, uint32_t row_end, uint32_t column_start,
                    uint32_t column_end) {
    const uint32_t last = std::min(row_end, grid->row_capacity);
    const OccupancyRow mask = column_mask(column_start, std::min(column_end, grid->columns));
    for (uint32_t r = row_start; r < last; ++r)
        for (uint32_t w = 0; w < GRID_MAX_COLUMNS / 64; ++w) grid->cells[r].bits[w] |= mask.bits[w];
    grid->rows_used = std::max(grid->rows_used, last);
}

namespace {

// The last row of the area that holds a taken cell, or -1 when the area is
// free: no start row up to that one can hold the area in these columns.
int64_t area_last_conflict(const OccupancyGrid* grid, uint32_t row_start, uint32_t row_end, uint32_t column_start,
                           uint32_t column_end) {
    row_end = std::min(row_end, grid->row_capacity);
    const OccupancyRow mask = column_mask(column_start, std::min(column_end, grid->columns));
    // Goes from the bottom up to find the lowest obstacle at once. For an area over rows 4 to 7
    // with row 5 taken it gives 5, and the caller can go on at row 6.
    for (uint32_t r = row_end; r-- > row_start;)
        if (row_meets(grid->cells[r], mask)) return r;
    return -1;
}

// Rows are held as far as items reach, not for every row the items could
// fill; rows past them are free.
bool ensure_rows(Arena* arena, OccupancyGrid* grid, uint64_t rows, uint64_t limit) {
    // Grows at least twofold so that repeated growth stays cheap: from 64 held rows, a need of 70
    // gives 128 and a need of 300 gives 300, both within the limit. The new rows are zeroed and
    // therefore free. False means the arena had no memory.
    rows = std::min(rows, limit);
    if (rows <= grid->row_capacity) return true;
    uint64_t capacity = std::max<uint64_t>(grid->row_capacity * uint64_t{2}, 64);
    capacity = std::min(std::max(capacity, rows), limit);
    OccupancyRow* cells = arena_array<OccupancyRow>(arena, static_cast<size_t>(capacity));
    if (!cells) return false;
    if (grid->row_capacity) std::memcpy(cells, grid->cells, sizeof(OccupancyRow) * grid->row_capacity);
    grid->cells = cells;
    grid->row_capacity = static_cast<uint32_t>(capacity);
    return true;
}

}  // namespace

// Places the items in three passes, from most to least fixed: both axes given, row given, then the
// rest in item order along a cursor. Afterwards each range holds real start and end indexes.
// Returns 0 on allocation failure, leaving columns and rows unset.
int grid_place_items(Arena* arena, GridItem* items, uint32_t count, uint32_t explicit_columns, uint32_t* columns,
                     uint32_t* rows) {
    // For an automatic item column_end is its span, so the grid also becomes wide enough for the
    // widest span.
    uint32_t cols = std::max(1u, explicit_columns);
    for (uint32_t i = 0; i < count; ++i)
        cols = std::max(cols, static_cast<uint32_t>(std::max(0, items[i].column_end)));
    cols = std::min(cols, GRID_MAX_COLUMNS);
    uint64_t definite_end = 1, auto_spans = 0;
    for (uint32_t i = 0; i < count; ++i) {
        GridItem& it = items[i];
        if (it.column_start < 0) it.column_end = std::min(it.column_end, static_cast<int32_t>(cols));
        // Even if the automatic items were all stacked below the definite ones, they would fit:
        // definite ends up to row 3 and automatic spans of 1 and 2 give a limit of 6.
        if (it.row_start >= 0)
            definite_end = std::max<uint64_t>(definite_end, static_cast<uint64_t>(it.row_end));
        else
            auto_spans += static_cast<uint64_t>(it.row_end);
    }
    // Every item fits within `limit` rows; only the rows items reach are held.
    const uint64_t limit = std::min<uint64_t>(definite_end + auto_spans, UINT32_MAX);
    OccupancyGrid grid{};
    grid.columns = cols;
    if (!ensure_rows(arena, &grid, std::min<uint64_t>(limit, 64), limit)) return 0;

    bool ok = true;
    auto place = [&](GridItem& it) {
        // After a failed allocation nothing more is marked; the check on ok after the passes
        // reports the failure.
        ok = ok && ensure_rows(arena, &grid, static_cast<uint32_t>(it.row_end), limit);
        if (ok)
            grid_area_mark(&grid, static_cast<uint32_t>(it.row_start), static_cast<uint32_t>(it.row_end),
                           static_cast<uint32_t>(it.column_start), static_cast<uint32_t>(it.column_end));
        it.placed = 1;
    };
    // Fully fixed items come first so that the others flow around them. They aren't tested against
    // each other and may overlap.
    for (uint32_t i = 0; i < count; ++i)
        if (items[i].column_start >= 0 && items[i].row_start >= 0) place(items[i]);
    for (uint32_t i = 0; i < count; ++i) {
        GridItem& it = items[i];
        if (it.placed || it.row_start < 0) continue;
        const uint32_t span = static_cast<uint32_t>(it.column_end);
        // Column 0 is kept when no place in the row is free, so the item overlaps there and stays
        // in the row it asked for.
        uint32_t start = 0;
        for (uint32_t c = 0; c + span <= cols; ++c) {
            if (grid_area_is_free(&grid, static_cast<uint32_t>(it.row_start), static_cast<uint32_t>(it.row_end), c,
                                  c + span)) {
                start = c;
                break;
            }
        }
        it.column_start = static_cast<int32_t>(start);
        it.column_end = static_cast<int32_t>(start + span);
        place(it);
    }
    // The cursor moves on from each item; past a taken cell it jumps to the
    // first row where the area could be free, not row by row.
    uint32_t row = 0, column = 0;
    for (uint32_t i = 0; i < count && ok; ++i) {
        GridItem& it = items[i];
        if (it.placed) continue;
        const uint32_t row_span = static_cast<uint32_t>(it.row_end);
        if (it.column_start >= 0) {
            const uint32_t cs = static_cast<uint32_t>(it.column_start), ce = static_cast<uint32_t>(it.column_end);
            // A column left of the cursor has been passed in this row, so the search begins one
            // row down.
            if (cs < column) ++row;
            while (row < limit) {
                const int64_t conflict = area_last_conflict(&grid, row, row + row_span, cs, ce);
                if (conflict < 0) break;
                // No start row up to the conflict can work, so all of them are skipped in one
                // step.
                row = static_cast<uint32_t>(conflict + 1);
            }
            column = ce;
        } else {
            const uint32_t span = std::min(static_cast<uint32_t>(it.column_end), cols);
            // The smallest row past the conflicts of the columns tried in
            // this row; it bounds the next row only when all were tried.
            bool whole_row = column == 0;
            // UINT64_MAX means that no conflict has been recorded in this row yet.
            uint64_t next_row = UINT64_MAX;
            for (;;) {
                if (column + span > cols) {
                    // After a full row of failures the search jumps to the earliest row any column
                    // allows: last conflicts at rows 3 and 1 lead to row 2. If the row was entered
                    // midway, the columns left of the cursor are untested and it moves down by
                    // just one.
                    row = whole_row && next_row != UINT64_MAX ? static_cast<uint32_t>(std::min<uint64_t>(next_row, limit))
                                                              : row + 1;
                    column = 0;
                    whole_row = true;
                    next_row = UINT64_MAX;
                }
                if (row >= limit) break;
                const int64_t conflict = area_last_conflict(&grid, row, row + row_span, column, column + span);
                if (conflict < 0) break;
                // The smallest candidate is kept, so no row where some column could fit is jumped
                // over.
                next_row = std::min<uint64_t>(next_row, static_cast<uint64_t>(conflict) + 1);
                ++column;
            }
            // Replaces the automatic start and span by real indexes, which place and the track
            // code expect.
            it.column_start = static_cast<int32_t>(column);
            it.column_end = static_cast<int32_t>(column + span);
            column += span;
        }
        it.row_start = static_cast<int32_t>(row);
        it.row_end = static_cast<int32_t>(row + row_span);
        place(it);
    }
    if (!ok) return 0;
    uint32_t last_row = 0;
    // The grid reaches down to the last item's end; it has 0 rows without items.
    for (uint32_t i = 0; i < count; ++i) last_row = std::max(last_row, static_cast<uint32_t>(items[i].row_end));
    *columns = cols;
    *rows = last_row;
    return 1;
}

// Border-box width to impose on an item, or -1 to let its declared width apply. Stretched items
// fill the area; others take their maximum content width up to the area: 80 in an area of 200
// stays 80, 300 becomes 200.
float grid_item_width(LayoutContext* context, const GridItem* item, const ComputedStyle* container,
                      float area_width) {
    if (item->text) return area_width;
    const ComputedStyle* s = item->node->style;
    if (s->width.unit != UNIT_AUTO) return -1;
    if (self_keyword(s->justify_self, container->justify_items) == KW_STRETCH) return area_width;
    float min_w, max_w;
    intrinsic_widths(context, item->node, &min_w, &max_w);
    return std::min(max_w, area_width);
}

// Width and height may be -1 to leave that size to the item. Text has a single path, whatever
// use_cache says.
void grid_item_layout(LayoutContext* context, const GridItem* item, float available_width,
                      float available_height, float width, float height, bool use_cache) {
    UiNode* node = item->node;
    if (!item->text) {
        if (use_cache)
            layout_element_cached(context, node, available_width, available_height, width, height);
        else
            layout_element(context, node, available_width, available_height, width, height);
        return;
    }
    layout_text_item(context, node, available_width, available_height, width, height);
}

// Returns the total height of the rows, or 0 if the arena has no memory. A negative content_height
// means the height is indefinite. Items receive definite_content_height as their available height
// and as the base of top and bottom.
float grid_layout(LayoutContext* context, UiNode* container, float content_width, float content_height,
                  float min_height_content, float definite_content_height) {
    const ComputedStyle* s = container->style;
    LayoutBox* cbox = container->box;
    Arena* arena = context->arena;
    const float column_gap = length_resolve(s->column_gap, content_width, 0);
    // Resolved against the width as well, so a percentage row gap works even when the height is
    // indefinite.
    const float row_gap = length_resolve(s->row_gap, content_width, 0);
    const float origin_x = cbox->border[3] + cbox->padding[3];
    const float origin_y = cbox->border[0] + cbox->padding[0];

    uint32_t count = 0;
    for (UiNode* c = container->first_child; c; c = c->next_sibling)
        if (is_layout_item(c)) ++count;
    GridItem* items = arena_array<GridItem>(arena, count);
    TrackSize* column_template = arena_array<TrackSize>(arena, GRID_TEMPLATE_CAPACITY);
    TrackSize* row_template = arena_array<TrackSize>(arena, GRID_TEMPLATE_CAPACITY);
    if (!items || !column_template || !row_template) return 0;

    uint32_t explicit_columns = grid_expand_track_list(s, s->grid_columns, s->grid_column_count, content_width,
                                                       column_gap, column_template, GRID_TEMPLATE_CAPACITY);
    const uint32_t explicit_rows = grid_expand_track_list(s, s->grid_rows, s->grid_row_count, content_height,
                                                          row_gap, row_template, GRID_TEMPLATE_CAPACITY);
    // The same test as in the count above, so n ends up equal to count.
    uint32_t n = 0;
    for (UiNode* c = container->first_child; c; c = c->next_sibling)
        if (is_layout_item(c)) build_item(&items[n++], c, s, content_width);
    // Stable insertion sort; it has to come before placement, because automatic items take their
    // cells in this order.
    for (uint32_t i = 1; i < count; ++i) {
        GridItem moving = items[i];
        uint32_t j = i;
        for (; j > 0 && items[j - 1].order > moving.order; --j) items[j] = items[j - 1];
        items[j] = moving;
    }
    // Area columns beyond the listed ones become automatic tracks: 2 listed columns and a template
    // 3 wide add one of size grid_auto_columns.
    const bool areas = s->grid_areas && s->grid_area_rows && s->grid_area_columns;
    if (areas) {
        const uint32_t area_columns = std::min<uint32_t>(s->grid_area_columns, GRID_MAX_COLUMNS);
        while (explicit_columns < area_columns) column_template[explicit_columns++] = s->grid_auto_columns;
    }

    uint32_t columns = 0, placed_rows = 0;
    if (!grid_place_items(arena, items, count, explicit_columns, &columns, &placed_rows)) return 0;
    // Listed and template rows exist even if no item reaches them.
    const uint32_t rows = std::max({placed_rows, areas ? uint32_t{s->grid_area_rows} : 0u, explicit_rows});
    columns = std::min(columns, GRID_MAX_COLUMNS);
    GridTrack* column_tracks = arena_array<GridTrack>(arena, columns);
    GridTrack* row_tracks = arena_array<GridTrack>(arena, rows);
    if (!column_tracks || !row_tracks) return 0;
    // The sizing calls get one row even in an empty grid; arena_array has room for it, since it
    // allocates at least one element.
    const uint32_t row_count = std::max(rows, 1u);

    grid_tracks_init(column_tracks, columns, column_template, explicit_columns, s->grid_auto_columns, s,
                     content_width);
    for (uint32_t i = 0; i < count; ++i) {
        GridItem& it = items[i];
        intrinsic_widths(context, it.node, &it.min_width, &it.max_width);
        // Tracks must hold the margins too, so contributions are outer widths.
        it.min_width += it.margin[1] + it.margin[3];
        it.max_width += it.margin[1] + it.margin[3];
        contribute(column_tracks, static_cast<uint32_t>(it.column_start), static_cast<uint32_t>(it.column_end),
                   it.min_width, it.max_width);
    }
    // Items in a single column set the sizes first, and spanning items are then spread over
    // columns that already have one. Expansion and positioning follow, because the area widths
    // need final track edges.
    grid_tracks_size_intrinsic(column_tracks, columns, content_width);
    distribute_items(column_tracks, items, count, column_gap, false);
    const float columns_total = grid_tracks_expand(column_tracks, columns, content_width, column_gap,
                                                   s->justify_content);
    grid_tracks_position(column_tracks, columns, content_width, column_gap, s->justify_content, columns_total);

    // The distance from the first track's start to the last one's end includes the gaps in
    // between: tracks at 0 to 100 and 110 to 210 with margins of 5 per side give 200.
    auto area_width = [&](const GridItem& it) {
        const float extent = column_tracks[it.column_end - 1].end - column_tracks[it.column_start].start;
        return std::max(0.0f, extent - it.margin[1] - it.margin[3]);
    };
    grid_tracks_init(row_tracks, row_count, row_template, explicit_rows, s->grid_auto_rows, s, content_height);
    // First layout of each item, at its final width but with a free height, to learn how tall its
    // row has to be. The result may come from the cache.
    for (uint32_t i = 0; i < count; ++i) {
        GridItem& it = items[i];
        grid_item_layout(context, &it, content_width, definite_content_height,
                         grid_item_width(context, &it, s, area_width(it)), -1, true);
        const float height = it.node->box ? it.node->box->height : 0;
        it.outer_height = height + it.margin[0] + it.margin[2];
        contribute(row_tracks, static_cast<uint32_t>(it.row_start), static_cast<uint32_t>(it.row_end),
                   it.outer_height, it.outer_height);
    }
    grid_tracks_size_intrinsic(row_tracks, row_count, content_height);
    distribute_items(row_tracks, items, count, row_gap, true);
    float row_space = content_height;
    // With an indefinite height the rows are first expanded without a target to learn their
    // natural total. If that is 150 and the minimum is 200, the rows get 200 to fill; if it is
    // 250, the height stays indefinite.
    if (content_height < 0 && min_height_content > 0 &&
        grid_tracks_expand(row_tracks, row_count, -1, row_gap, s->align_content) < min_height_content)
        row_space = min_height_content;
    const float rows_total = grid_tracks_expand(row_tracks, row_count, row_space, row_gap, s->align_content);
    grid_tracks_position(row_tracks, row_count, row_space, row_gap, s->align_content, rows_total);

    const bool rtl = s->direction == KW_RTL;
    for (uint32_t i = 0; i < count; ++i) {
        GridItem& it = items[i];
        const GridTrack& first_row = row_tracks[it.row_start];
        const GridTrack& first_column = column_tracks[it.column_start];
        const float aw = area_width(it);
        const float ah =
            std::max(0.0f, row_tracks[it.row_end - 1].end - first_row.start - it.margin[0] - it.margin[2]);
        const ComputedStyle* is = it.text ? nullptr : it.node->style;
        const uint8_t justify = it.text ? uint8_t{KW_STRETCH} : self_keyword(is->justify_self, s->justify_items);
        const uint8_t align = it.text ? uint8_t{KW_STRETCH} : self_keyword(is->align_self, s->align_items);
        // A height is imposed only where the item has none of its own; otherwise it keeps its
        // height and stretch places it at the start of the area.
        const bool stretch_height = align == KW_STRETCH && (it.text || is->height.unit == UNIT_AUTO);
        // Last layout, uncached, now that the row heights are known. The box is read only
        // afterwards, as its size decides the alignment offsets.
        grid_item_layout(context, &it, content_width, definite_content_height, grid_item_width(context, &it, s, aw),
                         stretch_height ? ah : -1, false);
        LayoutBox* box = it.node->box;
        if (!box) continue;
        const float dx = align_offset(justify, aw - box->width);
        const float dy = align_offset(align, ah - box->height);
        // Right-to-left measures from the right edge: content width 300, origin 10 and an 80 wide
        // item in the first column without margins give x 230, so its right edge lies at 310.
        if (rtl)
            box->x = content_width + origin_x - first_column.start - it.margin[1] - dx - box->width;
        else
            box->x = first_column.start + origin_x + it.margin[3] + dx;
        box->y = first_row.start + origin_y + it.margin[0] + dy;
        if (is && is->position == KW_RELATIVE) {
            // The large negative fallback marks an inset that doesn't resolve, in which case the
            // opposite side is used with its sign turned. Applied after mirroring, because the
            // insets are physical.
            float rx = length_resolve(is->inset[3], content_width, -LAYOUT_UNLIMITED);
            if (rx <= -1e29f) rx = -length_resolve(is->inset[1], content_width, 0);
            float ry = length_resolve(is->inset[0], definite_content_height, -LAYOUT_UNLIMITED);
            if (ry <= -1e29f) ry = -length_resolve(is->inset[2], definite_content_height, 0);
            box->x += rx;
            box->y += ry;
        }
    }
    // The container's baseline is that of the first item in order, and only if that item has one.
    if (count > 0 && items[0].node->box && items[0].node->box->baseline >= 0)
        cbox->baseline = items[0].node->box->baseline + items[0].node->box->y;
    // Raised only, so a larger extent recorded earlier is kept.
    cbox->content_width = std::max(cbox->content_width, columns_total);
    return rows_total;
}

// Estimates the widths without real placement: a cursor assigns columns row by row and ignores
// taken cells. It needs no item array and builds each item anew whenever it is visited. If the
// arena fails, both widths stay 0.
void grid_intrinsic_widths(LayoutContext* context, UiNode* container, float* min_width, float* max_width) {
    *min_width = *max_width = 0;
    const ComputedStyle* s = container->style;
    // The width isn't known yet, so percentage gaps count as 0.
    const float gap = length_resolve(s->column_gap, 0, 0);
    TrackSize list[GRID_TEMPLATE_CAPACITY];
    // The indefinite width keeps an automatic repetition to a single run.
    const uint32_t listed =
        grid_expand_track_list(s, s->grid_columns, s->grid_column_count, -1, gap, list, GRID_TEMPLATE_CAPACITY);
    GridTrack* tracks = arena_array<GridTrack>(context->arena, GRID_MAX_COLUMNS);
    if (!tracks) return;

    // Fills in the column data the walk needs. Margins are read from the style later, with
    // percentages as 0.
    auto item_of = [&](UiNode* c, GridItem* out) {
        std::memset(out, 0, sizeof *out);
        out->node = c;
        out->column_start = -1;
        out->column_end = 1;
        out->text = c->kind == NODE_TEXT;
        if (!out->text) grid_line_resolve(c->style->grid_column_start, c->style->grid_column_end,
                                          &out->column_start, &out->column_end);
    };
    // A first walk finds the number of columns: with 2 listed columns, an item ending at line
    // index 4 widens the grid to 4.
    uint32_t columns = std::max(listed, 1u);
    uint32_t cursor = 0;
    for (UiNode* c = container->first_child; c; c = c->next_sibling) {
        if (!is_layout_item(c)) continue;
        GridItem it;
        item_of(c, &it);
        uint32_t start, end;
        walk_column(it, columns, &cursor, &start, &end);
        columns = std::max(columns, end);
        cursor = end < columns ? end : 0;
    }
    columns = std::min(columns, GRID_MAX_COLUMNS);
    grid_tracks_init(tracks, columns, list, listed, s->grid_auto_columns, s, -1);

    // The first pass takes items of one column, after which the tracks are sized; the second
    // spreads the spanning items over them. This mirrors the order in grid_layout.
    for (int pass = 0; pass < 2; ++pass) {
        // Both passes restart the cursor and walk over every item, including those they skip, so
        // an item gets the same columns in each.
        cursor = 0;
        for (UiNode* c = container->first_child; c; c = c->next_sibling) {
            if (!is_layout_item(c)) continue;
            GridItem it;
            item_of(c, &it);
            uint32_t start, end;
            walk_column(it, columns, &cursor, &start, &end);
            // Ranges past the column limit are pulled back to the last track, and at least one
            // column remains.
            start = std::min(start, columns - 1);
            end = std::max(std::min(end, columns), start + 1);
            const bool single = end - start == 1;
            if (single != (pass == 0)) continue;
            float min_w, max_w;
            intrinsic_widths(context, c, &min_w, &max_w);
            if (!it.text) {
                const float m = length_resolve(c->style->margin[1], 0, 0) + length_resolve(c->style->margin[3], 0, 0);
                min_w += m;
                max_w += m;
            }
            if (single)
                contribute(tracks, start, end, min_w, max_w);
            else
                grid_distribute_spanning_item(tracks, start, end, gap, min_w, max_w);
        }
        // Has to happen between the passes, as spanning items are measured against sized tracks.
        if (pass == 0) grid_tracks_size_intrinsic(tracks, columns, -1);
    }
    float max_w = grid_tracks_expand(tracks, columns, -1, gap, KW_NORMAL);
    float min_w = 0;
    uint32_t open = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        // A collapsed track adds neither width nor a gap: open tracks with bases 40 and 60 beside
        // a collapsed one, with a gap of 10, give 110.
        if (tracks[i].collapsed) continue;
        min_w += tracks[i].base;
        ++open;
    }
    // The test keeps open - 1 from wrapping around when every track is collapsed.
    if (open > 1) min_w += static_cast<float>(open - 1) * gap;
    *min_width = min_w;
    *max_width = std::max(max_w, min_w);
}

}  // namespace varnikui
