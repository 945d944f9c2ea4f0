// Two-page composition's pixels: two decoded pages side by side on one canvas, or one page in half of it.

#include "decoder-raster/spread.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "base/log.hpp"
#include "decoder-raster/pixel_work.hpp"

namespace quillmere {

namespace {

constexpr double U32_MAX = 4294967295.0;

// Spare bytes after the last row are accepted. Non-zero sides also make the divisions by page size
// in the drawing code possible.
bool valid(const DecodedImage& page) {
  return page.width > 0 && page.height > 0 && page.pixels.size() >= std::size_t(page.width) * page.height * 4;
}

// False for zero, negative, infinite and NaN values; plan_slots then goes without the aspect or
// the gap.
bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

std::uint32_t saturate_u32(double v) {
  // Written as a negated comparison so that NaN also gives 0. Large values are capped because
  // converting a double outside the target's range is undefined.
  if (!(v > 0.0)) return 0;
  return v >= U32_MAX ? std::uint32_t(U32_MAX) : std::uint32_t(v);
}

// Round half away from zero, then saturate.
std::uint32_t round_u32(double v) { return saturate_u32(std::round(v)); }

// A spread is two slots of equal size with the gap between them. The `_before` sizes are those
// from before the byte budget was applied.
struct Slots {
  std::uint32_t width = 0, height = 0, gap = 0;
  std::uint32_t width_before = 0, height_before = 0;
  bool reduced = false;
};

// 2 x w x h, or none when it overflows or reaches 2^62.
std::optional<std::uint64_t> slot_pixels(std::uint32_t w, std::uint32_t h) {
  // Twice the product of two 32-bit sides can need 65 bits. Staying below 2^62 lets the caller
  // multiply by 4 bytes per pixel in 64 bits.
  const unsigned __int128 p = (unsigned __int128)2 * w * h;
  if (p >= (unsigned __int128)1 << 62) return std::nullopt;
  return std::uint64_t(p);
}

// Finds the smallest slot that holds each page at full size, widens or heightens it to the aspect
// if one is given, then shrinks it to the byte budget. None means that no slot within the budget
// was found.
std::optional<Slots> plan_slots(std::span<const DecodedImage* const> pages, float aspect, float gap_factor) {
  Slots s;
  for (const DecodedImage* p : pages) {
    s.width = std::max(s.width, p->width);
    s.height = std::max(s.height, p->height);
  }
  if (positive_finite(aspect)) {
    float tallest = 1.0f;
    for (const DecodedImage* p : pages)
      tallest = std::max({tallest, std::ceil(float(p->width) / aspect), float(p->height)});
    s.height = saturate_u32(std::min(double(tallest), 4294967296.0));
    const float wide = std::round(float(s.height) * aspect);
    const std::uint32_t wa = saturate_u32(std::clamp(double(wide), 1.0, 4294967296.0));
    // Rounding may bring the computed width just under the widest page, so the larger one is kept.
    s.width = std::max(s.width, wa);
  }
  s.width_before = s.width;
  s.height_before = s.height;

  auto pixels = slot_pixels(s.width, s.height);
  if (!pixels) return std::nullopt;
  for (int reduction = 0; *pixels * 4 > SPREAD_BYTE_BUDGET; ++reduction) {
    if (reduction == 2) return std::nullopt;
    // The square root spreads the cut over both sides: at four times the budget, each side is
    // halved. A very thin slot held at 1 pixel can still be too large after that, so a second
    // round is allowed before giving up.
    const double scale = std::sqrt(double(SPREAD_BYTE_BUDGET) / (double(*pixels) * 4.0));
    s.width = std::max(saturate_u32(std::floor(double(s.width) * scale)), 1u);
    s.height = std::max(saturate_u32(std::floor(double(s.height) * scale)), 1u);
    pixels = slot_pixels(s.width, s.height);
    if (!pixels) return std::nullopt;
    if (reduction == 1 && *pixels > SPREAD_BYTE_BUDGET / 4) return std::nullopt;
  }
  s.reduced = s.width != s.width_before;
  // The factor is a share of the slot width for each side of the fold: width 1000 and factor 0.01
  // give a gap of 20. Taken after the reduction, so the gap shrinks with the slots.
  if (positive_finite(gap_factor)) s.gap = round_u32(double(float(s.width) * (gap_factor + gap_factor)));
  return s;
}

// Zeroed pixels make the canvas transparent wherever no page is drawn. A width beyond 32 bits or a
// failed allocation gives none instead of an exception.
std::optional<DecodedImage> new_canvas(const Slots& s) {
  const std::uint64_t width = 2 * std::uint64_t(s.width) + s.gap;
  if (width > 0xffffffffu) return std::nullopt;
  DecodedImage canvas;
  try {
    canvas.pixels.assign(std::size_t(width) * s.height * 4, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  canvas.width = canvas.full_width = std::uint32_t(width);
  canvas.height = canvas.full_height = s.height;
  return canvas;
}

// Averaging in linear light can lift premultiplied colour above its alpha: half opaque white and
// half transparent gives colour near 188 but alpha 128, so colour is cut to 128.
inline void clamp_to_alpha(std::uint8_t* p) {
  p[0] = std::min(p[0], p[3]);
  p[1] = std::min(p[1], p[3]);
  p[2] = std::min(p[2], p[3]);
}

}  // namespace

// Fits the page into its slot with proportions kept, enlarging or shrinking it, and centres it
// vertically. `x` is the slot's left edge in pixels and `stride` the canvas row in bytes. Canvas
// pixels outside the page's rectangle are not touched.
void draw_page_scaled(std::span<std::uint8_t> canvas, std::size_t stride, std::uint32_t x, std::uint32_t slot_width,
                      std::uint32_t slot_height, const DecodedImage& page, bool right_align) {
  const std::uint32_t P = page.width, Q = page.height;
  if (!valid(page) || slot_width == 0 || slot_height == 0) return;
  // The tighter side decides: an 800x1200 page in a 1000x1429 slot has ratios 1.25 and 1.191, so
  // it becomes 953x1429.
  const double s = std::min(double(slot_width) / P, double(slot_height) / Q);
  std::uint32_t dw = std::min(round_u32(double(P) * s), slot_width);
  std::uint32_t dh = std::min(round_u32(double(Q) * s), slot_height);
  // A very long or thin page can round to nothing on one side; it keeps one pixel.
  if (dw == 0) dw = 1;
  if (dh == 0) dh = 1;
  const std::uint32_t left = right_align ? x + (slot_width - dw) : x;
  const std::uint32_t top = (slot_height - dh) / 2;
  // The slot must lie inside the canvas; callers size it so.
  if ((std::uint64_t(left) + dw) * 4 > stride || (std::uint64_t(top) + dh) * stride > canvas.size()) return;
  const std::uint8_t* src = page.pixels.data();
  const std::size_t src_stride = std::size_t(P) * 4;

  // At its own size the page is copied row by row, so its bytes stay exact.
  if (dw == P && dh == Q) {
    for (std::uint32_t r = 0; r < Q; ++r)
      std::memcpy(canvas.data() + (std::size_t(top) + r) * stride + std::size_t(left) * 4, src + r * src_stride,
                  src_stride);
    return;
  }

  // One shrinking side is enough to choose averaging, as bilinear sampling would skip source
  // pixels.
  const bool shrink = dw < P || dh < Q;
  const auto& lin = SRGB_TO_LINEAR.table();
  const auto& enc = LINEAR_TO_SRGB.table();
  struct Column {
    std::uint32_t x0, x1;
    float w;
  };
  std::vector<Column> columns;
  // Column positions are the same for every row, so they are worked out once, and just for the
  // bilinear path.
  if (!shrink) {
    columns.resize(dw);
    for (std::uint32_t i = 0; i < dw; ++i) {
      // For P = 2 and dw = 4, column 0 falls at -0.25 and is held at 0, while column 1 falls at
      // 0.25: three quarters of pixel 0 and one quarter of pixel 1.
      const float qx = std::max((float(i) + 0.5f) * float(P) / float(dw) - 0.5f, 0.0f);
      const std::uint32_t x0 = std::min(std::uint32_t(qx), P - 1);
      columns[i] = {x0, std::min(x0 + 1, P - 1), qx - float(x0)};
    }
  }

  // Averages every source pixel that the output pixel touches, each with full weight. The start
  // rounds down and the end rounds up, so neighbours may share a row: with Q = 3 and dh = 2, row 0
  // covers source rows 0 and 1, row 1 covers 1 and 2.
  auto area_row = [&](std::uint32_t r, std::span<std::uint8_t> out) {
    std::uint64_t y0 = std::uint64_t(r) * Q / dh, y1 = ((std::uint64_t(r) + 1) * Q + dh - 1) / dh;
    y1 = y1 < y0 + 1 ? y0 + 1 : std::min<std::uint64_t>(y1, Q);
    for (std::uint32_t i = 0; i < dw; ++i) {
      std::uint64_t x0 = std::uint64_t(i) * P / dw, x1 = ((std::uint64_t(i) + 1) * P + dw - 1) / dw;
      x1 = x1 < x0 + 1 ? x0 + 1 : std::min<std::uint64_t>(x1, P);
      float sum[4] = {0, 0, 0, 0};
      for (std::uint64_t yy = y0; yy < y1; ++yy) {
        const std::uint8_t* p = src + yy * src_stride + x0 * 4;
        for (std::uint64_t xx = x0; xx < x1; ++xx, p += 4) {
          sum[0] += lin[p[0]];
          sum[1] += lin[p[1]];
          sum[2] += lin[p[2]];
          sum[3] += float(p[3]);
        }
      }
      const float n = float((x1 - x0) * (y1 - y0));
      std::uint8_t* d = out.data() + std::size_t(i) * 4;
      for (int c = 0; c < 3; ++c) d[c] = encode_srgb(enc, sum[c] / n);
      d[3] = std::uint8_t(std::clamp(sum[3] / n + 0.5f, 0.0f, 255.0f));
      clamp_to_alpha(d);
    }
  };

  auto bilinear_row = [&](std::uint32_t r, std::span<std::uint8_t> out) {
    const float qy = std::max((float(r) + 0.5f) * float(Q) / float(dh) - 0.5f, 0.0f);
    const std::uint32_t y0 = std::min(std::uint32_t(qy), Q - 1), y1 = std::min(y0 + 1, Q - 1);
    const float wy = qy - float(y0);
    const std::uint8_t* row0 = src + std::size_t(y0) * src_stride;
    const std::uint8_t* row1 = src + std::size_t(y1) * src_stride;
    for (std::uint32_t i = 0; i < dw; ++i) {
      const Column& col = columns[i];
      const std::uint8_t *p00 = row0 + col.x0 * 4, *p10 = row0 + col.x1 * 4;
      const std::uint8_t *p01 = row1 + col.x0 * 4, *p11 = row1 + col.x1 * 4;
      std::uint8_t* d = out.data() + std::size_t(i) * 4;
      // A direct hit or four equal pixels need no blending; the copy keeps flat areas free of
      // rounding from the trip through linear light.
      if ((col.w == 0 && wy == 0) ||
          (std::memcmp(p00, p10, 4) == 0 && std::memcmp(p00, p01, 4) == 0 && std::memcmp(p00, p11, 4) == 0)) {
        std::memcpy(d, p00, 4);
        continue;
      }
      const float wx = col.w;
      // The weights add up to 1: wx = 0.25 and wy = 0.5 give 0.375, 0.125, 0.375 and 0.125.
      const float w00 = (1 - wx) * (1 - wy), w10 = wx * (1 - wy), w01 = (1 - wx) * wy, w11 = wx * wy;
      for (int c = 0; c < 3; ++c)
        d[c] = encode_srgb(enc, lin[p00[c]] * w00 + lin[p10[c]] * w10 + lin[p01[c]] * w01 + lin[p11[c]] * w11);
      const float a = float(p00[3]) * w00 + float(p10[3]) * w10 + float(p01[3]) * w01 + float(p11[3]) * w11;
      d[3] = std::uint8_t(std::clamp(a + 0.5f, 0.0f, 255.0f));
      clamp_to_alpha(d);
    }
  };

  // Averaging reads the source, so a large page counts as heavy work even when its result is
  // small.
  const bool parallel = std::uint64_t(dw) * dh >= PAGE_PARALLEL_MIN_PIXELS ||
                        (shrink && std::uint64_t(P) * Q >= PAGE_PARALLEL_MIN_PIXELS);
  // Rows start `stride` bytes apart but span just the page's width, so threads never write to the
  // same bytes.
  std::uint8_t* base = canvas.data() + std::size_t(top) * stride + std::size_t(left) * 4;
  parallel_rows(
      dh, [&](std::uint32_t r) { return std::span<std::uint8_t>(base + std::size_t(r) * stride, std::size_t(dw) * 4); },
      [&](std::uint32_t r, std::span<std::uint8_t> out) { shrink ? area_row(r, out) : bilinear_row(r, out); },
      parallel);
}

std::optional<DecodedImage> compose_spread(const DecodedImage& left, const DecodedImage& right, float slot_aspect,
                                           float gap_factor) {
  if (!valid(left) || !valid(right)) return std::nullopt;
  const DecodedImage* pages[] = {&left, &right};
  const auto slots = plan_slots(pages, slot_aspect, gap_factor);
  if (!slots) return std::nullopt;
  auto canvas = new_canvas(*slots);
  if (!canvas) return std::nullopt;
  const std::size_t stride = std::size_t(canvas->width) * 4;
  // The left page is pushed right and the right page left, so both meet at the gap. With slots of
  // 1000 and a gap of 20, the second slot starts at 1020 on a canvas 2020 wide.
  draw_page_scaled(canvas->pixels, stride, 0, slots->width, slots->height, left, true);
  draw_page_scaled(canvas->pixels, stride, slots->width + slots->gap, slots->width, slots->height, right, false);
  if (slots->reduced)
    log::get("quillmere_decoder_raster")
        .debug("두장 보기 합성이 예산을 넘어 줄였습니다",
               {{"from", fmt::format("{}x{}", 2 * std::uint64_t(slots->width_before), slots->height_before)},
                {"to", fmt::format("{}x{}", canvas->width, canvas->height)}});
  return canvas;
}

// The canvas still has both slots and the gap, with the other half left transparent. The slot is
// measured from this page alone.
std::optional<DecodedImage> compose_half_spread(const DecodedImage& page, bool left_slot, float slot_aspect,
                                                float gap_factor) {
  if (!valid(page)) return std::nullopt;
  const DecodedImage* pages[] = {&page};
  const auto slots = plan_slots(pages, slot_aspect, gap_factor);
  if (!slots) return std::nullopt;
  auto canvas = new_canvas(*slots);
  if (!canvas) return std::nullopt;
  const std::size_t stride = std::size_t(canvas->width) * 4;
  const std::uint32_t x = left_slot ? 0 : slots->width + slots->gap;
  // left_slot also serves as the alignment, which keeps the page against the fold on either side.
  draw_page_scaled(canvas->pixels, stride, x, slots->width, slots->height, page, left_slot);
  return canvas;
}

}  // namespace quillmere
