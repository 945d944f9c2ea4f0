// Renders a 1 MB map-like SVG (many stroked and filled paths, some labels)
// at Fit 1920x1080. compare.sh runs rsvg-convert -w 1920 on the same file.
//
//   bench_svg_render [--make-svg=PATH] [--svg=PATH] [benchmark flags]

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "decoder-svg/svg.hpp"

namespace {

std::vector<std::uint8_t> g_svg;

std::string map_document() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(0, 2000), step(-15, 15);
  std::string out = R"(<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="1400" viewBox="0 0 2000 1400">)"
                    "\n<rect width=\"2000\" height=\"1400\" fill=\"#eef2e6\"/>\n";
  int n = 0;
  while (out.size() < 1'000'000) {
    double x = coord(rng), y = coord(rng) * 0.7;
    std::string d = fmt::format("M{:.1f} {:.1f}", x, y);
    for (int i = 0; i < 30; ++i) d += fmt::format(" l{:.1f} {:.1f}", step(rng), step(rng));
    if (n % 5 == 0)
      out += fmt::format("<path d=\"{} z\" fill=\"#{:06x}\" fill-opacity=\"0.6\" stroke=\"#556\"/>\n", d,
                         rng() & 0xffffff);
    else
      out += fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"#{:06x}\" stroke-width=\"{}\"/>\n", d,
                         rng() & 0xffffff, 1 + n % 4);
    if (n % 40 == 0)
      out += fmt::format("<text x=\"{:.0f}\" y=\"{:.0f}\" font-family=\"Arial\" font-size=\"14\">Place {}</text>\n",
                         x, y, n);
    ++n;
  }
  return out + "</svg>\n";
}

void BM_RenderMap(benchmark::State& state) {
  for (auto _ : state) {
    auto image = quillmere::render_svg(g_svg, quillmere::DecodeTarget::fit(1920, 1080));
    if (!image) {
      state.SkipWithError(image.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(g_svg.size()));
}
BENCHMARK(BM_RenderMap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--make-svg=", 11) == 0) {
      const std::string doc = map_document();
      std::ofstream(argv[i] + 11, std::ios::binary).write(doc.data(), std::streamsize(doc.size()));
      return 0;
    }
    if (std::strncmp(argv[i], "--svg=", 6) == 0) {
      std::ifstream in(argv[i] + 6, std::ios::binary);
      g_svg.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_svg.empty()) {
    const std::string doc = map_document();
    g_svg.assign(doc.begin(), doc.end());
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
