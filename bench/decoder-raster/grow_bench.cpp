// Times a page's decode with and without a growing image: the whole decode
// each way, and with one, when its first row was published (when the viewer
// can first show it). Rounds alternate the two so that a busy machine
// spoils both alike; the medians are printed.
//   bench_grow [--rounds N] FILE...      (.jxl through the JPEG XL decoder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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
bool decode_once(const std::vector<std::uint8_t>& bytes, bool jxl, bool grow, double& whole, std::optional<double>& first) {
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> first_at;
  quillmere::GrowingImage growing([&] {
    if (!first_at && growing.rows() > 0) first_at = Clock::now();
  });
  growing.notify_at(1);
  quillmere::GrowingImage* g = grow ? &growing : nullptr;
  bool ok = false;
  if (jxl) {
#ifdef QM_GROW_BENCH_BEFORE
    (void)g;
    ok = quillmere::decode_jxl(bytes).has_value();
#else
    ok = quillmere::decode_jxl(bytes, g).has_value();
#endif
  } else {
    ok = quillmere::decode_raster(std::span<const std::uint8_t>(bytes), quillmere::DecodeTarget::full(), false, g)
             .has_value();
  }
  const Clock::time_point end = Clock::now();
  whole = ms_since(start, end);
  first = first_at ? std::optional<double>(ms_since(start, *first_at)) : std::nullopt;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int i = 1;
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[2])), i = 3;
  std::printf("%-28s %10s %10s %10s %8s\n", "file", "plain ms", "grow ms", "first ms", "grow/pl");
  for (; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const bool jxl = path.extension() == ".jxl";
    std::vector<double> plain, grown, firsts;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
      for (int k = 0; k < 2; ++k) {
        const bool grow = (k == 0) == (r % 2 == 0);
        double whole = 0;
        std::optional<double> first;
        ok = decode_once(bytes, jxl, grow, whole, first) && ok;
        (grow ? grown : plain).push_back(whole);
        if (grow) firsts.push_back(first.value_or(whole));  // never shown early: shown when done
      }
    }
    if (!ok) {
      std::printf("%-28s decode failed\n", path.filename().c_str());
      continue;
    }
    const double p = median(plain), g = median(grown);
    std::printf("%-28s %10.0f %10.0f %10.0f %8.3f\n", path.filename().c_str(), p, g, median(firsts), g / p);
    std::fflush(stdout);
  }
  return 0;
}
