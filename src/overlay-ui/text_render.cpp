// One line of UI text into pixels: the system text stack first, the
// built-in rasteriser (unhinted FreeType outlines over whole font files)
// when that gives nothing.

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "dwrite/font_face.hpp"
#include "dwrite/text_layout.hpp"
#include "overlay-ui/ui_font.hpp"
#include "text_canvas.hpp"

#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_BITMAP_H

namespace quillmere {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("quillmere_overlay_ui");
  return l;
}

// Reserving the byte count is enough, since a UTF-8 code point takes at least one byte.
// next_code_point moves pos forward itself, so the loop has no step of its own.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

// FreeType's horizontal metrics in font units; the descender is negative.
double font_height(const FontFace& face) {
  // Subtracting the negative descender adds it: 1901 - (-483) = 2384 for DejaVu Sans.
  return static_cast<double>(face.ft()->ascender) - static_cast<double>(face.ft()->descender);
}

// Coverage of one unhinted glyph at `scale` pixels per font unit with its
// origin at (x, y) (y down), over the outline's pixel bounds.
struct GlyphCoverage {
  std::vector<float> values;
  // Signed, because a glyph may start left of or above the canvas; merge_max drops what lies
  // outside.
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The origin must be in whole pixels, since its fraction is cut off when left and top are
// computed; builtin_render rounds it beforehand. Gives nothing for a glyph that fails to load, has
// no outline points, such as a blank, or covers no area.
std::optional<GlyphCoverage> outline_coverage(const FontFace& face, std::uint16_t glyph, double scale, double x,
                                              double y) {
  const FT_Face ft = face.ft();
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return std::nullopt;
  if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE || ft->glyph->outline.n_points == 0) return std::nullopt;
  FT_Outline& outline = ft->glyph->outline;
  // Font units to 26.6 pixels in one step, so the scale is exact for any px.
  const auto m = static_cast<FT_Fixed>(std::lround(scale * 64.0 * 65536.0));
  FT_Matrix matrix{m, 0, 0, m};
  FT_Outline_Transform(&outline, &matrix);
  FT_BBox box;
  // The control box encloses the curves but may be larger than the ink, which costs a few empty
  // pixels and cuts nothing off.
  FT_Outline_Get_CBox(&outline, &box);
  // Pixel bounds in FreeType's y-up space relative to the origin.
  const auto x0 = static_cast<std::int64_t>(std::floor(box.xMin / 64.0));
  const auto y0 = static_cast<std::int64_t>(std::floor(box.yMin / 64.0));
  const auto x1 = static_cast<std::int64_t>(std::ceil(box.xMax / 64.0));
  const auto y1 = static_cast<std::int64_t>(std::ceil(box.yMax / 64.0));
  // Rejects empty boxes and caps each side, which also bounds the buffer allocated below.
  if (x1 <= x0 || y1 <= y0 || x1 - x0 > 16384 || y1 - y0 > 16384) return std::nullopt;
  // Moves the box's lower left corner to the bitmap's origin. The shift is whole pixels, so the
  // edge coverage does not change.
  FT_Outline_Translate(&outline, static_cast<FT_Pos>(-x0 * 64), static_cast<FT_Pos>(-y0 * 64));

  GlyphCoverage out;
  out.width = static_cast<std::uint32_t>(x1 - x0);
  out.height = static_cast<std::uint32_t>(y1 - y0);
  std::vector<unsigned char> gray(static_cast<std::size_t>(out.width) * out.height, 0);
  FT_Bitmap bitmap;
  FT_Bitmap_Init(&bitmap);
  bitmap.width = out.width;
  bitmap.rows = out.height;
  bitmap.pitch = static_cast<int>(out.width);
  // The bitmap only borrows this memory; gray owns it and must outlive the rendering.
  bitmap.buffer = gray.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(face.library(), &outline, &bitmap) != 0) return std::nullopt;
  // FreeType's rows run top-down from y1.
  out.left = static_cast<std::int64_t>(x) + x0;
  // y points down here while y1 counts up from the baseline: with the baseline at 17 and y1 = 12,
  // the top row is 5.
  out.top = static_cast<std::int64_t>(y) - y1;
  out.values.resize(gray.size());
  std::transform(gray.begin(), gray.end(), out.values.begin(), [](unsigned char v) { return v / 255.0F; });
  return out;
}

// Needs at least one fallback font, which render_text checks first. Glyphs are placed in one pass
// and drawn in a second, because the canvas width is known only once the advances are summed.
RgbaBitmap builtin_render(const UiFont& font, std::u32string_view text, float px) {
  const auto fonts = font.fallback();
  const FontFace& reference = *fonts[0].face;
  const auto [rsx, rsy] = px_scale(font, 0, px);
  const double height = font_height(reference);
  // px_scale gives the pixel height of ascender to descender, so dividing by that height in units
  // gives pixels per unit: 18.625 / 2384 = 1/128, and 1901 / 128 = 14.85.
  const double ascent = rsy / height * reference.ft()->ascender;
  const double descent = rsy / height * reference.ft()->descender;
  const std::uint32_t h = canvas_side(std::ceil(ascent - descent + 4.0));
  const double baseline = std::round(ascent + 2.0);

  std::vector<PlacedGlyph> placed;
  placed.reserve(text.size());
  double pen = 2.0;
  for (char32_t c : text) {
    // Stays 0 when no font has the character, so the first font then draws its missing glyph.
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < fonts.size(); ++i) {
      if (fonts[i].face->glyph_index(c) != 0) {
        index = i;
        break;
      }
    }
    const FontFace& face = *fonts[index].face;
    const auto [sx, sy] = px_scale(font, index, px);
    const auto glyph = static_cast<std::uint16_t>(face.glyph_index(c));
    // Only the drawn position is rounded. The pen keeps its fraction, so rounding errors do not
    // add up along the line.
    placed.push_back({index, sx, sy, static_cast<float>(std::round(pen)), static_cast<float>(baseline), glyph});
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face.ft(), glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
    pen += sx / font_height(face) * static_cast<double>(advance);
  }

  const std::uint32_t w = canvas_side(std::ceil(pen + 2.0));
  std::vector<float> canvas(static_cast<std::size_t>(w) * h, 0.0F);
  for (const PlacedGlyph& g : placed) {
    const FontFace& face = *fonts[g.font].face;
    const auto cover = outline_coverage(face, g.glyph, g.scale_y / font_height(face), g.x, g.y);
    // A blank has no coverage, but its advance is already part of the width.
    if (!cover) continue;
    merge_max<float>(canvas, w, h, cover->values, cover->left, cover->top, cover->width, cover->height);
  }
  return coverage_to_rgba(canvas, w, h, true);
}

}  // namespace

RgbaBitmap coverage_to_rgba(std::span<const float> coverage, std::uint32_t width, std::uint32_t height,
                            bool contrast) {
  RgbaBitmap out;
  out.width = width;
  out.height = height;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Starting from zeros makes pixels that are skipped or have no value fully transparent.
  out.pixels.assign(count * 4, 0);
  const auto to_byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0), 0.0, 255.0)); };
  for (std::size_t i = 0; i < std::min(count, coverage.size()); ++i) {
    double w = coverage[i];
    if (contrast) {
      // Stretches around 0.5: values up to 0.1875 become 0 and those from 0.8125 become 1.
      w = std::max((w - 0.5) * 1.6 + 0.5, 0.0);
      if (w > 1.0) w = 1.0;
    }
    // Written this way round so that NaN is skipped too.
    if (!(w > 0.0)) continue;
    // Only the colour goes through the sRGB curve; alpha stays linear. For 0.5 that gives colour
    // 188 and alpha 128.
    const double c = w <= 0.0031308 ? 12.92 * w : 1.055 * std::pow(w, 1.0 / 2.4) - 0.055;
    std::uint8_t* p = &out.pixels[i * 4];
    p[0] = p[1] = p[2] = to_byte(c);
    p[3] = to_byte(w);
  }
  return out;
}

std::pair<float, float> px_scale(const UiFont& font, std::size_t index, float px) {
  // Fills the fallback on first use, so a caller may ask for a scale before anything was drawn. An
  // unknown index or a face without an em size gives zero.
  ensure_fallback_fonts(font);
  const auto fonts = font.fallback();
  if (index >= fonts.size()) return {0.0F, 0.0F};
  const FT_Face ft = fonts[index].face->ft();
  if (ft->units_per_EM == 0) return {0.0F, 0.0F};
  // The result is the height from ascender to descender in pixels, not the em size: 16 * 2384 /
  // 2048 = 18.625. Callers divide by font_height to get pixels per unit.
  const auto s = static_cast<float>(px * font_height(*fonts[index].face) / ft->units_per_EM);
  return {s, s};
}

std::optional<CoverageBitmap> UiFont::render_coverage(std::string_view text, float px, std::uint32_t mode) const {
  // The negated comparison also turns away a NaN size.
  if (!dwrite || text.empty() || !(px > 0)) return std::nullopt;
  const auto laid_out = lay_out_text(*dwrite, decode(text), px);
  if (!laid_out) return std::nullopt;
  return rasterise_runs(*laid_out, mode);
}

RgbaBitmap UiFont::render_text(std::string_view text, float px) const {
  if (dwrite) {
    // No coverage, as for blank text, falls through to the built-in rasteriser, which still gives
    // a bitmap of the right size.
    if (auto cover = render_coverage(text, px, COVERAGE_MODE_GRAY)) {
      std::vector<float> values(static_cast<std::size_t>(cover->width) * cover->height);
      // In grey mode the three channels are equal, so the first one stands for the pixel.
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = cover->pixels[i * 3] / 255.0F;
      return coverage_to_rgba(values, cover->width, cover->height, false);
    }
  }
  ensure_fallback_fonts(*this);
  if (fallback().empty()) {
    logger().warn("FreeType 폰트가 없어 글자를 그리지 못합니다");
    // A single zero value gives one transparent pixel, so callers get a valid bitmap even without
    // fonts.
    const float zero = 0.0F;
    return coverage_to_rgba({&zero, 1}, 1, 1, true);
  }
  return builtin_render(*this, decode(text), px);
}

}  // namespace quillmere
