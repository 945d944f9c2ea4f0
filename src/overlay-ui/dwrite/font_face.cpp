/*
 * Finds a font family through fontconfig, opens its file with FreeType and answers which glyph a
 * character maps to. find_font_face chains the steps: locate_font_face yields a path and an index,
 * FontFace::open_file opens them, and finish turns a FreeType error into text. A FontFace shares
 * ownership of the FtLibrary it was opened with, so the library outlives its faces.
 */
#include "font_face.hpp"

#include <mutex>

#include <fontconfig/fontconfig.h>
#include FT_LCD_FILTER_H

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace quillmere {

FtLibrary::~FtLibrary() { FT_Done_FreeType(lib_); }

std::shared_ptr<FtLibrary> shared_ft_library() {
  static std::mutex m;
  // Held weakly, so the library is freed with its last owner and a later call starts a new one.
  // The mutex keeps two first callers from each making their own.
  static std::weak_ptr<FtLibrary> current;
  std::lock_guard lock(m);
  if (auto lib = current.lock()) return lib;
  FT_Library raw = nullptr;
  if (FT_Init_FreeType(&raw) != 0) return nullptr;
  // Without subpixel support built in this fails harmlessly and LCD
  // rendering uses FreeType's own filterless method.
  FT_Library_SetLcdFilter(raw, FT_LCD_FILTER_DEFAULT);
  auto lib = std::make_shared<FtLibrary>(raw);
  current = lib;
  return lib;
}

std::string ft_error_text(FT_Error error) {
  if (const char* s = FT_Error_String(error)) return fmt::format("{} (FreeType error {})", s, error);
  return fmt::format("FreeType error {}", error);
}

std::optional<FontLocation> locate_font_face(std::string_view family) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return std::nullopt;
  // A string_view need not end in a zero byte, which fontconfig's C strings require.
  const std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;

  std::optional<FontLocation> out;
  bool same_family = false;
  FcChar8* value = nullptr;
  // A match can carry several family names, for instance in different languages, so each is
  // compared until one fits or the list runs out.
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
    if (equal_ascii_nocase(reinterpret_cast<const char*>(value), family)) {
      same_family = true;
      break;
    }
  }
  FcChar8* file = nullptr;
  int index = 0;
  if (same_family && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // file points into match, so the path has to be copied into out before match is destroyed.
    out = FontLocation{reinterpret_cast<const char*>(file), index};
  }
  FcPatternDestroy(match);
  return out;
}

FontFace::~FontFace() {
  // This body runs before the members are destroyed, so the library and the bytes still exist
  // here. face_ is null when opening failed.
  if (face_) FT_Done_Face(face_);
}

namespace {

std::expected<std::shared_ptr<FontFace>, std::string> finish(std::shared_ptr<FontFace> face, FT_Error error) {
  if (error) return std::unexpected(ft_error_text(error));
  return face;
}

}  // namespace

std::expected<std::shared_ptr<FontFace>, std::string> FontFace::open_file(std::shared_ptr<FtLibrary> lib,
                                                                          const FontLocation& where) {
  std::shared_ptr<FontFace> face(new FontFace(std::move(lib), {}));
  const FT_Error error = FT_New_Face(face->library(), where.path.c_str(), where.index, &face->face_);
  if (!error) face->collect_unicode_maps();
  return finish(std::move(face), error);
}

std::expected<std::shared_ptr<FontFace>, std::string> FontFace::open_memory(std::shared_ptr<FtLibrary> lib,
                                                                            std::vector<std::uint8_t> bytes,
                                                                            int index) {
  std::shared_ptr<FontFace> face(new FontFace(std::move(lib), std::move(bytes)));
  // FreeType does not copy this buffer and reads from it as long as the face is open, so the
  // pointer is taken from the face's own bytes_, after the move.
  const FT_Error error = FT_New_Memory_Face(face->library(), face->bytes_.data(),
                                            static_cast<FT_Long>(face->bytes_.size()), index, &face->face_);
  if (!error) face->collect_unicode_maps();
  return finish(std::move(face), error);
}

void FontFace::collect_unicode_maps() {
  for (int i = 0; i < face_->num_charmaps; ++i) {
    if (face_->charmaps[i]->encoding == FT_ENCODING_UNICODE) unicode_maps_.push_back(face_->charmaps[i]);
  }
  // FreeType prefers the full-range map; shaping reads the selected one.
  FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
  preferred_map_ = face_->charmap;
}

// Tries the Unicode maps in the font's order and stops at the first non-zero glyph. Although
// const, it switches the FT_Face's selected map while searching, then puts the preferred one back
// because shaping depends on it.
std::uint32_t FontFace::glyph_index(char32_t c) const {
  std::uint32_t glyph = 0;
  for (FT_CharMap map : unicode_maps_) {
    if (face_->charmap != map) FT_Set_Charmap(face_, map);
    glyph = FT_Get_Char_Index(face_, c);
    if (glyph != 0) break;
  }
  if (preferred_map_ && face_->charmap != preferred_map_) FT_Set_Charmap(face_, preferred_map_);
  return glyph;
}

std::shared_ptr<FontFace> find_font_face(const std::shared_ptr<FtLibrary>& lib, std::string_view family) {
  if (!lib) return nullptr;
  const auto where = locate_font_face(family);
  if (!where) return nullptr;
  auto face = FontFace::open_file(lib, *where);
  return face ? *face : nullptr;
}

}  // namespace quillmere
