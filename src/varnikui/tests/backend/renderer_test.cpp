// The back-end renderer drawing hand-made display lists.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <vector>

#include "backend/renderer.hpp"
#include "dom/images.hpp"
#include "varnikui/varnikui.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t RED = 0xFFFF0000;
constexpr uint32_t GREEN = 0xFF00FF00;
constexpr uint32_t BLUE = 0xFF0000FF;
constexpr uint32_t BLACK = 0xFF000000;

struct List {
    DisplayList list;
    List() { display_list_init(&list); }
    ~List() { display_list_free(&list); }
    DisplayItem& add(DisplayItemKind kind) { return *display_list_push(&list, kind); }
    void fill(float x, float y, float w, float h, uint32_t color) {
        add(UI_ITEM_FILL).fill = FillFields{x, y, w, h, color, {0, 0, 0, 0}};
    }
    void clip(float x, float y, float w, float h) { add(UI_ITEM_PUSH_CLIP).clip = ClipFields{x, y, w, h, {0, 0, 0, 0}}; }
    void border(float x, float y, float w, float h, std::vector<float> widths, std::vector<uint32_t> colors,
                float radius, uint8_t style) {
        BorderFields& b = add(UI_ITEM_BORDER).border;
        b = BorderFields{x, y, w, h, {}, {}, {radius, radius, radius, radius}, style};
        for (int i = 0; i < 4; ++i) {
            b.widths[i] = widths[i];
            b.colors[i] = colors[i];
        }
    }
};

struct Renderer {
    UiRenderer* r;
    Renderer(int w, int h, float scale) : r(renderer_create(w, h, scale)) {}
    ~Renderer() { renderer_destroy(r); }
    uint32_t pixel(int x, int y) const { return renderer_back_buffer(r)->pixel(x, y); }
};

// A full frame, then two partial ones: after them the stored rectangles
// are the damage's own, so the next frame's damage is that damage alone.
void settle(const Renderer& rd, const List& l, const UiRect& damage, const UiRect* bounds) {
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, &damage, bounds), 1);
}

TEST(Renderer, CreateAndResizeKeepAtLeastOnePixelAndRebindOnlyOnChange) {
    Renderer a(0, -3, 1);
    ASSERT_NE(a.r, nullptr);
    EXPECT_EQ(renderer_back_buffer(a.r)->size(), QSize(1, 1));
    EXPECT_EQ(renderer_is_occluded(a.r), 0);
    EXPECT_EQ(renderer_is_occluded(nullptr), 0);

    Renderer b(40, 30, 1);
    List l;
    l.fill(0, 0, 40, 30, RED);
    ASSERT_EQ(renderer_render(b.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
    const uchar* bits = renderer_back_buffer(b.r)->constBits();
    renderer_resize(b.r, 40, 30);
    renderer_set_scale(b.r, 1);
    EXPECT_EQ(renderer_back_buffer(b.r)->constBits(), bits);

    // A zero-size damage draws nothing while no rebinding is pending...
    const UiRect none{5, 5, 0, 10};
    DirtyRect presented{1, 1, 2, 2};
    EXPECT_EQ(renderer_render(b.r, &l.list, nullptr, WHITE, &none, nullptr, &presented), 1);
    EXPECT_EQ(presented.right, 0u);
    // ...but a new buffer or scale forces the next frame full.
    renderer_resize(b.r, 0, 0);
    EXPECT_EQ(renderer_back_buffer(b.r)->size(), QSize(1, 1));
    renderer_resize(b.r, 20, 10);
    EXPECT_EQ(renderer_render(b.r, &l.list, nullptr, WHITE, &none, nullptr, &presented), 1);
    EXPECT_EQ(presented.right, 20u);
    EXPECT_EQ(presented.bottom, 10u);
    renderer_set_scale(b.r, 2);
    EXPECT_EQ(renderer_render(b.r, &l.list, nullptr, WHITE, &none, nullptr, &presented), 1);
    EXPECT_EQ(presented.right, 20u);

    // A buffer too large to allocate: no renderer, or frames report a loss.
    EXPECT_EQ(renderer_create(100000000, 1, 1), nullptr);
    EXPECT_STREQ(last_error(), "out of memory");
    renderer_resize(b.r, 100000000, 1);
    EXPECT_EQ(renderer_back_buffer(b.r), nullptr);
    EXPECT_EQ(renderer_render(b.r, &l.list, nullptr, WHITE, nullptr, nullptr), 0);
}

TEST(Renderer, PartialFramesGrowByTheTwoFramesBeforeAndClipToTheDamage) {
    Renderer rd(100, 100, 1);
    List l;
    l.fill(0, 0, 100, 100, RED);
    std::vector<UiRect> bounds(1, UiRect{0, 0, 100, 100});
    DirtyRect p{};
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr, &p), 1);
    l.list.items[0].fill.color = GREEN;
    const UiRect a{10, 10, 5, 5}, b{50, 60, 10, 10}, c{80, 0, 5, 5}, d{30, 30, 2, 2};
    struct Step {
        UiRect damage;
        DirtyRect expect;
    };
    const Step steps[] = {
        {a, {0, 0, 100, 100}},   // the full frame before
        {b, {0, 0, 100, 100}},   // still the full frame, one before
        {c, {10, 0, 85, 70}},    // a, b and c
        {d, {30, 0, 85, 70}},    // b, c and d
    };
    for (const Step& s : steps) {
        ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, &s.damage, bounds.data(), &p), 1);
        EXPECT_EQ(p.left, s.expect.left);
        EXPECT_EQ(p.top, s.expect.top);
        EXPECT_EQ(p.right, s.expect.right);
        EXPECT_EQ(p.bottom, s.expect.bottom);
    }
    // Outside the last frames' rectangles the old colour stays.
    EXPECT_EQ(rd.pixel(90, 90), GREEN);
    l.list.items[0].fill.color = BLUE;
    const UiRect e{40, 40, 1, 1};
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, &e, bounds.data(), &p), 1);
    EXPECT_EQ(rd.pixel(40, 40), BLUE);
    EXPECT_EQ(rd.pixel(82, 2), BLUE);  // c, two frames ago
    EXPECT_EQ(rd.pixel(5, 90), GREEN);
}

// Rectangles on whole pixels, and band borders, come out the same whatever
// rows and columns the damage clip starts on.
TEST(Renderer, PixelAlignedRectanglesDoNotDependOnTheDamageClip) {
    List l;
    l.fill(0, 0, 61.3f, 13.5f, 0xFFC03020);
    l.border(70.2f, 3, 20.6f, 30.7f, {1, 2, 3, 1.5f}, {BLACK, BLUE, GREEN, RED}, 0, 0);
    for (float scale : {1.0f, 1.5f}) {
        Renderer full(150, 60, scale), part(150, 60, scale);
        ASSERT_EQ(renderer_render(full.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
        const std::vector<UiRect> bounds(l.list.count, UiRect{0, 0, 150, 60});
        for (const UiRect& damage : {UiRect{2, 10, 144, 41}, UiRect{1, 7, 80, 20}, UiRect{75, 20, 10, 3}}) {
            settle(part, l, damage, bounds.data());
            ASSERT_EQ(renderer_render(part.r, &l.list, nullptr, WHITE, &damage, bounds.data()), 1);
            const QImage& a = *renderer_back_buffer(full.r);
            const QImage& b = *renderer_back_buffer(part.r);
            EXPECT_EQ(a, b) << damage.x << " " << damage.y << " at " << scale;
        }
    }
}

TEST(Renderer, CulledGroupsAreSkippedWithTheirPops) {
    Renderer rd(50, 50, 1);
    List l;
    l.fill(0, 0, 50, 50, RED);
    l.clip(0, 0, 10, 10);
    l.clip(0, 0, 10, 10);
    l.fill(0, 0, 50, 50, BLUE);  // its bounds below say it meets the damage
    l.add(UI_ITEM_POP_CLIP);
    l.add(UI_ITEM_POP_CLIP);
    l.fill(20, 20, 10, 10, GREEN);
    std::vector<UiRect> bounds = {{0, 0, 50, 50}, {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 50, 50},
                                  {0, 0, 10, 10}, {0, 0, 10, 10}, {20, 20, 10, 10}};
    const UiRect damage{20, 20, 20, 20};
    settle(rd, l, damage, bounds.data());
    l.list.items[0].fill.color = BLACK;
    l.list.items[6].fill.color = BLUE;
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, &damage, bounds.data()), 1);
    // Had the clip's pops run unmatched, the blue fill would land here.
    EXPECT_EQ(rd.pixel(35, 35), BLACK);
    EXPECT_EQ(rd.pixel(25, 25), BLUE);
    EXPECT_EQ(rd.pixel(45, 10), RED);
}

TEST(Renderer, FilterGroupsThatReadAroundTheirPixelsDrawAllTheirContent) {
    struct Case {
        const char* name;
        std::vector<FilterFn> filters;
        bool whole;
    };
    const Case cases[] = {
        {"blur", {{FILTER_BLUR, 4, 0, 0, 0}}, true},
        {"drop-shadow after a colour filter",
         {{FILTER_GRAYSCALE, 1, 0, 0, 0}, {FILTER_DROP_SHADOW, 0, 2, 2, 0xFF000000}},
         true},
        {"blur of 0", {{FILTER_BLUR, 0, 0, 0, 0}}, false},
        {"colour filter only", {{FILTER_SEPIA, 1, 0, 0, 0}}, false},
        {"empty list", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renderer rd(50, 50, 1);
        List l;
        FilterFields& f = l.add(UI_ITEM_PUSH_FILTER).filter;
        f = FilterFields{0, 0, 50, 50, c.filters.data(), uint8_t(c.filters.size())};
        l.clip(0, 0, 50, 50);
        l.fill(20, 20, 10, 10, RED);  // its bounds below say it misses the damage
        l.add(UI_ITEM_POP_CLIP);
        l.add(UI_ITEM_POP_FILTER);
        l.fill(0, 0, 5, 5, GREEN);  // after the group: culled again
        std::vector<UiRect> bounds = {{0, 0, 50, 50}, {0, 0, 50, 50}, {40, 40, 5, 5},
                                      {0, 0, 50, 50}, {0, 0, 50, 50}, {45, 45, 5, 5}};
        const UiRect damage{15, 15, 20, 20};
        settle(rd, l, damage, bounds.data());
        l.list.items[2].fill.color = BLUE;
        l.list.items[5].fill = FillFields{0, 0, 50, 50, BLACK, {0, 0, 0, 0}};
        ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, &damage, bounds.data()), 1);
        // Drawn whole, the group looks as in a full frame; otherwise its
        // culled content is missing.
        l.list.items[5].fill = FillFields{0, 0, 5, 5, GREEN, {0, 0, 0, 0}};
        Renderer whole(50, 50, 1);
        ASSERT_EQ(renderer_render(whole.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
        for (const QPoint p : {QPoint(25, 25), QPoint(16, 16)})
            EXPECT_EQ(rd.pixel(p.x(), p.y()), c.whole ? whole.pixel(p.x(), p.y()) : WHITE);
        if (c.whole) {
            EXPECT_NE(rd.pixel(25, 25), WHITE);
        }
    }
}

TEST(Renderer, DamageMeetingABackdropsReachGrowsToHoldAllOfIt) {
    const FilterFn blur10[] = {{FILTER_BLUR, 10, 0, 0, 0}, {FILTER_BLUR, 2, 0, 0, 0}};
    const FilterFn grey[] = {{FILTER_GRAYSCALE, 1, 0, 0, 0}};
    struct Case {
        const char* name;
        UiRect damage;
        DirtyRect expect;
    };
    // Backdrop A at (80, 80, 20, 20) with blur(10px) reaches 30 px around:
    // (50, 50)-(130, 130). Backdrop B at (120, 135, 40, 20) has no blur.
    const Case cases[] = {
        {"inside the reach", {85, 85, 2, 2}, {50, 50, 130, 130}},
        {"in the margin only", {55, 55, 2, 2}, {50, 50, 130, 130}},
        {"touching the reach's edge", {40, 40, 10, 10}, {40, 40, 50, 50}},
        {"away from both", {5, 5, 5, 5}, {5, 5, 10, 10}},
        {"already covering", {45, 45, 90, 88}, {45, 45, 135, 133}},
        {"no blur, no margin", {150, 150, 20, 10}, {120, 135, 170, 160}},
        // B's growth, checked after A, brings the damage into A's reach.
        {"growth reaching the other", {140, 100, 10, 40}, {50, 50, 160, 155}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renderer rd(200, 200, 1);
        List l;
        l.fill(0, 0, 200, 200, RED);
        l.add(UI_ITEM_BACKDROP).backdrop = BackdropFields{80, 80, 20, 20, {0, 0, 0, 0}, blur10, 2};
        l.add(UI_ITEM_BACKDROP).backdrop = BackdropFields{120, 135, 40, 20, {0, 0, 0, 0}, grey, 1};
        const std::vector<UiRect> bounds = {{0, 0, 200, 200}, {80, 80, 20, 20}, {120, 135, 40, 20}};
        DirtyRect p{};
        settle(rd, l, c.damage, bounds.data());
        ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, &c.damage, bounds.data(), &p), 1);
        EXPECT_EQ(p.left, c.expect.left);
        EXPECT_EQ(p.top, c.expect.top);
        EXPECT_EQ(p.right, c.expect.right);
        EXPECT_EQ(p.bottom, c.expect.bottom);
    }
}

TEST(Renderer, BordersOnPixels) {
    struct Case {
        const char* name;
        std::vector<float> widths;
        std::vector<uint32_t> colors;
        float radius;
        uint8_t style;
        // (x, y, colour) samples
        std::vector<std::tuple<int, int, uint32_t>> samples;
    };
    const Case cases[] = {
        {"uniform rounded", {4, 4, 4, 4}, {RED, RED, RED, RED}, 8, 0,
         {{30, 2, RED}, {58, 30, RED}, {30, 30, WHITE}, {0, 0, WHITE}}},
        {"one colour differs: masked strokes", {4, 4, 4, 4}, {RED, GREEN, RED, RED}, 8, 0,
         {{30, 2, RED}, {58, 30, GREEN}, {2, 30, RED}, {0, 0, WHITE}, {3, 3, RED}, {3, 56, RED}}},
        {"one width differs: square bands", {4, 6, 4, 4}, {RED, GREEN, BLUE, BLACK}, 8, 0,
         {{0, 0, BLACK}, {59, 0, GREEN}, {55, 30, GREEN}, {30, 58, BLUE}, {30, 30, WHITE}}},
        {"dashed: flat dashes two widths long", {2, 2, 2, 2}, {RED, RED, RED, RED}, 0, 1,
         {{1, 0, RED}, {5, 0, WHITE}, {9, 0, RED}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renderer rd(60, 60, 1);
        List l;
        l.border(0, 0, 60, 60, c.widths, c.colors, c.radius, c.style);
        ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
        for (auto [x, y, color] : c.samples) EXPECT_EQ(rd.pixel(x, y), color) << x << "," << y;
    }
}

TEST(Renderer, DotsAreRound) {
    Renderer rd(60, 20, 1);
    List l;
    l.border(0, 0, 60, 20, {6, 0, 0, 0}, {RED, 0, 0, 0}, 0, 2);
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
    // A round dot: its centre is solid, its bounding box corner is not.
    const QImage* img = renderer_back_buffer(rd.r);
    int solid = 0, partial = 0;
    for (int x = 0; x < 60; ++x) {
        const uint32_t p = img->pixel(x, 3);
        solid += p == RED;
        partial += p != RED && p != WHITE;
    }
    EXPECT_GT(solid, 0);
    EXPECT_GT(partial, 0);
    EXPECT_EQ(img->pixel(6, 3), WHITE);
}

TEST(Renderer, StackOverflowKeepsPushesAndPopsPaired) {
    // 64 clips fill the stack; the 65th is ignored and its pop must not
    // close the 64th.
    Renderer rd(50, 50, 1);
    List l;
    for (int i = 0; i < 63; ++i) l.clip(0, 0, 50, 50);
    l.clip(0, 0, 10, 10);
    l.clip(0, 0, 40, 40);
    l.add(UI_ITEM_POP_CLIP);
    l.fill(0, 0, 50, 50, RED);
    l.add(UI_ITEM_POP_CLIP);
    l.fill(0, 40, 50, 10, BLUE);
    // Transforms: 64 saved, the 65th ignored, its pop leaves the 64th.
    for (int i = 0; i < 63; ++i) l.add(UI_ITEM_PUSH_TRANSFORM).transform = DisplayMatrix{1, 0, 0, 1, 0, 0};
    l.add(UI_ITEM_PUSH_TRANSFORM).transform = DisplayMatrix{1, 0, 0, 1, 10, 0};
    l.add(UI_ITEM_PUSH_TRANSFORM).transform = DisplayMatrix{1, 0, 0, 1, 30, 0};
    l.add(UI_ITEM_POP_TRANSFORM);
    l.fill(0, 20, 5, 5, GREEN);
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
    EXPECT_EQ(rd.pixel(5, 5), RED);
    EXPECT_EQ(rd.pixel(20, 20), WHITE);
    EXPECT_EQ(rd.pixel(20, 45), BLUE);
    EXPECT_EQ(rd.pixel(12, 22), GREEN);
    EXPECT_EQ(rd.pixel(2, 22), WHITE);
}

TEST(Renderer, OpacityGroupsCompositeOnceAndTransformsApplyAtScale) {
    Renderer rd(40, 40, 2);
    List l;
    l.add(UI_ITEM_PUSH_OPACITY).opacity.opacity = 0.5f;
    l.fill(0, 0, 10, 10, 0xFF000000);
    l.fill(5, 0, 10, 10, 0xFF000000);  // overlapping: one composite, not two
    l.add(UI_ITEM_POP_OPACITY);
    l.add(UI_ITEM_PUSH_TRANSFORM).transform = DisplayMatrix{1, 0, 0, 1, 0, 12};
    l.fill(0, 0, 4, 4, RED);
    l.add(UI_ITEM_POP_TRANSFORM);
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
    const QColor a = QColor::fromRgba(rd.pixel(4, 4)), overlap = QColor::fromRgba(rd.pixel(14, 4));
    EXPECT_NEAR(a.red(), 128, 1);
    EXPECT_EQ(overlap, a);
    EXPECT_EQ(rd.pixel(31, 4), WHITE);
    EXPECT_EQ(rd.pixel(7, 31), RED);   // y 12..16 CSS px is 24..32 device px
    EXPECT_EQ(rd.pixel(9, 31), WHITE);
}

TEST(Renderer, GradientsReachTheirLastStopAtTheCSSLengths) {
    // Red to blue from the centre of a 100 x 50 box at 50% 50%: a circle ends
    // at sqrt(50² + 25²) = 55.9, an ellipse at 70.7 x 35.4 (through the
    // corners). Sample along each axis just inside the end.
    auto radial = [](bool circle) {
        GradientSpec g{};
        g.radial = 1;
        g.circle = circle;
        g.center_x = CssLength{50, UNIT_PERCENT, 0, 0};
        g.center_y = CssLength{50, UNIT_PERCENT, 0, 0};
        g.stop_count = 2;
        g.stops[0] = {RED, 0};
        g.stops[1] = {BLUE, 1};
        return g;
    };
    auto blue_at = [](const GradientSpec& g, float x, float y) {
        Renderer rd(100, 50, 1);
        List l;
        l.add(UI_ITEM_GRADIENT).gradient = GradientFields{0, 0, 100, 50, {0, 0, 0, 0}, &g};
        EXPECT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
        return qBlue(rd.pixel(int(x), int(y)));
    };
    const GradientSpec circle = radial(true), ellipse = radial(false);
    // At distance d from the centre the blue channel is about 255 * d / radius.
    EXPECT_NEAR(blue_at(circle, 50 + 44.5f, 25), 255 * 45 / 55.9, 4);
    EXPECT_NEAR(blue_at(circle, 50, 25 + 24.5f), 255 * 25 / 55.9, 4);
    EXPECT_NEAR(blue_at(ellipse, 50 + 44.5f, 25), 255 * 45 / 70.7, 4);
    EXPECT_NEAR(blue_at(ellipse, 50, 25 + 24.5f), 255 * 25 / 35.4, 5);

    // Linear at 90deg runs left to right over the width.
    GradientSpec linear{};
    linear.angle = 90;
    linear.stop_count = 2;
    linear.stops[0] = {RED, 0};
    linear.stops[1] = {BLUE, 1};
    EXPECT_LT(blue_at(linear, 0, 25), 5);
    EXPECT_NEAR(blue_at(linear, 74.5f, 10), 191, 4);
    EXPECT_GT(blue_at(linear, 99, 40), 250);

    // Towards a corner of the wide box, the corners beside it are halfway;
    // the corner is the end and the one across the start.
    for (uint8_t corner : {1, 2, 3, 4}) {
        SCOPED_TRACE(int(corner));
        linear.corner = corner;
        const float x = corner <= 2 ? 99 : 0, y = corner == 2 || corner == 3 ? 49 : 0;
        EXPECT_GT(blue_at(linear, x, y), 248);
        EXPECT_LT(blue_at(linear, 99 - x, 49 - y), 7);
        EXPECT_NEAR(blue_at(linear, 99 - x, y), 128, 6);
        EXPECT_NEAR(blue_at(linear, x, 49 - y), 128, 6);
    }
}

TEST(Renderer, ConicStartsAtItsAngleClockwiseAndDrawsOnlyWhatShows) {
    GradientSpec g{};
    g.conic = 1;
    g.angle = 90;
    g.center_x = CssLength{50, UNIT_PERCENT, 0, 0};
    g.center_y = CssLength{50, UNIT_PERCENT, 0, 0};
    g.stop_count = 2;
    g.stops[0] = {RED, 0};
    g.stops[1] = {BLUE, 1};
    Renderer rd(100, 100, 1);
    List l;
    l.add(UI_ITEM_GRADIENT).gradient = GradientFields{0, 0, 100, 100, {0, 0, 0, 0}, &g};
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
    struct Sample {
        int x, y;
        int blue;  // expected, +-4
    };
    // 3 o'clock just below the seam is the first colour, just above it the
    // last; 6 o'clock is a quarter turn on, 9 o'clock half.
    const Sample samples[] = {{90, 51, 0}, {90, 48, 255}, {50, 90, 64}, {10, 50, 128}, {50, 10, 191}};
    for (const Sample& s : samples) EXPECT_NEAR(qBlue(rd.pixel(s.x, s.y)), s.blue, 4) << s.x << "," << s.y;

    // A box far larger than the largest raster still draws its visible part.
    Renderer wide(100, 20, 1);
    List w;
    w.add(UI_ITEM_GRADIENT).gradient = GradientFields{0, 0, 10000, 20, {0, 0, 0, 0}, &g};
    ASSERT_EQ(renderer_render(wide.r, &w.list, nullptr, WHITE, nullptr, nullptr), 1);
    EXPECT_NE(wide.pixel(50, 10), WHITE);
}

// A PNG written by Qt's encoder: a 2 x 2 image, one colour a pixel.
QByteArray four_colour_png(uint32_t top_left) {
    QImage img(2, 2, QImage::Format_ARGB32);
    img.setPixel(0, 0, top_left);
    img.setPixel(1, 0, GREEN);
    img.setPixel(0, 1, BLUE);
    img.setPixel(1, 1, BLACK);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, "PNG"));
    return bytes;
}

TEST(Renderer, RasterImagesDrawScaledAndTiledAndFollowTheirGeneration) {
    QByteArray png = four_colour_png(RED);
    ImageEntry entry{};
    entry.data = png.data();
    entry.size = uint64_t(png.size());
    entry.generation = 1;
    Renderer rd(40, 20, 1);
    List l;
    // Scaled to 8 x 8 at (0, 0); tiled at its own size over (10, 0, 30, 20).
    ImageFields& one = l.add(UI_ITEM_IMAGE).image;
    one = ImageFields{0, 0, 8, 8, 0, 0, 2, 2, &entry, 0, 0, 0, 0, 8, 8, 0};
    ImageFields& tiles = l.add(UI_ITEM_IMAGE).image;
    tiles = ImageFields{10, 0, 2, 2, 0, 0, 2, 2, &entry, 1, 1, 10, 0, 30, 20, 0};
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, WHITE, nullptr, nullptr), 1);
    struct Sample {
        int x, y;
        uint32_t color;
    };
    const Sample samples[] = {{1, 1, RED},   {6, 1, GREEN},  {1, 6, BLUE},  {6, 6, BLACK}, {9, 1, WHITE},
                              {10, 0, RED},  {13, 0, GREEN}, {10, 3, BLUE}, {30, 16, RED}, {37, 19, BLACK}};
    for (const Sample& s : samples) EXPECT_EQ(rd.pixel(s.x, s.y), s.color) << s.x << "," << s.y;

    // New bytes under a new generation are decoded again.
    QByteArray other = four_colour_png(WHITE);
    entry.data = other.data();
    entry.size = uint64_t(other.size());
    entry.generation = 2;
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, BLACK, nullptr, nullptr), 1);
    EXPECT_EQ(rd.pixel(1, 1), WHITE);

    // Bytes that do not decode skip the item.
    const char junk[] = "not an image";
    entry.data = const_cast<char*>(junk);
    entry.size = sizeof junk;
    entry.generation = 3;
    ASSERT_EQ(renderer_render(rd.r, &l.list, nullptr, BLACK, nullptr, nullptr), 1);
    EXPECT_EQ(rd.pixel(1, 1), BLACK);
}

}  // namespace
}  // namespace varnikui
