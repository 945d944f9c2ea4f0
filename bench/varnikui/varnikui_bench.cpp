// Engine geometry services over the settings page and a generated document
// of about 10 000 nodes: a grid of hit tests and the text of a whole-document
// selection, each beside a layout pass with nothing to do (the floor every
// pointer event pays first). One hit test should stay a small fraction of a
// 16 ms frame. Painting and diffing one frame, unchanged and after one class
// toggle, should cost well below the layout of the same change.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/hit_test.hpp"
#include "events/selection.hpp"
#include "html/parser.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "paint/display_list.hpp"
#include "paint/paint.hpp"
#include "style/update.hpp"
#include "inputs.hpp"
#include "varnikui/varnikui.hpp"

namespace {

using namespace varnikui;
using namespace varnikui_bench;

constexpr float VIEW_WIDTH = 800;
constexpr float VIEW_HEIGHT = 600;

struct Page {
    UiDocument* doc = nullptr;
    UiNode* first_text = nullptr;
    UiNode* last_text = nullptr;
};

void find_text_ends(UiNode* n, Page* page) {
    for (UiNode* c = n->first_child; c; c = c->next_sibling) {
        if (c->kind == NODE_TEXT && c->box) {
            if (!page->first_text) page->first_text = c;
            page->last_text = c;
        }
        find_text_ends(c, page);
    }
}

// 0: the settings page, 1: the generated document; laid out once.
const Page& page(int which) {
    static Page pages[2];
    Page& p = pages[which];
    if (p.doc) return p;
    std::string html, css;
    if (which == 0) {
        settings_page(VARNIKUI_BENCH_DATA, false, &html, &css);
    } else {
        generated_document(&html, &css);
    }
    p.doc = document_create();
    if (!p.doc || html_parse(p.doc, html.data(), html.size()) != UI_OK ||
        document_load_css(p.doc, css.data(), css.size()) != UI_OK) {
        std::fprintf(stderr, "bench_varnikui: the input did not load\n");
        std::exit(1);
    }
    p.doc->viewport_width = VIEW_WIDTH;
    p.doc->viewport_height = VIEW_HEIGHT;
    document_ensure_layout(p.doc);
    find_text_ends(p.doc->document_node, &p);
    return p;
}

const char* page_name(int which) { return which == 0 ? "settings" : "generated"; }

void BM_LayoutNothingToDo(benchmark::State& state) {
    const Page& p = page(static_cast<int>(state.range(0)));
    for (auto _ : state) document_ensure_layout(p.doc);
    state.SetLabel(page_name(static_cast<int>(state.range(0))));
}

// A 16 x 12 grid over the viewport, one hit test per point.
void BM_HitTestGrid(benchmark::State& state) {
    const Page& p = page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (int gy = 0; gy < 12; ++gy)
            for (int gx = 0; gx < 16; ++gx)
                benchmark::DoNotOptimize(hit_test(p.doc, 25.0f + 50 * gx, 25.0f + 50 * gy));
    }
    state.SetItemsProcessed(state.iterations() * 16 * 12);
    state.SetLabel(page_name(static_cast<int>(state.range(0))));
}

void BM_WholeDocumentSelectionText(benchmark::State& state) {
    const Page& p = page(static_cast<int>(state.range(0)));
    uint32_t end;
    node_display_text(p.last_text, &end);
    p.doc->selection_anchor = p.first_text;
    p.doc->selection_anchor_offset = 0;
    p.doc->selection_focus = p.last_text;
    p.doc->selection_focus_offset = end;
    size_t length = 0;
    for (auto _ : state) benchmark::DoNotOptimize(document_selection_text(p.doc, &length));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    state.SetLabel(page_name(static_cast<int>(state.range(0))));
}

// One frame's painting and comparison with the frame before.
void paint_and_diff(UiDocument* doc, DisplayList* previous, DisplayList* current) {
    paint_document(doc, current);
    UiRect damage;
    UiRect* bounds = nullptr;
    benchmark::DoNotOptimize(display_list_diff(previous, current, &damage, &bounds));
    ui_free(bounds);
    std::swap(*previous, *current);
}

// Adds or removes a class on the first text's parent, which restyles it.
void toggle_class(const Page& p) {
    UiNode* e = p.first_text->parent;
    if (class_has(e, "bench-toggle", 12))
        class_remove(e, "bench-toggle", 12);
    else
        class_add(e, "bench-toggle", 12);
}

void BM_PaintAndDiffUnchanged(benchmark::State& state) {
    const Page& p = page(static_cast<int>(state.range(0)));
    DisplayList previous{}, current{};
    paint_and_diff(p.doc, &previous, &current);
    for (auto _ : state) paint_and_diff(p.doc, &previous, &current);
    state.counters["items"] = previous.count;
    state.SetLabel(page_name(static_cast<int>(state.range(0))));
    display_list_free(&previous);
    display_list_free(&current);
}

// Each iteration toggles a class and lays out; with range(1) = 1 it also
// paints and diffs, so the difference of the two is the painting's share.
void BM_ClassToggleFrame(benchmark::State& state) {
    const Page& p = page(static_cast<int>(state.range(0)));
    const bool paint = state.range(1) != 0;
    DisplayList previous{}, current{};
    paint_and_diff(p.doc, &previous, &current);
    for (auto _ : state) {
        toggle_class(p);
        document_ensure_layout(p.doc);
        if (paint) paint_and_diff(p.doc, &previous, &current);
    }
    state.SetLabel(std::string(page_name(static_cast<int>(state.range(0)))) + (paint ? " layout+paint+diff" : " layout"));
    display_list_free(&previous);
    display_list_free(&current);
}

BENCHMARK(BM_LayoutNothingToDo)->Arg(0)->Arg(1);
BENCHMARK(BM_PaintAndDiffUnchanged)->Arg(0)->Arg(1);
BENCHMARK(BM_ClassToggleFrame)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_HitTestGrid)->Arg(0)->Arg(1);
BENCHMARK(BM_WholeDocumentSelectionText)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
