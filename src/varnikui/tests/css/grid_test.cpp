#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/atoms.hpp"
#include "css/grid.hpp"
#include "style/computed_style.hpp"
#include "support/style_fixture.hpp"

namespace varnikui {
namespace {

using test::length_of;
using GridTest = test::StyleTest;

std::string track_text(const TrackSize& t) {
    auto one = [](const CssLength& l) {
        switch (l.unit) {
            case UNIT_AUTO: return std::string("auto");
            case UNIT_MIN_CONTENT: return std::string("min");
            case UNIT_MAX_CONTENT: return std::string("max");
            default: return std::to_string(static_cast<int>(l.value)) + "u" + std::to_string(l.unit);
        }
    };
    std::string text = one(t.minimum);
    text += ',';
    text += one(t.maximum);
    if (t.auto_repeat) {
        text += 'r';
        text += std::to_string(t.auto_repeat);
    }
    return text;
}

TEST_F(GridTest, TrackListsFollowTheirRules) {
    struct Case {
        const char* text;
        const char* tracks;  // "rejected" when refused
    };
    // Units: 1 px, 2 percent, 3 em, 5 fr, 12 fit-content px, 13 fit-content percent.
    const std::vector<Case> cases = {
        {"100px 1fr auto", "100u1,100u1 auto,1u5 auto,auto"},
        {"repeat(3, 1fr 100px)", "auto,1u5 100u1,100u1 auto,1u5 100u1,100u1 auto,1u5 100u1,100u1"},
        {"repeat(auto-fill, minmax(100px, 1fr))", "100u1,1u5r1"},
        {"repeat(auto-fit, 5em) 1fr", "5u3,5u3r2 auto,1u5"},
        {"min-content max-content 10%", "min,min max,max 10u2,10u2"},
        {"fit-content(40px) fit-content(50%)", "auto,40u12 auto,50u13"},
        {"minmax(auto, 2fr)", "auto,2u5"},
        {"repeat(auto-fill, 1fr)", "rejected"},
        {"repeat(65, 1px)", "rejected"},
        {"repeat(0, 1px)", "rejected"},
        {"repeat(2, )", "rejected"},
        {"repeat(auto-fill, 1px) repeat(auto-fit, 1px)", "rejected"},
        {"200px -10px", "rejected"},
        {"minmax(1fr, 2fr)", "rejected"},
        {"minmax(1px 2px)", "rejected"},
        {"fit-content(2em)", "rejected"},
        {"repeat(33, 1px 1px)", "rejected"},
        {"none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reset_style();
        bool ok = apply(PROP_GRID_TEMPLATE_COLUMNS, c.text);
        if (std::string(c.tracks) == "rejected") {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        std::string text;
        for (uint16_t i = 0; i < style.grid_column_count; ++i) {
            if (i) text += ' ';
            text += track_text(style.grid_columns[i]);
        }
        EXPECT_EQ(text, c.tracks);
    }
    EXPECT_TRUE(apply(PROP_GRID_AUTO_ROWS, "minmax(10px, auto)"));
    EXPECT_EQ(track_text(style.grid_auto_rows), "10u1,auto");
    EXPECT_FALSE(apply(PROP_GRID_AUTO_ROWS, "100px 200px"));
    EXPECT_FALSE(apply(PROP_GRID_AUTO_ROWS, "none"));
}

TEST_F(GridTest, LinePlacementsSaturateIntoTheirFields) {
    struct Case {
        const char* text;
        bool ok;
        int16_t stored;
    };
    const std::vector<Case> cases = {
        {"auto", true, 0},      {"3", true, 3},           {"2.9", true, 2},
        {"span 2", true, -2},   {"40000", true, 32767},   {"span 1e9", true, -32767},
        {"-1", false, 0},       {"0", false, 0},          {"span", false, 0},
        {"span 0", false, 0},   {"name", false, 0},       {"span 2 3", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reset_style();
        style.grid_row_start = 99;
        ASSERT_EQ(apply(PROP_GRID_ROW_START, c.text), c.ok);
        EXPECT_EQ(style.grid_row_start, c.ok ? c.stored : 99);
    }
}

TEST_F(GridTest, AreasAndTheAreaName) {
    ASSERT_TRUE(apply(PROP_GRID_TEMPLATE_AREAS, "\"a a b\" \"c\tc .\""));
    ASSERT_EQ(style.grid_area_rows, 2);
    ASSERT_EQ(style.grid_area_columns, 3);
    Atom a = atom_find(&doc->atoms, "a", 1), c = atom_find(&doc->atoms, "c", 1);
    EXPECT_EQ(style.grid_areas[0], a);
    EXPECT_EQ(style.grid_areas[1], a);
    EXPECT_EQ(style.grid_areas[3], c);
    EXPECT_EQ(style.grid_areas[5], 0u);
    ASSERT_TRUE(apply(PROP_GRID_TEMPLATE_AREAS, "none"));
    EXPECT_EQ(style.grid_areas, nullptr);
    EXPECT_EQ(style.grid_area_columns, 0);
    std::string sixty_five = "\"";
    for (int i = 0; i < 65; ++i) sixty_five += "x ";
    for (const std::string& bad : {std::string("\"a a b\" \"c c\""), std::string("\"a\" b"), std::string("\"  \""),
                                   sixty_five + "\""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(apply(PROP_GRID_TEMPLATE_AREAS, bad));
    }

    ASSERT_TRUE(apply(PROP_GRID_AREA, "main"));
    EXPECT_EQ(style.grid_area, atom_find(&doc->atoms, "main", 4));
    ASSERT_TRUE(apply(PROP_GRID_AREA, "auto"));
    EXPECT_EQ(style.grid_area, 0u);
    EXPECT_FALSE(apply(PROP_GRID_AREA, "\"main\""));
}

}  // namespace
}  // namespace varnikui
