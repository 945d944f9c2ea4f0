// Page upload and frame drawing on lavapipe, 1920x1080 offscreen. Uploads are
// reported with MB/s and peak RSS next to a plain memcpy of the same bytes
// (the floor); page turns; frames while panning a huge page and with a full control layer.
//
// The decoders refuse 20000x15000 (over the pixel limit), so an end-to-end run
// through the viewer would use 20000x13000; the renderer itself takes it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder-raster/decoded_image.hpp"
#include "renderer/renderer.hpp"
#include "renderer/test_hooks.hpp"

namespace {

using quillmere::Btn;
using quillmere::LayerPlacement;
using quillmere::PageQuad;
using quillmere::Renderer;
using quillmere::RendererTarget;

constexpr std::uint32_t VW = 1920, VH = 1080;

Renderer& renderer() {
  static std::unique_ptr<Renderer> r = [] {
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    auto made = Renderer::create(RendererTarget::offscreen(VW, VH), true);
    if (!made) std::abort();
    (*made)->resize(VW, VH);
    return std::move(*made);
  }();
  return *r;
}

std::vector<std::uint8_t> pixels(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = std::uint8_t(i >> 4);
    px[i + 1] = std::uint8_t(i >> 12);
    px[i + 2] = std::uint8_t(i >> 20);
    px[i + 3] = 255;
  }
  return px;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_Upload(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const auto px = pixels(w, h);
  Renderer& r = renderer();
  for (auto _ : state) {
    r.upload_image(0, px, w, h);
    state.PauseTiming();
    r.retain_images({});
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(px.size()));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_MemcpyFloor(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const auto px = pixels(w, h);
  std::vector<std::uint8_t> dst(px.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), px.data(), px.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(px.size()));
}

#define SIZES ->Args({20000, 15000})->Args({16384, 16384})->Args({4000, 6000})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Upload) SIZES->Iterations(2)->UseRealTime();
BENCHMARK(BM_MemcpyFloor) SIZES;

// Panning the 20000x15000 page: at fit zoom (both tiles on screen) and at 100%.
// A page turn without preloads: the next page's pixels go up, the last
// page's textures go, one frame is drawn and read back (the GPU is done).
void BM_PageTurn(benchmark::State& state) {
  constexpr std::uint32_t W = 1800, H = 2700;
  const auto a = pixels(W, H);
  auto b = a;
  for (std::size_t i = 0; i < b.size(); i += 4) b[i] = std::uint8_t(255 - b[i]);
  Renderer& r = renderer();
  const bool full_size = state.range(0) == 1;
  const PageQuad q = full_size ? PageQuad{0, {2.0f * W / VW, 0, 0, -2.0f * H / VH}, {0, 0, 0, 0}}
                               : PageQuad{0, {2.0f * W / H * VH / VW, 0, 0, -2.0f}, {0, 0, 0, 0}};
  std::size_t n = 0;
  for (auto _ : state) {
    r.set_single_image(++n % 2 ? b : a, W, H);
    auto ok = r.draw_frame(std::span(&q, 1), {}, {}, {}, {});
    if (!ok) state.SkipWithError("frame failed");
    r.read_pixels();
  }
  r.retain_images({});
}
BENCHMARK(BM_PageTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawPanning(benchmark::State& state) {
  constexpr std::uint32_t W = 20000, H = 15000;
  Renderer& r = renderer();
  {
    const auto px = pixels(W, H);
    r.upload_image(0, px, W, H);
  }
  const bool fit = state.range(0) == 0;
  // Image units span -0.5..0.5; clip space spans 2 across the viewport.
  const float sx = fit ? 2.0f : 2.0f * W / VW, sy = fit ? 2.0f * H / W * VW / VH : 2.0f * H / VH;
  float pan = 0;
  for (auto _ : state) {
    pan = pan > 0.5f ? -0.5f : pan + 0.01f;
    const PageQuad q{0, {sx, 0, 0, -sy}, {fit ? 0 : pan * sx, 0, 0, 0}};
    auto ok = r.draw_frame(std::span(&q, 1), {}, {}, {}, {});
    if (!ok) state.SkipWithError("frame failed");
    r.read_pixels();  // waits for the GPU
  }
  r.retain_images({});
}
BENCHMARK(BM_DrawPanning)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 16000x12000 page (192 MP) replacing a small one as the viewer does it:
// set_page_image, then one slice and one frame at a time until it is up.
// Arg 0: fitted, over another page; 1: at full size over its own preview
// (tiles shown as they come, their mips made after).
// Counters: the longest UI-thread step (a slice and its frame; and each part's
// longest), the frames and time it took, and the stall of the same page uploaded at
// once (set_single_image).
void BM_LargePageStall(benchmark::State& state) {
  constexpr std::uint32_t W = 16000, H = 12000;
  using Ms = std::chrono::duration<double, std::milli>;
  Renderer& r = renderer();
  auto made = quillmere::DecodedImage::from_rgba8(W, H, quillmere::pixels_of(pixels(W, H)));
  if (!made) return state.SkipWithError("no page");
  const auto big = std::make_shared<const quillmere::DecodedImage>(std::move(*made));
  const auto small = pixels(1800, 2700);
  const bool full_size = state.range(0) == 1;
  const PageQuad q = full_size ? PageQuad{0, {2.0f * W / VW, 0, 0, -2.0f * H / VH}, {0, 0, 0, 0}}
                               : PageQuad{0, {2.0f * W / H * VH / VW, 0, 0, -2.0f}, {0, 0, 0, 0}};
  double longest = 0, longest_slice = 0, longest_frame = 0, frames = 0, at_once = 0, longest_at = 0, upload_ms = 0;
  for (auto _ : state) {
    r.set_single_image(small, 1800, 2700);
    (void)r.draw_frame(std::span(&q, 1), {}, {}, {}, {});
    r.read_pixels();
    auto t = std::chrono::steady_clock::now();
    const auto started = t;
    r.set_page_image(big, full_size ? quillmere::PageSwap::SamePage : quillmere::PageSwap::NewPage);
    frames = 0;
    for (bool more = true; more;) {
      const auto d = std::chrono::steady_clock::now();
      (void)r.draw_frame(std::span(&q, 1), {}, {}, {}, {});
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, Ms(now - t).count());
      if (Ms(now - d).count() > longest_frame) longest_frame = Ms(now - d).count(), longest_at = frames;
      longest_slice = std::max(longest_slice, Ms(d - t).count());
      frames += 1;
      t = std::chrono::steady_clock::now();
      more = r.continue_upload();
    }
    r.read_pixels();
    upload_ms = Ms(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    r.retain_images({});
    r.set_single_image(small, 1800, 2700);
    r.read_pixels();
    const auto t0 = std::chrono::steady_clock::now();
    r.set_single_image(big->pixels, W, H);
    at_once = std::max(at_once, Ms(std::chrono::steady_clock::now() - t0).count());
    r.retain_images({});
    state.ResumeTiming();
  }
  state.counters["longest_step_ms"] = longest;
  state.counters["longest_slice_ms"] = longest_slice;
  state.counters["longest_frame_ms"] = longest_frame;
  state.counters["frames"] = frames;
  state.counters["upload_ms"] = upload_ms;
  state.counters["longest_frame_at"] = longest_at;
  state.counters["at_once_stall_ms"] = at_once;
}
BENCHMARK(BM_LargePageStall)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A large page the upload alone holds (the viewer lets its own copy go on a
// CPU device) against one its caller keeps: the upload gives the decoded
// rows back as its tiles go up. Sizes double in area; at full size over
// nothing, as at start-up. Counters: the whole upload and its longest slice.
void BM_PageGivenBack(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const bool alone = state.range(2) == 1;
  using Ms = std::chrono::duration<double, std::milli>;
  Renderer& r = renderer();
  const PageQuad q{0, {2.0f * float(w) / VW, 0, 0, -2.0f * float(h) / VH}, {0, 0, 0, 0}};
  double upload_ms = 0, longest_slice = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.retain_images({});
    (void)r.draw_frame(std::span(&q, 1), {}, {}, {}, {});
    r.read_pixels();
    auto made = quillmere::DecodedImage::from_rgba8(w, h, quillmere::pixels_of(pixels(w, h)));
    if (!made) return state.SkipWithError("no page");
    auto page = std::make_shared<const quillmere::DecodedImage>(std::move(*made));
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    r.set_page_image(page);
    if (alone) page.reset();
    for (bool more = true; more;) {
      (void)r.draw_frame(std::span(&q, 1), {}, {}, {}, {});
      const auto t = std::chrono::steady_clock::now();
      more = r.continue_upload();
      longest_slice = std::max(longest_slice, Ms(std::chrono::steady_clock::now() - t).count());
    }
    r.read_pixels();
    upload_ms = Ms(std::chrono::steady_clock::now() - started).count();
  }
  r.retain_images({});
  state.counters["upload_ms"] = upload_ms;
  state.counters["longest_slice_ms"] = longest_slice;
}
BENCHMARK(BM_PageGivenBack)
    ->ArgsProduct({{8000}, {6000}, {0, 1}})
    ->ArgsProduct({{11312}, {8484}, {0, 1}})
    ->ArgsProduct({{16000}, {12000}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A held page key as the viewer turns it, offscreen at the window's
// 1280x800: the page shown comes from the preloads, its frame is drawn, then
// the next page is preloaded; the GPU is waited on once a turn (the frame
// the screen would show). Pages of 1800x2700 and of 12 MP, fitted. Counters:
// the UI thread's share of a turn (showing, the frame's submission, the
// preload's submission) and the wait for the GPU after them. Third
// argument 0: the pages go up through staging, as before the device read
// them in place.
void BM_HeldTurn(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  quillmere::renderer_test::hooks().no_in_place_rows = state.range(2) == 0;
  using Ms = std::chrono::duration<double, std::milli>;
  constexpr std::uint32_t TW = 1280, TH = 800;
  static std::unique_ptr<Renderer> own = [] {
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    auto made = Renderer::create(RendererTarget::offscreen(TW, TH), true);
    if (!made) std::abort();
    (*made)->resize(TW, TH);
    return std::move(*made);
  }();
  Renderer& r = *own;
  std::vector<std::shared_ptr<const quillmere::DecodedImage>> pages;
  for (int i = 0; i < 4; ++i) {
    auto px = pixels(w, h);
    for (std::size_t j = 0; j < px.size(); j += 4) px[j] = std::uint8_t(px[j] + 60 * i);
    auto made = quillmere::DecodedImage::from_rgba8(w, h, quillmere::pixels_of(px));
    if (!made) return state.SkipWithError("no page");
    pages.push_back(std::make_shared<const quillmere::DecodedImage>(std::move(*made)));
  }
  const float fit = std::min(float(TW) / float(w), float(TH) / float(h));
  const PageQuad q{0, {2.0f * float(w) * fit / TW, 0, 0, -2.0f * float(h) * fit / TH}, {0, 0, 0, 0}};
  std::size_t n = 0;
  double show = 0, frame = 0, preload = 0, gpu = 0;
  r.set_page_image(pages[0]);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    r.set_page_image(pages[n % pages.size()]);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r.draw_frame(std::span(&q, 1), {}, {}, {}, {})) state.SkipWithError("frame failed");
    const auto t2 = std::chrono::steady_clock::now();
    const std::shared_ptr<const quillmere::DecodedImage> ahead[] = {pages[(n + 1) % pages.size()]};
    r.preload_images(ahead);
    const auto t3 = std::chrono::steady_clock::now();
    r.read_pixels();
    const auto t4 = std::chrono::steady_clock::now();
    show += Ms(t1 - t0).count(), frame += Ms(t2 - t1).count(), preload += Ms(t3 - t2).count();
    gpu += Ms(t4 - t3).count();
    ++n;
  }
  const double k = n ? 1.0 / double(n) : 0;
  state.counters["show_ms"] = show * k;
  state.counters["frame_submit_ms"] = frame * k;
  state.counters["preload_submit_ms"] = preload * k;
  state.counters["gpu_wait_ms"] = gpu * k;
  r.set_page_image(nullptr);
  r.preload_images({});
  quillmere::renderer_test::hooks().no_in_place_rows = false;
}
BENCHMARK(BM_HeldTurn)
    ->ArgsProduct({{1800}, {2700}, {0, 1}})
    ->ArgsProduct({{4000}, {3000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A frame with 40 controls and the icon, caption and one text layer.
void BM_DrawControls(benchmark::State& state) {
  Renderer& r = renderer();
  const auto px = pixels(256, 32);
  r.set_icon_layer(r.create_textured_layer("icon", std::span(px).first(32 * 32 * 4), 32, 32, quillmere::LayerFormat::Srgb));
  r.set_caption_layer(r.create_textured_layer("caption", px, 256, 32, quillmere::LayerFormat::Srgb), false);
  const quillmere::RgbaView text{px, 256, 32};
  r.set_text_layers(std::span(&text, 1));
  std::vector<Btn> btns;
  for (int i = 0; i < 40; ++i) {
    Btn b;
    const float x0 = -1 + (i % 10) * 0.2f, y0 = 1 - (i / 10) * 0.2f;
    b.rect = {x0, y0, x0 + 0.15f, y0 - 0.15f};
    b.p = {144, 81, 1, float(i % 3)};
    b.kind = 7 + i % 7;
    b.glyph = 16;
    b.line_hw = 1;
    btns.push_back(b);
  }
  const LayerPlacement place{true, {-0.9f, 0.9f, 0.5f, 0.8f}, 1, 1};
  const quillmere::TextPlacement tp{{-0.5f, 0, 0.5f, -0.1f}, 1, 1};
  for (auto _ : state) {
    auto ok = r.draw_frame({}, btns, place, place, std::span(&tp, 1));
    if (!ok) state.SkipWithError("frame failed");
    r.read_pixels();
  }
}
BENCHMARK(BM_DrawControls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
