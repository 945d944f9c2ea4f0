// Decodes a PSD and a JPEG 2000 file through ImageMagick into DecodedImages.
// compare.sh makes both with convert and times convert x rgba:/dev/null.
//
//   bench_magick_decode --psd=PATH --jp2=PATH [benchmark flags]

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "decoder-magick/magick.hpp"

namespace {

std::vector<std::uint8_t> g_psd, g_jp2;

void decode(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) {
    state.SkipWithError("no input file given");
    return;
  }
  for (auto _ : state) {
    auto image = quillmere::decode_magick(bytes);
    if (!image) {
      state.SkipWithError(image.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
}

void BM_DecodePsd(benchmark::State& state) { decode(state, g_psd); }
void BM_DecodeJp2(benchmark::State& state) { decode(state, g_jp2); }
BENCHMARK(BM_DecodePsd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJp2)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--psd=", 6) == 0)
      g_psd = read(argv[i] + 6);
    else if (std::strncmp(argv[i], "--jp2=", 6) == 0)
      g_jp2 = read(argv[i] + 6);
    else
      rest.push_back(argv[i]);
  }
  // Loaded before the benchmark threads exist: the load sets the environment.
  if (!quillmere::magick_available()) {
    std::fprintf(stderr, "bench_magick_decode: %s\n", quillmere::magick_api().error().message().c_str());
    return 2;
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
