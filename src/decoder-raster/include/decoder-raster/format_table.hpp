#pragma once

// The one table of file formats: the names a format goes by and what each
// name is used for, how its content is recognised, whether our own codec
// reads it, and what may be handed to ImageMagick. Everything that decides a
// format from a file's name or its first bytes reads this table: the codec
// collection's recognition and extension hint, the source description, the
// page loader's choice of decoder and its ImageMagick second chance, the
// folder, archive and book filters, the open dialog and the associations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "decoder-raster/raster.hpp"

namespace quillmere {

// The decoder family that reads a format's pages (stored as one byte).
enum class BackendKind : std::uint8_t { Raster = 0, Magick = 1, Svg = 2, JpegXl = 3, ComicArchive = 4, Pdf = 5 };

// Bytes at an offset of the content, and a second run that must match too
// when one is given.
struct Signature {
  std::string_view bytes;
  std::uint8_t at = 0;
  std::string_view also = {};
  std::uint8_t also_at = 0;

  constexpr bool matches(std::span<const std::uint8_t> head) const {
    auto has = [&](std::string_view s, std::size_t off) {
      if (head.size() < off + s.size()) return false;
      for (std::size_t i = 0; i < s.size(); ++i)
        if (head[off + i] != static_cast<std::uint8_t>(s[i])) return false;
      return true;
    };
    return !bytes.empty() && has(bytes, at) && (also.empty() || has(also, also_at));
  }
};

// A test of the first bytes that fixed bytes cannot express.
using HeaderRule = bool (*)(std::span<const std::uint8_t> head);

// Content that is the format: any one of the signatures, or the rule.
struct ContentTest {
  std::array<Signature, 4> signatures{};  // unused ones are empty
  HeaderRule rule = nullptr;

  constexpr bool empty() const { return signatures[0].bytes.empty() && !rule; }
};

// What an extension is used for.
enum ExtensionUse : std::uint8_t {
  PAGE = 1,       // a row of FORMATS: its files are pages (or comic books)
  ASSOCIATE = 2,  // offered for file association
  HINT = 4,       // names the raster format when the content does not
  BOOK = 8,       // an archive opened as a book of images
  DIALOG = 16,    // offered by the open-file dialog
};

struct FormatExtension {
  std::string_view name;          // lower case, no dot; empty: unused
  std::uint8_t uses = 0;          // ExtensionUse bits
  std::string_view display_name;  // a page's association name (and grouping key)
  std::string_view label_key = "assoc.image";  // text key of its association label
};

struct FileFormat {
  std::string_view name;  // as the codec's messages name it
  // What reads its pages: Raster means our own codec. Archives, which are
  // never read as an image, are ComicArchive.
  BackendKind kind = BackendKind::Raster;
  std::optional<RasterFormat> raster;  // the codec collection's id for it
  std::string_view info_name;          // the source description's format
  Compression compression = Compression::Unknown;
  ContentTest sniff;             // what the codec collection recognises
  bool magick_sniff = false;     // ImageMagick may have what `sniff` recognises,
  ContentTest magick;            // and what this recognises,
  // and, by this coder's name, a page whose name says the format while its
  // content has no signature to tell it by.
  std::string_view magick_coder;
  std::array<FormatExtension, 7> extensions{};  // in the order the lists show them
};

namespace format_rules {

template <std::size_t N>
consteval Signature bytes(const char (&s)[N], std::uint8_t at = 0) {
  return {std::string_view(s, N - 1), at, {}, 0};
}
template <std::size_t N, std::size_t M>
consteval Signature bytes(const char (&s)[N], std::uint8_t at, const char (&t)[M], std::uint8_t t_at) {
  return {std::string_view(s, N - 1), at, std::string_view(t, M - 1), t_at};
}

inline bool pnm(std::span<const std::uint8_t> h) { return h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7'; }
// ZSoft: manufacturer 10, a known version, RLE encoding, 1/2/4/8 bits.
inline bool pcx(std::span<const std::uint8_t> h) {
  return h.size() >= 4 && h[0] == 0x0a && (h[1] <= 5 && h[1] != 1) && h[2] == 1 &&
         (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8);
}
// Manufacturer 10 and a version up to 5: what ImageMagick is given as PCX.
inline bool pcx_loose(std::span<const std::uint8_t> h) { return h.size() >= 2 && h[0] == 0x0a && h[1] <= 5; }

inline constexpr std::uint8_t IMAGE = PAGE | ASSOCIATE | HINT | DIALOG;
inline constexpr std::uint8_t COMIC = PAGE | ASSOCIATE | BOOK | DIALOG;

}  // namespace format_rules

// g++ 12 warns of the fields a designated initializer leaves to their
// defaults, which is what the rows below mean to do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Rows are in the order of FORMATS (which is the order of the association
// groups); the archives after the pages, the comic books first, which is
// the open dialog's order.
inline constexpr auto FORMAT_TABLE = [] {
  using namespace format_rules;
  using enum BackendKind;
  using C = Compression;
  using R = RasterFormat;
  return std::to_array<FileFormat>({
      {.name = "JPEG", .raster = R::Jpeg, .info_name = "JPEG", .compression = C::Lossy,
       .sniff = {{bytes("\xff\xd8\xff")}}, .magick_sniff = true,
       .extensions = {{{"jpg", IMAGE, "JPEG"}, {"jpeg", IMAGE, "JPEG"}, {"jfif", IMAGE, "JPEG"}}}},
      {.name = "PNG", .raster = R::Png, .info_name = "PNG", .compression = C::Lossless,
       .sniff = {{bytes("\x89PNG\r\n\x1a\n")}}, .magick_sniff = true,
       .extensions = {{{"png", IMAGE, "PNG"}, {"apng", HINT}}}},
      {.name = "GIF", .raster = R::Gif, .info_name = "GIF", .compression = C::Lossless,
       .sniff = {{bytes("GIF87a"), bytes("GIF89a")}}, .magick_sniff = true,
       .extensions = {{{"gif", IMAGE, "GIF"}}}},
      // Lossy or lossless by its chunks.
      {.name = "WebP", .raster = R::WebP, .info_name = "WebP",
       .sniff = {{bytes("RIFF", 0, "WEBP", 8)}}, .magick_sniff = true,
       .extensions = {{{"webp", IMAGE, "WebP"}}}},
      // BigTIFF is ours alone.
      {.name = "TIFF", .raster = R::Tiff, .info_name = "TIFF",
       .sniff = {{bytes("II*\0"), bytes("MM\0*"), bytes("II+\0"), bytes("MM\0+")}},
       .magick = {{bytes("II*\0"), bytes("MM\0*")}},
       .extensions = {{{"tiff", IMAGE, "TIFF"}, {"tif", IMAGE, "TIFF"}}}},
      {.name = "BMP", .raster = R::Bmp, .info_name = "BMP", .compression = C::Lossless,
       .sniff = {{bytes("BM")}}, .magick_sniff = true,
       .extensions = {{{"bmp", IMAGE, "BMP"}}}},
      {.name = "ICO", .raster = R::Ico, .info_name = "ICO",
       .sniff = {{bytes("\0\0\1\0")}}, .magick_sniff = true,
       .extensions = {{{"ico", PAGE | HINT | DIALOG, "ICO", "assoc.icon"}}}},
      // No signature: its header is what recognises it, and ImageMagick is
      // not given what nothing recognises.
      {.name = "TGA", .raster = R::Tga, .info_name = "TGA", .compression = C::Lossless, .magick_coder = "TGA",
       .extensions = {{{"tga", IMAGE, "TGA"}}}},
      {.name = "QOI", .raster = R::Qoi, .info_name = "QOI", .compression = C::Lossless,
       .sniff = {{bytes("qoif")}},
       .extensions = {{{"qoi", PAGE | HINT | DIALOG, "QOI"}}}},
      {.name = "PNM", .raster = R::Pnm, .info_name = "PNM", .compression = C::Lossless,
       .sniff = {.rule = pnm}, .magick_sniff = true,
       .extensions = {{{"pnm", PAGE | HINT, "PNM"}, {"pbm", PAGE | HINT, "PBM"}, {"pgm", PAGE | HINT, "PGM"},
                       {"ppm", PAGE | HINT, "PPM"}, {"pam", HINT}}}},
      {.name = "Radiance HDR", .raster = R::Hdr, .info_name = "HDR", .compression = C::Lossless,
       .sniff = {{bytes("#?RADIANCE"), bytes("#?RGBE")}},
       .magick = {{bytes("#?")}},
       .extensions = {{{"hdr", PAGE | HINT, "Radiance HDR"}}}},
      {.name = "OpenEXR", .raster = R::OpenExr, .info_name = "OpenEXR",
       .sniff = {{bytes("\x76\x2f\x31\x01")}}, .magick_sniff = true,
       .extensions = {{{"exr", PAGE | HINT, "OpenEXR"}}}},
      {.name = "Farbfeld", .raster = R::Farbfeld, .info_name = "Farbfeld", .compression = C::Lossless,
       .sniff = {{bytes("farbfeld")}},
       .extensions = {{{"ff", HINT}}}},
      {.name = "Photoshop", .kind = Magick,
       .magick = {{bytes("8BPS")}},
       .extensions = {{{"psd", PAGE | ASSOCIATE, "Photoshop"}}}},
      {.name = "JPEG 2000", .kind = Magick,
       .magick = {{bytes("\0\0\0\x0CjP  \r\n\x87\n"), bytes("\xFF\x4F\xFF\x51")}},
       .extensions = {{{"jp2", PAGE | ASSOCIATE, "JPEG 2000"}}}},
      // Recognised by the codec collection, read by ImageMagick.
      {.name = "DDS", .kind = Magick, .raster = R::Dds, .info_name = "DDS",
       .sniff = {{bytes("DDS ")}}, .magick_sniff = true,
       .extensions = {{{"dds", PAGE | ASSOCIATE | HINT, "DirectDraw Surface"}}}},
      // Named by its first file extension in the source description.
      {.name = "PCX", .kind = Magick, .raster = R::Pcx, .info_name = "pcx",
       .sniff = {.rule = pcx},
       .magick = {.rule = pcx_loose},
       .extensions = {{{"pcx", PAGE | ASSOCIATE, "PCX"}}}},
      // Any brand of the ISO box format.
      {.name = "HEIC", .kind = Magick,
       .magick = {{bytes("ftyp", 4)}},
       .extensions = {{{"heic", PAGE, "HEIC"}}}},
      {.name = "AVIF", .kind = Magick, .raster = R::Avif, .info_name = "AVIF", .compression = C::Lossy,
       .sniff = {{bytes("ftypavif", 4), bytes("ftypavis", 4)}}, .magick_sniff = true,
       .extensions = {{{"avif", PAGE | HINT, "AVIF"}}}},
      {.name = "JPEG XL", .kind = JpegXl,
       .extensions = {{{"jxl", PAGE, "JPEG XL"}}}},
      // Most are TIFF inside, which the TIFF row lets through.
      {.name = "camera RAW", .kind = Magick,
       .magick = {{bytes("IIRO"), bytes("IIRS"), bytes("IIU\0")}},
       .extensions = {{{"cr2", PAGE, "Canon RAW"}, {"nef", PAGE, "Nikon RAW"}, {"nrw", PAGE, "Nikon RAW"},
                       {"orf", PAGE, "Olympus RAW"}, {"pef", PAGE, "Pentax RAW"}, {"rw2", PAGE, "Panasonic RAW"},
                       {"sr2", PAGE, "Sony RAW"}}}},
      {.name = "SVG", .kind = Svg,
       .extensions = {{{"svg", PAGE, "SVG"}, {"svgz", PAGE, "SVG", "assoc.svgz"}}}},
      {.name = "PDF", .kind = Pdf,
       .extensions = {{{"pdf", PAGE | ASSOCIATE | DIALOG, "PDF", "assoc.document"}}}},
      {.name = "comic book ZIP", .kind = ComicArchive, .extensions = {{{"cbz", COMIC, "ZIP", "assoc.comic"}}}},
      {.name = "comic book RAR", .kind = ComicArchive, .extensions = {{{"cbr", COMIC, "RAR", "assoc.comic"}}}},
      {.name = "comic book 7-Zip", .kind = ComicArchive, .extensions = {{{"cb7", BOOK | DIALOG}}}},
      {.name = "ZIP", .kind = ComicArchive, .extensions = {{{"zip", BOOK | DIALOG}, {"zipx", BOOK}, {"jar", BOOK}}}},
      {.name = "7-Zip", .kind = ComicArchive, .extensions = {{{"7z", BOOK | DIALOG}}}},
      {.name = "RAR", .kind = ComicArchive, .extensions = {{{"rar", BOOK | DIALOG}, {"r00", BOOK}}}},
      {.name = "ARJ", .kind = ComicArchive, .extensions = {{{"arj", BOOK}}}},
      {.name = "LZH", .kind = ComicArchive, .extensions = {{{"lzh", BOOK}, {"lha", BOOK}}}},
      {.name = "Cabinet", .kind = ComicArchive, .extensions = {{{"cab", BOOK}}}},
      {.name = "tar", .kind = ComicArchive, .extensions = {{{"tar", BOOK}, {"ova", BOOK}}}},
      {.name = "gzip", .kind = ComicArchive,
       .extensions = {{{"gz", BOOK}, {"gzip", BOOK}, {"tgz", BOOK}, {"tpz", BOOK}}}},
      {.name = "bzip2", .kind = ComicArchive,
       .extensions = {{{"bz2", BOOK}, {"bzip2", BOOK}, {"tbz", BOOK}, {"tbz2", BOOK}}}},
      {.name = "xz", .kind = ComicArchive, .extensions = {{{"xz", BOOK}, {"txz", BOOK}}}},
      {.name = "Zstandard", .kind = ComicArchive, .extensions = {{{"zst", BOOK}, {"tzst", BOOK}}}},
      {.name = "compress", .kind = ComicArchive, .extensions = {{{"z", BOOK}, {"taz", BOOK}}}},
      {.name = "LZMA", .kind = ComicArchive, .extensions = {{{"lzma", BOOK}}}},
      {.name = "ISO 9660", .kind = ComicArchive, .extensions = {{{"iso", BOOK}}}},
      {.name = "disk image", .kind = ComicArchive, .extensions = {{{"img", BOOK}}}},
      {.name = "UDF", .kind = ComicArchive, .extensions = {{{"udf", BOOK}}}},
      {.name = "WIM", .kind = ComicArchive, .extensions = {{{"wim", BOOK}, {"swm", BOOK}, {"esd", BOOK}}}},
      {.name = "Apple disk image", .kind = ComicArchive, .extensions = {{{"dmg", BOOK}}}},
      {.name = "SquashFS", .kind = ComicArchive, .extensions = {{{"squashfs", BOOK}}}},
      {.name = "Windows Installer", .kind = ComicArchive,
       .extensions = {{{"msi", BOOK}, {"msp", BOOK}, {"msm", BOOK}}}},
      {.name = "cpio", .kind = ComicArchive, .extensions = {{{"cpio", BOOK}}}},
      {.name = "RPM", .kind = ComicArchive, .extensions = {{{"rpm", BOOK}}}},
      {.name = "Debian package", .kind = ComicArchive, .extensions = {{{"deb", BOOK}}}},
      {.name = "XAR", .kind = ComicArchive, .extensions = {{{"xar", BOOK}, {"pkg", BOOK}}}},
      {.name = "Compiled HTML Help", .kind = ComicArchive, .extensions = {{{"chm", BOOK}}}},
      {.name = "NSIS", .kind = ComicArchive, .extensions = {{{"nsis", BOOK}}}},
      {.name = "split volume", .kind = ComicArchive, .extensions = {{{"001", BOOK}}}},
      {.name = "EGG", .kind = ComicArchive, .extensions = {{{"egg", BOOK}}}},
      {.name = "ALZ", .kind = ComicArchive, .extensions = {{{"alz", BOOK}}}},
  });
}();

#pragma GCC diagnostic pop

// The row of a raster format.
constexpr const FileFormat& format_row(RasterFormat format) {
  for (const FileFormat& row : FORMAT_TABLE)
    if (row.raster == format) return row;
  return FORMAT_TABLE.back();  // unreachable: every raster format has a row
}

// How many extensions have any of the uses.
constexpr std::size_t extension_count(std::uint8_t uses) {
  std::size_t n = 0;
  for (const FileFormat& row : FORMAT_TABLE)
    for (const FormatExtension& ext : row.extensions)
      if (ext.uses & uses) ++n;
  return n;
}

// Whether the first bytes may be handed to ImageMagick, which picks its
// coder by content: only formats we mean to open reach it.
bool magick_may_open(std::span<const std::uint8_t> head);

// How a page with these first bytes and this name (a file's or a member's;
// its text after the last '.' says the format) is handed to ImageMagick:
// not at all (none), by its content (an empty coder: magick_may_open), or
// read by the coder its name's format names, for a format without a
// signature.
std::optional<std::string_view> magick_coder_for(std::span<const std::uint8_t> head, std::string_view name);

}  // namespace quillmere
