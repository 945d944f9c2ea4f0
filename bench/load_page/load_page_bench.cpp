// load_page of a 4000x3000 JPEG, whole and fitted to 1920x1080.
// peers.sh times djpeg and djpeg -scale 1/2 on the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/load_page.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;

namespace {

// Made once, on the first call; later calls return the same path. The process id in the name keeps
// two runs at once from sharing a file. The path comes back even when convert fails.
fs::path photo() {
  static const fs::path p = [] {
    fs::path f = fs::temp_directory_path() / ("quillmere_bench_photo_" + std::to_string(::getpid()) + ".jpg");
    const std::string cmd = "convert -size 4000x3000 plasma:fractal -quality 90 '" + f.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "convert failed\n");
    return f;
  }();
  return p;
}

void run(benchmark::State& state, quillmere::DecodeTarget target) {
  // Set up ahead of the loop, so that making the photo is not timed.
  const quillmere::PageSource source = quillmere::FileSource{photo()};
  for (auto _ : state) {
    auto r = quillmere::load_page(source, "photo.jpg", false, target);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_LoadFull(benchmark::State& state) { run(state, quillmere::DecodeTarget::full()); }
void BM_LoadFit1920x1080(benchmark::State& state) { run(state, quillmere::DecodeTarget::fit(1920, 1080)); }
BENCHMARK(BM_LoadFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFit1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  quillmere::log::set_filter([](std::string_view) { return quillmere::log::Level::off; });
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken its own flags out of argv, so the option is found behind them
  // too. Returning here skips the removal below and leaves the file for whoever reads the printed
  // path.
  if (argc > 1 && std::string(argv[1]) == "--make-photo") {
    std::printf("%s\n", photo().c_str());
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove(photo());
}
