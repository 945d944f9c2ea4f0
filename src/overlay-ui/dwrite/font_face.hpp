#pragma once

// The system text stack behind UI fonts: fontconfig finds a family's file,
// FreeType opens it. One FreeType library serves every face.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace quillmere {

class FtLibrary {
 public:
  explicit FtLibrary(FT_Library lib) : lib_(lib) {}
  ~FtLibrary();
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
  FT_Library get() const { return lib_; }

 private:
  FT_Library lib_;
};

// The process's library, made on first use with the LCD filter set; null
// when FreeType cannot start.
std::shared_ptr<FtLibrary> shared_ft_library();

// Where a family's regular face lives.
struct FontLocation {
  std::string path;
  int index = 0;
};

// The family's regular, normal-width, upright face, only when fontconfig's
// match really is that family (it substitutes another one otherwise).
std::optional<FontLocation> locate_font_face(std::string_view family);

class FontFace {
 public:
  // Errors are FreeType's own text.
  static std::expected<std::shared_ptr<FontFace>, std::string> open_file(std::shared_ptr<FtLibrary> lib,
                                                                         const FontLocation& where);
  // The face keeps the bytes alive.
  static std::expected<std::shared_ptr<FontFace>, std::string> open_memory(std::shared_ptr<FtLibrary> lib,
                                                                           std::vector<std::uint8_t> bytes,
                                                                           int index);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  FT_Face ft() const { return face_; }
  FT_Library library() const { return lib_->get(); }
  // The glyph from the first Unicode character map that has one; 0 when none.
  std::uint32_t glyph_index(char32_t c) const;

 private:
  FontFace(std::shared_ptr<FtLibrary> lib, std::vector<std::uint8_t> bytes)
      : lib_(std::move(lib)), bytes_(std::move(bytes)) {}
  std::shared_ptr<FtLibrary> lib_;
  std::vector<std::uint8_t> bytes_;
  FT_Face face_ = nullptr;
  std::vector<FT_CharMap> unicode_maps_;
  FT_CharMap preferred_map_ = nullptr;
  void collect_unicode_maps();
};

std::string ft_error_text(FT_Error error);

// The face of a family, opened from its file; null when there is none.
std::shared_ptr<FontFace> find_font_face(const std::shared_ptr<FtLibrary>& lib, std::string_view family);

}  // namespace quillmere
