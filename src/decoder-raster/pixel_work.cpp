/*
 * Resizes a premultiplied RGBA image by first halving it repeatedly and then blending samples from
 * the two halved levels nearest the wanted scale. downscale_rgba takes the level sizes and blend
 * weight from downscale_plan, lets halve_row build each level from the one before, and lets sample
 * read the chosen levels. Colour is averaged in linear light through the shared sRGB tables, while
 * alpha is averaged as it stands. Both passes hand out rows through parallel_rows, which returns
 * only when every row is done, so a level is complete before the next one reads it.
 */
#include "decoder-raster/pixel_work.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "base/processors.hpp"

namespace quillmere {

namespace detail {

// Built on the first call; the language makes that initialisation thread-safe, and afterwards the
// tables are only read, so workers share them without a lock.
const SrgbTables& srgb_tables() {
  static const SrgbTables tables = [] {
    SrgbTables t{};
    for (int i = 0; i < 256; ++i) {
      const float c = float(i) / 255.0f;
      t.to_linear[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    // Entry j answers for the linear value j/4096: j = 1 gives 0.000244 * 12.92 * 255 = 0.80,
    // stored as 1.
    for (int j = 0; j < 4096; ++j) {
      const float v = float(j) / 4096.0f;
      const float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
      t.to_srgb[j] = std::uint8_t(std::clamp(std::round(s * 255.0f), 0.0f, 255.0f));
    }
    // The loop stops short of 1.0, whose index is 4096, so full brightness gets its own entry.
    t.to_srgb[4096] = 255;
    return t;
  }();
  return tables;
}

// Zero means no override, and parallel_rows then asks for the usable processors.
std::atomic<unsigned> processor_count_override{0};

}  // namespace detail

// Both callbacks may run on several threads at once, for different rows, so the spans from
// row_bytes must not overlap. row_fn must not throw: an exception leaving a worker ends the
// process.
void parallel_rows(std::uint32_t rows, const std::function<std::span<std::uint8_t>(std::uint32_t)>& row_bytes,
                   const std::function<void(std::uint32_t, std::span<std::uint8_t>)>& row_fn, bool parallel) {
  auto run = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t r = from; r < to; ++r) row_fn(r, row_bytes(r));
  };
  unsigned processors = 0;
  if (parallel) {
    processors = detail::processor_count_override.load(std::memory_order_relaxed);
    if (processors == 0) processors = usable_processors();
  }
  // A call with parallel false arrives here with 0 processors and stays on the calling thread.
  if (processors <= 1 || rows == 0) {
    run(0, rows);
    return;
  }
  const std::uint32_t threads = std::min<std::uint32_t>(processors, MAX_WORKER_THREADS);
  // Rounded up so that no row is lost and the step is at least 1: 10 rows on 4 threads give chunks
  // of 3, 3, 3 and 1.
  const std::uint32_t per_chunk = (rows + threads - 1) / threads;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> left_over;
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::uint32_t from = 0; from < rows; from += per_chunk) {
      const std::uint32_t to = std::min(rows, from + per_chunk);
      try {
        // The bounds are copied because they change with each turn of the loop; `run` can be a
        // reference because the workers join before it goes out of scope.
        workers.emplace_back([&run, from, to] { run(from, to); });
      } catch (const std::system_error&) {
        left_over.emplace_back(from, to);
      }
    }
    // Chunks whose thread could not be started are done here, beside the workers that did start.
    for (auto [from, to] : left_over) run(from, to);
  }  // the workers join here
}

// The side that shrinks more sets the level. 3000x3000 to 1000x1000 has ratio 3 and level 1.585,
// so the sizes are 3000, 1500 and 750, with a = 1, b = 2 and t = 0.585. An enlargement has a
// negative logarithm, is held at level 0 and uses the source alone.
DownscalePlan downscale_plan(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = std::max(width, 1u), h = std::max(height, 1u);
  const float ratio = std::max(float(src_w) / float(w), float(src_h) / float(h));
  const float level = std::max(std::log2(ratio), 0.0f);
  const std::uint32_t whole = std::uint32_t(std::floor(level));
  const float frac = level - float(whole);
  const std::uint32_t steps = frac > 0 ? whole + 1 : whole;
  DownscalePlan plan;
  plan.levels.emplace_back(src_w, src_h);
  for (std::uint32_t n = 1; n <= steps; ++n) {
    const auto [lw, lh] = plan.levels.back();
    // The chain cannot go below 1x1, so it may end early: 5x5 to 1x1 asks for three halvings but
    // stops after 5, 2, 1. The clamps below then give a = b = 2 and t = 0.
    if (lw < 2 && lh < 2) break;
    plan.levels.emplace_back(std::max(lw / 2, 1u), std::max(lh / 2, 1u));
  }
  const std::uint32_t last = std::uint32_t(plan.levels.size() - 1);
  plan.a = std::min(whole, last);
  plan.b = std::min(whole + 1, last);
  plan.t = plan.levels.size() > std::size_t(whole) + 1 ? frac : 0.0f;
  return plan;
}

namespace {

// Borrows its pixels, stored as rows of width * 4 bytes without padding; their owner must outlive
// it.
struct MipLevel {
  std::uint32_t width, height;
  const std::uint8_t* pixels;
};

// Premultiplied colour never exceeds its alpha, even after filtering in linear light.
inline void clamp_to_alpha(std::uint8_t* p) {
  p[0] = std::min(p[0], p[3]);
  p[1] = std::min(p[1], p[3]);
  p[2] = std::min(p[2], p[3]);
}

void halve_row(const MipLevel& src, std::uint32_t y, std::span<std::uint8_t> out, std::uint32_t out_w) {
  const auto& lin = SRGB_TO_LINEAR.table();
  const auto& enc = LINEAR_TO_SRGB.table();
  const std::uint32_t w = src.width, h = src.height;
  // The clamps matter for a side of length 1, where the second row or column would be outside and
  // the first is used twice. An odd last row or column of a longer side is not read: width 5
  // halves to 2 and uses columns 0 to 3.
  const std::uint8_t* r0 = src.pixels + std::size_t(std::min(2 * y, h - 1)) * w * 4;
  const std::uint8_t* r1 = src.pixels + std::size_t(std::min(2 * y + 1, h - 1)) * w * 4;
  for (std::uint32_t x = 0; x < out_w; ++x) {
    const std::size_t c0 = std::size_t(std::min(2 * x, w - 1)) * 4, c1 = std::size_t(std::min(2 * x + 1, w - 1)) * 4;
    std::uint8_t* d = out.data() + std::size_t(x) * 4;
    for (int c = 0; c < 3; ++c)
      d[c] = encode_srgb(enc, (lin[r0[c0 + c]] + lin[r0[c1 + c]] + lin[r1[c0 + c]] + lin[r1[c1 + c]]) * 0.25f);
    d[3] = std::uint8_t((unsigned(r0[c0 + 3]) + r0[c1 + 3] + r1[c0 + 3] + r1[c1 + 3] + 2) >> 2);
    clamp_to_alpha(d);
  }
}

// Linear R, G, B and alpha in 0..1 at (x, y) in level-0 pixels.
void sample(const MipLevel& level, std::uint32_t src_w, float x, float y, float out[4]) {
  const auto& lin = SRGB_TO_LINEAR.table();
  const float f = std::max(float(src_w) / float(level.width), 1.0f);
  // Subtracting 0.5 moves from pixel edges to pixel centres: x = 3 at f = 2 gives 1.0, exactly on
  // pixel 1. The clamp repeats the border instead of reading past it.
  const float xl = std::clamp(x / f - 0.5f, 0.0f, float(level.width - 1));
  const float yl = std::clamp(y / f - 0.5f, 0.0f, float(level.height - 1));
  const std::uint32_t x0 = std::uint32_t(xl), y0 = std::uint32_t(yl);
  const std::uint32_t x1 = std::min(x0 + 1, level.width - 1), y1 = std::min(y0 + 1, level.height - 1);
  const float fx = xl - float(x0), fy = yl - float(y0);
  auto px = [&](std::uint32_t px_x, std::uint32_t px_y) {
    return level.pixels + (std::size_t(px_y) * level.width + px_x) * 4;
  };
  const std::uint8_t *p00 = px(x0, y0), *p10 = px(x1, y0), *p01 = px(x0, y1), *p11 = px(x1, y1);
  for (int c = 0; c < 4; ++c) {
    auto v = [&](const std::uint8_t* p) { return c < 3 ? lin[p[c]] : float(p[3]) / 255.0f; };
    const float top = v(p00) + (v(p10) - v(p00)) * fx;
    const float bottom = v(p01) + (v(p11) - v(p01)) * fx;
    out[c] = top + (bottom - top) * fy;
  }
}

}  // namespace

// A requested side of 0 counts as 1, so the result has at least one pixel.
std::vector<std::uint8_t> downscale_rgba(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t W = std::max(width, 1u), H = std::max(height, 1u);
  std::vector<std::uint8_t> out(std::size_t(W) * H * 4, 0);
  const std::uint32_t S = image.width, R = image.height;
  // Nothing to sample: a transparent result of the asked size.
  if (S == 0 || R == 0 || image.pixels.size() < std::size_t(S) * R * 4) return out;

  const DownscalePlan plan = downscale_plan(S, R, W, H);
  // Slot 0 stays empty because level 0 is the caller's image. The outer vector is not resized
  // later, so the pointers kept in `levels` stay valid.
  std::vector<std::vector<std::uint8_t>> owned(plan.levels.size());
  std::vector<MipLevel> levels{{S, R, image.pixels.data()}};
  for (std::size_t n = 1; n < plan.levels.size(); ++n) {
    const auto [lw, lh] = plan.levels[n];
    owned[n].assign(std::size_t(lw) * lh * 4, 0);
    std::uint8_t* base = owned[n].data();
    const MipLevel src = levels.back();
    parallel_rows(
        lh, [&](std::uint32_t r) { return std::span<std::uint8_t>(base + std::size_t(r) * lw * 4, std::size_t(lw) * 4); },
        [&](std::uint32_t r, std::span<std::uint8_t> row) { halve_row(src, r, row, lw); },
        std::uint64_t(lw) * lh >= PARALLEL_MIN_PIXELS);
    levels.push_back({lw, lh, base});
  }

  const MipLevel& a = levels[plan.a];
  const MipLevel& b = levels[plan.b];
  const float t = plan.t;
  const auto& enc = LINEAR_TO_SRGB.table();
  parallel_rows(
      H, [&](std::uint32_t r) { return std::span<std::uint8_t>(out.data() + std::size_t(r) * W * 4, std::size_t(W) * 4); },
      [&](std::uint32_t j, std::span<std::uint8_t> row) {
        // Pixel centres are mapped, not corners: with R = 100 and H = 10, row 0 samples at y = 5.
        const float y = (float(j) + 0.5f) * float(R) / float(H);
        for (std::uint32_t i = 0; i < W; ++i) {
          const float x = (float(i) + 0.5f) * float(S) / float(W);
          float va[4], vb[4];
          sample(a, S, x, y, va);
          if (t > 0) {
            sample(b, S, x, y, vb);
            for (int c = 0; c < 4; ++c) va[c] += (vb[c] - va[c]) * t;
          }
          std::uint8_t* d = row.data() + std::size_t(i) * 4;
          for (int c = 0; c < 3; ++c) d[c] = encode_srgb(enc, std::clamp(va[c], 0.0f, 1.0f));
          // Adding 0.5 makes the cut to an integer round: alpha 0.5 becomes 128.
          d[3] = std::uint8_t(std::clamp(std::clamp(va[3], 0.0f, 1.0f) * 255.0f + 0.5f, 0.0f, 255.0f));
          clamp_to_alpha(d);
        }
      },
      std::uint64_t(W) * H >= PARALLEL_MIN_PIXELS);
  return out;
}

}  // namespace quillmere
