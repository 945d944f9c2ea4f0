// 50 varied icons parsed and drawn at 24 and 64 px: the engine's parser and
// QPainter back-end against librsvg doing the same in process. An icon
// should cost the engine no more than librsvg. The viewer's decoder never
// draws a vector image below 64 px, so its 24 px row draws 64 ("px").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "backend/renderer.hpp"
#include "decoder-svg/svg.hpp"
#include "dom/images.hpp"
#include "dom/svg.hpp"
#include "paint/display_list.hpp"

namespace {

using namespace varnikui;

// Builds a fixed set of random SVG icons as text and times two ways of turning them into pixels.
// The icon list is made on first use, before either timed loop starts, and is then shared, so both
// benchmarks read the same strings in the same process. The engine path parses each icon, hangs it
// on a single reused display item, renders and frees it; the librsvg path makes one decode call
// per icon. Both count icons as items, so their rates compare directly.
std::string num(std::mt19937& rng, float lo, float hi) {
    char b[16];
    std::snprintf(b, sizeof b, "%.2f", double(std::uniform_real_distribution<float>(lo, hi)(rng)));
    return b;
}

// Stroked line icons and filled glyph-like icons, 2 to 7 elements each.
const std::vector<std::string>& icons() {
    static std::vector<std::string> list;
    if (!list.empty()) return list;
    // The fixed seed makes a repeated run of the same build draw the same icons.
    std::mt19937 rng(50);
    const char* caps[] = {"butt", "round", "square"};
    const char* joins[] = {"miter", "round", "bevel"};
    for (int i = 0; i < 50; ++i) {
        // Two icons in three are stroked. For i = 7, 7 % 3 = 1 picks the round cap and (7 / 3) % 3
        // = 2 the bevel join.
        const bool stroked = i % 3 != 2;
        std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24'";
        s += stroked ? std::string(" fill='none' stroke='currentColor' stroke-width='2' stroke-linecap='") +
                           caps[i % 3] + "' stroke-linejoin='" + joins[(i / 3) % 3] + "'>"
                     : " fill='currentColor'>";
        const int elements = 2 + int(rng() % 6);
        for (int e = 0; e < elements; ++e) {
            switch (rng() % 6) {
                case 0:
                    s += "<circle cx='" + num(rng, 6, 18) + "' cy='" + num(rng, 6, 18) + "' r='" + num(rng, 1, 6) + "'/>";
                    break;
                case 1:
                    s += "<rect x='" + num(rng, 2, 10) + "' y='" + num(rng, 2, 10) + "' width='" + num(rng, 4, 12) +
                         "' height='" + num(rng, 4, 12) + "' rx='" + num(rng, 0, 3) + "'/>";
                    break;
                case 2:
                    s += "<path d='M" + num(rng, 2, 8) + " " + num(rng, 2, 22) + "C" + num(rng, 4, 20) + " " +
                         num(rng, 0, 24) + " " + num(rng, 4, 20) + " " + num(rng, 0, 24) + " " + num(rng, 16, 22) +
                         " " + num(rng, 2, 22) + "s" + num(rng, -4, 4) + " " + num(rng, -4, 4) + " " +
                         num(rng, -3, 3) + " " + num(rng, -3, 3) + "'/>";
                    break;
                case 3:
                    // The two arc flags must be exactly 0 or 1, so they come from the generator as
                    // integers and not through num, which would write decimals.
                    s += "<path d='M" + num(rng, 3, 10) + " " + num(rng, 3, 10) + "a" + num(rng, 3, 8) + " " +
                         num(rng, 3, 8) + " 0 " + std::to_string(rng() % 2) + " " + std::to_string(rng() % 2) + " " +
                         num(rng, 4, 10) + " " + num(rng, 4, 10) + "l" + num(rng, -4, 4) + " " + num(rng, 1, 4) +
                         "z'/>";
                    break;
                case 4:
                    // The four x ranges do not overlap, so the line always runs from left to right
                    // while its heights vary.
                    s += "<polyline points='" + num(rng, 2, 6) + "," + num(rng, 2, 22) + " " + num(rng, 8, 12) + "," +
                         num(rng, 2, 22) + " " + num(rng, 14, 18) + "," + num(rng, 2, 22) + " " + num(rng, 19, 22) +
                         "," + num(rng, 2, 22) + "'/>";
                    break;
                default:
                    s += "<g transform='rotate(" + num(rng, 0, 90) + " 12 12)'><path d='M7 12h10M12 7v10Q" +
                         num(rng, 12, 20) + " " + num(rng, 12, 20) + " 19 19'/></g>";
                    break;
            }
        }
        list.push_back(s + "</svg>");
    }
    return list;
}

// Parse, build the paths and draw every icon once per iteration.
void BM_EngineIcons(benchmark::State& state) {
    const int size = int(state.range(0));
    const auto& list = icons();
    UiRenderer* r = renderer_create(size, size, 1);
    DisplayList dl;
    display_list_init(&dl);
    // One item serves every icon: nothing is pushed after it, and the loop below only rewrites its
    // fields.
    DisplayItem* item = display_list_push(&dl, UI_ITEM_IMAGE);
    ImageEntry entry{};
    uint32_t generation = 0;
    for (auto _ : state) {
        for (const std::string& text : list) {
            entry.svg = svg_parse(text.data(), text.size());
            if (!entry.svg) {
                state.SkipWithError("an icon did not parse");
                break;
            }
            entry.generation = ++generation;  // a new image each time: no cached paths
            const float s = float(size);
            // The 24, 24 pair matches the width and height that each icon declares, so the two
            // must change together.
            item->image = ImageFields{0, 0, s, s, 0, 0, 24, 24, &entry, 0, 0, 0, 0, s, s, 0xFF202020};
            renderer_render(r, &dl, nullptr, 0, nullptr, nullptr);
            // Freed only after the render, because the item reaches the picture through entry. The
            // next parse replaces the stale pointer before anything is drawn again.
            svg_free(entry.svg);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
    display_list_free(&dl);
    renderer_destroy(r);
}

// The same icons through librsvg and cairo, as the viewer's decoder does.
void BM_LibrsvgIcons(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    const auto& list = icons();
    std::vector<std::vector<std::uint8_t>> bytes;
    // The byte copies are made before the timed loop, so they add nothing to librsvg's figures.
    for (const std::string& text : list) bytes.emplace_back(text.begin(), text.end());
    // The result is dropped: the call is here so that any work done on first use falls outside the
    // timing.
    quillmere::svg_font_database();
    uint32_t drawn = 0;
    for (auto _ : state) {
        for (const auto& b : bytes) {
            auto image = quillmere::render_svg(b, quillmere::DecodeTarget::fit(size, size));
            if (!image) {
                state.SkipWithError(image.error().message().c_str());
                break;
            }
            benchmark::DoNotOptimize(image->pixels.data());
            drawn = image->width;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
    // The width that came back, not the one asked for, taken from the last icon drawn.
    state.counters["px"] = drawn;
}

}  // namespace

// The reported time is for the whole list, so 500 µs means 10 µs an icon. Both benchmarks need the
// same sizes for their rows to pair up.
BENCHMARK(BM_EngineIcons)->Arg(24)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibrsvgIcons)->Arg(24)->Arg(64)->Unit(benchmark::kMicrosecond);
