// Decodes one JPEG XL file (compare.sh makes a 12-megapixel photo-like one
// with cjxl) into a DecodedImage. compare.sh runs djxl on the same file.
//
//   bench_jxl_decode --jxl=PATH [benchmark flags]

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "decoder-jxl/jxl.hpp"

namespace {

std::vector<std::uint8_t> g_jxl;

void BM_DecodeJxl(benchmark::State& state) {
  for (auto _ : state) {
    auto image = quillmere::decode_jxl(g_jxl);
    if (!image) {
      state.SkipWithError(image.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(g_jxl.size()));
}
BENCHMARK(BM_DecodeJxl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--jxl=", 6) == 0) {
      std::ifstream in(argv[i] + 6, std::ios::binary);
      g_jxl.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (g_jxl.empty()) {
    std::fprintf(stderr, "bench_jxl_decode: give --jxl=PATH (see compare.sh)\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
