/*
 * Decides from a file's extension how it is opened and which extensions are offered for
 * association. FORMATS ties an extension to a display name and a backend, and the lookups and
 * groups read it. Archives are matched against a wider list of their own. Rows for the Magick and
 * PDF backends count only when a probe finds the library, and each probe's answer is kept for the
 * life of the process.
 */
#include "app/formats.hpp"

#include <mutex>
#include <string>

#include "base/utf8.hpp"
#include "boxhaven-archive/registry.hpp"
#include "backend_probe.hpp"

namespace quillmere {

using enum BackendKind;

// Extensions are lower case without a dot, since the lookup compares them exactly after folding.
// Row order also sets the order of the association groups.
const std::array<FormatRow, 37> FORMATS = {{
    {"jpg", "JPEG", "assoc.image", Raster, 1},
    {"jpeg", "JPEG", "assoc.image", Raster, 1},
    {"jfif", "JPEG", "assoc.image", Raster, 1},
    {"png", "PNG", "assoc.image", Raster, 1},
    {"gif", "GIF", "assoc.image", Raster, 1},
    {"webp", "WebP", "assoc.image", Raster, 1},
    {"tiff", "TIFF", "assoc.image", Raster, 1},
    {"tif", "TIFF", "assoc.image", Raster, 1},
    {"bmp", "BMP", "assoc.image", Raster, 1},
    {"ico", "ICO", "assoc.icon", Raster, 0},
    {"tga", "TGA", "assoc.image", Raster, 1},
    {"qoi", "QOI", "assoc.image", Raster, 0},
    {"pnm", "PNM", "assoc.image", Raster, 0},
    {"pbm", "PBM", "assoc.image", Raster, 0},
    {"pgm", "PGM", "assoc.image", Raster, 0},
    {"ppm", "PPM", "assoc.image", Raster, 0},
    {"hdr", "Radiance HDR", "assoc.image", Raster, 0},
    {"exr", "OpenEXR", "assoc.image", Raster, 0},
    {"psd", "Photoshop", "assoc.image", Magick, 1},
    {"jp2", "JPEG 2000", "assoc.image", Magick, 1},
    {"dds", "DirectDraw Surface", "assoc.image", Magick, 1},
    {"pcx", "PCX", "assoc.image", Magick, 1},
    {"heic", "HEIC", "assoc.image", Magick, 0},
    {"avif", "AVIF", "assoc.image", Magick, 0},
    {"jxl", "JPEG XL", "assoc.image", JpegXl, 0},
    {"cr2", "Canon RAW", "assoc.image", Magick, 0},
    {"nef", "Nikon RAW", "assoc.image", Magick, 0},
    {"nrw", "Nikon RAW", "assoc.image", Magick, 0},
    {"orf", "Olympus RAW", "assoc.image", Magick, 0},
    {"pef", "Pentax RAW", "assoc.image", Magick, 0},
    {"rw2", "Panasonic RAW", "assoc.image", Magick, 0},
    {"sr2", "Sony RAW", "assoc.image", Magick, 0},
    {"svg", "SVG", "assoc.image", Svg, 0},
    {"svgz", "SVG", "assoc.svgz", Svg, 0},
    {"pdf", "PDF", "assoc.document", Pdf, 1},
    {"cbz", "ZIP", "assoc.comic", ComicArchive, 1},
    {"cbr", "RAR", "assoc.comic", ComicArchive, 1},
}};

// The size must match the entries: a spare slot would be an empty view and match an empty
// extension.
const std::array<std::string_view, 51> ARCHIVE_EXTENSIONS = {
    "7z",  "zip",  "zipx", "jar",   "rar",  "r00",  "arj", "lzh",      "lha",  "cab", "tar",
    "ova", "gz",   "gzip", "tgz",   "tpz",  "bz2",  "bzip2", "tbz",    "tbz2", "xz",  "txz",
    "zst", "tzst", "z",    "taz",   "lzma", "iso",  "img", "udf",      "wim",  "swm", "esd",
    "dmg", "squashfs", "msi", "msp", "msm", "cpio", "rpm", "deb",      "xar",  "pkg", "chm",
    "nsis", "001", "cbz",  "cbr",   "cb7",  "egg",  "alz"};

// cb7, zip, 7z and rar have no row in FORMATS; is_archive_path recognises them.
const std::array<std::string_view, 19> OPEN_DIALOG_EXTENSIONS = {
    "jpg", "jpeg", "jfif", "png", "gif", "webp", "tiff", "tif", "bmp", "ico",
    "tga", "qoi",  "pdf",  "cbz", "cbr", "cb7",  "zip",  "7z",  "rar"};

const FormatRow* format_for_extension(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  // Folds ASCII letters only, whatever the locale: "..JPG" is looked up as "jpg".
  std::string lowered(extension);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const FormatRow& row : FORMATS)
    if (row.extension == lowered) return &row;
  return nullptr;
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // Without this test ".." would have its last dot at 1 and give an empty extension instead of
  // none.
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, so ".png" has no extension, while "a.tar.gz" gives "gz" and
  // "a." gives an empty string.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_pdf_path(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  const FormatRow* row = format_for_extension(*ext);
  return row && row->kind == Pdf;
}

bool is_archive_path(const std::filesystem::path& path) {
  const std::string ext = boxhaven::lowercase_extension(lossy_utf8(path.native()));
  for (std::string_view a : ARCHIVE_EXTENSIONS)
    if (a == ext) return true;
  return false;
}

bool is_supported_image(std::string_view extension) {
  const FormatRow* row = format_for_extension(extension);
  // The kind is tested before the backend, so asking about a pdf here does not start the PDF
  // probe.
  return row && row->kind != ComicArchive && row->kind != Pdf && backend_available(row->kind);
}

bool backend_available(BackendKind kind) {
  switch (kind) {
    case Magick: {
      static std::once_flag once;
      static bool ok = false;
      // The first caller probes and concurrent ones wait for its answer; a library installed later
      // is not noticed until a restart.
      std::call_once(once, [] { ok = probe_magick_library(); });
      return ok;
    }
    case Pdf: {
      static std::once_flag once;
      static bool ok = false;
      std::call_once(once, [] { ok = probe_pdf_library(); });
      return ok;
    }
    default:
      return true;
  }
}

// Groups the listed rows by display name. With both flags true there are 14 groups, jpg, jpeg and
// jfif sharing the first; with both false the four Magick groups and PDF drop out, leaving 9. The
// groups hold pointers into FORMATS, not copies.
std::vector<FormatGroup> association_groups_for(bool magick_ok, bool pdf_ok) {
  std::vector<FormatGroup> groups;
  for (const FormatRow& row : FORMATS) {
    if (!row.assoc_listed) continue;
    if ((row.kind == Magick && !magick_ok) || (row.kind == Pdf && !pdf_ok)) continue;
    // A group is created with its first row, so front() always exists here.
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const FormatGroup& g) { return g.front()->display_name == row.display_name; });
    if (it != groups.end()) {
      it->push_back(&row);
    } else {
      groups.push_back({&row});
    }
  }
  return groups;
}

std::vector<FormatGroup> association_groups() {
  return association_groups_for(backend_available(Magick), backend_available(Pdf));
}

}  // namespace quillmere
