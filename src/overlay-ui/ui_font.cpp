/*
 * Turns a language's family names into a UiFont. Loading first opens the system faces and, if at
 * least one is usable, returns without reading the fallback files; otherwise it reads those files
 * at once, and gives nothing if they fail too. The fallback fonts live in a cell that is filled
 * once, either during the load or later by ensure_fallback_fonts. Until then fallback() is empty,
 * so code that draws from it has to call ensure_fallback_fonts first.
 */
#include "overlay-ui/ui_font.hpp"

#include "dwrite/font_face.hpp"

#include FT_TRUETYPE_TABLES_H

#include "base/log.hpp"
#include "base/regular_file.hpp"
#include "overlay-ui/font_families.hpp"

namespace quillmere {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("quillmere_overlay_ui");
  return l;
}

const log::Logger& dwrite_logger() {
  static const log::Logger l = log::get("quillmere_overlay_ui::dwrite");
  return l;
}

// Design metrics: the OS/2 Windows ascent and descent, else hhea's.
std::optional<DWriteFace> make_face(std::shared_ptr<FontFace> face) {
  const FT_Face ft = face->ft();
  if (ft->units_per_EM == 0) return std::nullopt;
  DWriteFace out;
  out.units_per_em = static_cast<float>(ft->units_per_EM);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
  // FreeType marks a font without an OS/2 table by version 0xFFFF, so a pointer alone is not
  // enough.
  if (os2 && os2->version != 0xFFFF) {
    out.ascent = static_cast<float>(os2->usWinAscent);
    out.descent = static_cast<float>(os2->usWinDescent);
  } else if (hhea) {
    out.ascent = static_cast<float>(hhea->Ascender);
    // hhea stores the descender as a negative number; it is negated to match the positive Windows
    // descent.
    out.descent = static_cast<float>(-hhea->Descender);
  } else {
    out.ascent = static_cast<float>(ft->ascender);
    out.descent = static_cast<float>(-ft->descender);
  }
  out.face = std::move(face);
  return out;
}

// Font files are whole in memory for FreeType; no face is near this size.
constexpr std::uint64_t FONT_FILE_LIMIT = 536870912;

}  // namespace

std::optional<UiFont> load_ui_font(std::string_view code, std::vector<std::string> families) {
  UiFont font;
  font.families = std::move(families);
  const std::string lang(code);
  // Kept for the log, which names the family asked for even if a later one is used.
  const std::string first = font.families.empty() ? std::string() : font.families.front();

  if (auto lib = shared_ft_library()) {
    DWriteFontSet set;
    for (const std::string& family : font.families) {
      auto face = find_font_face(lib, family);
      // A family that is missing or unusable is skipped, so faces keep the order of the list
      // without gaps.
      if (!face) continue;
      auto usable = make_face(std::move(face));
      if (!usable) continue;
      dwrite_logger().info("DirectWrite 폰트 로드(힌팅 사용)", {{"font", family}});
      // The first family that really loaded becomes main, which need not be the first in the list.
      if (set.faces.empty()) set.main = family;
      set.faces.push_back(std::move(*usable));
    }
    if (!set.faces.empty()) {
      // Moved only after the loop, which still needs the library for each lookup.
      set.factory = std::move(lib);
      logger().info("UI 폰트(DirectWrite)", {{"lang", lang}, {"main", first}});
      font.dwrite = std::move(set);
      return font;
    }
  }

  auto fonts = load_fallback_fonts(font.families);
  if (!fonts.empty()) {
    logger().info("UI 폰트 로드(FreeType)", {{"lang", lang}, {"fonts", fonts.size()}, {"main", first}});
    // Uses up the same once flag as ensure_fallback_fonts, so a later call there does not read the
    // files again.
    std::call_once(font.fallback_->once, [&] {
      font.fallback_->fonts = std::move(fonts);
      font.fallback_->filled = true;
    });
    return font;
  }
  logger().warn("사용할 시스템 폰트를 찾지 못했습니다", {{"lang", lang}});
  return std::nullopt;
}

std::optional<UiFont> UiFont::load(std::string_view code) { return load_ui_font(code, ui_font_families(code)); }

std::optional<UiFont> UiFont::load_families(std::string_view code, std::vector<std::string> families) {
  return load_ui_font(code, std::move(families));
}

// A view into the cell, empty until the cell is filled.
std::span<const FallbackFont> UiFont::fallback() const { return fallback_->fonts; }
bool UiFont::fallback_filled() const { return fallback_->filled; }

std::vector<FallbackFont> load_fallback_fonts(std::span<const std::string> families) {
  std::vector<FallbackFont> out;
  for (const std::string& family : families) {
    auto lib = shared_ft_library();
    if (!lib) continue;
    const auto where = locate_font_face(family);
    if (!where) continue;
    auto bytes = read_regular_file(where->path, FONT_FILE_LIMIT);
    if (!bytes) continue;
    // The face takes over the file's bytes, and the index picks one face out of a collection file.
    auto face = FontFace::open_memory(std::move(lib), std::move(*bytes), where->index);
    if (!face) {
      // Only a parse failure is reported here; a family that is not found or cannot be read is
      // passed over without a message.
      logger().warn("폰트 파싱 실패", {{"family", family}, {"error", face.error()}});
      continue;
    }
    out.push_back(FallbackFont{std::move(*face)});
  }
  return out;
}

void ensure_fallback_fonts(const UiFont& font) {
  // The cell sits behind a pointer, so it can be filled through a const font.
  UiFont::FallbackCell& cell = *font.fallback_;
  // Concurrent callers wait for the first one to finish. An empty result also counts as filled, so
  // a load that found nothing is not tried again.
  std::call_once(cell.once, [&] {
    cell.fonts = load_fallback_fonts(font.families);
    logger().info("FreeType 폴백 폰트 로드", {{"fonts", cell.fonts.size()}});
    cell.filled = true;
  });
}

}  // namespace quillmere
