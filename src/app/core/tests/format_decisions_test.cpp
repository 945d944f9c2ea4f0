// Every decision made from a file's name or its first bytes, over every
// extension any part of the viewer knows and a sample of every format made
// by the real tools: a change to the format table shows here as a line.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/formats.hpp"
#include "app/load_page.hpp"
#include "decoder-raster/codec.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace format_decisions_test {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::quoted;
using testing_support::run;

constexpr const char* CONVERT = "/usr/bin/convert";

// Indexed by the numeric value of RasterFormat, so the order must follow the enum. The
// RasterFormats test also goes the other way and casts each position back to a format; a swapped
// pair would print one format's facts under another's name.
constexpr std::array<const char*, 16> RASTER_NAMES = {"Png", "Jpeg", "Gif",    "WebP",    "Pnm",      "Tiff",
                                                      "Tga", "Dds",  "Bmp",    "Ico",     "Hdr",      "OpenExr",
                                                      "Farbfeld", "Avif", "Qoi", "Pcx"};
// This table and the two below are likewise indexed by enum value: the row's kind, the source's
// compression and the decode error's fault.
constexpr std::array<const char*, 6> KIND_NAMES = {"Raster", "Magick", "Svg", "JpegXl", "ComicArchive", "Pdf"};
constexpr std::array<const char*, 3> COMPRESSION_NAMES = {"Lossless", "Lossy", "Unknown"};
constexpr std::array<const char*, 3> FAULT_NAMES = {"Data", "Unsupported", "Library"};

// A dash stands for no format, so that an undetected sample still shows something in its line.
std::string raster_name(std::optional<RasterFormat> f) { return f ? RASTER_NAMES[std::size_t(*f)] : "-"; }

// Only a view: the string must outlive the span and stay unchanged while it is in use.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every extension a table of the viewer names, and a few that none does.
const std::vector<std::string> EXTENSIONS = {
    "jpg",  "jpeg", "jfif", "jpe",  "png",  "apng",  "gif",  "webp", "tiff",     "tif",  "bmp", "ico",  "tga",
    "qoi",  "pnm",  "pbm",  "pgm",  "ppm",  "pam",   "hdr",  "exr",  "ff",       "psd",  "jp2", "j2k",  "dds",
    "pcx",  "heic", "heif", "avif", "jxl",  "cr2",   "nef",  "nrw",  "orf",      "pef",  "rw2", "sr2",  "svg",
    "svgz", "pdf",  "cbz",  "cbr",  "cb7",  "7z",    "zip",  "zipx", "jar",      "rar",  "r00", "arj",  "lzh",
    "lha",  "cab",  "tar",  "ova",  "gz",   "gzip",  "tgz",  "tpz",  "bz2",      "bzip2", "tbz", "tbz2", "xz",
    "txz",  "zst",  "tzst", "z",    "taz",  "lzma",  "iso",  "img",  "udf",      "wim",  "swm", "esd",  "dmg",
    "squashfs", "msi", "msp", "msm", "cpio", "rpm",  "deb",  "xar",  "pkg",      "chm",  "nsis", "001", "egg",
    "alz",  "txt",  "hdp",  "jxr",  "hv3",  "farbfeld", "epub", ""};

// Puts into one line what each table says about an extension, leaving out the tables that do not
// know it. For "cbz" that is a page row (display name, label key, kind and the listed flag as 0 or
// 1), no raster hint, then the book and dialog marks. An extension nobody knows is left with its
// name and a colon, as with "txt:".
std::string extension_line(const std::string& ext, bool with_dialog) {
  std::string line = ext + ":";
  if (const FormatRow* row = format_for_extension(ext))
    line += fmt::format(" page={}/{}/{}/{}", row->display_name, row->label_key, KIND_NAMES[std::size_t(row->kind)],
                        int(row->assoc_listed));
  // The lookups take file names, so a stem is put in front; the empty extension is asked about as
  // "x.".
  if (auto hint = format_from_extension("x." + ext)) line += " hint=" + raster_name(hint);
  if (is_archive_path("x." + ext)) line += " book";
  if (with_dialog &&
      std::find(OPEN_DIALOG_EXTENSIONS.begin(), OPEN_DIALOG_EXTENSIONS.end(), ext) != OPEN_DIALOG_EXTENSIONS.end())
    line += " dialog";
  return line;
}

// Dropping empty lines lets the raw strings below begin right after their opening bracket with a
// line break. No expected entry is lost by it, since even the empty extension prints a colon.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Runs to the end of the longer list and fills the shorter with "(none)", so a missing or surplus
// line fails as well as a changed one. Lines are compared by position: one inserted in the middle
// also makes the lines after it differ, and the first reported mismatch is the one to look at.
void expect_lines(const std::vector<std::string>& got, const std::string& want_text) {
  const std::vector<std::string> want = lines_of(want_text);
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < want.size() ? want[i] : "(none)") << "line " << i;
}

// The first two loops guard the list itself: an extension added to the page table or the archive
// table but not to EXTENSIONS fails here, where it would otherwise go unprinted and unnoticed.
// Only then is each extension's line compared with the expected text.
TEST(FormatDecisions, ByExtension) {
  for (const FormatRow& row : FORMATS)
    EXPECT_NE(std::find(EXTENSIONS.begin(), EXTENSIONS.end(), row.extension), EXTENSIONS.end()) << row.extension;
  for (std::string_view ext : ARCHIVE_EXTENSIONS)
    EXPECT_NE(std::find(EXTENSIONS.begin(), EXTENSIONS.end(), ext), EXTENSIONS.end()) << ext;
  std::vector<std::string> got;
  for (const std::string& ext : EXTENSIONS) {
    got.push_back(extension_line(ext, true));
    // Names are matched whatever their case, but for the dialog's list,
    // whose patterns spell out both cases.
    std::string upper = ext;
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string lower_line = extension_line(ext, false);
    // The extension itself is cut off both lines before comparing, as it differs in case: "JPG:
    // page=..." and "jpg: page=..." must agree from the colon on.
    EXPECT_EQ(extension_line(upper, false).substr(upper.size()), lower_line.substr(ext.size())) << upper;
  }
  // The tables may disagree on purpose in these lines. "apng" and "pam" have a raster hint but no
  // page row, "dds" and "avif" have a hint although their page goes to Magick, and "cb7" opens as
  // a book without being in the page table. The order is that of EXTENSIONS.
  expect_lines(got, R"(
jpg: page=JPEG/assoc.image/Raster/1 hint=Jpeg dialog
jpeg: page=JPEG/assoc.image/Raster/1 hint=Jpeg dialog
jfif: page=JPEG/assoc.image/Raster/1 hint=Jpeg dialog
jpe:
png: page=PNG/assoc.image/Raster/1 hint=Png dialog
apng: hint=Png
gif: page=GIF/assoc.image/Raster/1 hint=Gif dialog
webp: page=WebP/assoc.image/Raster/1 hint=WebP dialog
tiff: page=TIFF/assoc.image/Raster/1 hint=Tiff dialog
tif: page=TIFF/assoc.image/Raster/1 hint=Tiff dialog
bmp: page=BMP/assoc.image/Raster/1 hint=Bmp dialog
ico: page=ICO/assoc.icon/Raster/0 hint=Ico dialog
tga: page=TGA/assoc.image/Raster/1 hint=Tga dialog
qoi: page=QOI/assoc.image/Raster/0 hint=Qoi dialog
pnm: page=PNM/assoc.image/Raster/0 hint=Pnm
pbm: page=PBM/assoc.image/Raster/0 hint=Pnm
pgm: page=PGM/assoc.image/Raster/0 hint=Pnm
ppm: page=PPM/assoc.image/Raster/0 hint=Pnm
pam: hint=Pnm
hdr: page=Radiance HDR/assoc.image/Raster/0 hint=Hdr
exr: page=OpenEXR/assoc.image/Raster/0 hint=OpenExr
ff: hint=Farbfeld
psd: page=Photoshop/assoc.image/Magick/1
jp2: page=JPEG 2000/assoc.image/Magick/1
j2k:
dds: page=DirectDraw Surface/assoc.image/Magick/1 hint=Dds
pcx: page=PCX/assoc.image/Magick/1
heic: page=HEIC/assoc.image/Magick/0
heif:
avif: page=AVIF/assoc.image/Magick/0 hint=Avif
jxl: page=JPEG XL/assoc.image/JpegXl/0
cr2: page=Canon RAW/assoc.image/Magick/0
nef: page=Nikon RAW/assoc.image/Magick/0
nrw: page=Nikon RAW/assoc.image/Magick/0
orf: page=Olympus RAW/assoc.image/Magick/0
pef: page=Pentax RAW/assoc.image/Magick/0
rw2: page=Panasonic RAW/assoc.image/Magick/0
sr2: page=Sony RAW/assoc.image/Magick/0
svg: page=SVG/assoc.image/Svg/0
svgz: page=SVG/assoc.svgz/Svg/0
pdf: page=PDF/assoc.document/Pdf/1 dialog
cbz: page=ZIP/assoc.comic/ComicArchive/1 book dialog
cbr: page=RAR/assoc.comic/ComicArchive/1 book dialog
cb7: book dialog
7z: book dialog
zip: book dialog
zipx: book
jar: book
rar: book dialog
r00: book
arj: book
lzh: book
lha: book
cab: book
tar: book
ova: book
gz: book
gzip: book
tgz: book
tpz: book
bz2: book
bzip2: book
tbz: book
tbz2: book
xz: book
txz: book
zst: book
tzst: book
z: book
taz: book
lzma: book
iso: book
img: book
udf: book
wim: book
swm: book
esd: book
dmg: book
squashfs: book
msi: book
msp: book
msm: book
cpio: book
rpm: book
deb: book
xar: book
pkg: book
chm: book
nsis: book
001: book
egg: book
alz: book
txt:
hdp:
jxr:
hv3:
farbfeld:
epub:
:
)");
  // The marks above show only membership; this also pins the order of the dialog's list, and would
  // show an entry that EXTENSIONS lacks.
  EXPECT_EQ(fmt::format("{}", fmt::join(OPEN_DIALOG_EXTENSIONS, " ")),
            "jpg jpeg jfif png gif webp tiff tif bmp ico tga qoi pdf cbz cbr cb7 zip 7z rar");
}

// What the content of each raster format's codec says about it.
TEST(FormatDecisions, RasterFormats) {
  // Sixty-four letters that are none of the formats, so that each decoder tried below has to deal
  // with foreign content.
  const std::string garbage(64, 'x');
  std::vector<std::string> got;
  for (std::size_t i = 0; i < RASTER_NAMES.size(); ++i) {
    const auto format = RasterFormat(i);
    const SourceInfo info = raster_source_info(format, ColorType::Rgba8, {}, false);
    std::string line = fmt::format("{}: info={}/{}", RASTER_NAMES[i], info.format,
                                   COMPRESSION_NAMES[std::size_t(info.compression)]);
    // Codecs that need no library loaded at run time: what the hint does
    // with content that is not the format.
    if (format != RasterFormat::Gif && format != RasterFormat::WebP && format != RasterFormat::Tiff &&
        format != RasterFormat::OpenExr) {
      // The same bytes go in twice: once straight to the format's own decoder, whose refusal text
      // is printed, and once through the hinted path, of which only the kind of fault is printed.
      // A decoder that opens, or that fails with a fault other than Unsupported, adds no refusal
      // text, as with Png, Jpeg and Ico.
      auto opened = open_decoder(format, bytes(garbage), CodecLimits::still());
      auto hinted = open_decoder_for(bytes(garbage), format, CodecLimits::still());
      if (!opened && opened.error().fault == DecodeError::Fault::Unsupported)
        line += " refused=\"" + opened.error().text + "\"";
      if (!hinted) line += fmt::format(" hinted={}", FAULT_NAMES[std::size_t(hinted.error().fault)]);
    }
    got.push_back(line);
  }
  // Dds, Avif and Pcx are known by name here yet refused by the raster decoders; in the page table
  // above their extensions belong to Magick. The formats skipped by the condition show only their
  // info part.
  expect_lines(got, R"(
Png: info=PNG/Lossless hinted=Unsupported
Jpeg: info=JPEG/Lossy hinted=Unsupported
Gif: info=GIF/Lossless
WebP: info=WebP/Unknown
Pnm: info=PNM/Lossless refused="not a PNM file" hinted=Unsupported
Tiff: info=TIFF/Unknown
Tga: info=TGA/Lossless refused="not a TGA file" hinted=Unsupported
Dds: info=DDS/Unknown refused="DDS images are not supported" hinted=Unsupported
Bmp: info=BMP/Lossless refused="not a BMP file" hinted=Unsupported
Ico: info=ICO/Unknown hinted=Unsupported
Hdr: info=HDR/Lossless refused="not a Radiance HDR file" hinted=Unsupported
OpenExr: info=OpenEXR/Unknown
Farbfeld: info=Farbfeld/Lossless refused="not a Farbfeld file" hinted=Unsupported
Avif: info=AVIF/Lossy refused="AVIF images are not supported" hinted=Unsupported
Qoi: info=QOI/Lossless refused="not a QOI file" hinted=Unsupported
Pcx: info=pcx/Unknown refused="PCX images are not supported" hinted=Unsupported
)");
}

// A file that cannot be opened comes back as an empty string, not as an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects samples from three sources, in this order: one ImageMagick run, separate tools, and
// short hand-written heads. Each is judged by its bytes alone, and the sample's name serves only
// as the label of its line. The expected text follows the order of collection, so a new sample
// needs its line at the same position.
TEST(FormatDecisions, ByContent) {
  testing_support::TempDir dir;
  std::vector<std::pair<std::string, std::string>> samples;  // name, bytes
  // The command is a pattern with the source picture as argument 0 and the output as argument 1;
  // the archivers name them explicitly because they want the archive first. An ASSERT inside a
  // lambda leaves only the lambda: after a failed tool the test goes on without that sample, and
  // the later lines shift up by one.
  auto tool = [&](const std::string& name, const std::string& command) {
    const fs::path out = dir.path() / name;
    ASSERT_TRUE(run(fmt::format(fmt::runtime(command), quoted(dir.path() / "in.png"), quoted(out)))) << command;
    samples.emplace_back(name, read_all(out));
  };
  // The source picture for the commands below, so it has to exist before any of them runs.
  ASSERT_TRUE(run(fmt::format("{} -size 5x3 gradient:red-blue {}", CONVERT, quoted(dir.path() / "in.png"))));
  // One ImageMagick run writes them all; the later ones with other settings.
  struct Write {
    // The file name's extension selects the output format unless coder overrides it, as "TIFF64:"
    // does for big.tif.
    const char* name;
    const char* settings;  // for this write and the later ones
    const char* coder;
  };
  // Order matters because settings carry over. "+endian" on big.tif takes back the "-endian MSB"
  // of msb.tif, and "-compress none" on plain.pbm still holds for plain.pgm and plain.ppm, which
  // name no setting themselves.
  const Write writes[] = {
      {"x.png", "", ""}, {"x.jpg", "", ""}, {"x.gif", "", ""}, {"x.bmp", "", ""}, {"x.ico", "", ""},
      {"x.tga", "", ""}, {"x.tif", "", ""}, {"x.pbm", "", ""}, {"x.pgm", "", ""}, {"x.ppm", "", ""},
      {"x.pam", "", ""}, {"x.hdr", "", ""}, {"x.exr", "", ""}, {"x.dds", "", ""}, {"x.pcx", "", ""},
      {"x.psd", "", ""}, {"x.jp2", "", ""}, {"x.j2k", "", ""}, {"x.svg", "", ""}, {"x.avif", "", ""},
      {"x.heic", "", ""}, {"x.sgi", "", ""}, {"x.xpm", "", ""},
      {"gif87.gif", "", "gif87:"}, {"msb.tif", "-endian MSB", ""}, {"big.tif", "+endian", "TIFF64:"},
      {"plain.pbm", "-compress none", ""}, {"plain.pgm", "", ""}, {"plain.ppm", "", ""}};
  std::string command = fmt::format("{} {}", CONVERT, quoted(dir.path() / "in.png"));
  // Each entry becomes its settings followed by a -write, for instance "-endian MSB -write" and
  // the path of msb.tif. The files are written in passing, so the final "null:" only gives the
  // command the output it requires and discards it.
  for (const Write& w : writes) command += fmt::format(" {} -write {}{}", w.settings, w.coder, quoted(dir.path() / w.name));
  ASSERT_TRUE(run(command + " null:")) << command;
  for (const Write& w : writes) samples.emplace_back(w.name, read_all(dir.path() / w.name));
  tool("lossy.webp", "cwebp -quiet {} -o {}");
  tool("lossless.webp", "cwebp -quiet -lossless {} -o {}");
  tool("x.jxl", "cjxl {} {}");
  tool("heif-enc.heic", "heif-enc {} -o {}");
  tool("x.zip", "cd / && zip -q -j {1} {0}");
  tool("x.7z", "7z a -bd {1} {0}");
  // The s suffix keeps the zero bytes: converted from a plain pointer, "MM\0+" would end after two
  // letters. Some heads are split into two literals because a hex escape takes every hex digit
  // that follows; unsplit, the f of "ftyp" would be read as part of \x18.
  const std::pair<const char*, std::string> heads[] = {
      {"farbfeld", "farbfeld\0\0\0\1\0\0\0\1"s},
      {"qoi", "qoif\0\0\0\1\0\0\0\1\4\0"s},
      {"orf IIRO", "IIRO\x08\0\0\0"s},
      {"orf IIRS", "IIRS\x08\0\0\0"s},
      {"rw2", "IIU\0\x08\0\0\0"s},
      {"bigtiff msb", "MM\0+\0\x08\0\0"s},
      {"rgbe", "#?RGBE\n"s},
      {"radiance other", "#?XYZE\n"s},
      {"pcx v5", "\x0a\x05\x01\x08"s},
      {"pcx v1", "\x0a\x01\x01\x08"s},
      {"pcx v6", "\x0a\x06\x01\x08"s},
      {"pcx unpacked", "\x0a\x05\x00\x08"s},
      {"pcx 3 bits", "\x0a\x05\x01\x03"s},
      {"pcx short", "\x0a\x05"s},
      {"ftyp heic", "\0\0\0\x18" "ftypheic"s},
      {"ftyp mif1", "\0\0\0\x18" "ftypmif1"s},
      {"ftyp avis", "\0\0\0\x18" "ftypavis"s},
      {"ftyp mp4", "\0\0\0\x18" "ftypisom"s},
      {"pnm then avif", "P6\0\0ftypavif"s},
      {"pcx then avif", "\x0a\x05\x01\x08" "ftypavif"s},
      {"bmp then avif", "BM\0\0ftypavif"s},
      {"tiff then avif", "II*\0ftypavif"s},
      {"jpeg then avif", "\xff\xd8\xff\xe0" "ftypavif"s},
      {"ico then avif", "\0\0\1\0ftypavif"s},
      {"qoi then avif", "qoifftypavif"s},
      {"jpeg short", "\xff\xd8"s},
      {"cur", "\0\0\2\0"s},
      {"gif88", "GIF88a"s},
      {"riff wave", "RIFF\0\0\0\0WAVEfmt "s},
      {"riff short", "RIFF\0\0\0\0WEB"s},
      {"P8", "P8\n"s},
      {"P0", "P0\n"s},
      {"8bps", "8BPS\0\1"s},
      {"jp2 box", "\0\0\0\x0cjP  \r\n\x87\n"s},
      {"j2k stream", "\xff\x4f\xff\x51"s},
      {"jxl stream", "\xff\x0a"s},
      {"jxl box", "\0\0\0\x0cJXL \r\n\x87\n"s},
      {"svg text", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s},
      {"pdf", "%PDF-1.4\n"s},
      {"gzip", "\x1f\x8b\x08\0"s},
      {"one byte", "B"s},
      {"empty", ""s},
  };
  for (const auto& [name, head] : heads) samples.emplace_back(name, head);
  std::vector<std::string> got;
  // The two answers are asked for separately and need not agree. x.psd has no raster format but
  // may go to Magick, big.tif is a Tiff that may not, and x.zip gets neither.
  for (const auto& [name, data] : samples)
    got.push_back(fmt::format("{}: {}{}", name, raster_name(detect_format(bytes(data))),
                              magick_signature_allowed(bytes(data)) ? " magick" : ""));
  // The "then avif" lines pin which signature wins when two fit the same bytes: Bmp, Tiff, Jpeg,
  // Ico and Qoi come before Avif, but Avif comes before Pnm and Pcx. The pcx lines show that
  // detection is stricter than the Magick check: version 5 with packing and 8 bits is Pcx, the
  // unpacked and 3-bit heads are left to Magick, and version 6 is turned down by both. Heads cut
  // short, such as the two-byte jpeg, must not be detected.
  expect_lines(got, R"(
x.png: Png magick
x.jpg: Jpeg magick
x.gif: Gif magick
x.bmp: Bmp magick
x.ico: Ico magick
x.tga: -
x.tif: Tiff magick
x.pbm: Pnm magick
x.pgm: Pnm magick
x.ppm: Pnm magick
x.pam: Pnm magick
x.hdr: Hdr magick
x.exr: OpenExr magick
x.dds: Dds magick
x.pcx: Pcx magick
x.psd: - magick
x.jp2: - magick
x.j2k: - magick
x.svg: -
x.avif: Avif magick
x.heic: - magick
x.sgi: -
x.xpm: -
gif87.gif: Gif magick
msb.tif: Tiff magick
big.tif: Tiff
plain.pbm: Pnm magick
plain.pgm: Pnm magick
plain.ppm: Pnm magick
lossy.webp: WebP magick
lossless.webp: WebP magick
x.jxl: -
heif-enc.heic: - magick
x.zip: -
x.7z: -
farbfeld: Farbfeld
qoi: Qoi
orf IIRO: - magick
orf IIRS: - magick
rw2: - magick
bigtiff msb: Tiff
rgbe: Hdr magick
radiance other: - magick
pcx v5: Pcx magick
pcx v1: - magick
pcx v6: -
pcx unpacked: - magick
pcx 3 bits: - magick
pcx short: - magick
ftyp heic: - magick
ftyp mif1: - magick
ftyp avis: Avif magick
ftyp mp4: - magick
pnm then avif: Avif magick
pcx then avif: Avif magick
bmp then avif: Bmp magick
tiff then avif: Tiff magick
jpeg then avif: Jpeg magick
ico then avif: Ico magick
qoi then avif: Qoi magick
jpeg short: -
cur: -
gif88: -
riff wave: -
riff short: -
P8: -
P0: -
8bps: - magick
jp2 box: - magick
j2k stream: - magick
jxl stream: -
jxl box: -
svg text: -
pdf: -
gzip: -
one byte: -
empty: -
)");
}

}  // namespace format_decisions_test
}  // namespace quillmere
