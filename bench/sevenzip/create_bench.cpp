// Creating a 7z from a 200 MiB folder at level 5 with four threads, through
// the backend and through the 7z tool. Both run the same engine, so the
// difference is the cost of our callbacks and streams.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "boxhaven-archive/sevenzip.hpp"

namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path dir;

  // 50 files of 4 MiB, half noise and half repeated text, so that the
  // compressor has work of both kinds.
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "szcreate-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "in");
    std::string block(4 << 20, '\0');
    std::uint32_t x = 1;
    for (int i = 0; i < 50; ++i) {
      for (std::size_t k = 0; k < block.size(); ++k) {
        x = x * 1103515245u + 12345u;
        block[k] = k % 2048 < 1024 ? static_cast<char>(x >> 24) : "page text "[k % 10];
      }
      char name[32];
      std::snprintf(name, sizeof name, "%02d.bin", i);
      std::ofstream(dir / "in" / name, std::ios::binary) << block;
    }
  }
  ~Folder() { fs::remove_all(dir); }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_CreateBackend(benchmark::State& state) {
  auto& f = folder();
  const boxhaven::SevenZipBackend backend(boxhaven::SevenZipBackend::default_dll_path(std::nullopt));
  boxhaven::CreateRequest request;
  request.output = (f.dir / "backend.7z").string();
  request.inputs = {(f.dir / "in").string()};
  request.format = 0;
  request.level = 5;
  request.threads = 4;
  for (auto _ : state) {
    auto report = backend.create(request, {}, boxhaven::make_cancel_flag());
    if (!report || report->status != "ok") state.SkipWithError("create failed");
    state.PauseTiming();
    fs::remove(request.output);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateBackend)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CreateTool(benchmark::State& state) {
  auto& f = folder();
  const std::string cmd = "cd '" + f.dir.string() + "' && 7z a -mx5 -mmt4 tool.7z in >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("7z a failed");
    state.PauseTiming();
    fs::remove(f.dir / "tool.7z");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateTool)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
