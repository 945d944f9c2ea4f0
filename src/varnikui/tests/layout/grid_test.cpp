// Grid containers: line resolution, repeat expansion, placement and item
// alignment, checked through laid-out pages with the fallback measurer (at
// font-size 10px a narrow character is 5 px wide).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "core/arena.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/grid.hpp"
#include "style/computed_style.hpp"
#include "support/layout_fixture.hpp"
#include "support/pass_context.hpp"

namespace varnikui::test {
namespace {

constexpr const char* GRID_BASE_CSS =
    "body { margin: 0; font-size: 10px; line-height: 12px } div { display: block } div > div { height: 10px } ";

struct Expect {
    const char* id;
    UiRect rect;
};

struct PageCase {
    const char* name;
    const char* css;
    const char* html;  // the content of the grid #g
    std::vector<Expect> boxes;
};

struct GridLayout : LayoutTest {
    void expect_page(const PageCase& c) {
        SCOPED_TRACE(c.name);
        load_page(std::string("<div id=g>") + c.html + "</div>", std::string(GRID_BASE_CSS) + c.css);
        layout(1400, 600);
        for (const Expect& e : c.boxes) {
            const UiRect r = rect(e.id);
            const std::string where = std::string("#") + e.id + " " + describe(r) + " vs " + describe(e.rect);
            EXPECT_NEAR(r.x, e.rect.x, 0.01) << where;
            EXPECT_NEAR(r.y, e.rect.y, 0.01) << where;
            EXPECT_NEAR(r.width, e.rect.width, 0.01) << where;
            EXPECT_NEAR(r.height, e.rect.height, 0.01) << where;
        }
    }
};

TEST(GridLines, Resolve) {
    struct Case {
        int16_t start_value, end_value;
        int32_t start, end;
    } cases[] = {
        {0, 0, -1, 1},    // auto: a span of 1
        {2, 0, 1, 2},     // line 2
        {2, 5, 1, 4},     // lines 2 to 5
        {3, 2, 2, 3},     // an end before the start spans 1
        {-2, 0, -1, 2},   // span 2, automatic
        {0, 4, 2, 3},     // only the end line
        {-2, 4, 1, 3},    // span 2 ending at line 4
        {2, -3, 1, 4},    // line 2, span 3
        {0, -3, -1, 3},   // automatic, span 3 from the end value
    };
    for (const Case& c : cases) {
        int32_t start = 99, end = 99;
        grid_line_resolve(c.start_value, c.end_value, &start, &end);
        EXPECT_EQ(start, c.start) << c.start_value << " / " << c.end_value;
        EXPECT_EQ(end, c.end) << c.start_value << " / " << c.end_value;
    }
}

TEST(GridTrackLists, AutoRepeatCounts) {
    ComputedStyle style{};
    style.font_size = 10;
    auto size = [](float v, uint8_t unit = UNIT_PX, uint8_t repeat = 0) {
        return TrackSize{css_length_of(v, unit), css_length_of(v, unit), repeat};
    };
    struct Case {
        const char* name;
        std::vector<TrackSize> list;
        float available, gap;
        uint32_t capacity, expected;
    } cases[] = {
        {"auto-fill of 100px in 350 with a 10px gap", {size(100, UNIT_PX, 1)}, 350, 10, 128, 3},
        {"a narrow container still gets one", {size(100, UNIT_PX, 1)}, 50, 10, 128, 1},
        {"an indefinite size repeats once", {size(100, UNIT_PX, 1)}, -1, 10, 128, 1},
        {"fixed entries around the run", {size(50), size(10, UNIT_PX, 1), size(50)}, 200, 0, 128, 12},
        {"em tracks use the font size", {size(3, UNIT_EM, 2)}, 95, 0, 128, 3},
        {"tiny tracks stop at the capacity", {size(0.001f, UNIT_PX, 1)}, 1e9f, 0, 128, 128},
        {"the capacity keeps the entries after the run", {size(0.001f, UNIT_PX, 1), size(50)}, 1e9f, 0, 16, 16},
        {"a run of zero size repeats once", {size(0, UNIT_PX, 1), size(50)}, 500, 0, 128, 2},
    };
    for (const Case& c : cases) {
        std::vector<TrackSize> out(c.capacity);
        const uint32_t n = grid_expand_track_list(&style, c.list.data(), c.list.size(), c.available, c.gap,
                                                  out.data(), c.capacity);
        EXPECT_EQ(n, c.expected) << c.name;
        if (c.list.size() == 2 && n == c.capacity) {
            EXPECT_EQ(out[n - 1].minimum.value, 50) << c.name;
        }
    }
}

TEST(GridOccupancy, CellsPastTheRowsAreFreeAndNeverWritten) {
    OccupancyRow cells[3] = {};
    cells[2].bits[0] = 0xAA;  // a guard past the grid
    OccupancyGrid grid{cells, 3, 0, 2};
    grid_area_mark(&grid, 1, 4, 1, 3);
    EXPECT_EQ(grid.rows_used, 2u);
    EXPECT_EQ(cells[2].bits[0], 0xAAu);
    EXPECT_EQ(cells[1].bits[0], 0x6u);
    EXPECT_FALSE(grid_area_is_free(&grid, 0, 2, 2, 3));
    EXPECT_TRUE(grid_area_is_free(&grid, 0, 1, 0, 3));
    EXPECT_TRUE(grid_area_is_free(&grid, 2, 5, 0, 3));
    EXPECT_TRUE(grid_area_is_free(&grid, 1, 2, 0, 1));
}

// Sparse auto-placement as defined: an occupancy array of every row the
// items could fill, tested cell by cell at every cursor position.
void reference_place(std::vector<GridItem>& items, uint32_t explicit_columns) {
    uint32_t cols = std::max(1u, explicit_columns);
    for (const GridItem& it : items) cols = std::max(cols, static_cast<uint32_t>(std::max(0, it.column_end)));
    cols = std::min(cols, GRID_MAX_COLUMNS);
    uint64_t rows = 1;
    for (GridItem& it : items) {
        if (it.column_start < 0) it.column_end = std::min(it.column_end, static_cast<int32_t>(cols));
        rows += static_cast<uint64_t>(it.row_end);
    }
    std::vector<uint8_t> cells(rows * cols);
    auto is_free = [&](uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
        for (uint32_t r = r0; r < std::min<uint64_t>(r1, rows); ++r)
            for (uint32_t c = c0; c < std::min(c1, cols); ++c)
                if (cells[r * cols + c]) return false;
        return true;
    };
    auto place = [&](GridItem& it) {
        for (uint32_t r = static_cast<uint32_t>(it.row_start); r < std::min<uint64_t>(it.row_end, rows); ++r)
            for (uint32_t c = static_cast<uint32_t>(it.column_start); c < std::min<uint32_t>(it.column_end, cols); ++c)
                cells[r * cols + c] = 1;
        it.placed = 1;
    };
    for (GridItem& it : items)
        if (it.column_start >= 0 && it.row_start >= 0) place(it);
    for (GridItem& it : items) {
        if (it.placed || it.row_start < 0) continue;
        const uint32_t span = static_cast<uint32_t>(it.column_end);
        uint32_t start = 0;
        for (uint32_t c = 0; c + span <= cols; ++c)
            if (is_free(it.row_start, it.row_end, c, c + span)) {
                start = c;
                break;
            }
        it.column_start = static_cast<int32_t>(start);
        it.column_end = static_cast<int32_t>(start + span);
        place(it);
    }
    uint32_t row = 0, column = 0;
    for (GridItem& it : items) {
        if (it.placed) continue;
        const uint32_t row_span = static_cast<uint32_t>(it.row_end);
        if (it.column_start >= 0) {
            if (static_cast<uint32_t>(it.column_start) < column) ++row;
            while (row < rows && !is_free(row, row + row_span, it.column_start, it.column_end)) ++row;
            column = static_cast<uint32_t>(it.column_end);
        } else {
            const uint32_t span = std::min(static_cast<uint32_t>(it.column_end), cols);
            for (;;) {
                if (column + span > cols) {
                    ++row;
                    column = 0;
                }
                if (row >= rows || is_free(row, row + row_span, column, column + span)) break;
                ++column;
            }
            it.column_start = static_cast<int32_t>(column);
            it.column_end = static_cast<int32_t>(column + span);
            column += span;
        }
        it.row_start = static_cast<int32_t>(row);
        it.row_end = static_cast<int32_t>(row + row_span);
        place(it);
    }
}

std::string placements(const std::vector<GridItem>& items) {
    std::string out;
    for (const GridItem& it : items)
        out += std::to_string(it.row_start) + "/" + std::to_string(it.column_start) + "-" +
               std::to_string(it.row_end) + "/" + std::to_string(it.column_end) + " ";
    return out;
}

// The cursor's jumps over taken rows place every item where the row-by-row
// walk does, for random mixes of definite and automatic lines and spans.
TEST(GridPlacement, JumpsPlaceAsTheRowByRowWalk) {
    std::mt19937 random(57);
    auto pick = [&](uint32_t n) { return static_cast<int32_t>(random() % n); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const uint32_t columns = 1 + static_cast<uint32_t>(pick(9));
        std::vector<GridItem> items(1 + static_cast<size_t>(pick(60)));
        for (GridItem& it : items) {
            it = GridItem{};
            const int32_t column_span = 1 + pick(pick(4) == 0 ? 6 : 2);
            const int32_t row_span = 1 + pick(pick(5) == 0 ? 40 : 3);
            if (pick(4) == 0) {
                it.column_start = pick(columns + 2);
                it.column_end = it.column_start + column_span;
            } else {
                it.column_start = -1;
                it.column_end = column_span;
            }
            if (pick(5) == 0) {
                it.row_start = pick(30);
                it.row_end = it.row_start + row_span;
            } else {
                it.row_start = -1;
                it.row_end = row_span;
            }
        }
        std::vector<GridItem> expected = items;
        reference_place(expected, columns);
        Arena arena;
        arena_init(&arena, ARENA_DEFAULT_BLOCK);
        uint32_t placed_columns = 0, placed_rows = 0;
        ASSERT_EQ(grid_place_items(&arena, items.data(), static_cast<uint32_t>(items.size()), columns,
                                   &placed_columns, &placed_rows),
                  1);
        arena_free(&arena);
        EXPECT_EQ(placements(items), placements(expected));
    }
}

// Items spanning many rows side by side hold the rows they reach, not the
// sum of their spans.
TEST(GridPlacement, OnlyTheRowsInUseAreHeld) {
    std::vector<GridItem> items(1400);
    for (GridItem& it : items) {
        it = GridItem{};
        it.column_start = -1;
        it.column_end = 1;
        it.row_start = -1;
        it.row_end = 128;
    }
    Arena arena;
    arena_init(&arena, ARENA_DEFAULT_BLOCK);
    uint32_t columns = 0, rows = 0;
    ASSERT_EQ(grid_place_items(&arena, items.data(), 1400, 64, &columns, &rows), 1);
    EXPECT_EQ(rows, (1400 + 63) / 64 * 128u);
    EXPECT_EQ(items[1399].row_start, 1399 / 64 * 128);
    EXPECT_EQ(items[1399].column_start, 1399 % 64);
    // The old array: 1400 x 128 rows of 64 cells, 11 MB.
    EXPECT_LT(arena.used, 1u << 20);
    arena_free(&arena);
}

TEST_F(GridLayout, PlacementAndAlignment) {
    const std::vector<PageCase> cases = {
        {"three items in two fr columns", "#g { display: grid; width: 200px; grid-template-columns: 1fr 1fr }",
         "<div id=a></div><div id=b></div><div id=c></div>",
         {{"a", {0, 0, 100, 10}}, {"b", {100, 0, 100, 10}}, {"c", {0, 10, 100, 10}}}},
        {"a definite column behind the cursor moves to the next row",
         "#g { display: grid; grid-template-columns: 50px 50px 50px } #d { grid-column-start: 3 }",
         "<div></div><div></div><div></div><div id=d></div><div id=e></div>",
         {{"d", {100, 10, 50, 10}}, {"e", {0, 20, 50, 10}}}},
        {"a span of two wraps when fewer columns remain",
         "#g { display: grid; grid-template-columns: 50px 50px 50px } #c { grid-column-start: span 2 }",
         "<div></div><div></div><div id=c></div><div id=d></div>",
         {{"c", {0, 10, 100, 10}}, {"d", {100, 10, 50, 10}}}},
        {"line 200 is the last column and a span of 300 is capped",
         "#g { display: grid; width: 1280px; grid-auto-columns: 10px } #a { grid-column-start: 200 }"
         " #b { grid-column: span 300 }",
         "<div id=a></div><div id=b></div>", {{"a", {1270, 0, 10, 10}}, {"b", {0, 10, 1280, 10}}}},
        {"named areas cover their cells; an unknown name is auto-placed",
         "#g { display: grid; grid-template-columns: 50px 50px; grid-template-areas: 'head head' 'side main' }"
         " #a { grid-area: head } #b { grid-area: nowhere } #c { grid-area: main }",
         "<div id=a></div><div id=b></div><div id=c></div>",
         {{"a", {0, 0, 100, 10}}, {"b", {0, 10, 50, 10}}, {"c", {50, 10, 50, 10}}}},
        {"auto-fill of 100px in 350 with a gap of 10 gives three columns",
         "#g { display: grid; width: 350px; grid-template-columns: repeat(auto-fill, 100px); column-gap: 10px }",
         "<div id=a></div><div id=b></div><div id=c></div><div id=d></div>",
         {{"b", {110, 0, 100, 10}}, {"c", {220, 0, 100, 10}}, {"d", {0, 10, 100, 10}}}},
        {"center and end in a taller row; normal keeps the content height",
         "#g { display: grid; grid-template-columns: 50px 50px 50px 50px; grid-template-rows: 50px }"
         " #a { align-self: center } #b { align-self: normal } #c { height: auto } #d { align-self: end }",
         "<div id=a></div><div id=b></div><div id=c></div><div id=d></div>",
         {{"a", {0, 20, 50, 10}}, {"b", {50, 0, 50, 10}}, {"c", {100, 0, 50, 50}}, {"d", {150, 40, 50, 10}}}},
        {"an explicit width is not stretched",
         "#g { display: grid; grid-template-columns: 100px } #a, #b, #c { width: 40px }"
         " #b { justify-self: center } #c { justify-self: end }",
         "<div id=a></div><div id=b></div><div id=c></div><div id=d></div>",
         {{"a", {0, 0, 40, 10}}, {"b", {30, 10, 40, 10}}, {"c", {60, 20, 40, 10}}, {"d", {0, 30, 100, 10}}}},
        {"right to left puts column 1 at the right",
         "#g { display: grid; width: 200px; direction: rtl; grid-template-columns: 50px 100px }"
         " #b { margin-right: 5px }",
         "<div id=a></div><div id=b></div>", {{"a", {150, 0, 50, 10}}, {"b", {50, 0, 95, 10}}}},
        {"min-height stretches the auto rows",
         "#g { display: grid; min-height: 300px; grid-template-columns: 100px } #a { height: 60px }"
         " #b { height: auto; min-height: 40px }",
         "<div id=a></div><div id=b></div>",
         {{"g", {0, 0, 1400, 300}}, {"a", {0, 0, 100, 60}}, {"b", {0, 160, 100, 140}}}},
        {"an empty grid still sizes its explicit rows", "#g { display: grid; grid-template-rows: 100px }", "",
         {{"g", {0, 0, 1400, 100}}}},
        {"text items are stretched over their areas",
         "#g { display: grid; grid-template-columns: 30px 60px; grid-template-rows: 20px }",
         "<div id=a></div>ab cd", {{"a", {0, 0, 30, 10}}}},
        {"inline grids shrink to their columns",
         "#g { display: inline-grid; grid-template-columns: 30px auto; column-gap: 10px } #b { width: 50px }",
         "<div id=a></div><div id=b></div>", {{"g", {0, 0, 90, 10}}, {"b", {40, 0, 50, 10}}}},
        {"an auto-fill run counts once in an inline grid",
         "#g { display: inline-grid; grid-template-columns: repeat(auto-fill, 40px) }",
         "<div></div><div></div><div id=c></div>", {{"g", {0, 0, 40, 30}}, {"c", {0, 20, 40, 10}}}},
        {"a line past the list adds implicit columns to an inline grid",
         "#g { display: inline-grid; grid-template-columns: 20px; grid-auto-columns: 15px }"
         " #a { grid-column-start: 3 }",
         "<div id=a></div>", {{"g", {0, 0, 50, 10}}, {"a", {35, 0, 15, 10}}}},
        {"a spanning item widens the last auto column of an inline grid",
         "#g { display: inline-grid; grid-template-columns: auto auto; column-gap: 4px }"
         " #a { grid-column: span 2; width: 60px } #b { width: 10px }",
         "<div id=a></div><div id=b></div>", {{"g", {0, 0, 60, 20}}, {"b", {0, 10, 10, 10}}}},
        {"relative items move after alignment",
         "#g { display: grid; grid-template-columns: 50px } #a { position: relative; left: 5px; top: 7px }",
         "<div id=a></div>", {{"a", {5, 7, 50, 10}}}},
        {"order sorts the items before placement",
         "#g { display: grid; grid-template-columns: 50px 50px } #a { order: 1 }",
         "<div id=a></div><div id=b></div>", {{"a", {50, 0, 50, 10}}, {"b", {0, 0, 50, 10}}}},
    };
    for (const PageCase& c : cases) expect_page(c);
}

TEST_F(GridLayout, TextItemTakesItsArea) {
    load_page("<div id=g><div id=a></div>ab cd</div>",
              std::string(GRID_BASE_CSS) + "#g { display: grid; grid-template-columns: 30px 60px; grid-template-rows: 20px }");
    layout(400, 300);
    UiNode* text = by_id("a")->next_sibling;
    ASSERT_TRUE(text && text->box);
    UiRect r;
    node_absolute_rect(&r, text);
    EXPECT_EQ(describe(r), describe({30, 0, 60, 20}));
    std::vector<TextPiece> pieces;
    text_pieces(by_id("g"), pieces);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].rect.x, 30);
    EXPECT_EQ(pieces[0].rect.width, 25);
}

TEST_F(GridLayout, ManySpanningItemsNeverOverlap) {
    std::string html;
    for (int i = 0; i < 200; ++i)
        html += "<div style='grid-column-end: span " + std::to_string(1 + i % 3) + "; grid-row-end: span " +
                std::to_string(1 + i % 2) + "'></div>";
    load_page("<div id=g>" + html + "</div>",
              std::string(GRID_BASE_CSS) + "#g { display: grid; width: 500px; grid-template-columns: repeat(5, 1fr);"
                                      " grid-auto-rows: 10px } #g > div { height: auto }");
    layout(800, 600);
    std::vector<UiRect> rects;
    for (UiNode* c = by_id("g")->first_child; c; c = c->next_sibling) {
        ASSERT_TRUE(c->box);
        UiRect r;
        node_absolute_rect(&r, c);
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.width, 500.01f);
        rects.push_back(r);
    }
    ASSERT_EQ(rects.size(), 200u);
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j) {
            const UiRect& p = rects[i];
            const UiRect& q = rects[j];
            const bool apart = p.x + p.width <= q.x + 0.01f || q.x + q.width <= p.x + 0.01f ||
                               p.y + p.height <= q.y + 0.01f || q.y + q.height <= p.y + 0.01f;
            EXPECT_TRUE(apart) << i << " " << describe(p) << " and " << j << " " << describe(q);
        }
}

TEST_F(GridLayout, FailedAllocationReturnsZeroAndKeepsTheBoxes) {
    load_page("<div id=g><div id=a></div><div id=b></div></div>",
              std::string(GRID_BASE_CSS) + "#g { display: grid; grid-template-columns: 50px }"
                                      " #b { grid-column-start: 100; grid-row-start: 3000 }");
    layout(800, 600);
    UiNode* g = by_id("g");
    const std::string before = describe(rect("a")) + describe(rect("b"));
    Arena fresh;
    arena_init(&fresh, ARENA_DEFAULT_BLOCK);
    LayoutContext context = pass_context(doc);
    context.arena = &fresh;
    // The first allocation takes the items' block, the second the occupancy grid.
    for (uint64_t nth : {1u, 2u}) {
        const uint64_t failures = alloc_failure_count();
        alloc_fail_at(nth);
        const float height = grid_layout(&context, g, 800, -1, 0, -1);
        alloc_fail_at(0);
        EXPECT_EQ(alloc_failure_count(), failures + 1) << nth;
        EXPECT_EQ(height, 0) << nth;
        EXPECT_EQ(describe(rect("a")) + describe(rect("b")), before) << nth;
    }
    EXPECT_GT(grid_layout(&context, g, 800, -1, 0, -1), 0);
    arena_free(&fresh);
}

}  // namespace
}  // namespace varnikui::test
