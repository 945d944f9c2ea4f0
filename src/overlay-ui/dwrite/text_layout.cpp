/*
 * Turns a line of text into positioned glyph runs and then into a coverage bitmap. lay_out_text
 * takes the metrics from the first face and sends the whole text down one of two ways: direct_path
 * maps characters to glyphs one by one, while layout_path splits the text by direction and script,
 * shapes the pieces and puts them in visual order. Both leave a margin of 2 pixels, which
 * rasterise_runs counts on when it sizes the bitmap. The pixel size is state of the shared
 * FT_Face, so each step calls size_face before it loads or shapes glyphs.
 */
#include "dwrite/text_layout.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include "base/lazy_library.hpp"
#include "dwrite/font_face.hpp"
#include "text_canvas.hpp"

namespace quillmere {
namespace {

// FriBidi is opened with the first text that needs reordering or shaping,
// not at every start.
#define FRIBIDI_CALLS(X) X(fribidi_get_bidi_types) X(fribidi_get_bracket_types) X(fribidi_get_par_embedding_levels_ex)
struct LibFribidi {
  QM_LIBRARY_CALLS(FRIBIDI_CALLS)
};
constinit const LazyLibrary<LibFribidi> fribidi{soname::LIBFRIBIDI};

// The library, or none when it cannot be loaded.
const LibFribidi* libfribidi() { return fribidi.get().value_or(nullptr); }

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Whole ranges count, so Arabic-Indic digits such as U+0661 are right-to-left here as well as
// letters.
bool rtl_script(char32_t c) { return in(c, 0x0590, 0x08FF) || in(c, 0xFB1D, 0xFDFF) || in(c, 0xFE70, 0xFEFF); }

// Unicode's Alphabetic property, as far as HarfBuzz's character database
// tells it: letters, letter numbers and spacing vowel signs.
bool alphabetic(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_LETTER_NUMBER:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
      return true;
    default:
      return false;
  }
}

// Sets the face to an em of px pixels; false when FreeType refuses.
bool size_face(const FontFace& face, float px) {
  // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: 13.5 px becomes 864. The
  // lower bound of 1 keeps a tiny px from rounding to a size of zero.
  const auto em = static_cast<FT_F26Dot6>(std::lround(static_cast<double>(px) * 64.0));
  return FT_Set_Char_Size(face.ft(), 0, std::max<FT_F26Dot6>(em, 1), 72, 72) == 0;
}

// Picks the first face in family order that maps c. When none does, index 0 makes the first face
// draw its missing-glyph shape, so set.faces must not be empty.
std::size_t face_for(const DWriteFontSet& set, char32_t c) {
  for (std::size_t i = 0; i < set.faces.size(); ++i) {
    if (set.faces[i].face->glyph_index(c) != 0) return i;
  }
  return 0;
}

std::optional<LaidOutText> direct_path(const DWriteFontSet& set, std::u32string_view text, float px,
                                       LaidOutText out) {
  // The pen starts after the left margin. With advances of 7 and 6 it goes 2, 9, 15; content_width
  // is then 13, and the bitmap is 13 + 4 = 17 pixels wide.
  float pen = 2.0F;
  const float baseline = static_cast<float>(out.ascent + 2);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t face_index = face_for(set, text[start]);
    // A run holds one face, so it is extended while the following characters resolve to the same
    // face.
    std::size_t end = start + 1;
    while (end < text.size() && face_for(set, text[end]) == face_index) ++end;

    const DWriteFace& face = set.faces[face_index];
    if (!size_face(*face.face, px)) return std::nullopt;
    CollectedGlyphRun run;
    run.face = face.face;
    run.em_size = px;
    run.origin_x = pen;
    run.origin_y = baseline;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint32_t glyph = face.face->glyph_index(text[i]);
      // Hinted outlines give whole-pixel advances, like a GDI-compatible layout.
      if (FT_Load_Glyph(face.face->ft(), glyph, FT_LOAD_DEFAULT) != 0) return std::nullopt;
      // advance.x is in 1/64 pixel: 448 gives 7, and a font that yields 429 (6.7) is rounded to 7
      // too.
      const float advance = std::round(static_cast<float>(face.face->ft()->glyph->advance.x) / 64.0F);
      run.glyph_indices.push_back(static_cast<std::uint16_t>(glyph));
      run.advances.push_back(advance);
      pen += advance;
    }
    out.runs.push_back(std::move(run));
    start = end;
  }
  out.content_width = pen - 2.0F;
  return out;
}

// Releases the font on every way out of shape_run, including the early return after a failed
// allocation.
struct HbFont {
  hb_font_t* font;
  ~HbFont() { hb_font_destroy(font); }
};
struct HbBuffer {
  hb_buffer_t* buf = hb_buffer_create();
  ~HbBuffer() { hb_buffer_destroy(buf); }
};

// Shapes text[start, end) in its context; the glyphs come out left to right.
std::optional<CollectedGlyphRun> shape_run(const std::shared_ptr<FontFace>& face, std::u32string_view text,
                                           std::size_t start, std::size_t end, bool rtl, float px) {
  if (!size_face(*face, px)) return std::nullopt;
  // HarfBuzz takes its scale from the face's current size, so size_face has to come first. The
  // font holds its own reference to the FT_Face until it is destroyed.
  HbFont font{hb_ft_font_create_referenced(face->ft())};
  hb_ft_font_set_load_flags(font.font, FT_LOAD_DEFAULT);
  HbBuffer buffer;
  // The whole text is passed with the piece marked inside it, so letters at the edges of the piece
  // can still take the joining form their neighbours call for.
  hb_buffer_add_utf32(buffer.buf, reinterpret_cast<const std::uint32_t*>(text.data()),
                      static_cast<int>(text.size()), static_cast<unsigned>(start),
                      static_cast<int>(end - start));
  // The direction comes from the bidi level and is set before the guess, which only fills in what
  // is still unset, here script and language. Guessing it could turn a piece against its level.
  hb_buffer_set_direction(buffer.buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer.buf);
  hb_shape(font.font, buffer.buf, nullptr, 0);
  if (!hb_buffer_allocation_successful(buffer.buf)) return std::nullopt;

  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.buf, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.buf, nullptr);
  CollectedGlyphRun run;
  run.face = face;
  run.em_size = px;
  bool any_offset = false;
  for (unsigned i = 0; i < count; ++i) {
    run.glyph_indices.push_back(static_cast<std::uint16_t>(infos[i].codepoint));
    // Positions are in 1/64 pixel, as the scale came from the FreeType face. Fractions are kept
    // here, unlike in direct_path.
    run.advances.push_back(static_cast<float>(positions[i].x_advance) / 64.0F);
    run.offsets.push_back({static_cast<float>(positions[i].x_offset) / 64.0F,
                           static_cast<float>(positions[i].y_offset) / 64.0F});
    any_offset = any_offset || positions[i].x_offset != 0 || positions[i].y_offset != 0;
  }
  // offsets is either empty or as long as glyph_indices; rasterise_runs indexes it by glyph
  // whenever it is not empty.
  if (!any_offset) run.offsets.clear();
  return run;
}

// Glyph 0 is the font's missing-glyph shape.
bool has_missing_glyph(const CollectedGlyphRun& run) {
  return std::find(run.glyph_indices.begin(), run.glyph_indices.end(), 0) != run.glyph_indices.end();
}

// Checks the character maps alone, without shaping, so a face can be ruled out cheaply before
// shape_run is tried on it.
bool covers(const FontFace& face, std::u32string_view text, std::size_t start, std::size_t end) {
  for (std::size_t i = start; i < end; ++i) {
    if (in(text[i], 0x200C, 0x200F)) continue;  // drawn as nothing anyway
    if (face.glyph_index(text[i]) == 0) return false;
  }
  return true;
}

struct LevelRun {
  std::size_t start;
  std::size_t end;
  FriBidiLevel level;
};

// Visual order of level runs: from the highest level down to the lowest odd
// one, every stretch of runs at that level or above is turned around.
void reorder_runs(std::vector<LevelRun>& runs) {
  FriBidiLevel highest = 0;
  // With no odd level this stays at 127, the loop below does not run and the order is left alone.
  FriBidiLevel lowest_odd = 127;
  for (const LevelRun& r : runs) {
    highest = std::max(highest, r.level);
    if (r.level % 2 == 1) lowest_odd = std::min(lowest_odd, r.level);
  }
  // For runs A B C D at levels 0 1 2 1, level 2 turns C alone, which changes nothing, and level 1
  // turns B C D, giving A D C B. Only whole runs move, since shape_run already returns each run's
  // glyphs left to right.
  for (int level = highest; level >= lowest_odd; --level) {
    for (std::size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
}

// Each character's script; common and inherited characters (blanks, digits,
// marks) take the script before them, or after them at the start.
std::vector<hb_script_t> resolve_scripts(std::u32string_view text) {
  hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> out(text.size(), HB_SCRIPT_COMMON);
  hb_script_t current = HB_SCRIPT_COMMON;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const hb_script_t s = hb_unicode_script(funcs, text[i]);
    if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN) current = s;
    out[i] = current;
  }
  const auto first = std::find_if(out.begin(), out.end(), [](hb_script_t s) { return s != HB_SCRIPT_COMMON; });
  // In "12 " followed by Hebrew letters, the digits and the blank have no script before them and
  // take Hebrew. A text without any real script stays common throughout.
  if (first != out.end()) std::fill(out.begin(), first, *first);
  return out;
}

std::optional<LaidOutText> layout_path(const DWriteFontSet& set, std::u32string_view text, float px,
                                       LaidOutText out) {
  out.layout_path = true;
  out.right_to_left = reads_right_to_left(text);

  const LibFribidi* bidi = libfribidi();
  if (!bidi) return std::nullopt;
  const auto n = static_cast<FriBidiStrIndex>(text.size());
  const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  std::vector<FriBidiLevel> levels(text.size());
  // The order of the three calls matters: bracket types are derived from the character types, and
  // the levels from both. A result of 0 from the last one means failure.
  bidi->fribidi_get_bidi_types(chars, n, types.data());
  bidi->fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
  FriBidiParType direction = out.right_to_left ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  if (bidi->fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()) == 0) {
    return std::nullopt;
  }

  // Level runs, each cut where the script changes: HarfBuzz shapes one
  // script at a time (Hebrew then Arabic in one run would not join).
  const std::vector<hb_script_t> scripts = resolve_scripts(text);
  std::vector<LevelRun> runs;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i + 1;
    while (j < text.size() && levels[j] == levels[i]) ++j;
    std::vector<LevelRun> pieces;
    // Pieces cut from one level run keep its level, so reorder_runs also swaps them when it is
    // odd: Hebrew followed by Arabic at level 1 ends with the Arabic on the left.
    for (std::size_t k = i; k < j;) {
      std::size_t m = k + 1;
      while (m < j && scripts[m] == scripts[k]) ++m;
      pieces.push_back({k, m, levels[i]});
      k = m;
    }
    runs.insert(runs.end(), pieces.begin(), pieces.end());
    i = j;
  }
  reorder_runs(runs);

  const std::shared_ptr<FontFace>& main_face = set.faces.front().face;
  float pen = 2.0F;
  const float baseline = static_cast<float>(out.ascent + 2);
  for (const LevelRun& r : runs) {
    const bool rtl = r.level % 2 == 1;
    auto run = shape_run(main_face, text, r.start, r.end, rtl, px);
    if (!run) return std::nullopt;
    if (has_missing_glyph(*run)) {
      // The main family lacks the script: shape with the first face that has it.
      for (const DWriteFace& other : set.faces) {
        // The other face must map the whole piece, so that a word is not shaped from two fonts. If
        // no face does, the main face's run stays, missing glyphs included.
        if (other.face == main_face || !covers(*other.face, text, r.start, r.end)) continue;
        run = shape_run(other.face, text, r.start, r.end, rtl, px);
        if (!run) return std::nullopt;
        break;
      }
    }
    if (run->glyph_indices.empty()) continue;
    run->origin_x = pen;
    run->origin_y = baseline;
    for (float a : run->advances) pen += a;
    out.runs.push_back(std::move(*run));
  }
  if (out.runs.empty()) return std::nullopt;
  out.content_width = pen - 2.0F;
  return out;
}

}  // namespace

bool needs_text_layout(std::u32string_view text) {
  // One such character sends the whole text to layout_path: "e" with U+0301 goes there, while the
  // single character U+00E9 does not.
  return std::any_of(text.begin(), text.end(), [](char32_t c) {
    return in(c, 0x200C, 0x200F) || in(c, 0x0300, 0x036F) || in(c, 0x0590, 0x08FF) || in(c, 0x0900, 0x0DFF) ||
           in(c, 0x0E00, 0x0EFF) || in(c, 0x1000, 0x109F) || in(c, 0xFB1D, 0xFDFF) || in(c, 0xFE70, 0xFEFF);
  });
}

bool reads_right_to_left(std::u32string_view text) {
  for (char32_t c : text) {
    // Tested before the letter check, because Hebrew and Arabic letters are alphabetic too.
    // Digits, blanks and punctuation decide nothing: "12 " before a Hebrew letter reads right to
    // left, "a " before it does not.
    if (rtl_script(c)) return true;
    // U+00AA is the first letter beyond ASCII, so lower characters need no database lookup.
    if (in(c, 'A', 'Z') || in(c, 'a', 'z') || (c >= 0xAA && alphabetic(c))) return false;
  }
  return false;
}

std::optional<LaidOutText> lay_out_text(const DWriteFontSet& set, std::u32string_view text, float px) {
  // Written as !(px > 0) so that NaN is turned away too.
  if (text.empty() || !(px > 0) || set.faces.empty()) return std::nullopt;
  LaidOutText out;
  const DWriteFace& first = set.faces.front();
  // At 16 px with 2048 units per em, an ascent of 1900 gives 14.8, rounded to 15, and a descent of
  // 500 gives 3.9, rounded to 4; the bitmap is then 15 + 4 + 4 = 23 pixels high. Other faces used
  // in the text do not change these values.
  const float s = px / first.units_per_em;
  out.ascent = static_cast<int>(std::lround(first.ascent * s));
  out.descent = static_cast<int>(std::lround(first.descent * s));
  if (needs_text_layout(text)) return layout_path(set, text, px, std::move(out));
  return direct_path(set, text, px, std::move(out));
}

std::optional<CoverageBitmap> rasterise_runs(const LaidOutText& text, std::uint32_t mode) {
  CoverageBitmap out;
  out.width = canvas_side(std::ceil(static_cast<double>(text.content_width) + 4.0));
  out.height = canvas_side(std::ceil(static_cast<double>(text.ascent) + text.descent + 4.0));
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
  const bool lcd = mode == COVERAGE_MODE_LCD;
  // Embedded bitmaps are refused so that glyphs are rendered from outlines in the requested mode.
  // Any mode other than LCD is drawn as grey.
  const FT_Int32 load = FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP | (lcd ? FT_LOAD_TARGET_LCD : FT_LOAD_TARGET_NORMAL);
  const FT_Render_Mode render = lcd ? FT_RENDER_MODE_LCD : FT_RENDER_MODE_NORMAL;

  bool merged = false;
  std::vector<std::uint8_t> texels;
  for (const CollectedGlyphRun& run : text.runs) {
    if (!size_face(*run.face, run.em_size)) return std::nullopt;
    const FT_Face ft = run.face->ft();
    float pen = run.origin_x;
    for (std::size_t i = 0; i < run.glyph_indices.size(); ++i) {
      const GlyphOffset offset = run.offsets.empty() ? GlyphOffset{} : run.offsets[i];
      const long x = std::lround(pen + offset.advance_offset);
      // Offsets point upwards while bitmap rows count downwards, hence the minus.
      const long y = std::lround(run.origin_y - offset.ascender_offset);
      // The pen moves before the check for an empty bitmap, so a space still takes up its width.
      pen += run.advances[i];
      if (FT_Load_Glyph(ft, run.glyph_indices[i], load) != 0) return std::nullopt;
      if (FT_Render_Glyph(ft->glyph, render) != 0) return std::nullopt;
      // A face has a single glyph slot that the next load overwrites, so the pixels are copied
      // into texels within this iteration.
      const FT_Bitmap& bm = ft->glyph->bitmap;
      unsigned w = bm.width;
      // An LCD bitmap counts subpixels in its width: 24 means 8 pixels of three values each.
      if (bm.pixel_mode == FT_PIXEL_MODE_LCD) w /= 3;
      if (w == 0 || bm.rows == 0) continue;  // a space
      texels.assign(static_cast<std::size_t>(w) * bm.rows * 3, 0);
      const int pitch = std::abs(bm.pitch);
      for (unsigned r = 0; r < bm.rows; ++r) {
        // Rows are stepped by pitch, not by width, because they may end in padding bytes.
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(r) * pitch;
        for (unsigned c = 0; c < w; ++c) {
          std::uint8_t* t = &texels[(static_cast<std::size_t>(r) * w + c) * 3];
          switch (bm.pixel_mode) {
            case FT_PIXEL_MODE_LCD:
              t[0] = row[c * 3];
              t[1] = row[c * 3 + 1];
              t[2] = row[c * 3 + 2];
              break;
            case FT_PIXEL_MODE_GRAY:
              t[0] = t[1] = t[2] = row[c];
              break;
            case FT_PIXEL_MODE_MONO:
              // Eight pixels share a byte, the leftmost in the highest bit: column 10 is byte 1,
              // mask 0x20.
              t[0] = t[1] = t[2] = (row[c / 8] & (0x80 >> (c % 8))) ? 255 : 0;
              break;
            default:
              break;
          }
        }
      }
      // bitmap_top is the height of the top row above the baseline: with y = 17 and a top of 11
      // the glyph starts at row 6.
      merge_max<std::uint8_t>(out.pixels, out.width, out.height, texels, x + ft->glyph->bitmap_left,
                              y - ft->glyph->bitmap_top, w, bm.rows, 3);
      merged = true;
    }
  }
  // Text made only of blanks leaves nothing to show and ends here.
  if (!merged) return std::nullopt;
  return out;
}

}  // namespace quillmere
