/*
 * Sizes and places the tracks of one grid axis in steps that share the GridTrack array. Tracks are
 * initialised from the template, take bases and growth limits from the contributions recorded on
 * them, are widened for spanning items, expanded to the available size and finally given start and
 * end offsets. The order matters: intrinsic sizing overwrites bases that spanning items add to,
 * expansion copies base into size, and positioning reads size and the collapsed flag. A negative
 * available size means indefinite throughout.
 */
#include "layout/grid_tracks.hpp"

#include <algorithm>
#include <cstring>

#include "css/keywords.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

namespace {

// Leftover space this small counts as used up, and a track this close to its limit counts as full,
// so float rounding causes no extra rounds.
constexpr float GROWTH_EPSILON = 0.001f;

// Tells whether a length is known before any content is measured. A percentage needs a definite
// size to refer to; fr, auto and content-based units never qualify here.
bool resolvable(CssLength v, float available) {
    return v.unit == UNIT_PX || v.unit == UNIT_EM || v.unit == UNIT_MIXED ||
           (v.unit == UNIT_PERCENT && available >= 0);
}

// Call only for lengths that passed resolvable(). Em is handled here because it needs the font
// size, taken as 16 when there is no style.
float resolve(CssLength v, const ComputedStyle* style, float available) {
    if (v.unit == UNIT_EM) return v.value * (style ? style->font_size : 16.0f);
    return length_resolve(v, available, 0);
}

}  // namespace

// Tracks past the template's entries take the implicit size. A minimum that cannot be resolved
// leaves the base at 0 and min_fixed clear, which tells intrinsic sizing to fill it in.
void grid_tracks_init(GridTrack* tracks, uint32_t count, const TrackSize* entries, uint32_t entry_count,
                      const TrackSize& implicit, const ComputedStyle* style, float available) {
    for (uint32_t i = 0; i < count; ++i) {
        GridTrack& t = tracks[i];
        const TrackSize& e = i < entry_count ? entries[i] : implicit;
        std::memset(&t, 0, sizeof t);
        t.growth_limit = GRID_INFINITE;
        t.min_sizing = e.minimum;
        t.max_sizing = e.maximum;
        t.repeat = e.auto_repeat;
        // Stays set until an item covers the track; expansion collapses tracks with repeat 2 that
        // are still empty.
        t.empty = 1;
        if (e.maximum.unit == UNIT_FR) {
            t.flexible = 1;
            t.flex_factor = e.maximum.value;
        }
        if (resolvable(e.minimum, available)) {
            t.base = resolve(e.minimum, style, available);
            t.min_fixed = 1;
        }
        if (resolvable(e.maximum, available) && !t.flexible) {
            t.growth_limit = resolve(e.maximum, style, available);
            t.max_fixed = 1;
        }
        t.fixed = t.min_fixed && t.max_fixed && t.base == t.growth_limit;
        // Marks the tracks that may stretch at the end of expansion. A percentage of an indefinite
        // size behaves as auto.
        t.max_auto = e.maximum.unit == UNIT_AUTO || (e.maximum.unit == UNIT_PERCENT && available < 0);
        // The minimum wins over a smaller maximum: a base of 200 with a limit of 100 gets a limit
        // of 200.
        if (t.base > t.growth_limit) t.growth_limit = t.base;
    }
}

// Needs min_contribution and max_contribution filled in beforehand. Fixed minimums and maximums
// keep their values from initialisation, and flexible tracks keep their growth limit unless the
// base exceeds it.
void grid_tracks_size_intrinsic(GridTrack* tracks, uint32_t count, float available) {
    for (uint32_t i = 0; i < count; ++i) {
        GridTrack& t = tracks[i];
        if (!t.min_fixed) t.base = t.min_sizing.unit == UNIT_MAX_CONTENT ? t.max_contribution : t.min_contribution;
        if (!t.flexible && !t.max_fixed) {
            switch (t.max_sizing.unit) {
                case UNIT_MIN_CONTENT: t.growth_limit = t.min_contribution; break;
                case UNIT_FIT_CONTENT_PX:
                case UNIT_FIT_CONTENT_PERCENT: {
                    float argument = t.max_sizing.value;
                    if (t.max_sizing.unit == UNIT_FIT_CONTENT_PERCENT)
                        argument = available < 0 ? GRID_INFINITE : t.max_sizing.value * available / 100;
                    // The argument is clamped between the two contributions: with 50 and 300, an
                    // argument of 200 gives 200, 20 gives 50 and 400 gives 300.
                    t.growth_limit = std::min(std::max(argument, t.min_contribution), t.max_contribution);
                    break;
                }
                default: t.growth_limit = t.max_contribution; break;
            }
        }
        if (t.base > t.growth_limit) t.growth_limit = t.base;
    }
}

void grid_distribute_spanning_item(GridTrack* tracks, uint32_t start, uint32_t end, float gap,
                                   float min_contribution, float max_contribution) {
    // Items on a single track are left out, as their size already counts through the track's own
    // contributions.
    if (end < start + 2) return;
    const float gaps = static_cast<float>(end - start - 1) * gap;
    float bases = gaps;
    float limits = gaps;
    GridTrack* last = nullptr;
    bool any_flexible = false;
    for (uint32_t i = start; i < end; ++i) {
        GridTrack& t = tracks[i];
        t.empty = 0;
        bases += t.base;
        // An infinite limit would swamp the sum, so the base stands in for it.
        limits += t.growth_limit >= GRID_INFINITE ? t.base : t.growth_limit;
        if (!t.fixed && !t.flexible) last = &t;
        if (t.flexible) any_flexible = true;
    }
    if (!any_flexible) {
        // Only the last intrinsic track grows.
        if (!last) return;
        // With bases 40 and 60, a gap of 10 and a minimum of 150, the sum is 110 and the last
        // track grows by 40 to 100.
        if (min_contribution > bases) last->base += min_contribution - bases;
        if (max_contribution > limits) last->growth_limit += max_contribution - limits;
        last->growth_limit = std::max(last->growth_limit, last->base);
        return;
    }
    float factors = 0;
    float flexible_bases = 0;
    float fixed_part = gaps;
    uint32_t n = 0;
    for (uint32_t i = start; i < end; ++i) {
        const GridTrack& t = tracks[i];
        if (t.flexible) {
            factors += t.flex_factor;
            flexible_bases += t.base;
            ++n;
        } else {
            fixed_part += t.base;
        }
    }
    // Flexible tracks absorb the whole shortfall, in proportion to their factors, or equally if
    // all factors are 0. For 1fr and 2fr with zero bases, a gap of 10 and a minimum of 100, the 90
    // wanted splits into 30 and 60.
    const float wanted = min_contribution - fixed_part;
    if (wanted > flexible_bases) {
        const float excess = wanted - flexible_bases;
        for (uint32_t i = start; i < end; ++i) {
            GridTrack& t = tracks[i];
            if (!t.flexible) continue;
            t.base += factors > 0 ? excess * t.flex_factor / factors : excess / static_cast<float>(n);
            t.growth_limit = std::max(t.growth_limit, t.base);
        }
    }
    // Kept as a lower bound for the fr size, which expansion uses only when the available size is
    // indefinite.
    const float fraction = (max_contribution - fixed_part) / std::max(1.0f, factors);
    for (uint32_t i = start; i < end; ++i)
        if (tracks[i].flexible) tracks[i].flex_fraction_floor = std::max(tracks[i].flex_fraction_floor, fraction);
}

// Shares space equally among tracks that are not flexible, frozen or collapsed, and returns what
// is left. When limited, a track stops at its growth limit and the next round shares the
// remainder: 100 over limits of 20 and infinity gives 20 and 80. Callers must set the frozen flags
// first.
float grid_tracks_grow_equally(GridTrack* tracks, uint32_t count, float space, bool limited) {
    for (uint32_t round = 0; round <= count && space > GROWTH_EPSILON; ++round) {
        uint32_t eligible = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const GridTrack& t = tracks[i];
            if (t.flexible || t.frozen || t.collapsed) continue;
            if (limited && !(t.size < t.growth_limit)) continue;
            ++eligible;
        }
        if (!eligible) break;
        const float share = space / static_cast<float>(eligible);
        float grown = 0;
        for (uint32_t i = 0; i < count; ++i) {
            GridTrack& t = tracks[i];
            if (t.flexible || t.frozen || t.collapsed) continue;
            if (limited && !(t.size < t.growth_limit)) continue;
            const float step = limited ? std::min(share, t.growth_limit - t.size) : share;
            t.size += step;
            grown += step;
            if (limited && t.size >= t.growth_limit - GROWTH_EPSILON) t.frozen = 1;
        }
        space -= grown;
        if (grown <= 0) break;
    }
    return space;
}

float grid_tracks_expand(GridTrack* tracks, uint32_t count, float available, float gap, uint8_t alignment) {
    uint32_t open = 0;
    float factors = 0;
    for (uint32_t i = 0; i < count; ++i) {
        GridTrack& t = tracks[i];
        t.collapsed = t.repeat == 2 && t.empty;
        t.frozen = 0;
        t.size = t.collapsed ? 0 : t.base;
        if (t.collapsed) continue;
        ++open;
        if (t.flexible) factors += t.flex_factor;
    }
    // Collapsed tracks lose their gap as well as their size.
    const float gaps = open > 1 ? static_cast<float>(open - 1) * gap : 0;
    auto sum_sizes = [&] {
        float sum = 0;
        for (uint32_t i = 0; i < count; ++i) sum += tracks[i].size;
        return sum;
    };

    // With no definite size, one fr becomes the largest value any flexible track asks for: 2fr
    // with a max contribution of 300 asks for 150, so a 1fr beside it also gets 150.
    if (available < 0) {
        float fraction = 0;
        for (uint32_t i = 0; i < count; ++i) {
            GridTrack& t = tracks[i];
            if (!t.flexible || t.collapsed) continue;
            t.size = t.growth_limit < GRID_INFINITE ? t.growth_limit : t.base;
            const float own = t.flex_factor == 0 ? 0 : t.max_contribution / std::max(1.0f, t.flex_factor);
            fraction = std::max(fraction, std::max(t.flex_fraction_floor, own));
        }
        for (uint32_t i = 0; i < count; ++i) {
            GridTrack& t = tracks[i];
            if (t.flexible && !t.collapsed) t.size = std::max(fraction * t.flex_factor, t.base);
        }
        return gaps + sum_sizes();
    }

    float free = available - (gaps + sum_sizes());
    if (free > 0) free = grid_tracks_grow_equally(tracks, count, free, true);
    if (factors > 0) {
        // Flexible tracks were counted at their bases, so those return to the pool before it is
        // divided by factor.
        float space = free;
        for (uint32_t i = 0; i < count; ++i)
            if (tracks[i].flexible && !tracks[i].collapsed) space += tracks[i].size;
        for (uint32_t round = 0; round <= count; ++round) {
            // Factors summing to less than 1 take only that part of the space: a lone 0.5fr in 200
            // gets 100.
            const float fr = space / std::max(1.0f, factors);
            bool froze = false;
            for (uint32_t i = 0; i < count; ++i) {
                GridTrack& t = tracks[i];
                if (!t.flexible || t.collapsed || t.frozen) continue;
                const float size = t.flex_factor * fr;
                // A track whose base exceeds its share is frozen at the base and the rest is
                // divided again. Two 1fr tracks in 300 with bases 200 and 0 first get 150 each;
                // the first freezes at 200 and the second ends at 100.
                if (t.base > size) {
                    t.size = t.base;
                    t.frozen = 1;
                    factors -= t.flex_factor;
                    space -= t.base;
                    froze = true;
                } else {
                    t.size = size;
                }
            }
            if (!froze) break;
            space = std::max(0.0f, space);
        }
    }
    free = available - (gaps + sum_sizes());
    if (free > 0 && (alignment == KW_STRETCH || alignment == KW_NORMAL)) {
        // The frozen flags are reused as a filter, so only tracks with an auto maximum stretch.
        for (uint32_t i = 0; i < count; ++i) tracks[i].frozen = !tracks[i].max_auto;
        grid_tracks_grow_equally(tracks, count, free, false);
    }
    return gaps + sum_sizes();
}

// Takes the total returned by expansion, gaps included. Tracks start at 0 when the size is
// indefinite or they overflow it.
void grid_tracks_position(GridTrack* tracks, uint32_t count, float available, float gap, uint8_t alignment,
                          float total) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!tracks[i].collapsed) ++n;
    float offset = 0;
    const float free = available - total;
    if (available >= 0 && free > 0 && n > 0) {
        switch (alignment) {
            case KW_CENTER: offset = free / 2; break;
            case KW_END: case KW_FLEX_END: offset = free; break;
            // Each track gets half a share on either side: 90 free over 3 tracks gives an offset
            // of 15 and 30 more per gap.
            case KW_SPACE_AROUND: {
                const float share = free / static_cast<float>(n);
                offset = share / 2;
                gap += share;
                break;
            }
            case KW_SPACE_BETWEEN:
                // A single track has no gap to widen and stays at the start.
                if (n > 1) gap += free / static_cast<float>(n - 1);
                break;
            case KW_SPACE_EVENLY: {
                const float share = free / static_cast<float>(n + 1);
                offset = share;
                gap += share;
                break;
            }
            default: break;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        GridTrack& t = tracks[i];
        t.start = offset;
        t.end = offset + t.size;
        // A collapsed track has equal start and end and does not move the offset, so the next
        // track takes the same place.
        if (!t.collapsed) offset = t.end + gap;
    }
}

}  // namespace varnikui
