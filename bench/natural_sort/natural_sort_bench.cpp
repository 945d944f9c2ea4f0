// Natural sort of 100 000 page names against a plain strcmp sort (baseline).
// `bench_natural_sort --dump FILE` writes the same names for an external
// reference: run_vs_sort_v.sh times GNU `sort -V` on them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/book.hpp"

namespace {

// The fixed seed and plain remainders give the same list on every call, so both sorts and the dump
// work on equal names. Nothing removes duplicates.
std::vector<std::string> names() {
  std::mt19937 rng(42);
  const char* folders[] = {"Vol 1", "vol 2", "Extras", "chapter_10", "chapter_9", "Кириллица", "日本語"};
  const char* stems[] = {"page", "Page", "IMG_", "scan", "é", "cover"};
  std::vector<std::string> out;
  out.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    std::string s = folders[rng() % 7];
    s += '/';
    s += folders[rng() % 7];
    s += '/';
    s += stems[rng() % 6];
    const unsigned n = rng() % 5000;
    // About half the numbers are padded to five digits: 42 becomes either "00042" or "42", so
    // equal values turn up in different spellings.
    if (rng() % 2) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%05u", n);
      s += buf;
    } else {
      s += std::to_string(n);
    }
    s += (rng() % 3) ? ".jpg" : ".PNG";
    out.push_back(std::move(s));
  }
  return out;
}

void BM_NaturalStableSort(benchmark::State& state) {
  const auto src = names();
  for (auto _ : state) {
    // Each pass needs a fresh copy, or from the second one on it would sort a sorted list. The
    // copy is timed here and in the baseline alike.
    auto v = src;
    std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return quillmere::natural_less(a, b); });
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_StrcmpSortBaseline(benchmark::State& state) {
  const auto src = names();
  for (auto _ : state) {
    auto v = src;
    // Plain byte order: "chapter_10" comes before "chapter_9", because '1' is less than '9'.
    std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
}

}  // namespace

BENCHMARK(BM_NaturalStableSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrcmpSortBaseline)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Tested before the benchmark library sees argv, and only with exactly two arguments.
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
    std::ofstream out(argv[2]);
    for (const auto& n : names()) out << n << '\n';
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
