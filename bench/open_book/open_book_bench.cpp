// Building a book: a folder of 10 000 images, and a CBZ of 500 members
// (made with `zip`, listed by the archive engines). Median of 10, in ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/open_book.hpp"

namespace fs = std::filesystem;

namespace {

// Builds both fixtures on the first call and returns the same directory afterwards, so repetitions
// share them. Each file holds the single byte "x", not a real image.
fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quillmere_bench_open_" + std::to_string(::getpid()));
    fs::create_directories(d / "folder");
    fs::create_directories(d / "members");
    for (int i = 1; i <= 10000; ++i)
      std::ofstream(d / "folder" / (std::string("p").append(std::to_string(i)) + ".jpg")) << "x";
    for (int i = 1; i <= 500; ++i) std::ofstream(d / "members" / (std::to_string(i) + ".jpg")) << "x";
    // The cd makes the members bare names such as "1.jpg", without a folder. -0 stores them
    // uncompressed, and the archive lands beside the members folder, not in it.
    const std::string cmd = "cd '" + (d / "members").string() + "' && zip -q -0 ../book.cbz *.jpg";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "zip failed\n");
    return d;
  }();
  return dir;
}

void BM_FolderOf10000(benchmark::State& state) {
  const fs::path folder = scratch() / "folder";
  for (auto _ : state) {
    auto book = quillmere::build_book(folder);
    benchmark::DoNotOptimize(book);
  }
}
// Ten repetitions of one build each give the aggregates, median among them, ten separate samples;
// the single runs are not printed.
BENCHMARK(BM_FolderOf10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_Cbz500(benchmark::State& state) {
  // The first scratch call may write thousands of files, so it has to stay outside the timed loop.
  const fs::path cbz = scratch() / "book.cbz";
  for (auto _ : state) {
    auto book = quillmere::build_book(cbz);
    if (!book) state.SkipWithError("the archive did not open");
    benchmark::DoNotOptimize(book);
  }
}
BENCHMARK(BM_Cbz500)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(scratch());
}
