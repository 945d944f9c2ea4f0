// from_rgba8 throughput on a 24 MP page against a plain memcpy of the same
// bytes (the floor): opaque pixels should cost little more than the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "decoder-raster/decoded_image.hpp"

namespace {

constexpr std::uint32_t W = 6000, H = 4000;  // 24 MP

std::vector<std::uint8_t> source(std::uint8_t alpha) {
  std::vector<std::uint8_t> px(std::size_t(W) * H * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = std::uint8_t(i);
    px[i + 1] = std::uint8_t(i >> 8);
    px[i + 2] = std::uint8_t(i >> 16);
    px[i + 3] = alpha;
  }
  return px;
}

void from_rgba8(benchmark::State& state, std::uint8_t alpha) {
  const auto src = source(alpha);
  quillmere::PixelBuffer buf(src.size());
  for (auto _ : state) {
    state.PauseTiming();
    buf.resize(src.size());
    std::memcpy(buf.data(), src.data(), src.size());
    state.ResumeTiming();
    auto img = quillmere::DecodedImage::from_rgba8(W, H, std::move(buf));
    benchmark::DoNotOptimize(img->pixels.data());
    buf = std::move(img->pixels);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

void BM_FromRgba8Opaque(benchmark::State& s) { from_rgba8(s, 255); }
void BM_FromRgba8HalfTransparent(benchmark::State& s) { from_rgba8(s, 128); }

void BM_MemcpyFloor(benchmark::State& state) {
  const auto src = source(255);
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

}  // namespace

BENCHMARK(BM_FromRgba8Opaque)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromRgba8HalfTransparent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond);
