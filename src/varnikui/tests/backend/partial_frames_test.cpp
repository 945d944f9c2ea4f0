// Frames drawn in part through a view must match a full redraw exactly.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "backend/text.hpp"
#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "events/hit_test.hpp"
#include "events/scroll.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_renderer.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace {

constexpr const char* PAGE =
    "<div id=a></div><div id=b></div>"
    "<div id=o><div class=in></div><div class=in></div></div>"
    "<div id=c><div id=c2><div id=c3></div></div></div>"
    "<div id=t></div>"
    "<div id=k></div>"
    "<div id=s><div class=st></div><div class=st></div><div class=st></div><div class=st></div>"
    "<div class=st></div><div class=st></div></div>"
    "<div id=g><div id=gi></div></div>"
    "<p id=w>Hello שלום</p><p id=v>abc</p>";
constexpr const char* CSS =
    "body { margin: 0; background: #fff }"
    "div { box-sizing: border-box }"
    "#a { background: #204080; height: 13.5px; width: 61.3px; border: 1px solid #000 }"
    "#a.on { background: #c03020 }"
    "#b { background: #10a010; height: 17px; width: 40px; margin-left: 5.25px; border-radius: 4px }"
    "#b.on { margin-left: 43.5px }"
    "#o { opacity: 0.5; height: 24px; width: 90px }"
    "#o.on { opacity: 0.8 }"
    ".in { background: #803000; height: 15px; width: 60px; margin-bottom: -6px }"
    ".in + .in { margin-left: 20px; background: #003080 }"
    "#c { overflow: hidden; border-radius: 12px; width: 70px; height: 40px; background: #eee }"
    "#c2 { overflow: hidden; border-radius: 9px; margin: 3px; height: 30px; border: 2px solid #333 }"
    "#c3 { background: #a0a; height: 40px; width: 30px; margin-left: -8px }"
    "#c3.on { width: 80px; background: #0aa }"
    "#t { width: 30px; height: 10px; background: #f80; margin: 10px 40px;"
    " border: 3px solid #08f; border-left-color: #f08; border-radius: 5px; transform: rotate(20deg) }"
    "#t.on { transform: translate(3.3px, 2px) rotate(35deg) }"
    "#k { position: absolute; left: 100.5px; top: 3px; width: 1px; height: 14px; background: #000 }"
    "#k.on { background: #fff }"
    "#s { position: absolute; left: 95px; top: 25px; width: 50px; height: 40px; overflow: auto }"
    ".st { height: 12.5px; border-top: 3px solid #333; background: #c60 }"
    "#g { position: absolute; left: 96.5px; top: 75px; width: 47px; height: 23px; background: url(tile.png) }"
    "#gi { margin: 5px 7px; width: 9px; height: 6px; background: #fff }"
    "#gi.on { background: #000 }"
    "p { position: absolute; margin: 0; top: 99.5px; font-family: 'DejaVu Sans'; font-size: 13.5px }"
    "#w { left: 2px; color: #135 }"
    "#w.on { color: #c21 }"
    "#v { left: 75.25px; font-family: FixedAdvance, sans-serif; font-size: 12.5px; color: #000 }";

// A 3 x 2 tile, made by ImageMagick so the decoder reads a real encoder's
// file; empty when the tool is missing.
std::string tile_png(const char* drawing = "-size 3x2 xc:'#e0c020' -fill '#2060d0' -draw 'point 0,0' -fill '#20a040'"
                                           " -draw 'point 2,1'") {
    // Tests of this file run in parallel processes: a name of this one's own.
    const std::string path = ::testing::TempDir() + "partial_frames_tile." + std::to_string(getpid()) + ".png";
    const std::string cmd = std::string("convert ") + drawing + " PNG32:'" + path + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

struct Step {
    const char* name;
    const char* id;
    bool scroll;  // scrolls the element instead of toggling its class
    const char* text = nullptr;  // replaces the element's text instead
};

// An icon in the item's colour and a two-colour tile for a background.
constexpr const char* ICON =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='currentColor' "
    "stroke-width='2' stroke-linecap='round'><circle cx='12' cy='12' r='9'/><path d='M12 6v6l4 2'/></svg>";
constexpr const char* TILE_SVG =
    "<svg xmlns='http://www.w3.org/2000/svg' width='6' height='4'><rect width='6' height='4' fill='#e0c020'/>"
    "<path d='M0 4L3 0L6 4Z' fill='#2060d0' fill-opacity='0.7'/></svg>";

constexpr const char* SVG_PAGE = "<img id=i src=icon.svg><div id=v><div id=vi></div></div><img id=m src=icon.svg>";
constexpr const char* SVG_CSS =
    "body { margin: 0; background: #fff }"
    "#i { position: absolute; left: 3px; top: 4px; width: 30px; height: 30px; color: #c02040 }"
    "#i.on { color: #2040c0 }"
    "#m { position: absolute; left: 9.5px; top: 60px; width: 20.5px; height: 15px; color: #208040 }"
    "#m.on { left: 14.25px; color: #802080 }"
    "#v { position: absolute; left: 40.5px; top: 8px; width: 61px; height: 37px;"
    " background: url(tile.svg) 2px 1px / 7.5px 5px }"
    "#vi { margin: 6px 9px; width: 11px; height: 8px; background: #fff }"
    "#vi.on { background: #000 }";

struct PartialFrames : ::testing::TestWithParam<float> {
    void SetUp() override { open(PAGE, CSS); }

    void open(const char* page, const char* css) {
        view = view_create();
        ASSERT_NE(view, nullptr);
        doc = view_document(view);
        ASSERT_EQ(load_css(view, css, std::strlen(css)), UI_OK);
        ASSERT_EQ(load_html(view, page, std::strlen(page)), UI_OK);
        const std::string tile = tile_png();
        ASSERT_FALSE(tile.empty()) << "convert could not make the tile";
        ASSERT_EQ(image_set(doc, "tile.png", 8, tile.data(), tile.size()), UI_OK);
        // Stripes for what filters blur.
        const std::string stripes = tile_png("-size 5x1 xc:'#ffffff' -fill '#224488' -draw 'line 3,0 4,0'");
        ASSERT_EQ(image_set(doc, "stripes.png", 11, stripes.data(), stripes.size()), UI_OK);
        ASSERT_EQ(image_set(doc, "icon.svg", 8, ICON, std::strlen(ICON)), UI_OK);
        ASSERT_EQ(image_set(doc, "tile.svg", 8, TILE_SVG, std::strlen(TILE_SVG)), UI_OK);
        ASSERT_EQ(view_attach_offscreen(view, 150, 180, GetParam()), UI_OK);
        ASSERT_EQ(host_window_use_renderer(view->host_window), 1);
    }
    void TearDown() override { view_destroy(view); }

    UiNode* element(const char* id) { return get_element_by_id(doc, id, std::strlen(id)); }

    // Draws a frame and checks the back buffer against a fresh renderer
    // drawing the same list in full; true when the frame was partial.
    bool frame_matches_full() {
        view_frame(view);
        const HostWindow* host = view->host_window;
        const QImage* partial = renderer_back_buffer(host_window_renderer(host));
        EXPECT_NE(partial, nullptr);
        if (!partial) return false;
        UiRenderer* fresh = renderer_create(host->client_width, host->client_height, host_window_scale(host));
        EXPECT_EQ(renderer_render(fresh, &view->current, &doc->atoms, 0xFFFFFFFF, nullptr, nullptr), 1);
        const QImage* full = renderer_back_buffer(fresh);
        EXPECT_EQ(partial->sizeInBytes(), full->sizeInBytes());
        const bool same = partial->sizeInBytes() == full->sizeInBytes() &&
                          std::memcmp(partial->constBits(), full->constBits(), size_t(full->sizeInBytes())) == 0;
        EXPECT_TRUE(same);
        renderer_destroy(fresh);
        const DirtyRect p = host_window_presented(host);
        return p.right > p.left &&
               (p.right - p.left) * (p.bottom - p.top) < uint32_t(host->client_width * host->client_height);
    }

    // Each element toggles its class on and off again, scrolls and back, or
    // changes its text and back; every frame must match a full one. Returns
    // how many were partial.
    int run(const std::vector<Step>& steps) {
        int partial_frames = 0;
        for (int round = 0; round < 2; ++round) {
            for (const Step& s : steps) {
                SCOPED_TRACE(std::string(s.name) + (round ? " back" : ""));
                UiNode* e = element(s.id);
                EXPECT_NE(e, nullptr);
                if (!e) continue;
                if (s.text)
                    EXPECT_EQ(set_text_content(e, round ? "abc" : s.text, 3), UI_OK);
                else if (s.scroll)
                    node_scroll_to(e, 0, round ? 0 : 13.5f);
                else
                    EXPECT_EQ(round ? class_remove(e, "on", 2) : class_add(e, "on", 2), UI_OK);
                // Laid out ahead, as an event handler's hit test does, so the
                // frame compares lists instead of repainting everything.
                document_ensure_layout(doc);
                partial_frames += frame_matches_full();
            }
        }
        return partial_frames;
    }

    UiView* view = nullptr;
    UiDocument* doc = nullptr;
};

TEST_P(PartialFrames, EqualAFullRedrawByteForByte) {
    ASSERT_FALSE(frame_matches_full());
    const int partial_frames = run({{"colour change", "a", false},
                                    {"moved box", "b", false},
                                    {"opacity change", "o", false},
                                    {"nested rounded clips", "c3", false},
                                    {"transform", "t", false},
                                    {"caret-like toggle", "k", false},
                                    {"scroll", "s", true},
                                    {"tiled background", "gi", false},
                                    {"text colour change", "w", false},
                                    {"same-length text change", "v", false, "xyz"}});
    // The first two frames after a full one still redraw everything.
    EXPECT_GE(partial_frames, 18);
    // Something was drawn at all: the first box's colour is in the buffer.
    const QImage* img = renderer_back_buffer(host_window_renderer(view->host_window));
    EXPECT_EQ(img->pixel(int(10 * GetParam()), int(5 * GetParam())), 0xFF204080u);
    // And the text: ink under both runs, measured by the fonts that draw.
    EXPECT_EQ(doc->measurer, render_text_measurer());
    const float k = GetParam();
    int text_ink = 0;
    for (int y = int(100 * k); y < int(114 * k); ++y)
        for (int x = int(2 * k); x < int(93 * k); ++x) text_ink += img->pixel(x, y) != 0xFFFFFFFFu;
    EXPECT_GT(text_ink, 50);
    // And so was the tile, whose colours are none of the page's white.
    EXPECT_NE(img->pixel(int(98 * GetParam()), int(80 * GetParam())), 0xFFFFFFFFu);
}

// SVG icons and tiles on a page of their own: Qt's antialiased edges at a
// damage clip differ by a level from a full frame's near rotated boxes.
struct SvgFrames : PartialFrames {
    void SetUp() override { open(SVG_PAGE, SVG_CSS); }
};

TEST_P(SvgFrames, EqualAFullRedrawByteForByte) {
    ASSERT_FALSE(frame_matches_full());
    const int partial_frames =
        run({{"icon colour change", "i", false}, {"tiled svg background", "vi", false}, {"moved icon", "m", false}});
    EXPECT_GE(partial_frames, 4);
    // The ring is in the icon's first colour again, and the tiles show.
    const QImage* img = renderer_back_buffer(host_window_renderer(view->host_window));
    const float s = GetParam();
    EXPECT_EQ(img->pixel(int(18 * s), int(7.75 * s)), 0xFFC02040u);
    EXPECT_NE(img->pixel(int(43 * s), int(43 * s)), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Scales, PartialFrames, ::testing::Values(1.0f, 1.5f));
INSTANTIATE_TEST_SUITE_P(Scales, SvgFrames, ::testing::Values(1.0f, 1.5f));

constexpr const char* FILTER_PAGE =
    "<div id=fb><div id=fbi></div></div>"
    "<div id=ds><div id=dsi></div></div>"
    "<div id=mv></div><div id=bd></div><div id=bdr></div>"
    "<div class=n><div class=n><div class=n><div class=n><div class=n><div class=n><div class=n>"
    "<div class=n><div class=n><div id=ni></div></div></div></div></div></div></div></div></div></div>"
    "<div id=far></div><div id=fg><div id=fgc></div><div id=fgb></div></div>";
constexpr const char* FILTER_CSS =
    "body { margin: 0; background: url(stripes.png) }"
    "div { box-sizing: border-box }"
    "#fb { position: absolute; left: 4px; top: 4px; width: 40px; height: 30px; filter: blur(3px) }"
    "#fbi { margin: 6px; height: 12.5px; background: #c03020 }"
    "#fbi.on { background: #20a0c0 }"
    "#ds { position: absolute; left: 60.5px; top: 6px; width: 50px; height: 26px;"
    " filter: drop-shadow(4px 3px 2px rgba(0, 0, 0, 0.6)) sepia(0.5) }"
    "#dsi { width: 14px; height: 14px; background: #10a040; border-radius: 3px }"
    "#dsi.on { margin-left: 21.25px }"
    "#mv { position: absolute; left: 10px; top: 50px; width: 16px; height: 20px; background: #e08000 }"
    "#mv.on { left: 33.5px }"
    "#bd { position: absolute; left: 14px; top: 46px; width: 30px; height: 26px;"
    " backdrop-filter: blur(4px) }"
    "#bdr { position: absolute; left: 52px; top: 48px; width: 26px; height: 24px; border-radius: 8px;"
    " backdrop-filter: blur(2px) grayscale(1) }"
    ".n { position: relative; padding: 1px; filter: hue-rotate(17deg) opacity(0.97) }"
    ".n:first-of-type { margin-top: 4px }"
    "#ni { height: 10px; width: 30px; background: #36c }"
    "#ni.on { background: #c63; width: 24px }"
    "#far { position: absolute; left: 120px; top: 150px; width: 10px; height: 10px; background: #000 }"
    "#far.on { background: #f0f }"
    "#fg { position: absolute; left: 4px; top: 100px; width: 100px; height: 40px; background: #eee;"
    " filter: blur(3px) }"
    "#fgc { position: absolute; left: 4px; top: 10px; width: 10px; height: 10px; background: #0a0 }"
    "#fgc.on { background: #a00 }"
    "#fgb { position: absolute; left: 20px; top: 5px; width: 30px; height: 30px; backdrop-filter: invert(1) }";

struct FilteredFrames : PartialFrames {
    void SetUp() override { open(FILTER_PAGE, FILTER_CSS); }
};

// The partial-frame rules for blurred groups and backdrops, proved on
// pixels: a changed blurred group draws whole, and damage meeting a
// backdrop's reach takes all of it in.
TEST_P(FilteredFrames, EqualAFullRedrawByteForByte) {
    ASSERT_FALSE(frame_matches_full());
    const int partial_frames = run({{"colour change inside a blurred group", "fbi", false},
                                    {"shadowed box moving", "dsi", false},
                                    {"content moving under backdrops", "mv", false},
                                    {"nine nested filter groups", "ni", false},
                                    {"far from every filter", "far", false},
                                    {"beside a backdrop inside a blurred group", "fgc", false}});
    EXPECT_GE(partial_frames, 8);
    // The filters drew: no pixel of the blurred group is its plain colour,
    // and the shadow lies below and right of its box.
    const QImage* img = renderer_back_buffer(host_window_renderer(view->host_window));
    const float s = GetParam();
    EXPECT_NE(img->pixel(int(24 * s), int(16 * s)), 0xFFC03020u);
    EXPECT_NE(img->pixel(int(24 * s), int(16 * s)), img->pixel(int(24 * s), int(27 * s)));
}

INSTANTIATE_TEST_SUITE_P(Scales, FilteredFrames, ::testing::Values(1.0f, 1.5f, 2.0f));

}  // namespace
}  // namespace varnikui
