// The settings page's text runs through the back-end's caches: widths
// measured with a warm width cache against an emptied one, and runs drawn
// from the layout cache against a new QTextLayout per draw. A cache hit
// should cost a small fraction of a miss.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <cstring>
#include <string>
#include <vector>

#include "backend/text.hpp"
#include "dom/document.hpp"
#include "inputs.hpp"
#include "paint/display_list.hpp"
#include "window/host_window.hpp"
#include "window/view.hpp"

namespace {

using namespace varnikui;

struct Runs {
    UiView* view = nullptr;
    std::vector<TextFields> items;  // borrowed from the view's last list
};

// The text items of one frame of the settings page, laid out and painted
// with the Qt measurer (offscreen, the machine's own fonts).
const Runs& settings_runs() {
    static Runs runs = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_varnikui";
        static char* argv[] = {name, nullptr};
        static auto* app = new QGuiApplication(argc, argv);
        (void)app;
        Runs r;
        std::string html, css;
        varnikui_bench::settings_page(VARNIKUI_BENCH_DATA, false, &html, &css);
        r.view = view_create();
        load_css(r.view, css.data(), css.size());
        load_html(r.view, html.data(), html.size());
        view_attach_offscreen(r.view, 800, 600, 1);
        view_frame(r.view);
        for (uint32_t i = 0; i < r.view->current.count; ++i)
            if (r.view->current.items[i].kind == UI_ITEM_TEXT) r.items.push_back(r.view->current.items[i].text);
        return r;
    }();
    return runs;
}

void measure_all(const Runs& runs) {
    const AtomTable* atoms = &runs.view->document->atoms;
    for (const TextFields& t : runs.items)
        benchmark::DoNotOptimize(qt_measure_width(nullptr, atoms, &t.font, t.text, t.length));
}

void BM_TextWidthCacheHit(benchmark::State& state) {
    const Runs& runs = settings_runs();
    measure_all(runs);
    for (auto _ : state) measure_all(runs);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(runs.items.size()));
    state.SetLabel(std::to_string(runs.items.size()) + " runs");
}
BENCHMARK(BM_TextWidthCacheHit)->Unit(benchmark::kMicrosecond);

void BM_TextWidthCacheMiss(benchmark::State& state) {
    const Runs& runs = settings_runs();
    for (auto _ : state) {
        state.PauseTiming();
        measure_cache_clear();
        state.ResumeTiming();
        measure_all(runs);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(runs.items.size()));
    state.SetLabel(std::to_string(runs.items.size()) + " runs");
}
BENCHMARK(BM_TextWidthCacheMiss)->Unit(benchmark::kMicrosecond);

// Draws every run once per iteration onto an 800 x 600 canvas.
template <typename Draw>
void draw_runs(benchmark::State& state, Draw draw) {
    const Runs& runs = settings_runs();
    const AtomTable* atoms = &runs.view->document->atoms;
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (auto _ : state)
        for (const TextFields& t : runs.items) draw(painter, atoms, t);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(runs.items.size()));
    state.SetLabel(std::to_string(runs.items.size()) + " runs");
}

void BM_TextDrawLayoutCache(benchmark::State& state) { draw_runs(state, draw_text_item); }
BENCHMARK(BM_TextDrawLayoutCache)->Unit(benchmark::kMicrosecond);

void BM_TextDrawNewLayout(benchmark::State& state) {
    draw_runs(state, [](QPainter& painter, const AtomTable* atoms, const TextFields& t) {
        TextFormat* f = get_text_format(atoms, t.font);
        if (!f) return;
        QTextLayout layout(QString::fromUtf8(t.text, qsizetype(t.length)), f->font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(t.rtl ? Qt::RightToLeft : Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid()) return;
        painter.setPen(QColor::fromRgba(t.color));
        layout.draw(&painter, QPointF(t.x, t.y + t.baseline - line.ascent()));
    });
}
BENCHMARK(BM_TextDrawNewLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
