/*
 * Checks how raw EXIF fields become the short display strings of an ExifSummary. Most cases build
 * their fields in memory: field() returns a setter, make() runs the setters on an empty
 * ExifFields, and exif_summary() turns the result into text that is compared one item at a time.
 * An item that is absent or unusable must come out as nullopt, not as an empty or odd string. The
 * last test takes the whole road instead, writing a real JPEG with convert and exiftool and
 * reading its bytes through read_exif_fields().
 */
#include "decoder-raster/exif_info.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillmere {
namespace {

using Ifd = ExifIfd;

// Adds the NUL that ends an EXIF text value. It is built as a one-character string because
// appending the literal "\0" would add nothing.
ExifField ascii(std::string s) { return ExifField::text(s + std::string(1, '\0')); }
ExifField rational(std::int64_t n, std::int64_t d) { return ExifField::ratios(ExifType::Rational, {{n, d}}); }
ExifField srational(std::int64_t n, std::int64_t d) { return ExifField::ratios(ExifType::SRational, {{n, d}}); }
ExifField short_value(std::uint32_t v) { return ExifField::unsigned_values(ExifType::Short, {v}); }
// Parts are degrees, minutes and seconds, each a fraction. The unsigned type matters: the "signed
// angle" case shows that SRational parts are refused.
ExifField angle(std::vector<ExifRational> parts) { return ExifField::ratios(ExifType::Rational, std::move(parts)); }

using FieldSetter = std::function<void(ExifFields&)>;

FieldSetter field(Ifd ifd, std::uint16_t tag, ExifField f) {
  // Captures by value, since the setter runs after the parameters of field() are gone.
  return [=](ExifFields& fields) { fields.set(ifd, tag, f); };
}

// Setters run in list order, and an empty list gives empty fields.
ExifFields make(std::initializer_list<FieldSetter> setups) {
  ExifFields fields;
  for (const FieldSetter& s : setups) s(fields);
  return fields;
}

// A tag number means something only together with its directory: 1 to 4 are position tags in the
// GPS directory, and LENS set in the Tiff directory is not found.
constexpr std::uint16_t ORIGINAL = 36867, DATE = 306, MAKE = 271, MODEL = 272, LENS = 42036, TIME = 33434,
                        FNUM = 33437, ISO = 34855, BIAS = 37380, FOCAL = 37386, F35 = 41989, FLASH = 37385,
                        LAT_REF = 1, LAT = 2, LON_REF = 3, LON = 4;

FieldSetter exposure_time(std::int64_t n, std::int64_t d) { return field(Ifd::Exif, TIME, rational(n, d)); }

using Item = std::optional<std::string>;

struct ItemCase {
  const char* name;
  ExifFields fields;
  // A pointer to member picks the one item a row checks; the summary's other items are not looked
  // at.
  std::optional<std::string> ExifSummary::*item;
  Item want;
};

// Dates need both day and time, and drop the seconds. In "cut inside a character" the two bytes C3
// A9 lie across offset 5, where the month would start, so slicing there must fail cleanly. Its
// literal is split because "\xA905" would read as one long escape. A model that already begins
// with the make's first word, in whatever case, stands alone: "NIKON CORPORATION" with "NIKON Z 6"
// gives "NIKON Z 6", while "SONY" is put before "ILCE-7M3". Text ends at its first NUL, so
// "A1\0B2" needs the explicit length 5 to reach the reader whole.
TEST(ExifSummary, Items) {
  // 37 + 33/60 + 59.53/3600 = 37.566536 at six decimals. Only a capital S or W makes an angle
  // negative; a missing reference or a lower-case one leaves it positive. Both angles must be
  // present with three parts and usable denominators, and 0, 0 counts as no position.
  const FieldSetter seoul_lat = field(Ifd::Gps, LAT, angle({{37, 1}, {33, 1}, {5953, 100}}));
  // 126 + 58/60 + 36.89/3600 = 126.976914.
  const FieldSetter seoul_lon = field(Ifd::Gps, LON, angle({{126, 1}, {58, 1}, {3689, 100}}));
  // A time of 1/n below a second stays a fraction, and others become decimals: 10/25 gives 0.4s,
  // not 2/5s. The f-numbers 7/4 = 1.75 and 17/4 = 4.25 are exact in binary, so they are true ties
  // and go to the even digit, 1.8 and 4.2. A bias of -1/30 rounds to zero and is left out like a
  // real zero, while -1 keeps its decimal as "-1.0 EV". The 35mm length is added only when it is
  // not zero and differs from the focal length, so 50 with 50 gives just "50mm".
  const ItemCase cases[] = {
      // dates and their fallback
      {"original", make({field(Ifd::Exif, ORIGINAL, ascii("2023:05:17 14:03:22"))}), &ExifSummary::taken,
       "2023-05-17 14:03"},
      {"original wins", make({field(Ifd::Exif, ORIGINAL, ascii("2023:05:17 14:03:22")),
                              field(Ifd::Tiff, DATE, ascii("2021:12:24 18:30:00"))}),
       &ExifSummary::taken, "2023-05-17 14:03"},
      {"fallback", make({field(Ifd::Tiff, DATE, ascii("2021:12:24 18:30:00"))}), &ExifSummary::taken,
       "2021-12-24 18:30"},
      {"blank original falls back", make({field(Ifd::Exif, ORIGINAL, ascii("    ")),
                                          field(Ifd::Tiff, DATE, ascii("2021:12:24 18:30:00"))}),
       &ExifSummary::taken, "2021-12-24 18:30"},
      {"zero date", make({field(Ifd::Exif, ORIGINAL, ascii("0000:00:00 00:00:00"))}), &ExifSummary::taken,
       std::nullopt},
      {"short date", make({field(Ifd::Exif, ORIGINAL, ascii("2023:05:17"))}), &ExifSummary::taken, std::nullopt},
      {"iso separators", make({field(Ifd::Exif, ORIGINAL, ascii("2023-05-17T14:03:22"))}), &ExifSummary::taken,
       "2023-05-17 14:03"},
      {"cut inside a character", make({field(Ifd::Exif, ORIGINAL, ascii("2023\xC3\xA9" "05:17 14:03:22"))}),
       &ExifSummary::taken, std::nullopt},
      {"date of another type", make({field(Ifd::Exif, ORIGINAL, short_value(2023))}), &ExifSummary::taken,
       std::nullopt},
      // exposure time
      {"1/250", make({exposure_time(1, 250)}), &ExifSummary::exposure, "1/250s"},
      {"1/3", make({exposure_time(1, 3)}), &ExifSummary::exposure, "1/3s"},
      {"3/10", make({exposure_time(3, 10)}), &ExifSummary::exposure, "0.3s"},
      {"10/25", make({exposure_time(10, 25)}), &ExifSummary::exposure, "0.4s"},
      {"15/10", make({exposure_time(15, 10)}), &ExifSummary::exposure, "1.5s"},
      {"1/1", make({exposure_time(1, 1)}), &ExifSummary::exposure, "1s"},
      {"0/1", make({exposure_time(0, 1)}), &ExifSummary::exposure, std::nullopt},
      {"x/0", make({exposure_time(1, 0)}), &ExifSummary::exposure, std::nullopt},
      // f-number, ISO and bias
      {"f 28/10", make({field(Ifd::Exif, FNUM, rational(28, 10))}), &ExifSummary::exposure, "f/2.8"},
      {"f 8/1", make({field(Ifd::Exif, FNUM, rational(8, 1))}), &ExifSummary::exposure, "f/8"},
      {"f 0/1", make({field(Ifd::Exif, FNUM, rational(0, 1))}), &ExifSummary::exposure, std::nullopt},
      {"f 7/4 ties to even", make({field(Ifd::Exif, FNUM, rational(7, 4))}), &ExifSummary::exposure, "f/1.8"},
      {"f 17/4 ties to even", make({field(Ifd::Exif, FNUM, rational(17, 4))}), &ExifSummary::exposure, "f/4.2"},
      {"iso 0", make({field(Ifd::Exif, ISO, short_value(0))}), &ExifSummary::exposure, std::nullopt},
      {"bias 1/0", make({field(Ifd::Exif, BIAS, srational(1, 0))}), &ExifSummary::exposure, std::nullopt},
      {"bias -1/30", make({field(Ifd::Exif, BIAS, srational(-1, 30))}), &ExifSummary::exposure, std::nullopt},
      {"bias 0", make({field(Ifd::Exif, BIAS, srational(0, 3))}), &ExifSummary::exposure, std::nullopt},
      {"bias +1/3", make({field(Ifd::Exif, BIAS, srational(1, 3))}), &ExifSummary::exposure, "+0.3 EV"},
      {"bias +2/3", make({field(Ifd::Exif, BIAS, srational(2, 3))}), &ExifSummary::exposure, "+0.7 EV"},
      {"bias -1", make({field(Ifd::Exif, BIAS, srational(-1, 1))}), &ExifSummary::exposure, "-1.0 EV"},
      {"all four", make({exposure_time(1, 250), field(Ifd::Exif, FNUM, rational(28, 10)),
                         field(Ifd::Exif, ISO, short_value(400)), field(Ifd::Exif, BIAS, srational(-1, 3))}),
       &ExifSummary::exposure, "1/250s, f/2.8, ISO 400, -0.3 EV"},
      // focal length
      {"50 with 50", make({field(Ifd::Exif, FOCAL, rational(50, 1)), field(Ifd::Exif, F35, short_value(50))}),
       &ExifSummary::focal, "50mm"},
      {"4.2 with 26", make({field(Ifd::Exif, FOCAL, rational(42, 10)), field(Ifd::Exif, F35, short_value(26))}),
       &ExifSummary::focal, "4.2mm (35mm: 26mm)"},
      {"4.2 with 0", make({field(Ifd::Exif, FOCAL, rational(42, 10)), field(Ifd::Exif, F35, short_value(0))}),
       &ExifSummary::focal, "4.2mm"},
      {"focal 0", make({field(Ifd::Exif, FOCAL, rational(0, 1))}), &ExifSummary::focal, std::nullopt},
      // GPS
      {"N E", make({seoul_lat, seoul_lon, field(Ifd::Gps, LAT_REF, ascii("N")), field(Ifd::Gps, LON_REF, ascii("E"))}),
       &ExifSummary::gps, "37.566536, 126.976914"},
      {"S W", make({seoul_lat, seoul_lon, field(Ifd::Gps, LAT_REF, ascii("S")), field(Ifd::Gps, LON_REF, ascii("W"))}),
       &ExifSummary::gps, "-37.566536, -126.976914"},
      {"no references", make({seoul_lat, seoul_lon}), &ExifSummary::gps, "37.566536, 126.976914"},
      {"lower-case s", make({seoul_lat, seoul_lon, field(Ifd::Gps, LAT_REF, ascii("s"))}), &ExifSummary::gps,
       "37.566536, 126.976914"},
      {"zeros", make({field(Ifd::Gps, LAT, angle({{0, 1}, {0, 1}, {0, 1}})),
                      field(Ifd::Gps, LON, angle({{0, 1}, {0, 1}, {0, 1}}))}),
       &ExifSummary::gps, std::nullopt},
      {"two elements", make({field(Ifd::Gps, LAT, angle({{37, 1}, {33, 1}})), seoul_lon}), &ExifSummary::gps,
       std::nullopt},
      {"zero denominator", make({field(Ifd::Gps, LAT, angle({{37, 1}, {33, 1}, {1, 0}})), seoul_lon}),
       &ExifSummary::gps, std::nullopt},
      {"signed angle", make({field(Ifd::Gps, LAT, ExifField::ratios(ExifType::SRational, {{37, 1}, {33, 1}, {0, 1}})),
                             seoul_lon}),
       &ExifSummary::gps, std::nullopt},
      {"only latitude", make({seoul_lat}), &ExifSummary::gps, std::nullopt},
      // camera
      {"Canon", make({field(Ifd::Tiff, MAKE, ascii("Canon")), field(Ifd::Tiff, MODEL, ascii("Canon EOS R5"))}),
       &ExifSummary::camera, "Canon EOS R5"},
      {"NIKON", make({field(Ifd::Tiff, MAKE, ascii("NIKON CORPORATION")), field(Ifd::Tiff, MODEL, ascii("NIKON Z 6"))}),
       &ExifSummary::camera, "NIKON Z 6"},
      {"SONY", make({field(Ifd::Tiff, MAKE, ascii("SONY")), field(Ifd::Tiff, MODEL, ascii("ILCE-7M3"))}),
       &ExifSummary::camera, "SONY ILCE-7M3"},
      {"Apple", make({field(Ifd::Tiff, MAKE, ascii("Apple")), field(Ifd::Tiff, MODEL, ascii("iPhone 13"))}),
       &ExifSummary::camera, "Apple iPhone 13"},
      {"case-blind", make({field(Ifd::Tiff, MAKE, ascii("OLYMPUS IMAGING CORP.")),
                           field(Ifd::Tiff, MODEL, ascii("Olympus E-M1"))}),
       &ExifSummary::camera, "Olympus E-M1"},
      {"trimmed make", make({field(Ifd::Tiff, MAKE, ascii("  FUJIFILM \u3000")), field(Ifd::Tiff, MODEL, ascii("X-T4"))}),
       &ExifSummary::camera, "FUJIFILM X-T4"},
      {"model only", make({field(Ifd::Tiff, MODEL, ascii("X100V"))}), &ExifSummary::camera, "X100V"},
      {"make only", make({field(Ifd::Tiff, MAKE, ascii("Leica"))}), &ExifSummary::camera, "Leica"},
      {"invalid bytes", make({field(Ifd::Tiff, MODEL, ascii("X\xFF"))}), &ExifSummary::camera, "X\uFFFD"},
      {"first string", make({field(Ifd::Tiff, MODEL, ExifField::text(std::string("A1\0B2", 5)))}),
       &ExifSummary::camera, "A1"},
      // lens
      {"lens", make({field(Ifd::Exif, LENS, ascii(" RF24-105mm F4 L IS USM "))}), &ExifSummary::lens,
       "RF24-105mm F4 L IS USM"},
      {"lens in the wrong directory", make({field(Ifd::Tiff, LENS, ascii("RF50mm"))}), &ExifSummary::lens,
       std::nullopt},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each failing row by its name.
  for (const ItemCase& c : cases) EXPECT_EQ(exif_summary(c.fields).*c.item, c.want) << c.name;
}

// Bit 0 of the tag says whether the flash fired: 16 is binary 10000 and gives 0, 25 is 11001 and
// gives 1. The value 2 stands for unknown, and a field of the wrong type counts as missing.
TEST(ExifSummary, Flash) {
  EXPECT_EQ(exif_summary(make({field(Ifd::Exif, FLASH, short_value(16))})).flash, 0);
  EXPECT_EQ(exif_summary(make({field(Ifd::Exif, FLASH, short_value(25))})).flash, 1);
  EXPECT_EQ(exif_summary(make({})).flash, 2);
  EXPECT_EQ(exif_summary(make({field(Ifd::Exif, FLASH, rational(1, 1))})).flash, 2);
  // No fields at all must equal a default summary, so 2 is also the default for flash.
  EXPECT_EQ(exif_summary(make({})), ExifSummary{});
}

TEST(ExifSummary, RealJpegThroughTheReader) {
  // mkdtemp writes the folder's name over the Xs, so it needs a string that can be changed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillmere-exif-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  const auto jpeg = dir / "photo.jpg";
  // The && keeps exiftool from running when convert failed. ModifyDate differs from
  // DateTimeOriginal so that the date check shows which one was used. The # in Flash# makes
  // exiftool take 25 as the raw number, not as a description.
  const std::string cmd = fmt::format(
      "/usr/bin/convert -size 32x16 xc:gray '{0}' && exiftool -q -overwrite_original "
      "'-Make=Canon' '-Model=Canon EOS R5' '-LensModel=RF50mm F1.8 STM' "
      "'-DateTimeOriginal=2023:05:17 14:03:22' '-ModifyDate=2021:12:24 18:30:00' "
      "'-ExposureTime=1/250' '-FNumber=2.8' '-ISO=400' '-ExposureCompensation=-0.3' "
      "'-FocalLength=4.2' '-FocalLengthIn35mmFormat=26' '-EXIF:Flash#=25' "
      "'-GPSLatitude=37.566536' '-GPSLatitudeRef=S' '-GPSLongitude=126.976914' '-GPSLongitudeRef=W' '{0}'",
      jpeg.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(jpeg, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // The bytes are in memory by now, so the folder can go before the checks.
  std::filesystem::remove_all(dir);

  const ExifSummary s = exif_summary(read_exif_fields(bytes));
  EXPECT_EQ(s.taken, "2023-05-17 14:03");
  EXPECT_EQ(s.camera, "Canon EOS R5");
  EXPECT_EQ(s.lens, "RF50mm F1.8 STM");
  EXPECT_EQ(s.exposure, "1/250s, f/2.8, ISO 400, -0.3 EV");
  EXPECT_EQ(s.focal, "4.2mm (35mm: 26mm)");
  EXPECT_EQ(s.flash, 1);
  EXPECT_EQ(s.gps, "-37.566536, -126.976914");

  // The same block without its JPEG wrapping, as a bare TIFF structure.
  const std::string exif_header("Exif\0\0", 6);
  // The search uses iterators because the six-byte header holds two NULs, which a C string search
  // would stop at.
  const auto at = std::search(bytes.begin(), bytes.end(), exif_header.begin(), exif_header.end());
  ASSERT_NE(at, bytes.end());
  // Starts at the TIFF header, from which the block's offsets are counted. The rest of the JPEG
  // still trails behind it and must not disturb the reader.
  const std::vector<std::uint8_t> tiff(at + 6, bytes.end());
  EXPECT_EQ(exif_summary(read_exif_fields(tiff)), s);

  // Input too short to hold a header, or empty, gives no fields rather than an error.
  EXPECT_TRUE(read_exif_fields(std::vector<std::uint8_t>{1, 2, 3}).empty());
  EXPECT_TRUE(read_exif_fields({}).empty());
}

}  // namespace
}  // namespace quillmere
