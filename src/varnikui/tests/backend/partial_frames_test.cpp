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
// file; empty when the tool is missing. The name is the process's own, as
// both scales may run at once.
std::string tile_png() {
    const std::string path = ::testing::TempDir() + "partial_frames_tile_" + std::to_string(getpid()) + ".png";
    const std::string cmd = "convert -size 3x2 xc:'#e0c020' -fill '#2060d0' -draw 'point 0,0' -fill '#20a040'"
                            " -draw 'point 2,1' PNG32:'" + path + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

struct PartialFrames : ::testing::TestWithParam<float> {
    void SetUp() override {
        view = view_create();
        ASSERT_NE(view, nullptr);
        doc = view_document(view);
        ASSERT_EQ(load_css(view, CSS, std::strlen(CSS)), UI_OK);
        ASSERT_EQ(load_html(view, PAGE, std::strlen(PAGE)), UI_OK);
        const std::string tile = tile_png();
        ASSERT_FALSE(tile.empty()) << "convert could not make the tile";
        ASSERT_EQ(image_set(doc, "tile.png", 8, tile.data(), tile.size()), UI_OK);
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

    UiView* view = nullptr;
    UiDocument* doc = nullptr;
};

TEST_P(PartialFrames, EqualAFullRedrawByteForByte) {
    ASSERT_FALSE(frame_matches_full());
    struct Step {
        const char* name;
        const char* id;
        bool scroll;  // scrolls the element instead of toggling its class
        const char* text = nullptr;  // replaces the element's text instead
    };
    // Each element toggles its class on and off again, scrolls and back, or
    // changes its text and back.
    const Step steps[] = {{"colour change", "a", false},        {"moved box", "b", false},
                          {"opacity change", "o", false},       {"nested rounded clips", "c3", false},
                          {"transform", "t", false},            {"caret-like toggle", "k", false},
                          {"scroll", "s", true},                {"tiled background", "gi", false},
                          {"text colour change", "w", false},   {"same-length text change", "v", false, "xyz"}};
    int partial_frames = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(s.name) + (round ? " back" : ""));
            UiNode* e = element(s.id);
            ASSERT_NE(e, nullptr);
            if (s.text)
                ASSERT_EQ(set_text_content(e, round ? "abc" : s.text, 3), UI_OK);
            else if (s.scroll)
                node_scroll_to(e, 0, round ? 0 : 13.5f);
            else
                ASSERT_EQ(round ? class_remove(e, "on", 2) : class_add(e, "on", 2), UI_OK);
            // Laid out ahead, as an event handler's hit test does, so the
            // frame compares lists instead of repainting everything.
            document_ensure_layout(doc);
            partial_frames += frame_matches_full();
        }
    }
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
    if (k == 1) img->save(QString::fromStdString(::testing::TempDir() + "partial_frames_last.png"));
    // And so was the tile, whose colours are none of the page's white.
    EXPECT_NE(img->pixel(int(98 * GetParam()), int(80 * GetParam())), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Scales, PartialFrames, ::testing::Values(1.0f, 1.5f));

}  // namespace
}  // namespace varnikui
