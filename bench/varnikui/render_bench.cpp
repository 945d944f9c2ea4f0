// Frames of the settings page at 700 x 560 through an offscreen host and the
// renderer, at scales 1 and 2: in full, and in part after a caret-sized
// change (a 1 x 16 px bar over the page that blinks). Both the renderer alone
// and the whole view frame (style, layout, paint, diff and drawing) are
// timed. A partial frame should cost a small fraction of a full one.
#include <benchmark/benchmark.h>

#include <string>

#include "backend/renderer.hpp"
#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "events/hit_test.hpp"
#include "inputs.hpp"
#include "paint/display_list.hpp"
#include "paint/paint.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_renderer.hpp"
#include "window/view.hpp"

namespace {

using namespace varnikui;
using namespace varnikui_bench;

constexpr int WIDTH = 700;
constexpr int HEIGHT = 560;
constexpr uint32_t CLEAR = 0xFFFFFFFF;

// The settings page in a view on an offscreen host drawing with a renderer,
// after its first (full) frame.
struct CaretPage {
    UiView* view;
    UiNode* caret;
    bool on = true;

    explicit CaretPage(float scale) {
        std::string html, css;
        settings_page(VARNIKUI_BENCH_DATA, false, &html, &css);
        html.insert(html.rfind("</body>"), "<div id=\"bench-caret\"></div>");
        css += " #bench-caret { position: absolute; left: 312px; top: 141px; width: 1px; height: 16px;"
               " background: #000 } #bench-caret.off { background: #fff }";
        view = view_create();
        if (!view || load_css(view, css.data(), css.size()) != UI_OK || load_html(view, html.data(), html.size()) != UI_OK)
            fail("the settings page did not load");
        if (view_attach_offscreen(view, int(WIDTH * scale), int(HEIGHT * scale), scale) != UI_OK ||
            !host_window_use_renderer(view->host_window))
            fail("no offscreen host");
        caret = get_element_by_id(view_document(view), "bench-caret", 11);
        if (!caret) fail("no caret");
        view_frame(view);
        if (!host_window_renderer(view->host_window)) fail("no renderer");
    }
    ~CaretPage() { view_destroy(view); }

    void blink() {
        on = !on;
        if ((on ? class_remove : class_add)(caret, "off", 3) != UI_OK) fail("class change failed");
    }
    UiRenderer* renderer() const { return host_window_renderer(view->host_window); }
};

float scale_of(const benchmark::State& state) { return float(state.range(0)); }

void presented_counter(benchmark::State& state, const CaretPage& page) {
    const DirtyRect p = host_window_presented(page.view->host_window);
    state.counters["presented_px"] = double(p.right - p.left) * double(p.bottom - p.top);
}

// The renderer alone, drawing the page's list in full.
void BM_RenderFull(benchmark::State& state) {
    CaretPage page(scale_of(state));
    const UiDocument* doc = view_document(page.view);
    for (auto _ : state)
        if (!renderer_render(page.renderer(), &page.view->current, &doc->atoms, CLEAR, nullptr, nullptr))
            fail("lost back buffer");
    state.counters["items"] = page.view->current.count;
}

// The renderer alone, drawing the damage of the caret going off and on
// again: the two lists and their diffs are made once.
void BM_RenderCaret(benchmark::State& state) {
    CaretPage page(scale_of(state));
    UiDocument* doc = view_document(page.view);
    DisplayList lists[2]{};
    for (DisplayList& l : lists) {
        page.blink();
        document_ensure_layout(doc);
        if (paint_document(doc, &l) != UI_OK) fail("paint failed");
    }
    UiRect damage[2];
    UiRect* bounds[2];
    for (int i = 0; i < 2; ++i)
        if (!display_list_diff(&lists[1 - i], &lists[i], &damage[i], &bounds[i])) fail("the lists differ in shape");
    DirtyRect presented{};
    int i = 0;
    for (auto _ : state) {
        if (!renderer_render(page.renderer(), &lists[i], &doc->atoms, CLEAR, &damage[i], bounds[i], &presented))
            fail("lost back buffer");
        i ^= 1;
    }
    state.counters["presented_px"] = double(presented.right - presented.left) * double(presented.bottom - presented.top);
    for (int k = 0; k < 2; ++k) {
        ui_free(bounds[k]);
        display_list_free(&lists[k]);
    }
}

// A whole view frame asked to repaint everything.
void BM_ViewFrameFull(benchmark::State& state) {
    CaretPage page(scale_of(state));
    for (auto _ : state) {
        page.view->full_repaint_request = 1;
        view_frame(page.view);
    }
    presented_counter(state, page);
}

// A whole view frame after the caret blinked. The class change is laid out
// ahead, as the hit test of the event that caused it would, so the frame
// compares lists instead of repainting everything.
void BM_ViewFrameCaret(benchmark::State& state) {
    CaretPage page(scale_of(state));
    for (auto _ : state) {
        page.blink();
        document_ensure_layout(view_document(page.view));
        view_frame(page.view);
    }
    presented_counter(state, page);
}

BENCHMARK(BM_RenderFull)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderCaret)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewFrameFull)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewFrameCaret)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
