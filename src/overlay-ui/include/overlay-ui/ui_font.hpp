#pragma once

// The UI font set of one language: its family list, the faces the system
// text stack resolved for it, and (only when needed) whole font files for
// the built-in rasteriser. UI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rgba_bitmap.hpp"

namespace quillmere {

class FontFace;
class FtLibrary;

// A face the system stack shapes and renders with hinting; metrics in
// design units.
struct DWriteFace {
  std::shared_ptr<FontFace> face;
  float units_per_em = 0;  // never 0
  float ascent = 0;        // above the baseline, positive
  float descent = 0;       // below the baseline, positive
};

struct DWriteFontSet {
  std::string main;  // the first family that resolved
  std::vector<DWriteFace> faces;  // in family order, never empty
  std::shared_ptr<FtLibrary> factory;
};

// One font file read whole into memory and parsed for the built-in
// rasteriser; the face owns the bytes.
struct FallbackFont {
  std::shared_ptr<FontFace> face;
};

// Per-subpixel coverage (red, green, blue; 0-255), rows top to bottom.
struct CoverageBitmap {
  std::vector<std::uint8_t> pixels;  // width * height * 3
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Coverage modes of render_coverage.
inline constexpr std::uint32_t COVERAGE_MODE_LCD = 0;
inline constexpr std::uint32_t COVERAGE_MODE_GRAY = 1;

struct GlyphOffset {
  float advance_offset = 0;   // along the run, pixels
  float ascender_offset = 0;  // upwards, pixels
};

// One positioned run of the system text stack; always reads left to right.
struct CollectedGlyphRun {
  std::vector<std::uint16_t> glyph_indices;
  std::vector<float> advances;       // pixels
  std::vector<GlyphOffset> offsets;  // empty when the run has none
  std::shared_ptr<FontFace> face;
  float em_size = 0;  // pixels
  float origin_x = 0;  // baseline origin of the run, pixels
  float origin_y = 0;
};

// One glyph of the built-in rasteriser's layout.
struct PlacedGlyph {
  std::uint32_t font = 0;  // index into the fallback list
  float scale_x = 0;
  float scale_y = 0;
  float x = 0;  // pen position, whole pixels
  float y = 0;  // baseline, whole pixels
  std::uint16_t glyph = 0;
};

class UiFont {
 public:
  std::vector<std::string> families;
  std::optional<DWriteFontSet> dwrite;

  // The set for a language code as written in LANGUAGE_CODES; absent when
  // no family could be loaded either way.
  static std::optional<UiFont> load(std::string_view code);
  // The same over a given family list (`code` only names it in the log).
  static std::optional<UiFont> load_families(std::string_view code, std::vector<std::string> families);

  // One line of text as premultiplied white on transparent ground, px being
  // the em size in physical pixels. Never fails: at worst 1 x 1 transparent.
  RgbaBitmap render_text(std::string_view text, float px) const;
  // The system text stack's coverage (mode COVERAGE_MODE_LCD or
  // COVERAGE_MODE_GRAY); absent without faces, for empty text, px <= 0, a
  // failure, or when no glyph left any ink.
  std::optional<CoverageBitmap> render_coverage(std::string_view text, float px, std::uint32_t mode) const;

  // The built-in rasteriser's fonts; empty until filled (ensure_fallback_fonts).
  std::span<const FallbackFont> fallback() const;
  bool fallback_filled() const;

 private:
  struct FallbackCell {
    std::once_flag once;
    std::vector<FallbackFont> fonts;
    bool filled = false;
  };
  std::unique_ptr<FallbackCell> fallback_ = std::make_unique<FallbackCell>();
  friend void ensure_fallback_fonts(const UiFont& font);
  friend std::optional<UiFont> load_ui_font(std::string_view, std::vector<std::string>);
};

// Locates each family's file, reads it whole and parses it; families that
// fail are skipped. Keeps the order; a file reached twice is loaded twice.
std::vector<FallbackFont> load_fallback_fonts(std::span<const std::string> families);

// Fills the font's fallback list on first use; later calls do nothing.
void ensure_fallback_fonts(const UiFont& font);

// Value i becomes pixel i (row-major) as premultiplied white, sRGB-encoded;
// with contrast on the coverage is stretched around 0.5 first.
RgbaBitmap coverage_to_rgba(std::span<const float> coverage, std::uint32_t width, std::uint32_t height,
                            bool contrast);

// The built-in rasteriser's scale for a fallback font: one em is px pixels
// high when the font's ascender-to-descender height is the returned value.
// Fills the fallback list if needed; (0, 0) for an index past its end.
std::pair<float, float> px_scale(const UiFont& font, std::size_t index, float px);

}  // namespace quillmere
