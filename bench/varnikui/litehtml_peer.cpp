// litehtml beside the engine on the same inputs: document creation (parse
// plus style) and the first render at 700 px. Text is measured by the
// engine's fallback rule (half an em per narrow and one em per wide code
// point, ascent 0.8 em, descent 0.2 em) and nothing is drawn, so only the
// document work is timed. litehtml 0.6 knows no flex, grid or var(): on the
// settings page the figures give the order of time only.
#include <benchmark/benchmark.h>
#include <litehtml/litehtml.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "inputs.hpp"
#include "text/chars.hpp"
#include "text/utf8.hpp"

namespace {

using namespace varnikui_bench;

// Serves as the render width, the client width and the media width alike; they have to agree for
// media queries and layout to see the same page.
constexpr int WIDTH = 700;
constexpr int HEIGHT = 560;

// litehtml takes its element defaults from a master sheet; this one holds
// what the two inputs need.
const char* const MASTER_SHEET = R"(
html, body, div, section, aside, nav, header, footer, main, p, h1, h2, h3, ul, ol, form, fieldset { display: block }
head, style, script, title, meta, link { display: none }
body { margin: 8px }
p, ul, ol { margin-top: 1em; margin-bottom: 1em }
h2 { font-size: 1.5em; font-weight: bold; margin-top: 0.83em; margin-bottom: 0.83em }
ul, ol { padding-left: 40px }
ul { list-style-type: disc }
li { display: list-item }
table { display: table; border-spacing: 2px }
tr { display: table-row }
td, th { display: table-cell; padding: 1px }
tbody { display: table-row-group }
a { color: #0000ee; text-decoration: underline }
button, input, select { display: inline-block }
option { display: none }
)";

// Keeps no state: the font handle is the pixel size itself, so create_font allocates nothing,
// delete_font has nothing to free and text_width needs no lookup. Documents hold a pointer to the
// container, so it has to outlive them; both benchmarks declare it before the loop and drop each
// document within its iteration.
class FixedAdvanceContainer final : public litehtml::document_container {
public:
    litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int, litehtml::font_style, unsigned int,
                                   litehtml::font_metrics* fm) override {
        // The descent is what the ascent leaves, so the two add up to the height even when the
        // division truncates: size 14 gives 11 and 3, size 20 gives 16 and 4.
        if (fm) {
            fm->height = size;
            fm->ascent = size * 4 / 5;
            fm->descent = size - fm->ascent;
            fm->x_height = size / 2;
            fm->draw_spaces = false;
        }
        // A size of zero or less becomes 1, so the handle is never 0 and text keeps a positive
        // advance.
        return static_cast<litehtml::uint_ptr>(size > 0 ? size : 1);
    }
    void delete_font(litehtml::uint_ptr) override {}
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
        const float size = static_cast<float>(font);
        float width = 0;
        // Steps by the decoded byte length, so a character of several bytes is counted once.
        for (size_t i = 0, length = std::char_traits<char>::length(text); i < length;) {
            size_t advance;
            const uint32_t cp = varnikui::utf8_decode(text + i, length - i, &advance);
            i += advance;
            // The zero width space allows a line break but takes no room.
            if (cp == 0x200B) continue;
            width += varnikui::is_wide_char(cp) ? size : size * 0.5f;
        }
        // Rounds the whole run once, not each character: three narrow characters at size 15 make
        // 22.5, returned as 23. Rounding each would give 24.
        return static_cast<int>(width + 0.5f);
    }
    void draw_text(litehtml::uint_ptr, const litehtml::tchar_t*, litehtml::uint_ptr, litehtml::web_color,
                   const litehtml::position&) override {}
    // Multiplies before dividing, since 96 / 72 alone is 1 in integers: 10 pt gives 960 / 72 = 13.
    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 20; }
    const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
    void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
    // Images are never loaded, so they report no size of their own.
    void get_image_size(const litehtml::tchar_t*, const litehtml::tchar_t*, litehtml::size& sz) override {
        sz.width = 0;
        sz.height = 0;
    }
    void draw_background(litehtml::uint_ptr, const litehtml::background_paint&) override {}
    void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
    void set_caption(const litehtml::tchar_t*) override {}
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor(const litehtml::tchar_t*) override {}
    void transform_text(litehtml::tstring&, litehtml::text_transform) override {}
    void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
    void del_clip() override {}
    void get_client_rect(litehtml::position& client) const override {
        client.x = 0;
        client.y = 0;
        client.width = WIDTH;
        client.height = HEIGHT;
    }
    // Null tells litehtml to build its own element for the tag.
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        return nullptr;
    }
    // The device size equals the viewport, so width and device-width queries give the same answer.
    // The resolution matches the 96 pixels per inch in pt_to_px.
    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_screen;
        media.width = WIDTH;
        media.height = HEIGHT;
        media.device_width = WIDTH;
        media.device_height = HEIGHT;
        media.color = 8;
        media.monochrome = 0;
        media.color_index = 256;
        media.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture = "";
    }
};

// Inputs by the engine's numbering: 0 the settings page, 3 the generated
// document at 20 px. The author sheet goes in as a style element.
std::string page_text(int input) {
    std::string html, css;
    // Every input other than 0 gives the generated document; input_name splits the same way, so a
    // new input needs a case in both.
    if (input == 0) settings_page(VARNIKUI_BENCH_DATA, false, &html, &css);
    else generated_document(&html, &css, 20);
    // The sheet needs a head to go into. An unreadable settings.html arrives here as an empty
    // string and ends the run, not as a very fast page.
    const size_t at = html.find("</head>");
    if (at == std::string::npos) {
        std::fprintf(stderr, "bench_litehtml_peer: the page has no head\n");
        std::exit(1);
    }
    // With the sheet inside the page, a single createFromString call parses both, so the cost of
    // the author CSS is part of the creation time.
    html.insert(at, "<style>" + css + "</style>");
    return html;
}

const char* input_name(int input) { return input == 0 ? "settings-ltr" : "generated-20px"; }

// The master sheet is parsed on the first call only, and all documents of the process share the
// result. The context is never deleted, so no destructor runs for it at exit.
litehtml::context& shared_context() {
    static litehtml::context* context = [] {
        auto* c = new litehtml::context;
        c->load_master_stylesheet(MASTER_SHEET);
        return c;
    }();
    return *context;
}

// Linux reports ru_maxrss in kilobytes, hence the factor. It is a high-water mark that never
// falls, so a benchmark also shows the peak of those run before it; run one alone to read its own.
double peak_rss_bytes() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void BM_PeerCreate(benchmark::State& state) {
    // The page is built once, before the loop, so file reads and string work stay out of the time.
    const std::string text = page_text(static_cast<int>(state.range(0)));
    FixedAdvanceContainer container;
    for (auto _ : state) {
        litehtml::document::ptr doc = litehtml::document::createFromString(text.c_str(), &container, &shared_context());
        benchmark::DoNotOptimize(doc.get());
        state.PauseTiming();
        // Released by hand while the clock is stopped; left to the end of the scope, the teardown
        // would run after ResumeTiming and be counted.
        doc.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_bytes"] = peak_rss_bytes();
    state.SetLabel(input_name(static_cast<int>(state.range(0))));
}

void BM_PeerRender(benchmark::State& state) {
    const std::string text = page_text(static_cast<int>(state.range(0)));
    FixedAdvanceContainer container;
    int height = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a new document, because the figure wanted is the first render, not
        // a repeat on a tree already laid out.
        litehtml::document::ptr doc = litehtml::document::createFromString(text.c_str(), &container, &shared_context());
        state.ResumeTiming();
        doc->render(WIDTH);
        state.PauseTiming();
        // Read with the clock stopped. The counter keeps the height of the last iteration, and a
        // change in it shows that the layout itself changed, not just its speed.
        height = doc->height();
        doc.reset();
        state.ResumeTiming();
    }
    state.counters["height"] = height;
    state.counters["peak_rss_bytes"] = peak_rss_bytes();
    state.SetLabel(input_name(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_PeerCreate)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerRender)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so this file is built as a program of its own, apart from any other benchmark file
// that has one.
BENCHMARK_MAIN();
