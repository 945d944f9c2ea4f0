// Writes a binary PPM of W x H in one of three contents to stdout, for cjpeg:
//   noise     camera-like: a smooth scene under per-pixel sensor noise
//   gradient  smooth gradients, little detail
//   flat      flat areas with hard edges (drawings, screenshots)
//   bench_ppm_source W H CONTENT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint8_t clamp8(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return std::fprintf(stderr, "usage: %s W H noise|gradient|flat\n", argv[0]), 2;
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
  const char* content = argv[3];
  const int kind = !std::strcmp(content, "noise") ? 0 : !std::strcmp(content, "gradient") ? 1 : !std::strcmp(content, "flat") ? 2 : -1;
  if (w <= 0 || h <= 0 || kind < 0) return std::fprintf(stderr, "bad arguments\n"), 2;
  std::printf("P6\n%d %d\n255\n", w, h);
  std::vector<std::uint8_t> row(std::size_t(w) * 3);
  std::uint32_t rng = 0x9e3779b9u;
  auto next = [&rng] {
    rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
    return rng;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Positions in 0..255 across the image whatever its size.
      const int u = int(std::int64_t(x) * 256 / w), v = int(std::int64_t(y) * 256 / h);
      int r, g, b;
      if (kind == 2) {
        // Cells of 1/16 of the image, each one colour, a disc in every other one.
        const int cx = u / 16, cy = v / 16;
        const int fx = u % 16 - 8, fy = v % 16 - 8;
        const bool disc = ((cx + cy) & 1) && fx * fx + fy * fy < 30;
        r = disc ? 250 : (cx * 37) & 255, g = disc ? 240 : (cy * 53) & 255, b = disc ? 20 : ((cx ^ cy) * 29) & 255;
      } else {
        r = u, g = v, b = (u + 255 - v) / 2;
        if (kind == 0) {
          const std::uint32_t n = next();
          const int scene = int((std::uint32_t(x) * 2654435761u ^ std::uint32_t(y / 8) * 40503u) >> 28) - 8;
          r += scene + int(n & 31) - 16, g += scene + int((n >> 5) & 31) - 16, b += scene + int((n >> 10) & 31) - 16;
        }
      }
      row[std::size_t(x) * 3] = clamp8(r), row[std::size_t(x) * 3 + 1] = clamp8(g), row[std::size_t(x) * 3 + 2] = clamp8(b);
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
  return 0;
}
