// Track sizing for one axis of a grid container: sizes from the template
// and the items' contributions, fr sharing, equal growth and offsets.
#pragma once

#include <cstdint>

#include "css/values.hpp"

namespace varnikui {

struct ComputedStyle;
struct TrackSize;

constexpr float GRID_INFINITE = 1e9f;

struct GridTrack {
    CssLength min_sizing;
    CssLength max_sizing;
    uint32_t repeat;  // 0 plain, 1 auto-fill, 2 auto-fit
    float min_contribution;  // of the items spanning only this track
    float max_contribution;
    float base;
    float growth_limit;  // GRID_INFINITE when unbounded
    float size;
    float start;  // from the start of the content box
    float end;
    float flex_factor;
    float flex_fraction_floor;  // the largest max-content per fr a spanning item asks
    uint8_t flexible;
    uint8_t fixed;
    uint8_t min_fixed;
    uint8_t max_fixed;
    uint8_t max_auto;
    uint8_t empty;
    uint8_t collapsed;
    uint8_t frozen;
};

// Track i takes template entry i, and the implicit entry past the template.
void grid_tracks_init(GridTrack* tracks, uint32_t count, const TrackSize* entries, uint32_t entry_count,
                      const TrackSize& implicit, const ComputedStyle* style, float available);
// Bases and growth limits from the single-track contributions.
void grid_tracks_size_intrinsic(GridTrack* tracks, uint32_t count, float available);
// An item covering tracks [start, end); single-track items return at once.
void grid_distribute_spanning_item(GridTrack* tracks, uint32_t start, uint32_t end, float gap,
                                   float min_contribution, float max_contribution);
// Used sizes; available < 0 is indefinite. Returns the total with gaps.
// Runs from the bases each time, so a second run repeats the first.
float grid_tracks_expand(GridTrack* tracks, uint32_t count, float available, float gap, uint8_t alignment);
// Shares space equally among the growable tracks; returns what is left.
float grid_tracks_grow_equally(GridTrack* tracks, uint32_t count, float space, bool limited);
// Start and end offsets with the content alignment keyword.
void grid_tracks_position(GridTrack* tracks, uint32_t count, float available, float gap, uint8_t alignment,
                          float total);

}  // namespace varnikui
