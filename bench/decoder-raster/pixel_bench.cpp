// Downscaling and spread composition on one thread against eight.
//   bench_pixel_work            all benchmarks (the argument is the thread count)
#include <benchmark/benchmark.h>

#include <cstring>

#include "decoder-raster/pixel_work.hpp"
#include "decoder-raster/spread.hpp"

namespace {

using quillmere::DecodedImage;

// A photo-sized page of smooth gradients with a little alpha variation.
const DecodedImage& page(std::uint32_t w, std::uint32_t h) {
  static DecodedImage image;
  if (image.width != w || image.height != h) {
    image.width = image.full_width = w;
    image.height = image.full_height = h;
    image.pixels.assign(std::size_t(w) * h * 4, 0);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &image.pixels[(std::size_t(y) * w + x) * 4];
        const std::uint8_t a = std::uint8_t(200 + (x + y) % 56);
        p[0] = std::uint8_t(x * 255 / w * a / 255);
        p[1] = std::uint8_t(y * 255 / h * a / 255);
        p[2] = std::uint8_t((x ^ y) & 0xff) < a ? std::uint8_t((x ^ y) & 0xff) : a;
        p[3] = a;
      }
  }
  return image;
}

void BM_Downscale6000x4000To1500x1000(benchmark::State& state) {
  const DecodedImage& image = page(6000, 4000);
  quillmere::detail::processor_count_override = unsigned(state.range(0));
  for (auto _ : state) {
    auto out = quillmere::downscale_rgba(image, 1500, 1000);
    benchmark::DoNotOptimize(out.data());
  }
  quillmere::detail::processor_count_override = 0;
}

void BM_ComposeSpread4000x6000(benchmark::State& state) {
  const DecodedImage& image = page(4000, 6000);
  quillmere::detail::processor_count_override = unsigned(state.range(0));
  for (auto _ : state) {
    // A 1920 x 1080 window: each page shrinks into its slot.
    auto out = quillmere::compose_spread(image, image, 0.887037f, 0.0020877f);
    benchmark::DoNotOptimize(out->pixels.data());
  }
  quillmere::detail::processor_count_override = 0;
}

BENCHMARK(BM_Downscale6000x4000To1500x1000)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeSpread4000x6000)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
