// Every hostile input of the engine's test data through the whole view
// offscreen: parsed, styled, laid out, painted and drawn; a class on the
// root that no rule names and a forced full frame then draw the same pixels
// as the first frame (a sheet alone styles a small page; an allocation
// input's two leading bytes are dropped).
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dom/document.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_renderer.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace hostile_render {

std::string render_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Frames {
    QImage first, changed, full;
};

Frames render_page(const std::string& css, const std::string& html) {
    Frames out;
    UiView* view = view_create();
    EXPECT_NE(view, nullptr);
    if (!view) return out;
    EXPECT_EQ(load_css(view, css.data(), css.size()), UI_OK);
    EXPECT_EQ(load_html(view, html.data(), html.size()), UI_OK);
    EXPECT_EQ(view_attach_offscreen(view, 800, 600, 1), UI_OK);
    EXPECT_TRUE(host_window_use_renderer(view->host_window));
    auto image = [&]() {
        const QImage* buffer = renderer_back_buffer(host_window_renderer(view->host_window));
        EXPECT_NE(buffer, nullptr);
        return buffer ? buffer->copy() : QImage();
    };
    view_frame(view);
    out.first = image();
    UiNode* root = document_root(view_document(view));
    EXPECT_NE(root, nullptr);
    if (root) { EXPECT_EQ(class_add(root, "hostile-render-unmatched", 24), UI_OK); }
    view_frame(view);
    out.changed = image();
    view->full_repaint_request = 1;
    view_frame(view);
    out.full = image();
    view_destroy(view);
    return out;
}

TEST(HostileRender, EveryInputDrawsTheSameFramesOffscreen) {
    const std::filesystem::path dir = std::filesystem::path(QUILLMERE_TEST_DATA) / "hostile";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() != ".md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 22u);
    const std::string small = "<body><div class=a id=x><p>text <b>bold</b></p><ul><li>one<li>two</ul></div></body>";
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::string bytes = render_file(path), css, html = bytes;
        if (path.extension() == ".alloc") bytes.erase(0, 2);
        if (path.extension() == ".css") {
            css = bytes;
            html = small;
        } else if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
            css = bytes.substr(0, nul);
            html = bytes.substr(nul + 1);
        } else {
            html = bytes;
        }
        const Frames f = render_page(css, html);
        ASSERT_FALSE(f.first.isNull());
        EXPECT_TRUE(f.changed == f.first);
        EXPECT_TRUE(f.full == f.first);
    }
}

// The blur far past the cap draws as the capped blur: something blurred red
// around the box, and the same pixels as a radius at the cap.
TEST(HostileRender, AHugeBlurDrawsAsTheCappedOne) {
    const std::string html = "<div>x</div>";
    const Frames huge = render_page("div{filter:blur(1e9px);width:100px;height:100px;background:red}", html);
    const Frames capped = render_page("div{filter:blur(100px);width:100px;height:100px;background:red}", html);
    ASSERT_FALSE(huge.first.isNull());
    EXPECT_TRUE(huge.first == capped.first);
    const QRgb centre = huge.first.pixel(58, 58);
    EXPECT_GT(qRed(centre), qGreen(centre));
    EXPECT_NE(centre, qRgb(255, 0, 0));
}

}  // namespace hostile_render
}  // namespace varnikui
