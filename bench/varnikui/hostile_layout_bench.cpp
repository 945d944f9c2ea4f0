// Pages that once froze or crashed layout, each timed from a fresh document,
// with the goal, the figure before the mend and the figure after (Release,
// this machine under the shared load, medians; fallback text measurer).
//
//   case                         goal              before                    after
//   nested grid, 30 levels       < 20 ms           > 300 s (timed out)       0.34 ms
//   nested column flex, 26       < 20 ms           34.8 s                    0.034 ms
//   append_child, 25,000 deep    linear            3.0 s                     32.5 ms
//   append_child, 100,000 deep   linear            49.9 s                    124 ms
//   layout, 3,000 deep           no crash          stack overflow            2.1 ms
//   40 nested inline-blocks      idle frames       9.0 ms, 1 relayout/frame  0.16 us, 0 relayouts
//   200 items, row span 30000    < 50 ms, < 50 MB  5.1 s, 395 MB peak RSS    0.62 ms, 25 MB peak RSS
//   10,000-word paragraph        every word        1,024 words shown         10,000 words, 0.9 ms
//
// Peak RSS is the process's: run a case alone (--benchmark_filter) to read it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/arena.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "html/parser.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/update.hpp"
#include "inputs.hpp"
#include "varnikui/varnikui.hpp"

namespace {

using namespace varnikui;

constexpr float HOSTILE_VIEW_WIDTH = 800;
constexpr float HOSTILE_VIEW_HEIGHT = 600;

UiDocument* hostile_document(const std::string& html, const std::string& css) {
    UiDocument* doc = document_create();
    if (!doc || html_parse(doc, html.data(), html.size()) != UI_OK ||
        document_load_css(doc, css.data(), css.size()) != UI_OK) {
        std::fprintf(stderr, "bench_varnikui: a hostile page did not load\n");
        std::exit(1);
    }
    return doc;
}

// A sheet, one NUL, the page; a file without NUL is a page alone.
UiDocument* hostile_file_document(const char* name) {
    const std::string bin = varnikui_bench::read_file(std::string(VARNIKUI_HOSTILE_DATA) + "/" + name);
    if (bin.empty()) varnikui_bench::fail("a hostile input is missing");
    const size_t nul = bin.find('\0');
    if (nul == std::string::npos) return hostile_document(bin, "");
    return hostile_document(bin.substr(nul + 1), bin.substr(0, nul));
}

uint64_t hostile_arena_bytes(const Arena& arena) {
    uint64_t bytes = 0;
    for (const ArenaBlock* b = arena.first; b; b = b->next) bytes += sizeof(ArenaBlock) + b->capacity;
    return bytes;
}

// Peak RSS is the process's: meaningful when the case runs alone.
void hostile_counters(benchmark::State& state, UiDocument* doc) {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_bytes"] = static_cast<double>(usage.ru_maxrss) * 1024.0;
    state.counters["layout_arena_bytes"] = static_cast<double>(hostile_arena_bytes(doc->layout_arena));
    uint64_t boxes = 0;
    for (UiNode* n = doc->all_nodes; n; n = n->live_next)
        if (n->box) ++boxes;
    state.counters["layout_box_bytes"] = static_cast<double>(boxes * sizeof(LayoutBox));
}

// Styles and the first layout of a page from the hostile inputs.
void BM_HostileFileLayout(benchmark::State& state, const char* name) {
    UiDocument* last = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        if (last) document_destroy(last);
        last = hostile_file_document(name);
        state.ResumeTiming();
        document_layout(last, HOSTILE_VIEW_WIDTH, HOSTILE_VIEW_HEIGHT, nullptr);
    }
    hostile_counters(state, last);
    document_destroy(last);
}

// range(0) levels of div built through append_child, each into the last.
UiNode* hostile_build_chain(UiDocument* doc, int64_t depth) {
    UiNode* parent = doc->body;
    for (int64_t i = 0; i < depth; ++i) {
        UiNode* e = create_element(doc, "div", 3);
        append_child(parent, e);
        parent = e;
    }
    return parent;
}

void BM_HostileDeepAppendChild(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        UiDocument* doc = hostile_document("<body></body>", "");
        state.ResumeTiming();
        hostile_build_chain(doc, state.range(0));
        state.PauseTiming();
        document_destroy(doc);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HostileDeepLayout(benchmark::State& state) {
    UiDocument* last = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        if (last) document_destroy(last);
        last = hostile_document("<body></body>", "div { padding-left: 1px }");
        hostile_build_chain(last, state.range(0));
        state.ResumeTiming();
        document_layout(last, HOSTILE_VIEW_WIDTH, HOSTILE_VIEW_HEIGHT, nullptr);
    }
    hostile_counters(state, last);
    document_destroy(last);
}

// Frames after the first on 40 nested inline-blocks: nothing changed, so a
// frame should cost a layout with nothing to do.
void BM_HostileNestedInlineBlocksFrame(benchmark::State& state) {
    std::string html = "<body>";
    for (int i = 0; i < 40; ++i) html += "<div class=ib>t ";
    for (int i = 0; i < 40; ++i) html += "</div>";
    UiDocument* doc = hostile_document(html + "</body>", ".ib { display: inline-block }");
    document_layout(doc, HOSTILE_VIEW_WIDTH, HOSTILE_VIEW_HEIGHT, nullptr);
    const uint32_t first = doc->layout_generation;
    for (auto _ : state) document_layout(doc, HOSTILE_VIEW_WIDTH, HOSTILE_VIEW_HEIGHT, nullptr);
    state.counters["relayouts_per_frame"] =
        static_cast<double>(doc->layout_generation - first) / static_cast<double>(state.iterations());
    document_destroy(doc);
}

void BM_HostileGridSpans(benchmark::State& state) {
    std::string html = "<body><div class=g>";
    for (int i = 0; i < 200; ++i) html += "<div>x</div>";
    const std::string page = html + "</div></body>";
    const std::string css = ".g { display: grid } .g > div { grid-row: span 30000 }";
    UiDocument* last = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        if (last) document_destroy(last);
        last = hostile_document(page, css);
        state.ResumeTiming();
        document_layout(last, HOSTILE_VIEW_WIDTH, HOSTILE_VIEW_HEIGHT, nullptr);
    }
    hostile_counters(state, last);
    document_destroy(last);
}

void BM_HostileLongParagraph(benchmark::State& state) {
    std::string words;
    for (int i = 0; i < 10000; ++i) words += i ? " word" : "word";
    const std::string page = "<body><p>" + words + "</p></body>";
    UiDocument* last = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        if (last) document_destroy(last);
        last = hostile_document(page, "");
        state.ResumeTiming();
        document_layout(last, HOSTILE_VIEW_WIDTH, HOSTILE_VIEW_HEIGHT, nullptr);
    }
    // Words with a fragment: 5 bytes each with its space.
    uint64_t shown = 0;
    for (UiNode* n = last->all_nodes; n; n = n->live_next)
        if (n->kind == NODE_TEXT && n->box)
            for (uint32_t i = 0; i < n->box->fragment_count; ++i) shown += n->box->fragments[i].length + 1;
    state.counters["words_shown"] = static_cast<double>(shown / 5);
    hostile_counters(state, last);
    document_destroy(last);
}

}  // namespace

BENCHMARK_CAPTURE(BM_HostileFileLayout, nested_grid, "nested_grid.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileFileLayout, nested_flex_column, "nested_flex_column.bin")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileDeepAppendChild)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileDeepLayout)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileNestedInlineBlocksFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostileGridSpans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLongParagraph)->Unit(benchmark::kMillisecond);
