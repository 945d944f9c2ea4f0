// The hostile pages and sheets of the engine's tests (tests/data/hostile),
// each through the stage whose cost once ran away: the first style update of
// the pages (beside the same page without its sheet), the parse of the page
// with 100,000 attributes, the sheet parse of the sheets. Goals and figures
// (Release, this machine under load; "before" is what the input did when
// found):
//
//   input                     goal       before              now (without its sheet)
//   descendant_backtrack.bin  < 20 ms    > 60 s              2.0 ms (0.09 ms)
//   sibling_backtrack.bin     < 20 ms    > 60 s              0.2 ms (0.07 ms)
//   has_nested.bin            < 20 ms    > 70 s              1.6 ms (0.09 ms)
//   has_sibling.bin           < 20 ms    0.7 s               16 ms (7 ms)
//   var_expansion.bin         < 20 ms,   38 s, 2.4 GB        0.01 ms, peak RSS unchanged
//                             < 10 MB
//   many_attributes.html      < 100 ms   8 s                 33 ms (parse; 108 ms under heavy load)
//   supports_not.css          a result   stack overflow      0.3 ms
//   supports_parens.css       a result   stack overflow      3.3 ms
//   long_var.css              a result   "out of memory"     0.1 ms
//
// The "max_rss_mb" counter is the process's peak resident size after the
// runs: a runaway allocation shows there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "html/parser.hpp"
#include "inputs.hpp"
#include "style/update.hpp"

namespace {

using namespace varnikui;

const char* const PAGES[] = {"descendant_backtrack.bin", "sibling_backtrack.bin", "has_nested.bin",
                             "has_sibling.bin", "var_expansion.bin", "many_attributes.html"};
const char* const SHEETS[] = {"supports_not.css", "supports_parens.css", "long_var.css", "var_expansion.css"};

std::string hostile_input(const char* name) {
    std::string bytes = varnikui_bench::read_file(std::string(VARNIKUI_HOSTILE_DATA) + "/" + name);
    if (bytes.empty()) varnikui_bench::fail("a hostile input is missing");
    return bytes;
}

void peak_rss(benchmark::State& state) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The first style update of the page, timed alone; with the second argument
// 0 the same page without its sheet, the cost every page of that size pays.
void BM_HostilePageStyles(benchmark::State& state) {
    const char* name = PAGES[state.range(0)];
    const bool with_sheet = state.range(1) != 0;
    std::string bytes = hostile_input(name);
    size_t nul = bytes.find('\0');
    std::string css = nul == std::string::npos || !with_sheet ? std::string() : bytes.substr(0, nul);
    std::string html = nul == std::string::npos ? bytes : bytes.substr(nul + 1);
    for (auto _ : state) {
        UiDocument* doc = document_create();
        if (!doc || html_parse(doc, html.data(), html.size()) != UI_OK ||
            document_load_css(doc, css.data(), css.size()) != UI_OK)
            varnikui_bench::fail("a hostile page did not load");
        doc->viewport_width = 800;
        doc->viewport_height = 600;
        auto start = std::chrono::steady_clock::now();
        document_update_styles(doc);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        document_destroy(doc);
    }
    state.SetLabel(std::string(name) + (with_sheet ? "" : " without its sheet"));
    peak_rss(state);
}

// The parse alone.
void BM_HostilePageParse(benchmark::State& state) {
    const char* name = PAGES[state.range(0)];
    std::string bytes = hostile_input(name);
    size_t nul = bytes.find('\0');
    std::string html = nul == std::string::npos ? bytes : bytes.substr(nul + 1);
    for (auto _ : state) {
        UiDocument* doc = document_create();
        auto start = std::chrono::steady_clock::now();
        if (!doc || html_parse(doc, html.data(), html.size()) != UI_OK) varnikui_bench::fail("a hostile page did not parse");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        document_destroy(doc);
    }
    state.SetLabel(name);
    peak_rss(state);
}

void BM_HostileSheetParse(benchmark::State& state) {
    const char* name = SHEETS[state.range(0)];
    std::string css = hostile_input(name);
    UiDocument* doc = document_create();
    if (!doc) varnikui_bench::fail("no document");
    for (auto _ : state) {
        StyleSheet sheet;
        style_sheet_init(&sheet, &doc->atoms);
        if (style_sheet_parse(&sheet, css.data(), css.size()) != UI_OK) varnikui_bench::fail("a hostile sheet failed");
        style_sheet_free(&sheet);
    }
    document_destroy(doc);
    state.SetLabel(name);
    peak_rss(state);
}

}  // namespace

BENCHMARK(BM_HostilePageStyles)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostilePageParse)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileSheetParse)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
