// CSS filters on the CPU. A Gaussian blur of a 1024 x 1024 layer at sigma 8
// beside ImageMagick's -gaussian-blur 0x8 of the same image (one thread, and
// its run without the blur, which is the process start and file reading to
// take off). And a 700 x 560 page with a frosted (backdrop-blurred) panel:
// full frames against a caret blinking outside the panel and inside it; the
// one inside makes the damage take in the panel's whole blur reach.
#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdlib>
#include <string>

#include "backend/filters.hpp"
#include "dom/document.hpp"
#include "events/hit_test.hpp"
#include "inputs.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_renderer.hpp"
#include "window/view.hpp"

namespace {

using namespace varnikui;
using namespace varnikui_bench;

// Soft shapes and hard noise, premultiplied.
QImage layer_1024() {
    QImage img(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    uint32_t seed = 12345;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t a = ((x / 64 + y / 64) % 3) ? 255 : (seed >> 24);
            const uint32_t r = (uint32_t(x) * a / 1024) & 0xFF, g = (uint32_t(y) * a / 1024) & 0xFF;
            const uint32_t b = (seed >> 8) % (a + 1);
            line[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return img;
}

void BM_Blur1024Sigma8(benchmark::State& state) {
    const QImage source = layer_1024();
    const std::vector<float> kernel = gaussian_kernel(8);
    for (auto _ : state) {
        QImage img = source.copy();
        blur_image(&img, kernel);
        benchmark::DoNotOptimize(img.constBits());
    }
    state.counters["taps"] = double(kernel.size());
}

// The same image for ImageMagick, in its own format so that reading it costs
// little; empty when convert is missing.
const std::string& magick_input() {
    static std::string path;
    if (!path.empty()) return path;
    const std::string png = "/tmp/varnikui-bench-blur.png";
    if (!layer_1024().save(QString::fromStdString(png))) fail("could not write the blur input");
    const std::string miff = "/tmp/varnikui-bench-blur.miff";
    if (std::system(("convert " + png + " " + miff).c_str()) != 0) fail("convert is missing");
    path = miff;
    return path;
}

void run_magick(benchmark::State& state, const char* operation) {
    const std::string cmd = "MAGICK_THREAD_LIMIT=1 convert " + magick_input() + " " + operation + " null:";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) fail("convert failed");
}

void BM_Blur1024Sigma8_ImageMagick(benchmark::State& state) { run_magick(state, "-gaussian-blur 0x8"); }
void BM_Blur1024_ImageMagickWithoutBlur(benchmark::State& state) { run_magick(state, ""); }

constexpr int WIDTH = 700;
constexpr int HEIGHT = 560;

// Stripes under a frosted panel, two carets.
struct FrostedPage {
    UiView* view;
    UiNode* carets[2];

    explicit FrostedPage(float scale) {
        std::string html = "<div id=stripes>", css =
            "body { margin: 0; background: #f4f1ea } div { position: absolute; box-sizing: border-box }"
            " .bar { top: 0; width: 7px; height: 560px; background: #2c3e50 }"
            " #panel { left: 180px; top: 140px; width: 340px; height: 240px; border-radius: 16px;"
            " backdrop-filter: blur(10px); background: rgba(255, 255, 255, 0.3) }"
            " .caret { width: 1px; height: 16px; background: #000 } .caret.off { background: #fff }"
            " #out { left: 40px; top: 500px } #in { left: 220px; top: 180px }";
        for (int i = 0; i < 44; ++i) {
            html += "<div class=bar id=s" + std::to_string(i) + "></div>";
            css += " #s" + std::to_string(i) + " { left: " + std::to_string(i * 16) + "px }";
        }
        html += "</div><div id=panel></div><div class=caret id=out></div><div class=caret id=in></div>";
        view = view_create();
        if (!view || load_css(view, css.data(), css.size()) != UI_OK ||
            load_html(view, html.data(), html.size()) != UI_OK)
            fail("the frosted page did not load");
        if (view_attach_offscreen(view, int(WIDTH * scale), int(HEIGHT * scale), scale) != UI_OK ||
            !host_window_use_renderer(view->host_window))
            fail("no offscreen host");
        UiDocument* doc = view_document(view);
        carets[0] = get_element_by_id(doc, "out", 3);
        carets[1] = get_element_by_id(doc, "in", 2);
        if (!carets[0] || !carets[1]) fail("no carets");
        view_frame(view);
    }
    ~FrostedPage() { view_destroy(view); }
};

// Arg 0: full frames; 1: the caret outside the panel blinks; 2: inside it.
void BM_FrostedFrame(benchmark::State& state) {
    FrostedPage page(1);
    const int mode = int(state.range(0));
    bool off = false;
    for (auto _ : state) {
        if (mode == 0) {
            page.view->full_repaint_request = 1;
        } else {
            off = !off;
            UiNode* caret = page.carets[mode - 1];
            if ((off ? class_add : class_remove)(caret, "off", 3) != UI_OK) fail("class change failed");
            document_ensure_layout(view_document(page.view));
        }
        view_frame(page.view);
    }
    const DirtyRect p = host_window_presented(page.view->host_window);
    state.counters["presented_px"] = double(p.right - p.left) * double(p.bottom - p.top);
}

BENCHMARK(BM_Blur1024Sigma8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur1024Sigma8_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur1024_ImageMagickWithoutBlur)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrostedFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
