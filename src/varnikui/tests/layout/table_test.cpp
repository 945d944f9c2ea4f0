// Table layout: the cell grid, column widths, row heights, vertical
// alignment, collapsed borders and intrinsic widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "core/arena.hpp"
#include "layout/table.hpp"
#include "support/layout_fixture.hpp"
#include "varnikui/varnikui.hpp"
#include "support/pass_context.hpp"

namespace varnikui::test {
namespace {

// Tests tables at several depths: the grid of cells, the laid-out rects, the intrinsic widths, the
// collapsed borders and the behaviour when memory runs out. Most tests load a page with this base
// CSS in front of their own and run a layout; those that look at the grid go through the fixture's
// build(), which makes a second grid from the finished page. The base CSS removes spacing and
// padding and fixes a 12 px line, so any gap in an expected rect comes from the case itself. At
// this 10 px font the expected widths count 5 px per character.
constexpr const char* TABLE_BASE_CSS =
    "body { margin: 0; font-size: 10px; line-height: 12px } div { display: block }"
    "table { border-spacing: 0 } td { padding: 0; vertical-align: top } ";

// Alpha is the top byte, followed by red, green and blue. GREEN is the CSS keyword green, which is
// half intensity, so it must not be changed to 0xFF00FF00.
constexpr uint32_t RED = 0xFFFF0000, BLUE = 0xFF0000FF, GREEN = 0xFF008000, BLACK = 0xFF000000;

// Repeats one cell without an id; a count of 0 gives an empty string.
std::string cells(int count, const char* content = "") {
    std::string out;
    for (int i = 0; i < count; ++i) out += std::string("<td>") + content + "</td>";
    return out;
}

// Keeps the grid and its context as members so that a test can go on reading them after build()
// returns.
struct TableTest : LayoutTest {
    TableGrid grid{};
    LayoutContext context{};
    // Lays the page out, then builds the grid of #t again for inspection.
    void build(const std::string& html, const std::string& css = "") {
        load_page(html, std::string(TABLE_BASE_CSS) + css);
        layout();
        // Taken after load_page() and layout(), because the context is made for the document now
        // loaded, and the grid is built from that context.
        context = pass_context(doc);
        table_grid_build(&context, &grid, by_id("t"), -1);
        ASSERT_NE(grid.cells, nullptr);
    }
    // Searches by node, so an element that took no slot in the grid, such as a hidden cell, gives
    // null. Callers assert on the result before they read it.
    const TableCell* cell(const std::string& id) {
        UiNode* n = by_id(id);
        for (uint32_t i = 0; i < grid.cell_count; ++i)
            if (grid.cells[i].node == n) return &grid.cells[i];
        return nullptr;
    }
};

// The slot where a cell starts, counted from 0, and its spans after clamping, which can differ
// from the attribute values.
struct Placement {
    const char* id;
    int row, column, row_span, column_span;
};

// An empty cells list checks only the two totals, as the row of 70 cells does.
struct GridCase {
    const char* name;
    std::string html;
    std::vector<Placement> cells;
    uint32_t cell_count, columns_used;
};

// Spans are settled while cells are placed. A rowspan is cut to the rows that remain, so 9 in a
// two-row table becomes 2, while a colspan stops at 1000. With a spanning 1000 columns and both
// rows, b in the second row starts at column 1000 and the table uses 1001.
TEST_F(TableTest, GridPlacesEveryCellAndClampsSpans) {
    // Columns can be used without any cell in them: the col elements add 3 + 1 + 1000 = 1004
    // columns over a single cell. Attribute numbers are read up to the first character that is not
    // a digit, so ' +2x' counts as 2.
    const std::vector<GridCase> cases = {
        {"colspan 0 and negative span one column; rowspan 0 runs to the table's last row",
         "<table id=t><tbody><tr><td id=a colspan=0></td><td id=b colspan=-2></td><td id=c rowspan=0></td></tr>"
         "</tbody><tbody><tr><td id=d></td></tr><tr><td id=e></td></tr></tbody></table>",
         {{"a", 0, 0, 1, 1}, {"b", 0, 1, 1, 1}, {"c", 0, 2, 3, 1}, {"d", 1, 0, 1, 1}, {"e", 2, 0, 1, 1}}, 5, 3},
        {"a row of 70 cells keeps 70", "<table id=t><tr>" + cells(70) + "</tr></table>", {}, 70, 70},
        {"a cell after colspan=64 takes column 64",
         "<table id=t><tr><td id=a colspan=64></td><td id=b></td></tr></table>",
         {{"a", 0, 0, 1, 64}, {"b", 0, 64, 1, 1}}, 2, 65},
        {"a slot covered from above is skipped",
         "<table id=t><tr><td id=a rowspan=2></td><td id=b></td></tr><tr><td id=c></td><td id=d></td></tr></table>",
         {{"a", 0, 0, 2, 1}, {"b", 0, 1, 1, 1}, {"c", 1, 1, 1, 1}, {"d", 1, 2, 1, 1}}, 4, 3},
        {"a rowspan past the end spans the remaining rows; colspan is cut to the stride",
         "<table id=t><tr><td id=a rowspan=9></td><td id=b colspan=5></td></tr><tr><td id=c></td></tr></table>",
         {{"a", 0, 0, 2, 1}, {"b", 0, 1, 1, 5}, {"c", 1, 1, 1, 1}}, 3, 6},
        {"huge values saturate at the colspan limit instead of wrapping",
         "<table id=t><tr><td id=a colspan=99999999999 rowspan=99999999999></td></tr><tr><td id=b></td></tr>"
         "</table>",
         {{"a", 0, 0, 2, 1000}, {"b", 1, 1000, 1, 1}}, 2, 1001},
        {"signs, spaces and trailing text; no digits counts as absent",
         "<table id=t><tr><td id=a colspan=' +2x'></td><td id=b rowspan=abc></td><td id=c rowspan=''></td></tr>"
         "<tr><td id=d></td></tr></table>",
         {{"a", 0, 0, 1, 2}, {"b", 0, 2, 1, 1}, {"c", 0, 3, 1, 1}, {"d", 1, 0, 1, 1}}, 4, 4},
        {"column elements and their span raise the columns used",
         "<table id=t><colgroup><col span=3><col></colgroup><col span=99999999999><tr><td id=a></td></tr></table>",
         {{"a", 0, 0, 1, 1}}, 1, 1004},
        {"hidden and positioned cells take no slot",
         "<table id=t><tr><td id=a style='display:none'></td><td id=b style='position:absolute'></td>"
         "<td id=c></td></tr></table>",
         {{"c", 0, 0, 1, 1}}, 1, 1},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.html);
        EXPECT_EQ(grid.cell_count, c.cell_count);
        EXPECT_EQ(grid.columns_used, c.columns_used);
        for (const Placement& p : c.cells) {
            const TableCell* tc = cell(p.id);
            ASSERT_NE(tc, nullptr) << p.id;
            EXPECT_EQ(tc->row, p.row) << p.id;
            EXPECT_EQ(tc->column, p.column) << p.id;
            EXPECT_EQ(tc->row_span, p.row_span) << p.id;
            EXPECT_EQ(tc->column_span, p.column_span) << p.id;
        }
    }
    // The same 70 cells, now with content, to check that layout gives each cell a box and not only
    // a grid slot.
    build("<table id=t><tr id=r>" + cells(70, "<div style='width:5px;height:5px'></div>") + "</tr></table>");
    UiNode* row = by_id("r");
    int laid_out = 0;
    for (UiNode* td = row->first_child; td; td = td->next_sibling) laid_out += td->box != nullptr;
    EXPECT_EQ(laid_out, 70);
    // 70 columns of 5 px each, with no spacing between them.
    EXPECT_FLOAT_EQ(rect("t").width, 350);

    // A wider first cell widens the grid: every cell keeps its box.
    UiNode* first = row->first_child;
    // The 7 and the 1 are the lengths of the name and the value; the value itself is the string
    // "7".
    ASSERT_EQ(set_attribute(first, "colspan", 7, "7", 1), UI_OK);
    layout();
    laid_out = 0;
    for (UiNode* td = row->first_child; td; td = td->next_sibling) laid_out += td->box != nullptr;
    EXPECT_EQ(laid_out, 70);
    // Spanning seven columns does not widen the cell: its 5 px content is shared among them, so
    // the table stays at 350 px.
    EXPECT_NEAR(first->box->width, 5, 0.01);
    EXPECT_NEAR(rect("t").width, 5 + 69 * 5, 0.01);
}

// A width or height of 0 means that the value is not compared; x and y are always compared.
struct TableExpected {
    const char* id;
    float x, y, width, height;
};

struct LayoutCase {
    const char* name;
    const char* css;
    std::string html;
    std::vector<TableExpected> expected;
};

// Extra width goes to columns in proportion to their max widths: 50 and 100 in a 300 px table
// become 100 and 200. Extra height from a definite table height is split evenly: three 50 px rows
// in 300 px become 100 each. A rowspan's missing height goes to its last row alone, so 100 px over
// a 20 px first row leaves 80 for the second.
TEST_F(TableTest, ColumnWidthsRowHeightsAndAlignment) {
    const std::string div100 = "<div style='width:10px;height:100px'></div>";
    // In the caption case the caption lies inside the table's border and padding: y is 2 + 3 + 4 =
    // 9, and the cell follows at 9 + 10 + 4 = 23. In the fixed case 400 - 100 - 200 leaves 100 for
    // two columns, 50 each, and the second row's 300px width has no effect.
    const std::vector<LayoutCase> cases = {
        {"fixed layout: px and percent first-row widths, the rest shared",
         "#t { table-layout: fixed; width: 400px }",
         "<table id=t><tr><td id=a style='width:100px'></td><td id=b style='width:50%'></td><td id=c></td>"
         "<td id=d></td></tr><tr><td id=e style='width:300px'></td></tr></table>",
         {{"a", 0, 0, 100, 0}, {"b", 100, 0, 200, 0}, {"c", 300, 0, 50, 0}, {"d", 350, 0, 50, 0},
          {"e", 0, 0, 100, 0}}},
        {"automatic layout shares the extra space by max width", "#t { width: 300px }",
         "<table id=t><tr><td id=a><div style='width:50px'></div></td><td id=b><div style='width:100px'></div>"
         "</td></tr></table>",
         {{"a", 0, 0, 100, 0}, {"b", 100, 0, 200, 0}}},
        {"automatic layout between min and max", "#t { width: 40px }",
         "<table id=t><tr><td id=a>aa aa</td><td id=b>bb bb</td></tr></table>",
         {{"a", 0, 0, 20, 24}, {"b", 20, 0, 20, 24}}},
        {"border-spacing around and between columns and rows", "#t { border-spacing: 4px 6px }",
         "<table id=t><tr><td id=a><div style='width:20px;height:10px'></div></td><td id=b>"
         "<div style='width:30px;height:5px'></div></td></tr></table>",
         {{"t", 0, 0, 62, 22}, {"a", 4, 6, 20, 10}, {"b", 28, 6, 30, 10}}},
        {"a definite table height grows every row equally", "#t { height: 300px } td div { height: 50px }",
         "<table id=t><tr id=r1><td><div></div></td></tr><tr id=r2><td><div></div></td></tr>"
         "<tr id=r3><td id=c><div></div></td></tr></table>",
         {{"r1", 0, 0, 0, 100}, {"r2", 0, 100, 0, 100}, {"c", 0, 200, 0, 100}}},
        {"only the last spanned row grows for a rowspan", "",
         "<table id=t><tr id=r1><td id=a rowspan=2>" + div100 + "</td><td><div style='width:10px;height:20px'></div></td>"
         "</tr><tr id=r2><td id=b></td></tr></table>",
         {{"r1", 0, 0, 20, 20}, {"r2", 0, 20, 20, 80}, {"a", 0, 0, 10, 100}, {"b", 10, 20, 10, 80}}},
        {"right to left puts the first column at the right", "#t { direction: rtl; width: 100px }",
         "<table id=t><tr><td id=a style='width:30px'></td><td id=b></td></tr>"
         "<tr><td id=c colspan=2></td></tr></table>",
         {{"a", 70, 0, 30, 0}, {"b", 0, 0, 70, 0}, {"c", 0, 0, 100, 0}}},
        {"middle centres, bottom sinks, baseline stays at the top", "",
         "<table id=t><tr><td>" + div100 + "</td><td style='vertical-align:middle'><div id=m style='height:20px'>"
         "</div></td><td style='vertical-align:bottom'><div id=b style='height:20px'></div></td>"
         "<td style='vertical-align:baseline'><div id=l style='height:20px'></div></td></tr></table>",
         {{"m", 10, 40, 0, 20}, {"b", 10, 80, 0, 20}, {"l", 10, 0, 0, 20}}},
        {"a width attribute raises the max of an auto-width cell", "",
         "<table id=t><tr><td id=a width=100><div style='width:40px'></div></td></tr></table>",
         {{"t", 0, 0, 100, 0}, {"a", 0, 0, 100, 0}}},
        {"a caption sits above the grid at the content width",
         "#t { padding: 3px; border: 2px solid } caption { margin: 4px 0 }",
         "<table id=t><caption id=cap><div style='height:10px'></div></caption><tr><td id=a>"
         "<div style='width:30px;height:5px'></div></td></tr></table>",
         {{"cap", 5, 9, 30, 10}, {"a", 5, 23, 30, 5}, {"t", 0, 0, 40, 33}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        load_page(c.html, std::string(TABLE_BASE_CSS) + c.css);
        layout();
        for (const TableExpected& e : c.expected) {
            UiRect r = rect(e.id);
            EXPECT_FLOAT_EQ(r.x, e.x) << e.id << " " << describe(r);
            EXPECT_FLOAT_EQ(r.y, e.y) << e.id << " " << describe(r);
            // Skips sizes the case left at 0, so a rect that really should be empty cannot be
            // checked through this table.
            if (e.width > 0) {
                EXPECT_FLOAT_EQ(r.width, e.width) << e.id << " " << describe(r);
            }
            if (e.height > 0) {
                EXPECT_FLOAT_EQ(r.height, e.height) << e.id << " " << describe(r);
            }
        }
    }
}

// The table's baseline is measured from its own top edge, so the cell's padding is part of it.
TEST_F(TableTest, FirstBaselineComesFromTheFirstCell) {
    load_page("<div>x<table id=t style='display:inline-table'><tr><td style='padding-top:7px'>ab</td></tr></table>"
              "</div>",
              TABLE_BASE_CSS);
    layout();
    ASSERT_NE(by_id("t")->box, nullptr);
    // The first cell's line: 7 px padding, then a 12 px line whose baseline
    // sits at the fallback font's ascent.
    const float baseline = by_id("t")->box->baseline;
    // Only a range is checked, which keeps the test independent of the font's exact ascent: the
    // baseline must fall inside the line, between 7 and 7 + 12.
    EXPECT_GT(baseline, 7);
    EXPECT_LT(baseline, 19);
}

// The two tables use different entry points: #t goes through intrinsic_widths(), whose result
// includes the table's padding, while #u calls the table's own function directly and has no
// padding to add.
TEST_F(TableTest, IntrinsicWidthsOfColumnsAndCaption) {
    load_page("<table id=t style='border-spacing:2px;padding:1px'><caption><div style='width:300px'></div>"
              "</caption><tr><td>ab cdef</td><td><div style='width:50px'></div></td></tr></table>"
              "<table id=u style='border-spacing:2px'><tr><td>ab cdef</td><td colspan=2>"
              "<div style='width:80px'></div></td></tr><tr><td></td><td>x</td><td>y</td></tr></table>",
              TABLE_BASE_CSS);
    layout();
    LayoutContext c = pass_context(doc);
    float min_w, max_w;
    intrinsic_widths(&c, by_id("t"), &min_w, &max_w);
    EXPECT_FLOAT_EQ(min_w, 302);  // the caption, plus the table's own padding
    // The caption also decides the max: the columns need only 35 + 50 plus 6 of spacing and 2 of
    // padding, 93 px in all.
    EXPECT_FLOAT_EQ(max_w, 302);
    // Columns: "cdef" 20 / "ab cdef" 35, and the spanning cell's 80 - 2
    // spacing shared over the two 5 px columns.
    table_intrinsic_widths(&c, by_id("u"), &min_w, &max_w);
    // The 8 is four 2 px gaps, before, between and after three columns; 39 is half of the spanning
    // cell's 78.
    EXPECT_FLOAT_EQ(min_w, 8 + 20 + 39 + 39);
    EXPECT_FLOAT_EQ(max_w, 8 + 35 + 39 + 39);
}

// Four values per cell in the order top, right, bottom, left.
struct BorderCase {
    const char* id;
    float widths[4];
    uint32_t colours[4];
};

// Each shared edge belongs to one cell, the one above or to the left, and its neighbour reports 0
// there. So d, whose own border is 1 px, gets 3 px red on the right from e, and e has 0 on the
// left. Row and row group borders take part at top and bottom edges only: c's right edge stays at
// 1 px although its row has 2 px.
TEST_F(TableTest, CollapsedBordersPickTheWidestInOrder) {
    // 3 x 3: the table 1 px black, the first group's rows 2 px, the second
    // group 6 px green, a row 5 px top and bottom, cells 3 px red or 1 px.
    const std::string html =
        "<table id=t><tbody id=g1><tr id=r1><td id=a></td><td id=b></td><td id=c></td></tr>"
        "<tr id=r2><td id=d></td><td id=e></td><td id=f></td></tr></tbody>"
        "<tbody id=g2><tr id=r3><td id=g></td><td id=h></td><td id=i></td></tr></tbody></table>";
    const std::string css =
        "#t { border-collapse: collapse; border: 1px solid black }"
        "#g1 tr { border: 2px solid blue } #g2 { border: 6px solid green }"
        "#g1 #r2 { border-top: 5px solid red; border-bottom: 5px solid red }"
        "td { border: 1px solid blue } #a, #e { border: 3px solid red } #i { border-style: none }"
        "#t.sep { border-collapse: separate }";
    build(html, css);
    // Cell i has no border of its own, so its right edge falls to the table's 1 px black. On the
    // equally wide right edge of c and f the cell wins over the table, hence blue.
    const std::vector<BorderCase> cases = {
        {"a", {3, 3, 5, 3}, {RED, RED, RED, RED}},
        {"b", {2, 1, 5, 0}, {BLUE, BLUE, RED, 0}},
        {"c", {2, 1, 5, 0}, {BLUE, BLUE, RED, 0}},
        {"d", {0, 3, 6, 1}, {0, RED, GREEN, BLUE}},
        {"e", {0, 3, 6, 0}, {0, RED, GREEN, 0}},
        {"f", {0, 1, 6, 0}, {0, BLUE, GREEN, 0}},
        {"g", {0, 1, 6, 1}, {0, BLUE, GREEN, BLUE}},
        {"h", {0, 1, 6, 0}, {0, BLUE, GREEN, 0}},
        {"i", {0, 1, 6, 0}, {0, BLACK, GREEN, 0}},
    };
    for (const BorderCase& bc : cases) {
        const TableCell* tc = cell(bc.id);
        ASSERT_NE(tc, nullptr) << bc.id;
        float widths[4];
        uint32_t colours[4];
        // Asks the rule directly, on the rebuilt grid; the checks below then compare the same
        // numbers with what layout stored in the box.
        table_collapsed_borders(&grid, tc, by_id("t"), widths, colours);
        for (int side = 0; side < 4; ++side) {
            EXPECT_FLOAT_EQ(widths[side], bc.widths[side]) << bc.id << " side " << side;
            EXPECT_EQ(colours[side], bc.colours[side]) << bc.id << " side " << side;
        }
        // The laid-out box carries the same widths, colours and the flag.
        const LayoutBox* box = by_id(bc.id)->box;
        ASSERT_NE(box, nullptr) << bc.id;
        EXPECT_EQ(box->collapsed_borders, 1) << bc.id;
        for (int side = 0; side < 4; ++side) {
            EXPECT_FLOAT_EQ(box->border[side], bc.widths[side]) << bc.id << " side " << side;
            EXPECT_EQ(box->collapsed_border_colours[side], bc.colours[side]) << bc.id << " side " << side;
        }
    }
    EXPECT_EQ(context.border_override_node, nullptr);
    // The table itself keeps no border while collapsed, because its outer edges are already
    // carried by the cells and would otherwise count twice.
    EXPECT_FLOAT_EQ(by_id("t")->box->border[0], 0);

    // Back to separated borders: the cells keep their own and drop the flag.
    ASSERT_EQ(class_add(by_id("t"), "sep", 3), UI_OK);
    layout();
    EXPECT_EQ(by_id("a")->box->collapsed_borders, 0);
    EXPECT_FLOAT_EQ(by_id("a")->box->border[3], 3);
    EXPECT_FLOAT_EQ(by_id("t")->box->border[0], 1);
}

// The table's size shows that each edge is counted once. With 3 px cells the width is 3 + 50 + 3 +
// 50 + 3 = 109 and the height 3 + 20 + 3 = 26. With a 2 px table border only the outer edges grow:
// 2 + 50 + 1 + 50 + 2 = 105.
TEST_F(TableTest, CollapsedEdgeWidthAndTie) {
    struct Case {
        const char* css;
        float left;
        uint32_t colour;
        float width, height;
    } cases[] = {
        {"td { border: 3px solid red } #t { border: 1px solid blue }", 3, RED, 109, 26},
        {"td { border: 1px solid red } #t { border: 1px solid blue }", 1, RED, 103, 22},
        {"td { border: 1px solid red } #t { border: 2px solid blue }", 2, BLUE, 105, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        load_page("<table id=t><tr><td id=a><div style='width:50px;height:20px'></div></td><td id=b>"
                  "<div style='width:50px;height:20px'></div></td></tr></table>",
                  std::string(TABLE_BASE_CSS) + "#t { border-collapse: collapse }" + c.css);
        layout();
        EXPECT_FLOAT_EQ(by_id("a")->box->border[3], c.left);
        // At equal widths the cell's colour beats the table's, so the second case expects red; the
        // third is blue because the table's border is wider.
        EXPECT_EQ(by_id("a")->box->collapsed_border_colours[3], c.colour);
        EXPECT_FLOAT_EQ(by_id("b")->box->border[3], 0);  // the shared edge belongs to a
        EXPECT_FLOAT_EQ(rect("t").width, c.width);
        EXPECT_FLOAT_EQ(rect("t").height, c.height);
    }
}

// Running out of memory must end in an empty result, not a crash or a half-built table: height 0
// from layout and 0 for both intrinsic widths.
TEST_F(TableTest, FailedAllocationGivesAnEmptyTable) {
    const std::string html = "<table id=t style='border-spacing:2px'><caption>cap</caption><tr><td rowspan=2>a</td>"
                             "<td>b</td></tr><tr><td colspan=3>c</td></tr></table>";
    load_page(html, TABLE_BASE_CSS);
    layout();
    // A new arena has no spare room from the earlier layout, so the table code has to allocate and
    // the forced failure is really met.
    Arena fresh;
    arena_init(&fresh, 0);
    LayoutContext c = pass_context(doc);
    c.arena = &fresh;
    // Armed just before the call under test, so that the allocation that fails is the table's own.
    alloc_fail_at(1);
    EXPECT_FLOAT_EQ(table_layout(&c, by_id("t"), 200, -1, -1), 0);
    // Passing 0 turns the forced failure off again; it must happen before other code allocates.
    alloc_fail_at(0);
    arena_free(&fresh);
    arena_init(&fresh, 0);
    c.arena = &fresh;
    alloc_fail_at(1);
    // Start at 1 so that the zeros checked below must have been written by the call.
    float min_w = 1, max_w = 1;
    table_intrinsic_widths(&c, by_id("t"), &min_w, &max_w);
    alloc_fail_at(0);
    EXPECT_EQ(min_w, 0);
    EXPECT_EQ(max_w, 0);
    arena_free(&fresh);

    // Every allocation of a whole pass failing in turn still completes.
    const uint64_t before = alloc_call_count();
    load_page(html, TABLE_BASE_CSS);
    layout();
    // Covers loading as well as layout, so the loop may run past the last allocation that layout
    // makes; in those rounds nothing fails.
    const uint64_t calls = alloc_call_count() - before;
    for (uint64_t k = 1; k <= calls; ++k) {
        load_page(html, TABLE_BASE_CSS);
        // Set after the page has loaded, so that failures hit layout only. Each round loads the
        // page anew and does not build on what a failed pass left behind.
        alloc_fail_at(k);
        layout();
        alloc_fail_at(0);
        // The flag must be cleared on the failing paths too, not only when a pass succeeds.
        EXPECT_EQ(doc->layout_in_progress, 0) << k;
    }
}

}  // namespace
}  // namespace varnikui::test
