// SVG images through the renderer: viewBox mapping, colours, the path cache
// and tiling.
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <string>

#include "backend/renderer.hpp"
#include "backend/svg_render.hpp"
#include "dom/images.hpp"
#include "dom/svg.hpp"
#include "paint/display_list.hpp"

namespace varnikui {
namespace {

struct Icon {
    ImageEntry entry{};
    explicit Icon(const std::string& text) {
        entry.svg = svg_parse(text.data(), text.size());
        entry.generation = 1;
    }
    ~Icon() { svg_free(entry.svg); }
};

struct Frame {
    UiRenderer* r;
    DisplayList list;
    Frame(int w, int h) : r(renderer_create(w, h, 1)) { display_list_init(&list); }
    ~Frame() {
        display_list_free(&list);
        renderer_destroy(r);
    }
    ImageFields& image(const Icon& icon, float x, float y, float w, float h, uint32_t color = 0xFF000000) {
        ImageFields& f = display_list_push(&list, UI_ITEM_IMAGE)->image;
        f = ImageFields{x, y, w, h, 0, 0, icon.entry.svg->width, icon.entry.svg->height, &icon.entry, 0, 0,
                        x, y, w, h, color};
        return f;
    }
    const QImage& draw() {
        EXPECT_EQ(renderer_render(r, &list, nullptr, 0xFFFFFFFF, nullptr, nullptr), 1);
        return *renderer_back_buffer(r);
    }
};

TEST(SvgRender, ViewBoxStretchesOnEachAxisAndCurrentColourTakesTheItemsColour) {
    Icon icon("<svg viewBox='10 20 4 2'><rect x='10' y='20' width='2' height='1' fill='currentColor' "
              "fill-opacity='0.5'/><rect x='12' y='21' width='2' height='1' fill='#0000ff'/></svg>");
    ASSERT_NE(icon.entry.svg, nullptr);
    Frame f(40, 40);
    f.image(icon, 0, 0, 40, 40, 0x80FF0000);
    const QImage& img = f.draw();
    // Top-left quarter: red at half the item's half alpha over white.
    EXPECT_EQ(img.pixel(5, 5), 0xFFFFBFBFu);
    EXPECT_EQ(img.pixel(19, 19), 0xFFFFBFBFu);
    EXPECT_EQ(img.pixel(25, 25), 0xFF0000FFu);
    EXPECT_EQ(img.pixel(25, 5), 0xFFFFFFFFu);

    // A viewBox without width draws nothing.
    icon.entry.svg->view_w = 0;
    icon.entry.generation = 2;
    EXPECT_EQ(f.draw().pixel(25, 25), 0xFFFFFFFFu);
}

TEST(SvgRender, PathsAreCachedPerGeneration) {
    Icon icon("<svg viewBox='0 0 10 10'><path d='M0 0H5V10H0Z'/></svg>");
    ASSERT_NE(icon.entry.svg, nullptr);
    Frame f(10, 10);
    f.image(icon, 0, 0, 10, 10);
    EXPECT_EQ(f.draw().pixel(2, 5), 0xFF000000u);
    // Moving the points without a new generation keeps the cached path...
    SvgCommand* c = icon.entry.svg->commands;
    for (uint32_t i = 0; i < icon.entry.svg->command_count; ++i)
        if (c[i].kind != SVG_CLOSE) c[i].points[0] += 5;
    EXPECT_EQ(f.draw().pixel(2, 5), 0xFF000000u);
    // ...and a new one rebuilds it.
    icon.entry.generation = 2;
    const QImage& img = f.draw();
    EXPECT_EQ(img.pixel(2, 5), 0xFFFFFFFFu);
    EXPECT_EQ(img.pixel(7, 5), 0xFF000000u);
}

TEST(SvgRender, CommandsOutsideAFigureAreDropped) {
    // A line before the first move, and lines after a close, would draw a
    // second triangle over the lower right half if they were kept.
    Icon icon("<svg viewBox='0 0 10 10'><path d='L10 10M0 0H10L0 10Z'/></svg>");
    ASSERT_NE(icon.entry.svg, nullptr);
    UiSvgImage* svg = icon.entry.svg;
    ASSERT_EQ(svg->command_count, 5u);
    ASSERT_EQ(svg->commands[0].kind, SVG_LINE_TO);
    ASSERT_GT(svg->command_capacity, 5u);
    svg->commands[svg->command_count++] = SvgCommand{SVG_LINE_TO, {10, 10}};
    svg->shapes[0].command_count = 6;
    const QPainterPath path = build_svg_path_geometry(svg, svg->shapes[0]);
    EXPECT_EQ(path.elementCount(), 4);  // move, two lines, the closing line
    EXPECT_FALSE(path.contains(QPointF(8, 8)));
    EXPECT_TRUE(path.contains(QPointF(2, 2)));

    SvgShape before = svg->shapes[0];
    before.first_command = 4;
    before.command_count = 1;
    EXPECT_TRUE(build_svg_path_geometry(svg, before).isEmpty());
}

TEST(SvgRender, StrokeStylesFollowCapAndJoinWithAFallback) {
    SvgRenderCache cache;
    EXPECT_EQ(get_svg_stroke_style(&cache, SVG_CAP_ROUND, SVG_JOIN_BEVEL).capStyle(), Qt::RoundCap);
    EXPECT_EQ(get_svg_stroke_style(&cache, SVG_CAP_SQUARE, SVG_JOIN_ROUND).joinStyle(), Qt::RoundJoin);
    const QPen& fallback = get_svg_stroke_style(&cache, 7, 1);
    EXPECT_EQ(fallback.capStyle(), Qt::FlatCap);
    EXPECT_EQ(fallback.joinStyle(), Qt::MiterJoin);
    EXPECT_EQ(fallback.miterLimit(), 2);
    EXPECT_EQ(&fallback, &get_svg_stroke_style(&cache, 0, 0));
}

TEST(SvgRender, TilesStartOnTheGridAndStopAt4096) {
    // Left half red, right half blue.
    Icon icon("<svg viewBox='0 0 2 1'><rect width='1' height='1' fill='#f00'/>"
              "<rect x='1' width='1' height='1' fill='#00f'/></svg>");
    ASSERT_NE(icon.entry.svg, nullptr);
    {
        Frame f(30, 10);
        ImageFields& t = f.image(icon, 7, 2, 4, 2);
        t.repeat_x = 1;
        t.area_x = 1;
        t.area_w = 28;
        const QImage& img = f.draw();
        // Tiles at -1, 3, 7, ... 27, cut to the area from 1 to 29.
        EXPECT_EQ(img.pixel(0, 2), 0xFFFFFFFFu);
        EXPECT_EQ(img.pixel(1, 2), 0xFF0000FFu);
        EXPECT_EQ(img.pixel(3, 3), 0xFFFF0000u);
        EXPECT_EQ(img.pixel(28, 3), 0xFFFF0000u);
        EXPECT_EQ(img.pixel(29, 3), 0xFFFFFFFFu);
        EXPECT_EQ(img.pixel(10, 4), 0xFFFFFFFFu);  // one row only
    }
    {
        // 1 x 1 tiles over 100 x 100: 40 whole rows and 96 tiles of the next.
        Frame f(100, 100);
        ImageFields& t = f.image(icon, 0, 0, 1, 1);
        t.repeat_x = t.repeat_y = 1;
        t.area_w = t.area_h = 100;
        const QImage& img = f.draw();
        EXPECT_NE(img.pixel(99, 39), 0xFFFFFFFFu);
        EXPECT_NE(img.pixel(95, 40), 0xFFFFFFFFu);
        EXPECT_EQ(img.pixel(96, 40), 0xFFFFFFFFu);
        EXPECT_EQ(img.pixel(0, 41), 0xFFFFFFFFu);
    }
    {
        Frame f(10, 10);
        ImageFields& t = f.image(icon, 0, 0, 0, 5);
        t.repeat_x = 1;
        t.area_w = t.area_h = 10;
        EXPECT_EQ(f.draw().pixel(0, 0), 0xFFFFFFFFu);
    }
}

}  // namespace
}  // namespace varnikui
