// CSS filters and backdrop filters on pixels, against the formulas of the
// filters themselves.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "backend/filters.hpp"
#include "backend/renderer.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui {
namespace {

constexpr uint32_t CLEAR = 0x00000000;
constexpr uint32_t OPAQUE_WHITE = 0xFFFFFFFF;
constexpr uint32_t OPAQUE_RED = 0xFFFF0000;

// For a drop shadow, `amount` is the blur and `x`, `y` the offset; the other kinds here use
// `amount` alone.
FilterFn fn(uint8_t kind, float amount, float x = 0, float y = 0, uint32_t color = 0) {
    return FilterFn{kind, amount, x, y, color};
}

// A display list with the filter lists its items point at.
struct Scene {
    DisplayList list;
    // Display items keep raw pointers into these vectors, so a list must stay alive and unchanged
    // until the last draw. A deque grows at its end without moving the vectors already in it.
    std::deque<std::vector<FilterFn>> lists;
    Scene() { display_list_init(&list); }
    ~Scene() { display_list_free(&list); }
    DisplayItem& add(DisplayItemKind kind) { return *display_list_push(&list, kind); }
    void fill(float x, float y, float w, float h, uint32_t color, float radius = 0) {
        add(UI_ITEM_FILL).fill = FillFields{x, y, w, h, color, {radius, radius, radius, radius}};
    }
    // Opens a layer that a later end() must close. The count is stored in a uint8_t, so a list can
    // have at most 255 entries.
    void group(float x, float y, float w, float h, std::vector<FilterFn> f) {
        lists.push_back(std::move(f));
        add(UI_ITEM_PUSH_FILTER).filter = FilterFields{x, y, w, h, lists.back().data(), uint8_t(lists.back().size())};
    }
    void end() { add(UI_ITEM_POP_FILTER); }
    // Unlike group(), this is a single item with no matching end(): it filters what the items
    // before it have drawn.
    void backdrop(float x, float y, float w, float h, float radius, std::vector<FilterFn> f) {
        lists.push_back(std::move(f));
        add(UI_ITEM_BACKDROP).backdrop = BackdropFields{x, y, w, h, {radius, radius, radius, radius},
                                                        lists.back().data(), uint8_t(lists.back().size())};
    }
    // A full frame at this size and scale.
    QImage draw(int w, int h, float scale = 1, uint32_t clear = CLEAR) const {
        // A new renderer per call, so no cached kernel or earlier frame can influence the result.
        // Width and height are device pixels while the items are in unscaled units: a 40 by 30
        // scene at scale 2 needs 80 by 60.
        UiRenderer* r = renderer_create(w, h, scale);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns an image.
        EXPECT_EQ(renderer_render(r, &list, nullptr, clear, nullptr, nullptr), 1);
        QImage out = *renderer_back_buffer(r);
        renderer_destroy(r);
        return out;
    }
};

int channel(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

// Premultiplied channels of a pixel within tol of the expected ones.
void expect_near(uint32_t got, const double (&want)[4], int tol, const char* what) {
    // Expected values are listed as r, g, b, a, while the pixel word holds them as ARGB.
    const int shifts[4] = {16, 8, 0, 24};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(channel(got, shifts[c]), want[c], tol) << what << " channel " << c << " of " << std::hex << got;
}

// The share of a Gaussian of this deviation, centred on pixel x, that falls
// on the pixels from..to-1.
double coverage(double x, double from, double to, double sigma) {
    // The normal distribution's cumulative function, written with erfc. Pixel p covers p - 0.5 to
    // p + 0.5, hence the half pixel taken off both ends below. For example coverage(25, 20, 30, 4)
    // is phi(4.5) - phi(-5.5), about 0.870 - 0.085 = 0.785.
    auto phi = [&](double v) { return 0.5 * std::erfc(-v / (sigma * std::sqrt(2.0))); };
    return phi(to - 0.5 - x) - phi(from - 0.5 - x);
}

TEST(Filters, ColorMatrixTable) {
    using M = float[5][4];
    struct Case {
        const char* name;
        FilterFn f;
        // 3 x 3 block m[input][output], then k and the alpha factor.
        float block[3][3];
        // The constant k is expected in the alpha row, because the matrix works on premultiplied
        // colours: inverting gives (1 - c) * a = a - c * a, so the 1 has to scale with alpha. For
        // the same reason opacity scales the colour channels along with alpha.
        float k, alpha;
    };
    const float h = 0.5f;
    // Most rows can be checked by hand. Contrast 0.5 maps c to 0.5 * c + 0.25, which keeps mid
    // grey in place. Hue rotation by 180 degrees doubles the luminance weights and takes 1 off the
    // diagonal: 2 * 0.213 - 1 = -0.574 and 2 * 0.715 = 1.43. Blur and an unknown kind must leave
    // the identity, so that they change no colour.
    const Case cases[] = {
        {"brightness", fn(FILTER_BRIGHTNESS, h), {{h, 0, 0}, {0, h, 0}, {0, 0, h}}, 0, 1},
        {"contrast", fn(FILTER_CONTRAST, h), {{h, 0, 0}, {0, h, 0}, {0, 0, h}}, 0.25f, 1},
        {"opacity", fn(FILTER_OPACITY, h), {{h, 0, 0}, {0, h, 0}, {0, 0, h}}, 0, h},
        {"invert", fn(FILTER_INVERT, 1), {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 1, 1},
        {"grayscale", fn(FILTER_GRAYSCALE, 1),
         {{0.2126f, 0.2126f, 0.2126f}, {0.7152f, 0.7152f, 0.7152f}, {0.0722f, 0.0722f, 0.0722f}}, 0, 1},
        {"saturate 0", fn(FILTER_SATURATE, 0),
         {{0.213f, 0.213f, 0.213f}, {0.715f, 0.715f, 0.715f}, {0.072f, 0.072f, 0.072f}}, 0, 1},
        {"saturate 1", fn(FILTER_SATURATE, 1), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, 1},
        {"sepia", fn(FILTER_SEPIA, 1),
         {{0.393f, 0.349f, 0.272f}, {0.769f, 0.686f, 0.534f}, {0.189f, 0.168f, 0.131f}}, 0, 1},
        {"hue-rotate 0", fn(FILTER_HUE_ROTATE, 0), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, 1},
        {"hue-rotate 180", fn(FILTER_HUE_ROTATE, 180),
         {{-0.574f, 0.426f, 0.426f}, {1.43f, 0.43f, 1.43f}, {0.144f, 0.144f, -0.856f}}, 0, 1},
        {"blur has none", fn(FILTER_BLUR, 3), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, 1},
        {"unknown kind", fn(42, 0.3f), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorMatrix cm;
        filter_color_matrix(c.f, &cm);
        const M& m = cm.m;
        for (int i = 0; i < 3; ++i) {
            for (int o = 0; o < 3; ++o) EXPECT_NEAR(m[i][o], c.block[i][o], 1e-5) << i << "," << o;
            // Colour must not feed into alpha, or a filter would change the shape of what it is
            // applied to.
            EXPECT_EQ(m[i][3], 0);
            EXPECT_NEAR(m[3][i], c.k, 1e-6);
        }
        EXPECT_NEAR(m[3][3], c.alpha, 1e-6);
        // A constant term would put colour into fully transparent pixels, so the last row has to
        // be exactly zero.
        for (int o = 0; o < 4; ++o) EXPECT_EQ(m[4][o], 0);
    }
}

// Each colour filter on a half-transparent colour, against the filter's own
// formula applied to unpremultiplied components.
TEST(Filters, ColourFiltersOnTranslucentPixelsMatchTheirFormulas) {
    const double src[4] = {1.0, 0.4, 0.2, 128 / 255.0};  // r, g, b, a unpremultiplied
    // The same colour as `src` in bytes: 0x66 is 102 / 255 = 0.4, 0x33 is 0.2 and 0x80 is 128 /
    // 255.
    const uint32_t color = 0x80FF6633;
    struct Case {
        const char* name;
        FilterFn f;
        double want[4];  // unpremultiplied
    };
    // One output channel as a weighted sum of the source, clamped as a stored channel is. Sepia's
    // red comes to 0.393 + 0.3076 + 0.0378 = 0.738.
    auto lum = [&](const double (&row)[3]) {
        return std::clamp(row[0] * src[0] + row[1] * src[1] + row[2] * src[2], 0.0, 1.0);
    };
    const double a = src[3];
    // Brightness 2 takes red to 2.0, so its row expects the clamped 1; green and blue simply
    // double.
    const Case cases[] = {
        {"opacity", fn(FILTER_OPACITY, 0.5f), {src[0], src[1], src[2], a * 0.5}},
        {"contrast", fn(FILTER_CONTRAST, 0.5f), {0.5 * src[0] + 0.25, 0.5 * src[1] + 0.25, 0.5 * src[2] + 0.25, a}},
        {"invert", fn(FILTER_INVERT, 1), {1 - src[0], 1 - src[1], 1 - src[2], a}},
        {"brightness", fn(FILTER_BRIGHTNESS, 2), {1, 0.8, 0.4, a}},
        {"sepia",
         fn(FILTER_SEPIA, 1),
         {lum({0.393, 0.769, 0.189}), lum({0.349, 0.686, 0.168}), lum({0.272, 0.534, 0.131}), a}},
        {"grayscale", fn(FILTER_GRAYSCALE, 1),
         {lum({0.2126, 0.7152, 0.0722}), lum({0.2126, 0.7152, 0.0722}), lum({0.2126, 0.7152, 0.0722}), a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.group(0, 0, 8, 8, {c.f});
        s.fill(0, 0, 8, 8, color);
        s.end();
        const QImage img = s.draw(8, 8);
        // The image holds premultiplied pixels, so the expected colours are multiplied by their
        // alpha. Contrast gives (0.75, 0.45, 0.35) at alpha 128, that is 96, 57.6 and 44.8.
        const double want[4] = {c.want[0] * c.want[3] * 255, c.want[1] * c.want[3] * 255, c.want[2] * c.want[3] * 255,
                                c.want[3] * 255};
        expect_near(img.pixel(4, 4), want, 1, c.name);
    }
}

TEST(Filters, BlurThenShadowThenGreyShadowsTheBlurredContentInItsOwnColour) {
    Scene s;
    // The order matters: the shadow is cast by the already blurred square and has no blur of its
    // own, so both share one alpha profile. The grey step after it must change the content but
    // leave the shadow blue.
    s.group(0, 0, 90, 50, {fn(FILTER_BLUR, 4), fn(FILTER_DROP_SHADOW, 0, 40, 0, 0xFF0000FF), fn(FILTER_GRAYSCALE, 1)});
    s.fill(20, 20, 10, 10, OPAQUE_RED);
    s.end();
    const QImage img = s.draw(90, 50);
    // From two deviations left of the square to two right of it. The shadow lies 40 pixels further
    // on, far enough that neither adds visibly to the other's samples.
    for (int x = 12; x <= 38; x += 2) {
        SCOPED_TRACE(x);
        // A two-dimensional Gaussian is the product of its two axes. At x = 25 both are about
        // 0.785, so alpha is near 157 and the grey near 33.
        const double alpha = 255 * coverage(x, 20, 30, 4) * coverage(25, 20, 30, 4);
        const double grey = 0.2126 * alpha;
        expect_near(img.pixel(x, 25), {grey, grey, grey, alpha}, 2, "content");
        expect_near(img.pixel(x + 40, 25), {0, 0, alpha, alpha}, 2, "shadow");
    }
}

TEST(Filters, OnlyTheFirstShadowAndTheFirstEightEntriesCount) {
    Scene s;
    // The two shadows point in different directions, right and down, so each has a spot of its own
    // to probe: (30, 10) for the first and (10, 30) for the second.
    s.group(0, 0, 40, 40, {fn(FILTER_DROP_SHADOW, 0, 20, 0, 0xFF0000FF), fn(FILTER_DROP_SHADOW, 0, 0, 20, 0xFF00FF00)});
    s.fill(5, 5, 10, 10, OPAQUE_RED);
    s.end();
    // Eight opacity(1) entries, then an invert that must not apply.
    std::vector<FilterFn> nine(8, fn(FILTER_OPACITY, 1));
    nine.push_back(fn(FILTER_INVERT, 1));
    s.group(0, 0, 40, 40, nine);
    s.fill(30, 30, 5, 5, OPAQUE_RED);
    s.end();
    const QImage img = s.draw(40, 40);
    EXPECT_EQ(img.pixel(10, 10), OPAQUE_RED);
    EXPECT_EQ(img.pixel(30, 10), 0xFF0000FFu);
    EXPECT_EQ(img.pixel(10, 30), CLEAR);
    // Had the ninth entry been applied, the red square would have come out cyan.
    EXPECT_EQ(img.pixel(32, 32), OPAQUE_RED);
}

// What a group changes nothing about must come out as if drawn directly,
// at a scale and position off the pixel grid.
TEST(Filters, NoEffectOrEmptyBoundsDrawTheContentAsItIs) {
    // Fractional edges, round corners and two overlapping translucent fills: a layer that was
    // resampled, shifted or blended in another order would show up as differing pixels.
    auto content = [](Scene& s) {
        s.fill(3.3f, 4.6f, 20.5f, 11.25f, 0xC0208040, 4);
        s.fill(10, 2, 7, 30, 0x80FF0000);
    };
    Scene plain;
    content(plain);
    const QImage want = plain.draw(40, 50, 1.5f, OPAQUE_WHITE);
    struct Case {
        const char* name;
        UiRect bounds;
        std::vector<FilterFn> f;
    };
    // The last case has zero width. Its grayscale and blur must be skipped, and the content must
    // neither vanish nor be clipped to the empty box.
    const Case cases[] = {
        {"blur(0)", {0, 0, 30, 33}, {fn(FILTER_BLUR, 0)}},
        {"empty list", {0, 0, 30, 33}, {}},
        {"empty bounds: no filtering", {2, 2, 0, 30}, {fn(FILTER_GRAYSCALE, 1), fn(FILTER_BLUR, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.group(c.bounds.x, c.bounds.y, c.bounds.width, c.bounds.height, c.f);
        content(s);
        s.end();
        // Exact equality, without a tolerance, since no filtering is expected at all.
        EXPECT_EQ(s.draw(40, 50, 1.5f, OPAQUE_WHITE), want);
    }
}

// With eight layers open a ninth push is ignored, and so is its pop: what
// follows still lands in the eighth layer.
TEST(Filters, IgnoredPushesPairWithTheirPops) {
    Scene s;
    for (int i = 0; i < 7; ++i) s.group(0, 0, 20, 20, {fn(FILTER_OPACITY, 1)});
    // The eighth and last real layer inverts, so each fill's final colour shows whether it landed
    // there.
    s.group(0, 0, 20, 20, {fn(FILTER_INVERT, 1)});
    s.group(0, 0, 20, 20, {fn(FILTER_GRAYSCALE, 1)});  // the ninth
    s.fill(0, 0, 10, 20, 0xFF00FF00);
    s.end();
    s.fill(10, 0, 10, 20, OPAQUE_RED);
    // Eight pops for the eight layers that are really open; the ninth push was closed by the end()
    // above.
    for (int i = 0; i < 8; ++i) s.end();
    const QImage img = s.draw(20, 20);
    // Green inverted is magenta. A grayscale layer that had opened would have produced a grey
    // instead.
    EXPECT_EQ(img.pixel(5, 10), 0xFFFF00FFu);
    // Red inverted is cyan. If the ignored push's pop had closed the eighth layer, this fill would
    // have stayed red.
    EXPECT_EQ(img.pixel(15, 10), 0xFF00FFFFu);
}

TEST(Filters, BackdropBoxIsTheElementGrownByThreeBlurRadii) {
    // The box grows by 3 * 10 = 30 pixels: the second blur of 2 adds nothing, and the grayscale
    // entry needs no room.
    const FilterFn blur10[] = {fn(FILTER_GRAYSCALE, 1), fn(FILTER_BLUR, 10), fn(FILTER_BLUR, 2)};
    const BackdropFields f{50, 40, 20, 10, {0, 0, 0, 0}, blur10, 3};
    struct Case {
        const char* name;
        float scale;
        DisplayMatrix m;
        const UiRect* damage;
        QRect area;
        QRect want;
    };
    const UiRect damage{60, 45, 5, 5};
    const DisplayMatrix id = DISPLAY_IDENTITY;
    // In the first case 50 - 30 = 20 and 20 + 2 * 30 = 80 give left and width. The damage
    // rectangle grows by the same 30, from 60 to 30 on the left and from 5 to 65 in width. Off the
    // grid, the left edge 20.5 rounds down to 20 and the right edge 100.5 up to 101, hence a width
    // of 81.
    const Case cases[] = {
        {"30 px around", 1, id, nullptr, {0, 0, 400, 400}, {20, 10, 80, 70}},
        {"at scale 2", 2, {2, 0, 0, 2, 0, 0}, nullptr, {0, 0, 400, 400}, {40, 20, 160, 140}},
        {"cut to the target", 1, id, nullptr, {0, 0, 90, 60}, {20, 10, 70, 50}},
        {"cut to the grown damage", 1, id, &damage, {0, 0, 400, 400}, {30, 15, 65, 65}},
        {"off the grid", 1, {1, 0, 0, 1, 0.5f, 0.25f}, nullptr, {0, 0, 400, 400}, {20, 10, 81, 71}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backdrop_box(c.m, f, c.scale, c.damage, c.area), c.want);
    }
    // With a count of 1 only the grayscale entry is read, so the box is the bare element.
    const BackdropFields none{50, 40, 20, 10, {0, 0, 0, 0}, blur10, 1};
    EXPECT_EQ(backdrop_box(id, none, 1, nullptr, {0, 0, 400, 400}), QRect(50, 40, 20, 10));
}

// A blurred, inverted backdrop over a black and white edge: inside the
// element the edge blurs with the pixels around it; outside its rounded
// corners nothing changes.
TEST(Filters, BackdropBlursWhatLiesBeneathWithinItsShape) {
    for (const float radius : {0.0f, 10.0f}) {
        SCOPED_TRACE(radius);
        Scene s;
        s.fill(0, 0, 60, 100, 0xFF000000);
        s.fill(60, 0, 60, 100, OPAQUE_WHITE);
        s.backdrop(40, 30, 40, 40, radius, {fn(FILTER_BLUR, 5), fn(FILTER_INVERT, 1)});
        const QImage img = s.draw(120, 100, 1, OPAQUE_WHITE);
        for (int x = 40; x < 80; x += 3) {
            SCOPED_TRACE(x);
            // White starts at x = 60, and 200 merely puts its far end out of the blur's reach.
            // Subtracting from 255 is the invert: at x = 61 the white share is about 0.618, so 97
            // is expected.
            const double v = 255 - 255 * coverage(x, 60, 200, 5);
            expect_near(img.pixel(x, 50), {v, v, v, 255}, 1, "edge");
        }
        // The corner pixel tells the shapes apart. With square corners it shows the inverted
        // black; with a radius of 10 it lies outside the curve and keeps the original black. The
        // opposite corner does the same for white.
        EXPECT_EQ(img.pixel(40, 30), radius > 0 ? 0xFF000000u : OPAQUE_WHITE);
        EXPECT_EQ(img.pixel(79, 69), radius > 0 ? OPAQUE_WHITE : 0xFF000000u);
        // One pixel beyond the left and right sides: the blur reads from outside the element but
        // must not draw there.
        EXPECT_EQ(img.pixel(39, 50), 0xFF000000u);
        EXPECT_EQ(img.pixel(80, 50), OPAQUE_WHITE);
    }
}

// Inside an opacity group the copy sees the group's content composited, and
// the backdrop then draws into the reopened group.
TEST(Filters, BackdropInsideAnOpacityGroupSeesItsContent) {
    Scene s;
    s.add(UI_ITEM_PUSH_OPACITY).opacity = OpacityFields{0.5f};
    s.fill(0, 0, 20, 20, OPAQUE_RED);
    s.backdrop(5, 5, 10, 10, 0, {fn(FILTER_GRAYSCALE, 1)});
    s.add(UI_ITEM_POP_OPACITY);
    const QImage img = s.draw(20, 20, 1, OPAQUE_WHITE);
    // Beneath: red at half over white, (255, 128, 128); its grey at half
    // over that again.
    const double grey = 0.2126 * 255 + 0.7152 * 127.5 + 0.0722 * 127.5;
    expect_near(img.pixel(10, 10), {(255 + grey) / 2, (127.5 + grey) / 2, (127.5 + grey) / 2, 255}, 2, "backdrop");
    // Outside the backdrop the group must look as if it had not been interrupted: red at half over
    // white.
    expect_near(img.pixel(2, 2), {255, 127.5, 127.5, 255}, 1, "group");
}

TEST(Filters, ChainsAreCachedByTheirEntriesLeastRecentlyUsedReplaced) {
    FilterCache cache;
    uint32_t counter = 0;
    std::vector<std::vector<FilterFn>> lists;
    // The lists differ only in their blur, 1 to 5, so the amount stored in a chain tells which
    // list it was built from.
    for (int i = 0; i < 5; ++i) lists.push_back({fn(FILTER_BLUR, float(i + 1)), fn(FILTER_SEPIA, 0.5f)});
    EffectChain* first = get_effect_chain(&cache, &counter, 1, lists[0].data(), 2);
    EXPECT_EQ(first->effect_count, 2u);
    EXPECT_EQ(first->final_index, 1);
    EXPECT_EQ(first->shadow_index, -1);
    // Equal entries at another address: a hit here shows that the lookup compares contents, not
    // pointers.
    const std::vector<FilterFn> copy = lists[0];
    EXPECT_EQ(get_effect_chain(&cache, &counter, 1, copy.data(), 2), first);
    // Three more fill the cache; using the first again makes the second the
    // oldest, which the fifth list replaces.
    EffectChain* second = get_effect_chain(&cache, &counter, 1, lists[1].data(), 2);
    get_effect_chain(&cache, &counter, 1, lists[2].data(), 2);
    get_effect_chain(&cache, &counter, 1, lists[3].data(), 2);
    EXPECT_EQ(get_effect_chain(&cache, &counter, 1, lists[0].data(), 2), first);
    // The same pointer now describes another list, so a chain returned earlier must not be relied
    // on after further lookups.
    EXPECT_EQ(get_effect_chain(&cache, &counter, 1, lists[4].data(), 2), second);
    EXPECT_EQ(second->filters[0].amount, 5);
    // A different amount is another chain; an empty list never hits.
    std::vector<FilterFn> other = lists[0];
    other[1].amount = 0.25f;
    EXPECT_NE(get_effect_chain(&cache, &counter, 1, other.data(), 2), first);
    EffectChain* none = get_effect_chain(&cache, &counter, 1, nullptr, 0);
    EXPECT_EQ(none->effect_count, 0u);
    EXPECT_EQ(none->final_index, -1);
    filter_cache_clear(&cache);
    for (const EffectChain& c : cache.chains) EXPECT_EQ(c.n, 0u);
}

// Kernels are in device pixels: after a scale change a blur is as wide as a
// fresh renderer at that scale draws it.
TEST(Filters, AScaleChangeRebuildsTheKernels) {
    Scene s;
    s.group(0, 0, 40, 30, {fn(FILTER_BLUR, 3)});
    s.fill(10, 10, 20, 10, OPAQUE_RED);
    s.end();
    UiRenderer* r = renderer_create(40, 30, 1);
    // This frame is needed to build the kernels for scale 1; without it there would be nothing
    // outdated for the second frame to reuse.
    ASSERT_EQ(renderer_render(r, &s.list, nullptr, OPAQUE_WHITE, nullptr, nullptr), 1);
    renderer_set_scale(r, 2);
    renderer_resize(r, 80, 60);
    ASSERT_EQ(renderer_render(r, &s.list, nullptr, OPAQUE_WHITE, nullptr, nullptr), 1);
    // The reference comes from a renderer that has known only scale 2, so a leftover narrow kernel
    // makes the images differ.
    EXPECT_EQ(*renderer_back_buffer(r), s.draw(80, 60, 2, OPAQUE_WHITE));
    renderer_destroy(r);
}

}  // namespace
}  // namespace varnikui

namespace varnikui {
namespace {

// Wide deviations go through three box blurs: an edge blurred that way
// stays within a few levels of the exact Gaussian's coverage.
TEST(Filters, WideBlursApproximateTheGaussian) {
    for (const float sigma : {9.0f, 20.0f, 45.0f}) {
        SCOPED_TRACE(sigma);
        int radii[3];
        gaussian_boxes(sigma, radii);
        double variance = 0;
        // A box of width w has the variance (w * w - 1) / 12, and the variances of successive
        // blurs add up. Three boxes of radius 8 would give 3 * 24 = 72, a deviation of about 8.5.
        // Radii are whole numbers, so the wanted deviation is met only within a tolerance.
        for (int r : radii) variance += ((2.0 * r + 1) * (2.0 * r + 1) - 1) / 12;
        EXPECT_NEAR(std::sqrt(variance), sigma, 0.6);
        QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        for (int y = 0; y < 300; ++y)
            for (int x = 200; x < 400; ++x) img.setPixel(x, y, OPAQUE_WHITE);
        blur_image_boxes(&img, radii);
        for (int x = 140; x < 260; x += 7) {
            // Both factors use the real image bounds, since beyond them counts as transparent: at
            // a deviation of 45 the far edges are little more than three deviations away. White is
            // premultiplied, so all four channels share one value.
            const double v = 255 * coverage(x, 200, 400, sigma) * coverage(150, 0, 300, sigma);
            expect_near(img.pixel(x, 150), {v, v, v, v}, 4, "edge");
        }
    }
}

// Radii past the cap draw as the cap, whatever their size, and the kernel
// and boxes of any deviation stay small and finite.
TEST(Filters, HugeRadiiDrawAsTheCap) {
    EXPECT_EQ(gaussian_kernel(1e9f).size(), gaussian_kernel(GAUSSIAN_KERNEL_MAX_SIGMA).size());
    // NaN must give a kernel of one entry, which is no blur, and infinity must behave like any
    // other value past the cap.
    EXPECT_EQ(gaussian_kernel(std::nanf("")).size(), 1u);
    EXPECT_EQ(gaussian_kernel(std::numeric_limits<float>::infinity()).size(),
              gaussian_kernel(GAUSSIAN_KERNEL_MAX_SIGMA).size());
    auto scene = [](std::vector<FilterFn> f) {
        Scene s;
        // The bounds reach far beyond the 100 by 80 image, leaving the wide blurs room on every
        // side.
        s.group(-400, -400, 900, 900, std::move(f));
        s.fill(40, 30, 20, 20, OPAQUE_RED);
        s.end();
        return s.draw(100, 80, 1, OPAQUE_WHITE);
    };
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<FilterFn> huge, capped;
    };
    // The last case compares two different offsets, 1e30 and infinity: both put the shadow outside
    // the image, so only the content may remain.
    const Case cases[] = {
        {"blur", {fn(FILTER_BLUR, 1e9f)}, {fn(FILTER_BLUR, FILTER_MAX_BLUR)}},
        {"infinite blur", {fn(FILTER_BLUR, inf)}, {fn(FILTER_BLUR, FILTER_MAX_BLUR)}},
        {"shadow", {fn(FILTER_DROP_SHADOW, 1e9f, 3, 2, 0xFF0000FF)},
         {fn(FILTER_DROP_SHADOW, FILTER_MAX_BLUR, 3, 2, 0xFF0000FF)}},
        {"shadow far off", {fn(FILTER_DROP_SHADOW, 1e9f, 1e30f, -1e30f, 0xFF0000FF)},
         {fn(FILTER_DROP_SHADOW, 1e9f, inf, inf, 0xFF0000FF)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage huge = scene(c.huge);
        EXPECT_EQ(huge, scene(c.capped));
        // Equal images could both be blank, so a pixel inside the square must still show some of
        // it.
        EXPECT_NE(huge.pixel(50, 40), OPAQUE_WHITE);
    }
    const FilterFn far[] = {fn(FILTER_BLUR, 1e30f), fn(FILTER_DROP_SHADOW, 1e30f, 1e30f, 1e30f, 0)};
    // The reach has to stay a usable int even for entries of 1e30. A value that wrapped around
    // could be negative, hence the check against 0 as well as the upper bound.
    const int reach = filter_reach(FilterFields{0, 0, 10, 10, far, 2}, 2, 800);
    EXPECT_GT(reach, 0);
    EXPECT_LE(reach, int(2 * 2 * 3 * FILTER_MAX_BLUR) + 800 + 2);
}

// A frame where nothing changed draws the same pixels as the first.
TEST(Filters, ASecondFrameOfWideEffectsIsTheFirst) {
    Scene s;
    s.group(-300, -300, 700, 700, {fn(FILTER_BLUR, 60), fn(FILTER_DROP_SHADOW, 80, 10, 5, 0xFF00FF00)});
    s.fill(40, 30, 20, 20, OPAQUE_RED);
    s.end();
    // Added after the group is closed, so this backdrop blurs the group's finished blur and shadow
    // together.
    s.backdrop(10, 10, 50, 40, 4, {fn(FILTER_BLUR, 150)});
    UiRenderer* r = renderer_create(100, 80, 1);
    ASSERT_EQ(renderer_render(r, &s.list, nullptr, OPAQUE_WHITE, nullptr, nullptr), 1);
    // Held by value, so that the first frame's pixels are still there to compare after the second
    // render.
    const QImage first = *renderer_back_buffer(r);
    ASSERT_EQ(renderer_render(r, &s.list, nullptr, OPAQUE_WHITE, nullptr, nullptr), 1);
    EXPECT_EQ(*renderer_back_buffer(r), first);
    renderer_destroy(r);
}

}  // namespace
}  // namespace varnikui
