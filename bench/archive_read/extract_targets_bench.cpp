// Placing the entries of one extraction run: N entries that all land on one
// name without paths (N, 2N, ...): the time per entry should stay flat as N
// doubles, since each free name is found from the last one given.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "boxhaven-archive/extraction.hpp"

namespace {

namespace fs = std::filesystem;

void BM_PlaceClashingNames(benchmark::State& state) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path out = fs::path(tmp && *tmp ? tmp : "/tmp") / "quillmere-bench" / "targets-not-made";
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    boxhaven::ExtractTargets targets(out.string(), false, false);
    for (int i = 0; i < n; ++i) {
      auto placed = targets.place("chapter" + std::to_string(i) + "/page.png", false);
      benchmark::DoNotOptimize(placed);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlaceClashingNames)->RangeMultiplier(2)->Range(1000, 8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
