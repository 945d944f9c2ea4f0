// What the engine pays per stage to show a page (parse, author sheet, first
// style update, first layout, and all of it), what one frame costs on the
// settings page once it is up, and the bidi resolver on one long paragraph.
// A frame with nothing changed should stay well under 0.1 ms; the reduced
// generated document is the one the litehtml peer times as well.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bidi/bidi.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "html/parser.hpp"
#include "inputs.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/update.hpp"

namespace {

using namespace varnikui;
using namespace varnikui_bench;

constexpr float WIDTH = 700;
constexpr float NARROW_WIDTH = 640;
constexpr float HEIGHT = 560;

// Inputs by index: the settings page left to right and right to left, the
// generated document, and the generated document at 20 px (the peer's input).
enum Input { SETTINGS_LTR, SETTINGS_RTL, GENERATED, GENERATED_20PX, INPUT_COUNT };

const char* input_name(int input) {
    static const char* names[] = {"settings-ltr", "settings-rtl", "generated", "generated-20px"};
    return names[input];
}

struct Source {
    std::string html;
    std::string css;
};

const Source& source(int input) {
    static Source sources[INPUT_COUNT];
    Source& s = sources[input];
    if (!s.html.empty()) return s;
    if (input == SETTINGS_LTR || input == SETTINGS_RTL)
        settings_page(VARNIKUI_BENCH_DATA, input == SETTINGS_RTL, &s.html, &s.css);
    else
        generated_document(&s.html, &s.css, input == GENERATED_20PX ? 20 : 14);
    return s;
}

// The viewport is set from the start, as a view sets it before its first
// frame, so the first layout does not restyle for a changed viewport.
UiDocument* new_document() {
    UiDocument* doc = document_create();
    if (!doc) fail("no document");
    doc->viewport_width = WIDTH;
    doc->viewport_height = HEIGHT;
    return doc;
}

void parse(UiDocument* doc, const Source& s) {
    if (html_parse(doc, s.html.data(), s.html.size()) != UI_OK) fail("the page did not parse");
}

void load_css(UiDocument* doc, const Source& s) {
    if (document_load_css(doc, s.css.data(), s.css.size()) != UI_OK) fail("the sheet did not load");
}

uint64_t arena_reserved(const Arena& arena) {
    uint64_t bytes = 0;
    for (const ArenaBlock* b = arena.first; b; b = b->next) bytes += sizeof(ArenaBlock) + b->capacity;
    return bytes;
}

double peak_rss_bytes() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void set_memory_counters(benchmark::State& state, UiDocument* doc) {
    state.counters["node_arena_bytes"] = static_cast<double>(arena_reserved(doc->nodes));
    state.counters["style_arena_bytes"] =
        static_cast<double>(arena_reserved(doc->style_arenas[0]) + arena_reserved(doc->style_arenas[1]));
    state.counters["layout_arena_bytes"] = static_cast<double>(arena_reserved(doc->layout_arena));
    // Boxes are per-element records outside the arenas.
    uint64_t boxes = 0;
    for (UiNode* n = doc->all_nodes; n; n = n->live_next)
        if (n->box) ++boxes;
    state.counters["layout_box_bytes"] = static_cast<double>(boxes * sizeof(LayoutBox));
    state.counters["nodes"] = doc->live_nodes;
    state.counters["peak_rss_bytes"] = peak_rss_bytes();
}

// Each stage is timed on a fresh document brought up to just before it.
enum Stage { PARSE, LOAD_CSS, FIRST_STYLES, FIRST_LAYOUT, PIPELINE };

void run_stage(benchmark::State& state, Stage stage) {
    const int input = static_cast<int>(state.range(0));
    const Source& s = source(input);
    UiDocument* last = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        if (last) document_destroy(last);
        UiDocument* doc = last = new_document();
        if (stage > PARSE && stage != PIPELINE) parse(doc, s);
        if (stage > LOAD_CSS && stage != PIPELINE) load_css(doc, s);
        if (stage > FIRST_STYLES && stage != PIPELINE) document_update_styles(doc);
        state.ResumeTiming();
        switch (stage) {
            case PARSE: parse(doc, s); break;
            case LOAD_CSS: load_css(doc, s); break;
            case FIRST_STYLES: document_update_styles(doc); break;
            case FIRST_LAYOUT: document_layout(doc, WIDTH, HEIGHT, nullptr); break;
            case PIPELINE:
                parse(doc, s);
                load_css(doc, s);
                document_layout(doc, WIDTH, HEIGHT, nullptr);
                break;
        }
    }
    if (last) {
        if (stage == FIRST_LAYOUT || stage == PIPELINE) set_memory_counters(state, last);
        else state.counters["peak_rss_bytes"] = peak_rss_bytes();
        document_destroy(last);
    }
    state.SetLabel(input_name(input));
}

void BM_StageParse(benchmark::State& state) { run_stage(state, PARSE); }
void BM_StageLoadCss(benchmark::State& state) { run_stage(state, LOAD_CSS); }
void BM_StageFirstStyles(benchmark::State& state) { run_stage(state, FIRST_STYLES); }
void BM_StageFirstLayout(benchmark::State& state) { run_stage(state, FIRST_LAYOUT); }
void BM_Pipeline(benchmark::State& state) { run_stage(state, PIPELINE); }

void all_inputs(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < INPUT_COUNT; ++i) b->Arg(i);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_StageParse)->Apply(all_inputs);
BENCHMARK(BM_StageLoadCss)->Apply(all_inputs);
BENCHMARK(BM_StageFirstStyles)->Apply(all_inputs);
BENCHMARK(BM_StageFirstLayout)->Apply(all_inputs);
BENCHMARK(BM_Pipeline)->Apply(all_inputs);

// The settings page at 700 x 560, laid out once, with the elements the
// frame cases change.
struct SettingsPage {
    UiDocument* doc;
    UiNode* nav_item;
    UiNode* panes[2];
};

UiNode* pane(UiNode* n, const char* name) {
    for (; n; n = next_sibling(n)) {
        size_t length;
        const char* v = get_attribute(n, "data-pane", 9, &length);
        if (v && length == std::strlen(name) && std::memcmp(v, name, length) == 0) return n;
        if (UiNode* found = pane(first_child(n), name)) return found;
    }
    return nullptr;
}

UiNode* nth_element_child(UiNode* parent, int index) {
    for (UiNode* c = first_child(parent); c; c = next_sibling(c))
        if (c->kind == NODE_ELEMENT && index-- == 0) return c;
    return nullptr;
}

SettingsPage open_settings() {
    const Source& s = source(SETTINGS_LTR);
    SettingsPage p;
    p.doc = new_document();
    parse(p.doc, s);
    load_css(p.doc, s);
    document_layout(p.doc, WIDTH, HEIGHT, nullptr);
    p.nav_item = nth_element_child(get_element_by_id(p.doc, "cats", 4), 1);
    p.panes[0] = pane(first_child(p.doc->document_node), "general");
    p.panes[1] = pane(first_child(p.doc->document_node), "view");
    if (!p.nav_item || !p.panes[0] || !p.panes[1]) fail("the settings page lacks its nav or panes");
    return p;
}

void toggle(UiNode* element, const char* name, bool on) {
    if ((on ? class_add : class_remove)(element, name, std::strlen(name)) != UI_OK) fail("class change failed");
}

void BM_FrameClean(benchmark::State& state) {
    SettingsPage p = open_settings();
    for (auto _ : state) document_layout(p.doc, WIDTH, HEIGHT, nullptr);
    document_destroy(p.doc);
}

// One iteration sets `on`, the next clears it.
void BM_FrameClassToggle(benchmark::State& state) {
    SettingsPage p = open_settings();
    bool on = false;
    for (auto _ : state) {
        on = !on;
        toggle(p.nav_item, "on", on);
        document_layout(p.doc, WIDTH, HEIGHT, nullptr);
    }
    document_destroy(p.doc);
}

// `hidden` moves from the shown pane to the other one.
void BM_FramePaneSwitch(benchmark::State& state) {
    SettingsPage p = open_settings();
    int shown = 0;
    for (auto _ : state) {
        toggle(p.panes[shown], "hidden", true);
        shown ^= 1;
        toggle(p.panes[shown], "hidden", false);
        document_layout(p.doc, WIDTH, HEIGHT, nullptr);
    }
    document_destroy(p.doc);
}

// Alternates between 700 and 640 wide.
void BM_FrameResize(benchmark::State& state) {
    SettingsPage p = open_settings();
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        document_layout(p.doc, narrow ? NARROW_WIDTH : WIDTH, HEIGHT, nullptr);
    }
    document_destroy(p.doc);
}

// 200 toggles, each with its partial restyle, grow the style arena; then the
// whole document is restyled into a fresh arena and laid out. Counts how
// often the growth started a compaction along the way.
void BM_FullRestyleAfterToggles(benchmark::State& state) {
    SettingsPage p = open_settings();
    int64_t compactions = 0;
    uint64_t grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 200; ++i) {
            const uint32_t arena = p.doc->style_arena_current;
            toggle(p.nav_item, "on", i % 2 == 0);
            document_update_styles(p.doc);
            if (p.doc->style_arena_current != arena) ++compactions;
            document_layout(p.doc, WIDTH, HEIGHT, nullptr);
        }
        grown = p.doc->style_arenas[p.doc->style_arena_current].used;
        state.ResumeTiming();
        node_invalidate(p.doc->document_node, UI_DIRTY_RESTYLE);
        document_layout(p.doc, WIDTH, HEIGHT, nullptr);
    }
    state.counters["compactions_per_200"] =
        state.iterations() ? static_cast<double>(compactions) / static_cast<double>(state.iterations()) : 0;
    state.counters["style_bytes_before_restyle"] = static_cast<double>(grown);
    state.counters["style_bytes_after_restyle"] =
        static_cast<double>(p.doc->style_arenas[p.doc->style_arena_current].used);
    set_memory_counters(state, p.doc);
    document_destroy(p.doc);
}

BENCHMARK(BM_FrameClean)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameClassToggle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePaneSwitch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameResize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRestyleAfterToggles)->Unit(benchmark::kMicrosecond);

constexpr size_t BIDI_LENGTH = 10000;

void BM_BidiResolveLevels(benchmark::State& state) {
    const std::u32string text = mixed_direction_paragraph(BIDI_LENGTH);
    std::vector<uint32_t> code_points(text.begin(), text.end());
    std::vector<uint8_t> classes(text.size()), levels(text.size());
    for (size_t i = 0; i < text.size(); ++i) classes[i] = bidi_class(code_points[i]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bidi_resolve_levels(classes.data(), code_points.data(),
                                                     static_cast<int>(text.size()), BIDI_MODE_FIRST_STRONG,
                                                     levels.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The paragraph alone on a page, laid out again each iteration.
void BM_BidiParagraphLayout(benchmark::State& state) {
    const std::string html = "<!DOCTYPE html><html><body><p id=\"p\">" +
                             to_utf8(mixed_direction_paragraph(BIDI_LENGTH)) + "</p></body></html>";
    const std::string css = "body { margin: 8px; font-size: 16px }";
    UiDocument* doc = new_document();
    parse(doc, Source{html, css});
    load_css(doc, Source{html, css});
    document_layout(doc, WIDTH, HEIGHT, nullptr);
    UiNode* p = get_element_by_id(doc, "p", 1);
    if (!p) fail("the paragraph is missing");
    for (auto _ : state) {
        node_invalidate(p, UI_DIRTY_RELAYOUT);
        document_layout(doc, WIDTH, HEIGHT, nullptr);
    }
    set_memory_counters(state, doc);
    document_destroy(doc);
}

BENCHMARK(BM_BidiResolveLevels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BidiParagraphLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
