// Times a page's decode with and without a growing image: the whole decode
// each way, and with one, when its first row was published (when the viewer
// can first show it) and when half its rows were. Rounds alternate the two so that a busy machine
// spoils both alike; the medians are printed.
//   bench_grow [--rounds N] [--only plain|grow] FILE...   (.jxl through the JPEG XL decoder)
// --only runs one kind, for its peak memory (time -v) or a profile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "decoder-jxl/jxl.hpp"
#include "decoder-raster/growing_image.hpp"
#include "decoder-raster/raster.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Decodes once; the time of the first published row when `growing` is set.
struct Marks {
  std::optional<double> first, half;
};

bool decode_once(const std::vector<std::uint8_t>& bytes, bool jxl, bool grow, double& whole, Marks& marks,
                 std::string& error) {
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> first_at, half_at;
  quillmere::GrowingImage growing([&] {
    const std::uint32_t rows = growing.rows(), half = std::max(1u, growing.height() / 2);
    if (!first_at && rows > 0) first_at = Clock::now();
    if (!half_at && rows >= half) half_at = Clock::now();
    // Asked from the listener as a reader would; the end wakes it anyway.
    if (!growing.ended() && growing.started() && !half_at) growing.notify_at(first_at ? half : 1);
  });
  growing.notify_at(1);
  quillmere::GrowingImage* g = grow ? &growing : nullptr;
  bool ok = false;
  if (jxl) {
#ifdef QM_GROW_BENCH_BEFORE
    (void)g;
    auto image = quillmere::decode_jxl(bytes);
#else
    auto image = quillmere::decode_jxl(bytes, g);
#endif
    ok = image.has_value();
    if (!ok) error = image.error().message();
  } else {
    auto image =
        quillmere::decode_raster(std::span<const std::uint8_t>(bytes), quillmere::DecodeTarget::full(), false, g);
    ok = image.has_value();
    if (!ok) error = image.error().message();
  }
  const Clock::time_point end = Clock::now();
  whole = ms_since(start, end);
  if (first_at) marks.first = ms_since(start, *first_at);
  if (half_at) marks.half = ms_since(start, *half_at);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int i = 1;
  if (argc > i + 1 && std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1])), i += 2;
  const char* only = nullptr;
  if (argc > i + 1 && std::strcmp(argv[i], "--only") == 0) only = argv[i + 1], i += 2;
  std::printf("%-20s %10s %10s %10s %10s %8s\n", "file", "plain ms", "grow ms", "first ms", "half ms", "grow/pl");
  for (; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const bool jxl = path.extension() == ".jxl";
    std::vector<double> plain, grown, firsts, halves;
    std::string error;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
      for (int k = 0; k < 2; ++k) {
        const bool grow = (k == 0) == (r % 2 == 0);
        if (only && std::strcmp(only, grow ? "grow" : "plain") != 0) continue;
        double whole = 0;
        Marks marks;
        ok = decode_once(bytes, jxl, grow, whole, marks, error) && ok;
        (grow ? grown : plain).push_back(whole);
        // Never shown early: shown when done.
        if (grow) firsts.push_back(marks.first.value_or(whole)), halves.push_back(marks.half.value_or(whole));
      }
    }
    if (!ok) {
      std::printf("%-20s decode failed: %s\n", path.filename().c_str(), error.c_str());
      continue;
    }
    const double p = median(plain), g = median(grown);
    std::printf("%-20s %10.0f %10.0f %10.0f %10.0f %8.3f\n", path.filename().c_str(), p, g, median(firsts),
                median(halves), g / p);
    std::fflush(stdout);
  }
  return 0;
}
