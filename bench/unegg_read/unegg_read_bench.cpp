// Page loads from a generated 300 MiB EGG comic: read_entry of every page
// (the engine reads and parses the whole file for each), against a mapped
// file parsed once, which shows what mapping would save, and as an open
// book whose entry list is kept (per-page cost at the front against the
// back). Peak RSS is reported as a counter.
#include <benchmark/benchmark.h>

#include "../place_cost.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/unegg.hpp"
#include "codec.hpp"
#include "egg_builder.hpp"
#include "reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace unegg_test;

constexpr int PAGES = 300;
constexpr std::size_t PAGE_BYTES = 3 << 19;  // 1.5 MiB
constexpr std::uintmax_t ARCHIVE_AT_LEAST = 300u << 20;

// Pages alternate between stored and deflated, like scans of mixed origin.
// Written one page at a time so that making the file does not raise the
// peak RSS the benchmarks report.
const std::string& archive_path() {
  static const std::string path = [] {
    const fs::path p = fs::temp_directory_path() / "bench_unegg_300mib.egg";
    std::error_code ec;
    if (fs::file_size(p, ec) >= ARCHIVE_AT_LEAST && !ec) return p.string();
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const auto write = [&](const Bytes& b, std::size_t skip) {
      out.write(reinterpret_cast<const char*>(b.data() + skip), static_cast<std::streamsize>(b.size() - skip));
    };
    const Bytes header = EggAlzBuilder::egg().build();
    write(header, 0);
    std::uint32_t x = 1;
    for (int i = 0; i < PAGES; ++i) {
      Bytes page(PAGE_BYTES);
      for (auto& c : page) {
        x = x * 1664525 + 1013904223;
        c = static_cast<std::uint8_t>(i % 2 ? (x >> 24) : (x >> 29));
      }
      const Bytes one = EggAlzBuilder::egg()
                            .file(egg_file(static_cast<std::uint32_t>(i + 1),
                                           "pages/" + std::to_string(1000 + i) + ".jpg", page, i % 2 == 0))
                            .build();
      write(one, header.size());
    }
    return p.string();
  }();
  return path;
}

std::vector<std::string> page_names() {
  std::vector<std::string> names;
  for (int i = 0; i < PAGES; ++i) names.push_back("pages/" + std::to_string(1000 + i) + ".jpg");
  return names;
}

void report_rss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadEntryEveryPage(benchmark::State& state) {
  const std::string& path = archive_path();
  const auto names = page_names();
  const boxhaven::UneggBackend engine;
  for (auto _ : state) {
    for (const std::string& name : names) {
      auto page = engine.read_entry(path, name, std::nullopt);
      if (!page) state.SkipWithError(page.error().message.c_str());
      benchmark::DoNotOptimize(page->data());
    }
  }
  state.SetItemsProcessed(state.iterations() * PAGES);
  report_rss(state);
}
BENCHMARK(BM_ReadEntryEveryPage)->Unit(benchmark::kMillisecond)->Iterations(1);

// Held open as the viewer holds a book: every page read once, the mean cost
// of the last tenth against the first tenth (1.0: independent of place).
void BM_OpenBookEveryPage(benchmark::State& state) {
  const std::string& path = archive_path();
  const auto names = page_names();
  const boxhaven::UneggBackend engine;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    boxhaven::ArchiveHold hold(path);
    if (!engine.list(path, std::nullopt)) state.SkipWithError("list failed");
    std::vector<double> cost;
    for (const std::string& name : names) {
      const auto t0 = Clock::now();
      auto page = engine.read_entry(path, name, std::nullopt);
      cost.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!page) state.SkipWithError(page.error().message.c_str());
      benchmark::DoNotOptimize(page->data());
    }
    const PlaceCost place = place_cost(cost);
    state.counters["front_ms"] = place.front;
    state.counters["back_ms"] = place.back;
    state.counters["ratio"] = place.ratio();
    std::printf("EGG open book, per page: first tenth %.2f ms, last tenth %.2f ms, ratio %.2f\n",
                place.front, place.back, place.ratio());
  }
  state.SetItemsProcessed(state.iterations() * PAGES);
  report_rss(state);
}
BENCHMARK(BM_OpenBookEveryPage)->Unit(benchmark::kMillisecond)->Iterations(1);

class Discard final : public boxhaven::EntryWriter {
 public:
  boxhaven::IoStatus write_all(std::span<const std::uint8_t>) override { return {}; }
  boxhaven::IoStatus flush() override { return {}; }
};

void BM_MappedParseOnceEveryPage(benchmark::State& state) {
  const std::string& path = archive_path();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  ::fstat(fd, &st);
  void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  const boxhaven::unegg::ByteView bytes(static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(st.st_size));
  for (auto _ : state) {
    auto entries = boxhaven::unegg::parse_egg_alz(bytes);
    Discard sink;
    for (const auto& e : *entries) {
      auto n = boxhaven::unegg::decode_entry_data(bytes, e, std::nullopt, 0, sink);
      benchmark::DoNotOptimize(n);
    }
  }
  ::munmap(map, static_cast<std::size_t>(st.st_size));
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * PAGES);
  report_rss(state);
}
BENCHMARK(BM_MappedParseOnceEveryPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
