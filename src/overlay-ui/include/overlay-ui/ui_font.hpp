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

class UiFont {
 public:
  std::vector<std::string> families;
  std::optional<DWriteFontSet> dwrite;

  // The set for a language code as written in LANGUAGE_CODES; absent when
  // no family could be loaded either way.
  static std::optional<UiFont> load(std::string_view code);
  // The same over a given family list (`code` only names it in the log).
  static std::optional<UiFont> load_families(std::string_view code, std::vector<std::string> families);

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

}  // namespace quillmere
