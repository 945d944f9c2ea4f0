// The table of hostile claims through the viewer's two decode steps: our own
// codecs, then ImageMagick where the viewer would give it the file (a format
// only it reads, or a refusal that is not final). One benchmark per file;
// "peak_MiB" is what one load adds to the peak resident size.
#include <benchmark/benchmark.h>

#include "decoder-magick/magick.hpp"
#include "decoder-raster/raster.hpp"
#include "hostile_claims.hpp"

namespace {

using namespace quillmere;
using namespace quillmere::hostile_claims;

bool load(const std::filesystem::path& path, const Case& c) {
  if (c.road == Road::Raster) {
    auto raster = decode_raster(path, DecodeTarget::full(), false);
    if (raster || !raster.error().second_chance()) return bool(raster);
  }
  return bool(decode_magick(c.bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static test::ScratchDir dir;
  static std::vector<Case> table = cases(dir);
  for (const Case& c : table) {
    const auto path = dir / c.name;
    test::write_bytes(path, c.bytes);
    benchmark::RegisterBenchmark(c.name, [&c, path](benchmark::State& state) {
      (void)load(path, c);  // libraries and coders loaded
      reset_peak();
      const std::uint64_t before = peak_resident();
      for (auto _ : state) benchmark::DoNotOptimize(load(path, c));
      const std::uint64_t after = peak_resident();
      state.counters["peak_MiB"] = double(after > before ? after - before : 0) / (1 << 20);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
