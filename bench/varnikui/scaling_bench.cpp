// How the engine's cost grows with its input: each family of pages is built
// at doubling sizes, from small to the size where its slowest phase nears
// 100 ms (or a size cap), and every phase is timed in thread CPU time (the
// best of five runs, alternating with five of the size before, which the
// ratio compares with) through the view offscreen at 800 x 600. Beside each
// time stands its growth over the size before: a linear family stays near
// 2 per doubling, a quadratic one near 4. Ratios of phases under 2 ms are
// noise and are left out; the "worst" column is the largest ratio of the
// row's timed phases, and the last line of each family its largest over
// the whole run. Run: bench_varnikui_scaling [family-substring [size]]
// (with a size: one run of that size alone, for a profiler).
//
// Figures (Release, this machine shared by eight builds, load 11 on 8 cores):
// every hostile input stays under 60 ms in every phase (has_sibling.bin:
// layout 47 ms, a class on the root 55 ms; the blur of 1e9 px
// draws each frame in 32 ms, the second no slower than the first). Time
// ratios per doubling swing between 1.1 and 3.8 under that load, most
// where a page's working set leaves the caches; scaling_instructions.sh
// counts instructions instead, and every family grows 1.91 to 2.01 per
// doubling there (before, in time: nth chains with "~" 3.4 to 3.8 a
// doubling, listeners quadratic):
//
//   family                          sizes counted      instructions x per doubling
//   zebra list with links           2000..8000         1.99, 2.00
//   nth chain with + and ~          2000..8000         1.98, 1.99
//   grid of spans (row, dense, col) 2000..8000         1.98, 1.98
//   wide table row                  2000..8000         1.98, 1.99
//   long text field, 3 clicks       64 KB..256 KB      1.91, 1.96
//   custom properties on the root   4000..16000        1.91, 1.99
//   :has() nests                    2000..8000         1.96, 1.98
//   blurred and shadowed boxes      64..256            2.01, 2.00
//   listeners on one element        25000..100000      1.96, 1.98
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dom/document.hpp"
#include "inputs.hpp"
#include "events/edit.hpp"
#include "layout/layout.hpp"
#include "style/update.hpp"
#include "varnikui/events.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_renderer.hpp"
#include "window/view.hpp"

namespace {

using namespace varnikui;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string repeat(const std::string& piece, long count) {
    std::string out;
    out.reserve(piece.size() * size_t(count));
    for (long i = 0; i < count; ++i) out += piece;
    return out;
}

struct Page {
    std::string html, css;
};

struct Family {
    std::string name;
    long first, last;  // sizes, doubling
    std::function<Page(long)> build;
    // An extra phase after the first frame (0 ms when none).
    std::function<double(UiView*, long)> extra;
    const char* extra_name;
};

const char* const PHASES[] = {"load", "style", "layout", "frame", "class", "extra"};
// Each size runs this often and keeps each phase's best; ratios of phases
// shorter than NOISE_MS are not taken (a shared machine jitters more).
constexpr int RUNS = 5;
constexpr double NOISE_MS = 2;
constexpr int PHASE_COUNT = 6;

void noop(UiEvent*, void*) {}

// One run: the phases' CPU times in ms.
std::vector<double> run_once(const Family& f, long n) {
    std::vector<double> t(PHASE_COUNT, 0);
    const Page page = f.build(n);
    UiView* view = view_create();
    if (!view) return t;
    double start = cpu_ms();
    load_css(view, page.css.data(), page.css.size());
    load_html(view, page.html.data(), page.html.size());
    t[0] = cpu_ms() - start;
    if (view_attach_offscreen(view, 800, 600, 1) != UI_OK || !host_window_use_renderer(view->host_window)) {
        std::fprintf(stderr, "no offscreen host\n");
        view_destroy(view);
        return t;
    }
    UiDocument* doc = view_document(view);
    start = cpu_ms();
    document_update_styles(doc);
    t[1] = cpu_ms() - start;
    start = cpu_ms();
    document_layout(doc, 800, 600, doc->measurer);
    t[2] = cpu_ms() - start;
    start = cpu_ms();
    view_frame(view);
    t[3] = cpu_ms() - start;
    start = cpu_ms();
    if (UiNode* root = document_root(doc)) class_add(root, "changed", 7);
    view_frame(view);
    t[4] = cpu_ms() - start;
    if (f.extra) t[5] = f.extra(view, n);
    view_destroy(view);
    return t;
}

std::vector<Family> families() {
    std::vector<Family> out;
    out.push_back({"zebra list with links", 500, 64000,
                   [](long n) {
                       return Page{"<ul>" + repeat("<li><a href=#>row</a> text</li>", n) + "</ul>",
                                   "li:nth-child(odd){background:#eee} li:nth-last-child(3n) a{color:red}"};
                   },
                   nullptr, ""});
    out.push_back({"nth chain with + and ~", 500, 64000,
                   [](long n) {
                       return Page{"<ul>" + repeat("<li>x</li><p>y</p>", n / 2) + "</ul>",
                                   "li:nth-child(3n+1) + p + li:nth-last-child(odd) ~ li:nth-of-type(2n){color:red}"
                                   " p:nth-of-type(odd) ~ p:nth-last-of-type(4n+1){margin:1px}"};
                   },
                   nullptr, ""});
    for (const char* flow : {"row", "dense", "column"}) {
        const std::string name = std::string("grid of spans, ") + flow;
        out.push_back({name, 250, 16000,
                       [flow](long n) {
                           return Page{"<div id=g>" + repeat("<i>x</i><b>y</b>", n / 2) + "</div>",
                                       std::string("#g{display:grid;grid-auto-flow:") + flow +
                                           ";grid-template-columns:repeat(24,8px)}"
                                           "#g>i{grid-row:span 5;grid-column:span 7}#g>b{grid-column:span 2}"};
                       },
                       nullptr, ""});
    }
    out.push_back({"wide table row", 250, 32000,
                   [](long n) { return Page{"<table><tr>" + repeat("<td>c</td>", n) + "</tr></table>", ""}; },
                   nullptr, ""});
    out.push_back({"long text field (bytes), click", 4096, 1 << 19,
                   [](long n) {
                       return Page{"<input id=f style='width:700px' value='" + repeat("word ", n / 5) + "'>", ""};
                   },
                   [](UiView* view, long) {
                       UiNode* field = get_element_by_id(view_document(view), "f", 1);
                       if (!field) return 0.0;
                       const double start = cpu_ms();
                       for (float x : {40.0f, 350.0f, 690.0f}) {
                           edit_mouse_down(field, x, 10, 0, 1);
                           edit_mouse_up(field);
                       }
                       view_frame(view);
                       return cpu_ms() - start;
                   },
                   "3 clicks"});
    out.push_back({"custom properties on the root", 250, 32000,
                   [](long n) {
                       std::string css = ":root{";
                       for (long i = 0; i < n; ++i)
                           css += "--p" + std::to_string(i) + ":" + (i ? "var(--p" + std::to_string(i - 1) + ")" : "1px") + ";";
                       css += "} p{margin:var(--p" + std::to_string(n - 1) + ")}";
                       return Page{"<p>x</p><p>y</p>", css};
                   },
                   nullptr, ""});
    out.push_back({":has() nests", 250, 16000,
                   [](long n) {
                       return Page{repeat("<div><div><div><p>x</p></div></div></div>", n / 4),
                                   "div:has(div:has(div:has(p))){color:red} div:has(> p):has(~ div){margin:1px}"};
                   },
                   nullptr, ""});
    out.push_back({"blurred and shadowed boxes", 32, 1024,
                   [](long n) {
                       return Page{repeat("<i></i>", n / 2) + repeat("<b></b>", n / 2),
                                   "body{margin:0}i,b{display:inline-block;width:20px;height:20px;background:red}"
                                   "i{filter:blur(4px)}b{filter:drop-shadow(2px 2px 3px blue) blur(12px)}"};
                   },
                   nullptr, ""});
    out.push_back({"listeners on one element", 25000, 1600000, [](long) { return Page{"<div id=d></div>", ""}; },
                   [](UiView* view, long n) {
                       UiNode* d = get_element_by_id(view_document(view), "d", 1);
                       if (!d) return 0.0;
                       // n distinct listeners, then each of them again (a
                       // duplicate, found and not added).
                       const double start = cpu_ms();
                       for (int pass = 0; pass < 2; ++pass)
                           for (long i = 0; i < n; ++i) on(d, "click", 5, noop, reinterpret_cast<void*>(i + 1));
                       return cpu_ms() - start;
                   },
                   "add n"});
    return out;
}

std::string hostile_bytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string out;
    if (!f) return out;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
    return out;
}

// Every hostile input of the engine's test data through the view offscreen:
// load, style, layout, the first frame (paint and render), a class on the
// root with its frame, a forced full frame; the slowest of three runs'
// best. Any phase at 100 ms or more is marked.
void hostile_table() {
    std::vector<std::string> names(std::begin(varnikui_bench::HOSTILE_PAGES), std::end(varnikui_bench::HOSTILE_PAGES));
    names.push_back("fuzz_alloc_timeout_has_after_failure.alloc");
    const std::string dir = VARNIKUI_HOSTILE_DATA;
    std::printf("%-44s %9s %9s %9s %9s %9s %9s\n", "hostile input", "load", "style", "layout", "frame", "class",
                "full");
    for (const std::string& name : names) {
        std::string bytes = hostile_bytes(dir + "/" + name);
        if (bytes.empty()) {
            std::printf("%-44s missing\n", name.c_str());
            continue;
        }
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".alloc") == 0) bytes.erase(0, 2);
        Page page;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0) {
            page = {"<body><div class=a id=x><p>text <b>bold</b></p><ul><li>one<li>two</ul></div></body>", bytes};
        } else if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
            page = {bytes.substr(nul + 1), bytes.substr(0, nul)};
        } else {
            page = {bytes, ""};
        }
        Family f{name, 1, 1, [page](long) { return page; },
                 [](UiView* view, long) {
                     const double start = cpu_ms();
                     view->full_repaint_request = 1;
                     view_frame(view);
                     return cpu_ms() - start;
                 },
                 "full frame"};
        std::vector<double> best;
        for (int r = 0; r < 3; ++r) {
            const std::vector<double> t = run_once(f, 1);
            if (best.empty()) best = t;
            for (int i = 0; i < PHASE_COUNT; ++i) best[size_t(i)] = std::min(best[size_t(i)], t[size_t(i)]);
        }
        std::printf("%-44s", name.c_str());
        for (int i = 0; i < PHASE_COUNT; ++i)
            std::printf(" %8.2f%s", best[size_t(i)], best[size_t(i)] >= 100 ? "!" : " ");
        std::printf("\n");
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    // A family and a size: one run of that size alone, for a profiler.
    if (argc > 2) {
        for (const Family& f : families())
            if (std::strstr(f.name.c_str(), only)) {
                const std::vector<double> t = run_once(f, std::atol(argv[2]));
                for (int i = 0; i < PHASE_COUNT; ++i) std::printf("%s %.2f\n", PHASES[i], t[size_t(i)]);
                return 0;
            }
        return 1;
    }
    if (!only || std::strstr("hostile inputs", only)) hostile_table();
    std::printf("%-34s %8s", "family", "n");
    for (const char* p : PHASES) std::printf(" %9s %5s", p, "x");
    std::printf(" %6s\n", "worst");
    for (const Family& f : families()) {
        if (only && !std::strstr(f.name.c_str(), only)) continue;
        if (only && std::strstr("hostile inputs", only)) continue;
        double family_worst = 0;
        for (long n = f.first; n <= f.last; n *= 2) {
            // The size before runs again, alternating with this one, so that
            // both see the same load on a shared machine.
            std::vector<double> best, previous;
            auto keep = [](std::vector<double>& into, const std::vector<double>& t) {
                if (into.empty()) into = t;
                for (int i = 0; i < PHASE_COUNT; ++i) into[size_t(i)] = std::min(into[size_t(i)], t[size_t(i)]);
            };
            for (int r = 0; r < RUNS; ++r) {
                if (n > f.first) keep(previous, run_once(f, n / 2));
                keep(best, run_once(f, n));
            }
            double worst = 0;
            std::printf("%-34s %8ld", f.name.c_str(), n);
            for (int i = 0; i < PHASE_COUNT; ++i) {
                const double now = best[size_t(i)];
                const bool timed = !previous.empty() && previous[size_t(i)] >= NOISE_MS && now >= NOISE_MS;
                const double ratio = timed ? now / previous[size_t(i)] : 0;
                worst = std::max(worst, ratio);
                if (timed)
                    std::printf(" %9.2f %5.2f", now, ratio);
                else
                    std::printf(" %9.2f %5s", now, "-");
            }
            std::printf(" %6.2f\n", worst);
            std::fflush(stdout);
            family_worst = std::max(family_worst, worst);
            if (*std::max_element(best.begin(), best.end()) >= 100) break;
        }
        std::printf("%-34s worst growth per doubling %.2f%s\n\n", f.name.c_str(), family_worst,
                    f.extra_name[0] ? (std::string(" (extra: ") + f.extra_name + ")").c_str() : "");
    }
    return 0;
}
