// Full decodes through the raster road. The inputs are made once by
// ImageMagick into $TMPDIR/quillmere-bench and reused by later runs; peers.sh
// runs the same files through other decoders for comparison.
//
//   bench_decoder_raster                 all benchmarks
//   bench_decoder_raster --rss FILE      decode FILE once and print the wall time
//                                        and the peak RSS, with the RSS before it
//   bench_decoder_raster --peak FILE     the wall time of a first decode of FILE, then
//                                        the memory a second one adds at its peak
//                                        (code and pooled memory the first left out)
//   bench_decoder_raster --cpu FILE N [W H]
//                                        CPU ms of the first decode of FILE (fresh
//                                        memory) and the mean of N more, full size
//                                        or fitting a W x H box
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder-raster/animation.hpp"
#include "decoder-raster/pixel_buffer.hpp"
#include "decoder-raster/raster.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "quillmere-bench";
  fs::create_directories(dir);
  return dir;
}

// A photo-like input: smooth fractal noise, blurred a little, at the given size.
fs::path input(const std::string& name, const std::string& size, const std::string& extra = "") {
  const fs::path file = bench_dir() / name;
  if (fs::exists(file)) return file;
  const std::string cmd = "/usr/bin/convert -size " + size + " plasma:fractal -blur 0x1 " + extra + " '" +
                          file.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", file.c_str());
  return file;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void decode_file(benchmark::State& state, const fs::path& file, quillmere::DecodeTarget target) {
  const auto bytes = read_all(file);
  if (bytes.empty()) {
    state.SkipWithError("missing input");
    return;
  }
  for (auto _ : state) {
    auto image = quillmere::decode_raster(bytes, target, false);
    if (!image) {
      state.SkipWithError(image.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

// TGA has no signature: it is found by its extension, so it is decoded from the file.
void decode_path(benchmark::State& state, const fs::path& file) {
  for (auto _ : state) {
    auto image = quillmere::decode_raster(file, {}, false);
    if (!image) {
      state.SkipWithError(image.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
}

void BM_Jpeg24MP(benchmark::State& s) { decode_file(s, input("24mp.jpg", "6000x4000", "-quality 90"), {}); }
void BM_Png24MP(benchmark::State& s) { decode_file(s, input("24mp.png", "6000x4000"), {}); }
void BM_WebP4K(benchmark::State& s) { decode_file(s, input("4k.webp", "3840x2160", "-quality 85"), {}); }
void BM_WebPLossless4K(benchmark::State& s) {
  decode_file(s, input("4k-lossless.webp", "3840x2160", "-define webp:lossless=true"), {});
}
void BM_Bmp8MP(benchmark::State& s) { decode_file(s, input("8mp.bmp", "3264x2448"), {}); }
void BM_Tga8MP(benchmark::State& s) { decode_path(s, input("8mp.tga", "3264x2448")); }
// A comic page, in full and at half size (the box a window of 450 x 675 asks for).
void BM_JpegPage1800x2700(benchmark::State& s) { decode_file(s, input("page.jpg", "1800x2700", "-quality 90"), {}); }
void BM_JpegPage1800x2700Half(benchmark::State& s) {
  decode_file(s, input("page.jpg", "1800x2700", "-quality 90"), quillmere::DecodeTarget::fit(450, 675));
}
void BM_JpegReduced1000x700(benchmark::State& s) {
  decode_file(s, input("24mp.jpg", "6000x4000", "-quality 90"), quillmere::DecodeTarget::fit(1000, 700));
}
void BM_JpegReduced300x200(benchmark::State& s) {
  decode_file(s, input("24mp.jpg", "6000x4000", "-quality 90"), quillmere::DecodeTarget::fit(300, 200));
}
// 200 frames that differ (a scrolling plasma); at 800 x 600 the byte budget
// keeps the first 100 and reading stops there.
const char* ANIM_FRAMES = "-duplicate 199 -virtual-pixel tile -distort SRT '0,0 1 0 %[fx:t*4],0' -delay 4";
void BM_Gif200Frames(benchmark::State& s) { decode_file(s, input("anim200.gif", "800x600", ANIM_FRAMES), {}); }
void BM_WebP200Frames(benchmark::State& s) {
  const fs::path gif = input("anim200.gif", "800x600", ANIM_FRAMES);
  const fs::path webp = bench_dir() / "anim200.webp";
  if (!fs::exists(webp))
    std::system(("gif2webp -quiet -lossy '" + gif.string() + "' -o '" + webp.string() + "' >/dev/null 2>&1").c_str());
  decode_file(s, webp, {});
}

// One-pixel frames, each somewhere else, on a 4096 x 4096 screen: decode
// time and kept bytes follow the frames, so doubling them must not double
// a cost that the canvas sets. The frames are kept as what they change.
fs::path tiny_frames_gif(int frames) {
  const fs::path file = bench_dir() / ("tiny" + std::to_string(frames) + ".gif");
  if (fs::exists(file)) return file;
  std::string out = "GIF89a";
  auto le16 = [&](unsigned v) { out += char(v & 0xff), out += char(v >> 8); };
  le16(4096), le16(4096);
  out += std::string("\x80\0\0\0\0\0\xff\xff\xff", 9);
  for (int i = 0; i < frames; ++i) {
    out += std::string("\x21\xf9\x04\x04\x02\0\0\0,", 9);
    le16(unsigned(i * 37 % 4096)), le16(unsigned(i * 53 % 4096)), le16(1), le16(1);
    out += std::string("\0\x02\x03", 3) + char(i % 2 ? 0x4c : 0x44) + std::string("\x01\0\0", 3);
  }
  out += ';';
  std::ofstream(file, std::ios::binary) << out;
  return file;
}
fs::path tiny_frames_webp(int frames) {
  const fs::path file = bench_dir() / ("tiny" + std::to_string(frames) + ".webp");
  if (fs::exists(file)) return file;
  const fs::path dot = bench_dir() / "dot.webp";
  std::string cmd = "/usr/bin/convert -size 1x1 xc:red png:- | cwebp -quiet -lossless -o '" + dot.string() + "' -- - && webpmux";
  for (int i = 0; i < frames; ++i)
    cmd += " -frame '" + dot.string() + "' +20+" + std::to_string(i * 74 % 4096) + "+" + std::to_string(i * 106 % 4096) + "+0-b";
  cmd += " -loop 0 -o '" + file.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", file.c_str());
  // The canvas patched to 4096 x 4096.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(24);
  f.write("\xff\x0f\0\xff\x0f\0", 6);
  return file;
}
void BM_GifTinyFrames(benchmark::State& s) { decode_file(s, tiny_frames_gif(int(s.range(0))), {}); }
void BM_WebPTinyFrames(benchmark::State& s) { decode_file(s, tiny_frames_webp(int(s.range(0))), {}); }
// Playing every frame once, each laid over the one before on a kept canvas.
void BM_PlayTinyFrames(benchmark::State& s) {
  auto image = quillmere::decode_raster(tiny_frames_gif(int(s.range(0))), {}, false);
  if (!image || !image->animation) {
    s.SkipWithError("not an animation");
    return;
  }
  quillmere::AnimationCanvas canvas;
  const std::size_t n = image->animation->frames.size() + 1;
  for (std::size_t k = 1; k < n; ++k) (void)canvas.frame(*image, k);  // built once, as a player's first loop
  std::size_t k = 0;
  for (auto _ : s) {
    k = k + 1 < n ? k + 1 : 1;
    benchmark::DoNotOptimize(canvas.frame(*image, k).data());
  }
}

BENCHMARK(BM_Jpeg24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebP4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPLossless4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp8MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tga8MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegPage1800x2700)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegPage1800x2700Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegReduced1000x700)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegReduced300x200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gif200Frames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebP200Frames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifTinyFrames)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPTinyFrames)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayTinyFrames)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--rss") == 0) {
    // Time and peak memory of one decode from the file, the way the page loader does it.
    const long before = status_kib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    auto image = quillmere::decode_raster(fs::path(argv[2]), {}, false);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %s, %ux%u, %.1f ms, peak RSS %ld KiB, RSS before %ld KiB, RGBA buffer %zu KiB\n", argv[2],
                image ? "ok" : "failed", image ? image->width : 0, image ? image->height : 0, ms, usage.ru_maxrss,
                before, image ? image->pixels.size() / 1024 : 0);
    return image ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
    const fs::path file(argv[2]);
    auto t0 = std::chrono::steady_clock::now();
    auto image = quillmere::decode_raster(file, {}, false);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!image) return std::fprintf(stderr, "%s\n", image.error().message().c_str()), 1;
    const std::size_t bytes = image->pixels.size();
    image = {};
    quillmere::pixel_memory::release_idle();
    // Restarts the kernel's peak count (VmHWM) from the RSS now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    image = quillmere::decode_raster(file, {}, false);
    const long peak = status_kib("VmHWM:");
    std::printf("%s: %.1f ms, decode peak %ld KiB over %ld KiB before, RGBA buffer %zu KiB\n", argv[2], ms,
                peak - before, before, bytes / 1024);
    return image ? 0 : 1;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--cpu") == 0) {
    const auto bytes = read_all(argv[2]);
    const int n = std::atoi(argv[3]);
    const quillmere::DecodeTarget target =
        argc >= 6 ? quillmere::DecodeTarget::fit(std::uint32_t(std::atoi(argv[4])), std::uint32_t(std::atoi(argv[5])))
                  : quillmere::DecodeTarget::full();
    auto thread_ms = [] {
      rusage u{};
      getrusage(RUSAGE_THREAD, &u);
      return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    double t0 = thread_ms();
    auto first = quillmere::decode_raster(bytes, target, false);
    const double first_ms = thread_ms() - t0;
    if (!first) return std::fprintf(stderr, "%s\n", first.error().message().c_str()), 1;
    const unsigned w = first->width, h = first->height;
    first = {};
    t0 = thread_ms();
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(quillmere::decode_raster(bytes, target, false));
    std::printf("%ux%u first %.1f ms, then %.1f ms a decode (CPU)\n", w, h, first_ms, n ? (thread_ms() - t0) / n : 0.0);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
