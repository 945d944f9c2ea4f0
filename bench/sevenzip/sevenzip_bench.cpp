// The 7-Zip engine backend next to the 7z tool on the same archives:
// listing a 2,000-entry 7z, and reading every page of a 300-page CB7 (also
// as an open book, page by page, against one `7z x` of it).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/sevenzip.hpp"

namespace fs = std::filesystem;

namespace {

struct Fixtures {
  fs::path dir;
  std::string listing, book;
  std::vector<std::string> pages;

  Fixtures() {
    std::string tmpl = (fs::temp_directory_path() / "szbench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "many");
    for (int i = 0; i < 2000; ++i)
      std::ofstream(dir / "many" / (std::string("f").append(std::to_string(i)) + ".txt")) << i;
    fs::create_directories(dir / "pages");
    std::string page(64 * 1024, '\0');
    for (int i = 0; i < 300; ++i) {
      for (auto& c : page) c = static_cast<char>(std::rand());
      char name[32];
      std::snprintf(name, sizeof name, "%03d.jpg", i);
      std::ofstream(dir / "pages" / name, std::ios::binary) << page;
      pages.push_back(std::string("pages/") + name);
    }
    const std::string cd = "cd '" + dir.string() + "' && ";
    if (std::system((cd + "7z a many.7z many >/dev/null && 7z a book.cb7 pages >/dev/null").c_str()) != 0)
      std::abort();
    listing = (dir / "many.7z").string();
    book = (dir / "book.cb7").string();
  }
  ~Fixtures() { fs::remove_all(dir); }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

const boxhaven::SevenZipBackend& backend() {
  static const boxhaven::SevenZipBackend b(boxhaven::SevenZipBackend::default_dll_path(std::nullopt));
  return b;
}

void BM_ListBackend(benchmark::State& state) {
  auto& f = fixtures();
  for (auto _ : state) {
    auto entries = backend().list(f.listing, std::nullopt);
    if (!entries || entries->size() < 2000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ListBackend)->Unit(benchmark::kMillisecond);

void BM_ListTool(benchmark::State& state) {
  auto& f = fixtures();
  const std::string cmd = "7z l '" + f.listing + "' >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_ListTool)->Unit(benchmark::kMillisecond);

void BM_ReadPagesBackend(benchmark::State& state) {
  auto& f = fixtures();
  for (auto _ : state) {
    for (const auto& p : f.pages) {
      auto bytes = backend().read_entry(f.book, p, std::nullopt);
      if (!bytes) state.SkipWithError("read_entry failed");
      benchmark::DoNotOptimize(bytes);
    }
  }
}
BENCHMARK(BM_ReadPagesBackend)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadPagesTool(benchmark::State& state) {
  auto& f = fixtures();
  for (auto _ : state) {
    for (const auto& p : f.pages) {
      const std::string cmd = "7z e -so '" + f.book + "' '" + p + "' >/dev/null 2>&1";
      benchmark::DoNotOptimize(std::system(cmd.c_str()));
    }
  }
}
BENCHMARK(BM_ReadPagesTool)->Unit(benchmark::kMillisecond)->Iterations(1);

// The book held open, as the viewer holds it, read page by page and then
// once more for the size probe's heads; against one `7z x` in the same run.
void BM_OpenBookAgainstExtract(benchmark::State& state) {
  auto& f = fixtures();
  using Clock = std::chrono::steady_clock;
  const std::string out = (f.dir / "x").string();
  const std::string cmd = "7z x -y -o'" + out + "' '" + f.book + "' >/dev/null 2>&1";
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      boxhaven::ArchiveHold hold(f.book);
      for (const auto& p : f.pages) {
        auto bytes = backend().read_entry(f.book, p, std::nullopt);
        if (!bytes) state.SkipWithError("read_entry failed");
        benchmark::DoNotOptimize(bytes);
      }
    }
    const auto t1 = Clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("7z x failed");
    const auto t2 = Clock::now();
    fs::remove_all(out);
    const double book = std::chrono::duration<double>(t1 - t0).count();
    const double tool = std::chrono::duration<double>(t2 - t1).count();
    state.counters["book_s"] = book;
    state.counters["7z_x_s"] = tool;
    state.counters["ratio"] = book / tool;
    std::printf("300-page solid CB7 page by page as an open book: %.3f s, 7z x: %.3f s, ratio %.2f\n", book, tool,
                book / tool);
  }
}
BENCHMARK(BM_OpenBookAgainstExtract)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
