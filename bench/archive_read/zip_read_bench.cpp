// The ZIP engine's reading paths over a seeded corpus (make_corpus.py, run
// once into $TMPDIR/quillmere-bench/zip); compare.sh times the same work by
// unzip and bsdtar and prints the ratios. The open-book run reads every
// entry of the 10,000-entry archive with its directory kept and prints the
// per-entry cost at the back against the front.
#include <benchmark/benchmark.h>

#include "../place_cost.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/unzip.hpp"

namespace {

namespace fs = std::filesystem;

// Only mixed.zip is looked for, as the sign that the whole corpus is there; without it the script
// beside this source file is run. A failed run prints a line and still returns the folder, so the
// callers find out when they list or extract.
fs::path corpus() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "quillmere-bench" / "zip";
  if (!fs::exists(dir / "mixed.zip")) {
    const fs::path script = fs::path(__FILE__).parent_path() / "make_corpus.py";
    const std::string cmd = "python3 '" + script.string() + "' '" + dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make the corpus in %s\n", dir.c_str());
  }
  return dir;
}

const boxhaven::UnzipBackend engine;

void BM_List10000(benchmark::State& state) {
  const std::string path = (corpus() / "many.zip").string();
  for (auto _ : state) {
    auto entries = engine.list(path, std::nullopt);
    if (!entries) state.SkipWithError(entries.error().message.c_str());
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_List10000)->Unit(benchmark::kMillisecond);

void BM_Extract512MiB(benchmark::State& state) {
  const std::string path = (corpus() / "mixed.zip").string();
  const fs::path out = corpus() / "extract-out";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    boxhaven::ExtractRequest request;
    request.archive = path;
    request.output_dir = out.string();
    auto report = engine.extract(request, [&](boxhaven::ProgressInfo info) { bytes = info.total; },
                                 boxhaven::make_cancel_flag());
    if (!report || report->status != "ok") state.SkipWithError("extraction failed");
  }
  // bytes holds the total from the last progress report, not a sum, so it is multiplied by the
  // iterations: a total of 512 MiB over 3 runs counts as 1536 MiB. The output is deleted after the
  // loop, where the clock no longer runs.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  fs::remove_all(out);
}
BENCHMARK(BM_Extract512MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadEveryPage500(benchmark::State& state) {
  const std::string path = (corpus() / "book.cbz").string();
  auto entries = engine.list(path, std::nullopt);
  if (!entries) {
    state.SkipWithError("no listing");
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& entry : *entries) {
      auto data = engine.read_entry(path, entry.name, std::nullopt);
      if (!data) state.SkipWithError(data.error().message.c_str());
      bytes += data->size();
    }
  }
  // Here bytes has already grown over every iteration, so it is not multiplied again as in
  // BM_Extract512MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadEveryPage500)->Unit(benchmark::kMillisecond);

void BM_OpenBookEveryEntry10000(benchmark::State& state) {
  const std::string path = (corpus() / "many.zip").string();
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    // The hold spans the listing and all the reads of one iteration, which is what sets this run
    // apart from BM_ReadEveryPage500.
    boxhaven::ArchiveHold hold(path);
    auto entries = engine.list(path, std::nullopt);
    if (!entries) {
      state.SkipWithError(entries.error().message.c_str());
      return;
    }
    // Costs stay in listing order, since the front is compared with the back; directories are left
    // out.
    std::vector<double> cost;
    for (const auto& entry : *entries) {
      if (entry.is_dir) continue;
      const auto t0 = Clock::now();
      auto data = engine.read_entry(path, entry.name, std::nullopt);
      // The clock is read before the result is checked, so the cost, in microseconds, is that of
      // read_entry alone.
      cost.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!data) state.SkipWithError(data.error().message.c_str());
    }
    const PlaceCost place = place_cost(cost);
    state.counters["front_us"] = place.front;
    state.counters["back_us"] = place.back;
    state.counters["ratio"] = place.ratio();
    std::printf("10,000-entry ZIP open book, per entry: first tenth %.1f us, last tenth %.1f us, ratio %.2f\n",
                place.front, place.back, place.ratio());
  }
}
BENCHMARK(BM_OpenBookEveryEntry10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A directory of `n` records whose last record is cut short: every reading
// of the end structures falls short, so the search for the first central
// record runs. Its cost must grow with the records, not with their square.
std::string cut_directory(std::size_t n) {
  std::string out;
  // Writes the low byte first, as ZIP wants: put(0x04034b50, 4) gives 50 4B 03 04.
  const auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < n; ++i) {
    offsets.push_back(out.size());
    // A local header of 30 bytes and a 9-byte name, for an empty file: each record takes 39 bytes,
    // so the offsets run 0, 39, 78 and on.
    put(0x04034b50, 4); put(10, 2); put(0, 2); put(0, 2); put(0x00210000, 4); put(0, 4); put(0, 4); put(0, 4);
    put(9, 2); put(0, 2);
    out += "page.data";
  }
  const std::uint64_t start = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A central record is 46 bytes and the name, 55 in all; its fixed part ends with the offset of
    // its local header.
    put(0x02014b50, 4); put(0x031E, 2); put(10, 2); put(0, 2); put(0, 2); put(0x00210000, 4); put(0, 4);
    put(0, 4); put(0, 4); put(9, 2); put(0, 2); put(0, 2); put(0, 4); put(0, 4); put(offsets[i], 4);
    out += "page.data";
  }
  // Taken before the cut, so the end record claims 20 bytes more than are left: for 1024 records,
  // 56320 against 56300. The last record keeps 35 of its 55 bytes. n must be at least 1, and at
  // most 65535 to fit the two-byte counts.
  const std::uint64_t size = out.size() - start;
  out.resize(out.size() - 20);
  put(0x06054b50, 4); put(0, 4); put(n, 2); put(n, 2); put(size, 4); put(start, 4); put(0, 2);
  return out;
}

void BM_OpenCutDirectory(benchmark::State& state) {
  const fs::path path = fs::temp_directory_path() / "quillmere-bench-cut.zip";
  {
    const std::string bytes = cut_directory(static_cast<std::size_t>(state.range(0)));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Without a fallback the damaged archive is only judged, never handed on.
  const boxhaven::UnzipBackend judge;
  for (auto _ : state) benchmark::DoNotOptimize(judge.list(path.string(), std::nullopt));
  state.SetComplexityN(state.range(0));
  fs::remove(path);
}
// Sizes double from 1024 to 16384 records: growth with the records makes the last run take about
// 16 times the first, growth with their square about 256 times.
BENCHMARK(BM_OpenCutDirectory)->RangeMultiplier(2)->Range(1 << 10, 1 << 14)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
