#pragma once

// Text through the system stack: the direct path (one hinted glyph per
// character, face chosen per character) and the text-layout path (FriBidi
// levels, HarfBuzz shaping) for scripts that need it, then FreeType coverage.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "overlay-ui/ui_font.hpp"

namespace quillmere {

struct LaidOutText {
  std::vector<CollectedGlyphRun> runs;  // in visual order, left to right
  float content_width = 0;
  int ascent = 0;   // whole pixels of the first face
  int descent = 0;  // positive below the baseline
  bool layout_path = false;
  bool right_to_left = false;  // paragraph direction of the layout path
};

// Joiners and direction marks, combining diacritics, the right-to-left and
// Indic scripts, Thai, Lao, Myanmar and the presentation forms.
bool needs_text_layout(std::u32string_view text);

// The paragraph direction: the first right-to-left character before any
// letter makes it right to left.
bool reads_right_to_left(std::u32string_view text);

// Absent for empty text, px <= 0 or a failing call.
std::optional<LaidOutText> lay_out_text(const DWriteFontSet& set, std::u32string_view text, float px);

// W = ceil(content + 4), H = ascent + descent + 4; absent when no glyph left ink.
std::optional<CoverageBitmap> rasterise_runs(const LaidOutText& text, std::uint32_t mode);

}  // namespace quillmere
