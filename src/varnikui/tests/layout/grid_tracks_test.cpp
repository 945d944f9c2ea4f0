// Track sizing of one grid axis: tables of track lists with their items'
// contributions, and the used sizes and offsets they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "css/keywords.hpp"
#include "layout/grid_tracks.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

// Runs the grid track functions on tables of track lists, with no document or layout tree behind
// them. Each case is turned into a track array by size_axis, which initialises the tracks, feeds
// in the items' contributions and sizes the intrinsic tracks. The test then expands the tracks
// into the available space and hands the resulting total to the positioning step, so the calls
// depend on that order. A separate test drives the equal-growth helper directly on hand-made
// tracks.
TrackSize track(CssLength minimum, CssLength maximum, uint8_t repeat = 0) { return {minimum, maximum, repeat}; }
CssLength px(float v) { return css_length_of(v, UNIT_PX); }
CssLength fr(float v) { return css_length_of(v, UNIT_FR); }
CssLength length(uint8_t unit, float v = 0) { return css_length_of(v, unit); }
CssLength em(float v) { return css_length_of(v, UNIT_EM); }
const CssLength AUTO = css_length_of(0, UNIT_AUTO);

// Tracks are counted from 0 and end is exclusive, so {0, 2, 120, 150} covers tracks 0 and 1.
struct Contribution {
    uint32_t start, end;
    float min, max;
};

struct Case {
    std::string name;
    std::vector<TrackSize> list;
    std::vector<Contribution> items;
    // The cases use -1 for an indefinite size, where there is no free space to share out.
    float available;
    float gap;
    uint8_t alignment;
    std::vector<float> sizes;
    // Must hold as many entries as sizes, since the test indexes both with one counter but checks
    // only the length of sizes.
    std::vector<float> starts;
    // Track sizes plus gaps, without the space alignment adds: 150 for three 50 px tracks spread
    // over 250.
    float total;
};

std::vector<GridTrack> size_axis(const Case& c) {
    ComputedStyle style{};
    // Gives em tracks their base: em(2) comes out as 20.
    style.font_size = 10;
    std::vector<GridTrack> tracks(c.list.size());
    const TrackSize implicit = track(AUTO, AUTO);
    grid_tracks_init(tracks.data(), tracks.size(), c.list.data(), c.list.size(), implicit, &style, c.available);
    for (const Contribution& item : c.items) {
        // A wider item belongs to no single track, so it waits for the distribution step below.
        if (item.end - item.start != 1) continue;
        GridTrack& t = tracks[item.start];
        // Several items may share a track, and the largest contribution counts.
        t.min_contribution = std::max(t.min_contribution, item.min);
        t.max_contribution = std::max(t.max_contribution, item.max);
        // Only a track marked as occupied here escapes the collapse of empty auto-fit tracks.
        t.empty = 0;
    }
    grid_tracks_size_intrinsic(tracks.data(), tracks.size(), c.available);
    // Runs after the intrinsic sizes are known, because a spanning item adds only what its tracks
    // and gaps lack: 120 over an auto and a 50 px track leaves 70 for the auto one.
    for (const Contribution& item : c.items)
        grid_distribute_spanning_item(tracks.data(), item.start, item.end, c.gap, item.min, item.max);
    return tracks;
}

TEST(GridTracks, SizesAndOffsets) {
    // Expected values can be worked out by hand. Two 1fr tracks in 300 with a gap of 10 get (300 -
    // 10) / 2 = 145, the second starting at 155. With a 200 minimum among three fr tracks, an even
    // share of 100 is too small, so that track stays at 200 and the others split the remaining
    // 100.
    const std::vector<Case> cases = {
        {"two fr tracks share the space after the gap", {track(AUTO, fr(1)), track(AUTO, fr(1))}, {}, 300, 10,
         KW_NORMAL, {145, 145}, {0, 155}, 300},
        {"empty auto-fit tracks collapse and the one left is centred",
         {track(px(100), px(100), 2), track(px(100), px(100), 2), track(px(100), px(100), 2)},
         {{0, 1, 40, 40}}, 350, 10, KW_CENTER, {100, 0, 0}, {125, 235, 235}, 100},
        {"a minmax minimum freezes among fr tracks",
         {track(px(200), fr(1)), track(AUTO, fr(1)), track(AUTO, fr(1))}, {}, 300, 0, KW_NORMAL, {200, 50, 50},
         {0, 200, 250}, 300},
        {"an item over an auto and a fixed track grows the auto one", {track(AUTO, AUTO), track(px(50), px(50))},
         {{0, 2, 120, 150}}, -1, 0, KW_NORMAL, {70, 50}, {0, 70}, 120},
        {"an item over two auto tracks grows only the last", {track(AUTO, AUTO), track(AUTO, AUTO)},
         {{0, 2, 120, 150}}, -1, 10, KW_NORMAL, {0, 110}, {0, 10}, 120},
        {"a half fr track takes half the space", {track(AUTO, fr(0.5f))}, {}, 300, 0, KW_NORMAL, {150}, {0}, 150},
        {"leftover space goes to the auto tracks only",
         {track(AUTO, AUTO), track(AUTO, length(UNIT_FIT_CONTENT_PX, 50)), track(px(100), px(100))},
         {{0, 1, 20, 40}, {1, 2, 10, 80}}, 400, 0, KW_NORMAL, {250, 50, 100}, {0, 250, 300}, 400},
        {"without stretch the auto track stops at its max-content",
         {track(AUTO, AUTO), track(AUTO, length(UNIT_FIT_CONTENT_PX, 50)), track(px(100), px(100))},
         {{0, 1, 20, 40}, {1, 2, 10, 80}}, 400, 0, KW_FLEX_START, {40, 50, 100}, {0, 40, 90}, 190},
        {"indefinite rows take their contributions", {track(AUTO, AUTO), track(AUTO, fr(1)), track(em(2), AUTO)},
         {{0, 1, 30, 30}, {1, 2, 40, 40}, {2, 3, 5, 5}}, -1, 5, KW_STRETCH, {30, 40, 20}, {0, 35, 80}, 100},
        {"an fr span sets the fraction of indefinite tracks", {track(AUTO, fr(1)), track(AUTO, fr(3))},
         {{0, 2, 0, 90}}, -1, 10, KW_NORMAL, {20, 60}, {0, 30}, 90},
        {"space-between spreads the free space into the gaps",
         {track(px(50), px(50)), track(px(50), px(50)), track(px(50), px(50))}, {}, 250, 0, KW_SPACE_BETWEEN,
         {50, 50, 50}, {0, 100, 200}, 150},
        {"min-content and max-content limits", {track(length(UNIT_MAX_CONTENT), length(UNIT_MIN_CONTENT)),
                                                track(length(UNIT_MIN_CONTENT), length(UNIT_MAX_CONTENT))},
         {{0, 1, 10, 60}, {1, 2, 10, 60}}, 200, 0, KW_FLEX_START, {60, 60}, {0, 60}, 120},
    };
    for (const Case& c : cases) {
        std::vector<GridTrack> tracks = size_axis(c);
        const float total = grid_tracks_expand(tracks.data(), tracks.size(), c.available, c.gap, c.alignment);
        EXPECT_FLOAT_EQ(total, c.total) << c.name;
        grid_tracks_position(tracks.data(), tracks.size(), c.available, c.gap, c.alignment, total);
        // Stops the test here on a mismatch, before the loop could read past the end of sizes.
        ASSERT_EQ(tracks.size(), c.sizes.size()) << c.name;
        for (size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_NEAR(tracks[i].size, c.sizes[i], 0.01) << c.name << " track " << i;
            EXPECT_NEAR(tracks[i].start, c.starts[i], 0.01) << c.name << " track " << i;
        }
        // A second run starts from the bases again.
        std::vector<GridTrack> again = tracks;
        // The copy already holds expanded sizes, so growth added to those instead of the bases
        // would change the total.
        EXPECT_FLOAT_EQ(grid_tracks_expand(again.data(), again.size(), c.available, c.gap, c.alignment), total)
            << c.name;
        for (size_t i = 0; i < tracks.size(); ++i) EXPECT_FLOAT_EQ(again[i].size, tracks[i].size) << c.name;
    }
}

TEST(GridTracks, EqualGrowthStopsAtLimitsAndReturnsTheRest) {
    std::vector<GridTrack> tracks(3);
    for (GridTrack& t : tracks) t = GridTrack{};
    tracks[0].growth_limit = 10;
    tracks[1].growth_limit = 100;
    tracks[2].growth_limit = GRID_INFINITE;
    tracks[2].flexible = 1;  // never grows here
    // Of the 200 offered, the first track takes 10 and the second 100, and the remaining 90 comes
    // back.
    EXPECT_NEAR(grid_tracks_grow_equally(tracks.data(), 3, 200, true), 90, 0.01);
    EXPECT_NEAR(tracks[0].size, 10, 0.01);
    EXPECT_NEAR(tracks[1].size, 100, 0.01);
    EXPECT_EQ(tracks[2].size, 0);
    // Lets both tracks take part in the next call again.
    tracks[0].frozen = tracks[1].frozen = 0;
    // With false the growth limits don't hold: each track gains 25 on top of its present size,
    // giving 35 and 125, and nothing is left over.
    EXPECT_NEAR(grid_tracks_grow_equally(tracks.data(), 3, 50, false), 0, 0.01);
    EXPECT_NEAR(tracks[0].size, 35, 0.01);
    EXPECT_NEAR(tracks[1].size, 125, 0.01);
}

}  // namespace
}  // namespace varnikui
