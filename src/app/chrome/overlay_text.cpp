// The pure side of the texts over the page: caption and size wording, and
// the CPU rasterisation of the overlay panels.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "app/overlay.hpp"
#include "app/renderer_host.hpp"
#include "base/replace.hpp"
#include "overlay-ui/ui_font.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

RgbaView view_of(const RgbaBitmap& b) { return RgbaView{b.pixels, b.width, b.height}; }

// Clamping comes before the cast because converting a double outside the byte range is undefined.
std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// One decimal, correctly rounded from the exact quotient, whatever the locale.
std::string one_decimal(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (ec != std::errc()) return "0.0";
  return std::string(buf, end);
}

}  // namespace

std::vector<OverlayKey> overlay_keys(std::span<const OverlayItem> items) {
  std::vector<OverlayKey> keys;
  keys.reserve(items.size());
  for (const OverlayItem& item : items) keys.push_back(OverlayKey{item.lines, item.error_symbol});
  return keys;
}

// Gives, for example, "a.png — state [3/12] - " and then the translated app name; position is
// printed as passed, so the caller does the counting from one.
std::string format_caption(std::string_view name, std::string_view state, std::uint64_t position, std::uint64_t count) {
  std::string out(name);
  out += " \u2014 ";
  out += state;
  out += " [" + std::to_string(position) + "/" + std::to_string(count) + "] - ";
  out += tr("app.name");
  return out;
}

// Picks the first unit in which the value stays below 1024. 1536 gives "1.5 KB", and 1048576 fails
// the KB test because 1024 * 1024 is not greater than it, so it gives "1.0 MB".
std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const double v = static_cast<double>(bytes);
  static constexpr const char* UNITS[] = {"KB", "MB", "GB"};
  double unit = 1024.0;
  for (const char* name : UNITS) {
    if (unit * 1024.0 > v) return one_decimal(v / unit) + " " + name;
    unit *= 1024.0;
  }
  // Reached from 1024^4 bytes upward; larger counts stay in TB.
  return one_decimal(v / 1099511627776.0) + " TB";
}

std::string group_digits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before index
    // 1 (six left) and index 4 (three left). The test on i keeps 123456 from starting with a
    // comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string exact_size(std::uint64_t bytes) {
  return replace_all_copy(tr("info.bytes"), "{n}", group_digits(bytes));
}

// Keeps the top left corner and does not scale. A max_side of 0 counts as 1, and a bitmap already
// within the limit is left untouched.
void crop_bitmap(RgbaBitmap& bitmap, std::uint32_t max_side) {
  max_side = std::max<std::uint32_t>(max_side, 1);
  if (bitmap.width <= max_side && bitmap.height <= max_side) return;
  const std::uint32_t w = std::min(bitmap.width, max_side), h = std::min(bitmap.height, max_side);
  // Rows are packed without padding, so a narrower width changes the stride and each row must be
  // copied to its new offset.
  std::vector<std::uint8_t> kept(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(&kept[std::size_t(y) * w * 4], &bitmap.pixels[std::size_t(y) * bitmap.width * 4], std::size_t(w) * 4);
  bitmap.pixels = std::move(kept);
  bitmap.width = w;
  bitmap.height = h;
}

// Multiplies colour by alpha in linear light: each channel is decoded from sRGB, scaled and
// encoded again, while alpha itself stays. White at alpha 128 becomes 188, not the 128 a plain
// product would give. A second run over the same pixels would darken the translucent ones again.
void premultiply_linear(RgbaBitmap& bitmap) {
  for (std::size_t i = 0; i + 3 < bitmap.pixels.size(); i += 4) {
    const std::uint8_t a = bitmap.pixels[i + 3];
    if (a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      const double v = bitmap.pixels[i + c] / 255.0;
      double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      l *= a / 255.0;
      const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
      bitmap.pixels[i + c] = byte_of(e * 255.0);
    }
  }
}

// Stacks symbol and lines inside a padding of 9 units, sizes the panel to fit, then paints
// background, symbol and text in that order. The result holds premultiplied colour, and the line
// bitmaps must be premultiplied too, since they are added as they are. Lines without a bitmap, or
// bitmaps without a line, are ignored.
RgbaBitmap compose_panel(const OverlayItem& item, std::span<const RgbaBitmap> line_bitmaps, float scale,
                         std::uint32_t max_side) {
  const double s = scale;
  const double pad = 9 * s;
  const double symbol = item.error_symbol ? 40 * s : 0;
  const double symbol_gap = item.error_symbol ? 12 * s : 0;
  const double line_gap = item.error_symbol ? 10 * s : 0;
  const std::size_t n = std::min(item.lines.size(), line_bitmaps.size());

  std::vector<double> heights(n);
  double widest = 0, sum_heights = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Row height follows the font size, not the bitmap, so it does not vary with the glyphs. Size
    // 13 at scale 1 gives round(20.15) = 20, and a panel with that line alone is 38 high.
    heights[i] = std::round(double(item.lines[i].size) * s * 1.55);
    sum_heights += heights[i];
    widest = std::max(widest, double(line_bitmaps[i].width));
  }
  // With no lines, n - 1 would wrap around, as n is unsigned.
  const double gaps = n == 0 ? 0 : double(n - 1) * line_gap;
  const double wp = std::max(std::ceil(std::max(symbol, widest) + 2 * pad), 1.0);
  const double hp = std::max(std::ceil(symbol + symbol_gap + gaps + sum_heights + 2 * pad), 1.0);
  // A panel wider than a texture may be is cut; its lines are clipped to it anyway.
  const double cap = std::max<std::uint32_t>(max_side, 1);
  const auto W = static_cast<std::uint32_t>(std::min(wp, cap));
  const auto H = static_cast<std::uint32_t>(std::min(hp, cap));

  RgbaBitmap out;
  out.width = W;
  out.height = H;
  out.pixels.assign(std::size_t(W) * H * 4, 0);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &out.pixels[(std::size_t(y) * W + x) * 4]; };

  // Background: black at 0.88, rounded corners.
  const double r = std::min({6 * s, double(W) / 2, double(H) / 2});
  for (std::uint32_t y = 0; y < H; ++y) {
    const double py = y + 0.5;
    // Distance is measured to the rectangle inset by r, so it is zero inside and grows round the
    // corners. At scale 1, r is 6: the corner pixel lies 7.78 away and gets no coverage, while one
    // halfway along an edge lies 5.5 away and gets full coverage, alpha 224. Colour stays 0, which
    // is black.
    const double dy = py - std::clamp(py, r, double(H) - r);
    for (std::uint32_t x = 0; x < W; ++x) {
      const double px = x + 0.5;
      const double dx = px - std::clamp(px, r, double(W) - r);
      const double coverage = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
      at(x, y)[3] = byte_of(coverage * 0.88 * 255);
    }
  }

  // Error symbol: a rounded square outline crossed by a slash, white.
  if (item.error_symbol) {
    // Centres on the uncut width wp, not W, so a panel cut to the limit loses its right part and
    // nothing shifts.
    const double cx = (wp - symbol) / 2 + symbol / 2, cy = pad + symbol / 2;
    const double half = symbol / 2;
    // At scale 1 the symbol is 40, the stroke 3, b 17, the corner 5.6 and L 12.24. The floor of
    // 1.5 keeps the stroke from vanishing at small scales.
    const double w = std::max(0.075 * symbol, 1.5);
    const double b = half - w;
    const double corner = 0.14 * symbol;
    const double L = 0.72 * (half - w);
    const auto x_lo = static_cast<std::int64_t>(std::max(0.0, std::floor(cx - symbol)));
    const auto y_lo = static_cast<std::int64_t>(std::max(0.0, std::floor(cy - symbol)));
    const auto x_hi = std::min<std::int64_t>(W, static_cast<std::int64_t>(std::ceil(cx + symbol)) + 1);
    const auto y_hi = std::min<std::int64_t>(H, static_cast<std::int64_t>(std::ceil(cy + symbol)) + 1);
    for (std::int64_t y = y_lo; y < y_hi; ++y) {
      for (std::int64_t x = x_lo; x < x_hi; ++x) {
        const double qx = x + 0.5 - cx, qy = y + 0.5 - cy;
        if (std::abs(qx) > symbol || std::abs(qy) > symbol) continue;
        // Signed distance to a rounded square of half side b: negative inside, zero on its edge.
        // The outline is the band within half a stroke of that edge.
        const double ax = std::abs(qx) - b + corner, ay = std::abs(qy) - b + corner;
        const double mx = std::max(ax, 0.0), my = std::max(ay, 0.0);
        const double d = std::min(std::max(ax, ay), 0.0) + std::sqrt(mx * mx + my * my) - corner;
        const double outline = w / 2 - std::abs(d);
        double slash = -1e9;
        if (L > 0) {
          // Projects the pixel onto the diagonal from (-L, -L) to (L, L), with t held to its ends.
          // At the centre t is 0.5, so the nearest point is 0.
          const double t = std::clamp(((qx + L) + (qy + L)) * 2 * L / (8 * L * L), 0.0, 1.0);
          const double nearest = t * 2 * L - L;
          slash = w / 2 - std::hypot(qx - nearest, qy - nearest);
        }
        const double coverage = std::clamp(std::max(outline, slash) + 0.5, 0.0, 1.0);
        if (!(coverage > 0)) continue;
        const unsigned a = byte_of(coverage * 255);
        std::uint8_t* p = at(std::uint32_t(x), std::uint32_t(y));
        // White premultiplied by a is a in each of the four channels, so one formula serves colour
        // and alpha. With a = 128 over alpha 224, colour becomes 128 and alpha 111 + 128 = 239.
        for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(std::min(p[c] * (255u - a) / 255u + a, 255u));
      }
    }
  }

  // Lines, composited over the panel.
  double y = pad + symbol + symbol_gap;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) y += line_gap;
    const RgbaBitmap& bmp = line_bitmaps[i];
    const double x = item.placement == OverlayPlacement::At ? pad : (wp - double(bmp.width)) / 2;
    const auto left = static_cast<std::int64_t>(std::round(x));
    // Centres the bitmap in its row; one taller than the row sticks out equally above and below. y
    // stays fractional, so rounding does not add up from line to line.
    const auto top = static_cast<std::int64_t>(std::round((heights[i] - double(bmp.height)) / 2 + y));
    for (std::uint32_t by = 0; by < bmp.height; ++by) {
      const std::int64_t ty = top + by;
      if (ty < 0 || ty >= std::int64_t(H)) continue;
      // Columns left of the panel are skipped and those past W dropped, so the index into out
      // stays in range.
      const std::int64_t bx_lo = std::max<std::int64_t>(0, -left);
      const std::int64_t bx_hi = std::min<std::int64_t>(bmp.width, std::int64_t(W) - left);
      for (std::int64_t bx = bx_lo; bx < bx_hi; ++bx) {
        const std::uint8_t* src = &bmp.pixels[(std::size_t(by) * bmp.width + std::size_t(bx)) * 4];
        const unsigned A = src[3];
        if (A == 0) continue;
        std::uint8_t* p = at(std::uint32_t(left + bx), std::uint32_t(ty));
        for (int c = 0; c < 4; ++c)
          p[c] = static_cast<std::uint8_t>(std::min(p[c] * (255u - A) / 255u + src[c], 255u));
      }
    }
    y += heights[i];
  }
  return out;
}

// Lines are rendered at size times s, the same scale compose_panel uses for the row heights, and
// in item order, because the two lists are paired by index.
RgbaBitmap rasterize_panel(const UiFont& font, const OverlayItem& item, float s, std::uint32_t max_side) {
  std::vector<RgbaBitmap> lines;
  lines.reserve(item.lines.size());
  for (const OverlayLine& line : item.lines) lines.push_back(font.render_text(line.text, line.size * s));
  return compose_panel(item, lines, s, max_side);
}

// Renders the caption, hands it to the renderer and returns its pixel size after cutting. The LCD
// path needs both renderer support and font.dwrite; if it yields no coverage, plain text is
// rendered instead.
std::pair<std::uint32_t, std::uint32_t> layout_caption(const UiFont& font, RendererHost& renderer, std::string_view text,
                                                       float scale) {
  const float px = 13 * scale;
  const std::uint32_t max_side = std::max<std::uint32_t>(renderer.max_tile(), 1);
  if (renderer.has_caption_lcd() && font.dwrite) {
    if (auto cover = font.render_coverage(text, px, COVERAGE_MODE_LCD)) {
      // Only the part a texture can hold is converted; the rest would be cut.
      RgbaBitmap b;
      b.width = std::min(cover->width, max_side);
      b.height = std::min(cover->height, max_side);
      b.pixels.assign(std::size_t(b.width) * b.height * 4, 0);
      for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
          // Coverage has three bytes per pixel and keeps its own full width as stride, even when b
          // is narrower.
          const std::uint8_t* c = &cover->pixels[(std::size_t(y) * cover->width + x) * 3];
          std::uint8_t* p = &b.pixels[(std::size_t(y) * b.width + x) * 4];
          p[0] = c[0];
          p[1] = c[1];
          p[2] = c[2];
          // Alpha takes the largest of the three coverages, so a pixel touched in one channel
          // alone is not fully transparent: 0, 128, 255 gives 255.
          p[3] = std::max({c[0], c[1], c[2]});
        }
      }
      renderer.set_caption_layer("caption-lcd", view_of(b), true);
      return {b.width, b.height};
    }
  }
  RgbaBitmap b = font.render_text(text, px);
  crop_bitmap(b, max_side);
  renderer.set_caption_layer("caption", view_of(b), false);
  return {b.width, b.height};
}

}  // namespace quillmere
