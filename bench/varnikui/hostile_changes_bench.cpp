// Every hostile input of the engine's tests (tests/data/hostile; a sheet
// alone styles a small page) and the large ordinary pages that once crossed
// the goal, through each phase a page lives: the first style, layout and
// paint, then a class on the root, an attribute, hover, an insert and a
// removal, each followed by the style update, layout and paint it causes.
// The time is the thread's CPU time of the phase; the goal is < 100 ms for
// every row. Run: bench_varnikui --benchmark_filter=HostileChange
//
// Figures (Release, this machine under the shared load, ms; in brackets the
// engine before runs kept every member, positioned boxes shared one stack,
// nth positions followed from the sibling before, grid placement jumped
// taken rows, animations started cheaper and their state came from the
// document's pool). Every row not listed stays under 1 ms in every phase.
//
//   input                              first        class        attribute    hover        insert       remove
//   overlong_space_*                   0.0 (hang)   0.0 (hang)   0.0 (hang)   0.0 (hang)   0.0 (hang)   0.0 (hang)
//   has_sibling.bin                    40.9 (5.9)   38.4 (5.7)   43.8 (5.5)   38.3 (5.4)   38.0 (5.4)   33.7 (1.5)
//   zebra list, 2,000 rows             15.1 (24.3)  10.4 (26.3)  9.0 (26.7)   8.7 (26.2)   8.7 (26.4)   6.6 (15.8)
//   four nth rules, 3,300 siblings     3.4 (84.7)   3.0 (95.9)   2.7 (95.2)   2.9 (88.1)   3.1 (90.2)   7.2 (187)
//   grid, 1,400 items span 128         8.7 (17.1)   5.2 (12.6)   5.2 (7.4)    5.5 (7.4)    5.6 (7.9)    5.7 (7.6)
//   1,350 elements, 8 animations each  24.8 (69.3)  34.9 (54.2)  0.5 (0.7)    34.5 (55.0)  0.5 (0.6)    0.4 (0.5)
//   600 elements, transition: all      0.4 (0.4)    2.6 (4.1)    0.1 (0.1)    0.2 (1.1)    0.1 (0.1)    0.1 (0.1)
//
// has_sibling.bin is slower because its 20,000 inline siblings are now all
// laid out; before, all but the first 256 were dropped.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "dom/document.hpp"
#include "events/input.hpp"
#include "html/parser.hpp"
#include "inputs.hpp"
#include "layout/layout.hpp"
#include "paint/display_list.hpp"
#include "paint/paint.hpp"
#include "style/update.hpp"
#include "varnikui/varnikui.hpp"

namespace {

using namespace varnikui;

struct ChangeInput {
    std::string name;
    std::string html;
    std::string css;
};

std::string repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

std::vector<ChangeInput> change_inputs() {
    std::vector<ChangeInput> out;
    const std::string dir = std::string(VARNIKUI_HOSTILE_DATA) + "/";
    const std::string small = "<body><div class=a id=x><p>text <b>bold</b></p><ul><li>one<li>two</ul></div></body>";
    for (const char* name : varnikui_bench::HOSTILE_PAGES) {
        const std::string bytes = varnikui_bench::read_file(dir + name);
        if (bytes.empty()) varnikui_bench::fail("a hostile input is missing");
        const size_t nul = bytes.find('\0');
        if (std::strstr(name, ".css"))
            out.push_back({name, small, bytes});
        else if (nul == std::string::npos)
            out.push_back({name, bytes, ""});
        else
            out.push_back({name, bytes.substr(nul + 1), bytes.substr(0, nul)});
    }
    out.push_back({"zebra list, 2,000 rows", "<body><ul>" + repeat("<li>row <a href=#>link</a></li>", 2000) + "</ul></body>",
                   "li:nth-child(odd) { background: #eee }"});
    out.push_back({"four nth rules, 3,300 siblings", "<body><div>" + repeat("<p>x</p>", 3300) + "</div></body>",
                   "p:nth-child(3n+1) { color: red } p:nth-last-child(2n) { margin: 1px }"
                   " p:nth-of-type(5n) { padding: 1px } p:nth-last-of-type(odd) { border: 1px solid }"});
    out.push_back({"grid, 1,400 items span 128, dense", "<body><div id=g>" + repeat("<i>x</i>", 1400) + "</div></body>",
                   "#g { display: grid; grid-auto-flow: row dense } #g > i { grid-row: span 128 }"
                   " #g > i:nth-child(3n) { grid-column: span 3 }"});
    std::string keyframes, names;
    for (int i = 1; i <= 8; ++i) {
        keyframes += "@keyframes k" + std::to_string(i) +
                     " { 0% { opacity: 0; transform: translateX(0) } 50% { opacity: 0.5; color: red }"
                     " 100% { opacity: 1; transform: translateX(10px) } } ";
        names += std::string(i > 1 ? ", " : "") + "k" + std::to_string(i) + " " + std::to_string(i) + "s";
    }
    out.push_back({"1,350 elements, 8 animations each", "<body>" + repeat("<div class=m>x</div>", 1350) + "</body>",
                   keyframes + ".m { animation: " + names + " }"});
    out.push_back({"600 elements, transition: all", "<body>" + repeat("<div class=t>x</div>", 600) + "</body>",
                   ".t { transition: all 1s } .changed .t { color: red; width: 50px; opacity: 0.5; transform: scale(2) }"});
    out.push_back({"250 nested sticky", "<body>" + repeat("<div>x", 250) + "</body>", "div { position: sticky; top: 0 }"});
    return out;
}

const std::vector<ChangeInput>& inputs() {
    static const std::vector<ChangeInput> all = change_inputs();
    return all;
}

enum Phase { FIRST, CLASS, ATTRIBUTE, HOVER, INSERT, REMOVE, PHASES };
const char* const PHASE_NAMES[PHASES] = {"first style, layout, paint", "class on the root", "attribute", "hover",
                                         "insert", "remove"};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void frame(UiDocument* doc, DisplayList* list) {
    document_update_styles(doc);
    document_layout(doc, 800, 600, nullptr);
    if (paint_document(doc, list) != UI_OK) varnikui_bench::fail("a hostile page did not paint");
}

// The element a change goes to: the body's first element child.
UiNode* target(UiDocument* doc) {
    UiNode* body = doc->body ? doc->body : doc->root;
    for (UiNode* c = first_child(body); c; c = next_sibling(c))
        if (c->kind == NODE_ELEMENT) return c;
    return body;
}

void BM_HostileChange(benchmark::State& state) {
    const ChangeInput& input = inputs()[static_cast<size_t>(state.range(0))];
    const auto phase = static_cast<Phase>(state.range(1));
    DisplayList list;
    display_list_init(&list);
    for (auto _ : state) {
        UiDocument* doc = document_create();
        if (!doc || html_parse(doc, input.html.data(), input.html.size()) != UI_OK ||
            document_load_css(doc, input.css.data(), input.css.size()) != UI_OK)
            varnikui_bench::fail("a hostile page did not load");
        doc->viewport_width = 800;
        doc->viewport_height = 600;
        if (phase != FIRST) frame(doc, &list);
        UiNode* t = target(doc);
        UiNode* added = phase == REMOVE ? create_element(doc, "div", 3) : nullptr;
        if (added) {
            insert(t->parent, added, t);
            frame(doc, &list);
        }
        const double start = thread_cpu_seconds();
        switch (phase) {
            case FIRST: break;
            case CLASS: class_add(doc->root, "changed", 7); break;
            case ATTRIBUTE: set_attribute(t, "title", 5, "changed", 7); break;
            case HOVER: update_hover(doc, t, 1, 1, 0); break;
            case INSERT: insert(t->parent, create_element(doc, "div", 3), t); break;
            case REMOVE: node_remove(added); break;
            default: break;
        }
        frame(doc, &list);
        state.SetIterationTime(thread_cpu_seconds() - start);
        document_destroy(doc);
    }
    display_list_free(&list);
    state.SetLabel(input.name + ": " + PHASE_NAMES[phase]);
}

void change_args(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < inputs().size(); ++i)
        for (int phase = 0; phase < PHASES; ++phase) b->Args({static_cast<int64_t>(i), phase});
}

}  // namespace

BENCHMARK(BM_HostileChange)->Apply(change_args)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
