/*
 * Reads an EXIF block into typed fields through libexif, then words those fields as the short
 * texts of a summary. read_exif_fields loads the block and walks three directories, with
 * take_entry copying each usable entry into the caller's ExifFields, so nothing returned points
 * into libexif's memory. exif_summary works on those fields alone, through small readers that
 * check an entry's type before using it. A missing or unusable value becomes an empty optional and
 * leaves just its own part of the summary out.
 */
#include "decoder-raster/exif_info.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <libexif/exif-data.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "base/lazy_library.hpp"
#include "base/utf8.hpp"

namespace quillmere {

namespace {

// Tags of the primary image that the summary reads.
constexpr std::uint16_t TAG_DATE_TIME_ORIGINAL = 36867;
constexpr std::uint16_t TAG_DATE_TIME = 306;
constexpr std::uint16_t TAG_MAKE = 271;
constexpr std::uint16_t TAG_MODEL = 272;
constexpr std::uint16_t TAG_LENS_MODEL = 42036;
constexpr std::uint16_t TAG_EXPOSURE_TIME = 33434;
constexpr std::uint16_t TAG_F_NUMBER = 33437;
constexpr std::uint16_t TAG_ISO = 34855;
constexpr std::uint16_t TAG_EXPOSURE_BIAS = 37380;
constexpr std::uint16_t TAG_FOCAL_LENGTH = 37386;
constexpr std::uint16_t TAG_FOCAL_35MM = 41989;
constexpr std::uint16_t TAG_FLASH = 37385;
// The GPS tags are small numbers that mean this only inside the GPS directory, so a lookup has to
// name the directory along with the tag.
constexpr std::uint16_t TAG_GPS_LATITUDE_REF = 1;
constexpr std::uint16_t TAG_GPS_LATITUDE = 2;
constexpr std::uint16_t TAG_GPS_LONGITUDE_REF = 3;
constexpr std::uint16_t TAG_GPS_LONGITUDE = 4;

bool is_white_space(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

// Splits off leading and trailing White_Space code points.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!is_white_space(next_code_point(s, pos))) break;
    begin = pos;
  }
  // end moves past each code point that is not white space, so inner spaces stay and only the
  // trailing run is cut. For text that is all white space it stays at begin, and the result is
  // empty.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    const char32_t c = next_code_point(s, pos);
    if (!is_white_space(c)) end = pos;
  }
  return s.substr(begin, end - begin);
}

// Takes an Ascii entry up to its first NUL, repairs it to valid UTF-8 and trims it, in that order,
// because trimming walks code points. A field of only spaces or NULs counts as absent, so callers
// never get an empty string.
std::optional<std::string> text_value(const ExifFields& fields, ExifIfd ifd, std::uint16_t tag) {
  const ExifField* f = fields.find(ifd, tag);
  if (!f || f->type != ExifType::Ascii || f->ascii.empty()) return std::nullopt;
  std::string_view first(f->ascii);
  first = first.substr(0, first.find('\0'));
  const std::string text = lossy_utf8(first);
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Gives the first value of a Byte, Short or Long entry, and ignores further ones. Other types
// count as absent.
std::optional<std::uint32_t> unsigned_value(const ExifFields& fields, ExifIfd ifd, std::uint16_t tag) {
  const ExifField* f = fields.find(ifd, tag);
  if (!f || f->integers.empty()) return std::nullopt;
  if (f->type != ExifType::Byte && f->type != ExifType::Short && f->type != ExifType::Long) return std::nullopt;
  return f->integers.front();
}

std::optional<double> ratio(const ExifFields& fields, ExifIfd ifd, std::uint16_t tag) {
  const ExifField* f = fields.find(ifd, tag);
  if (!f || f->rationals.empty()) return std::nullopt;
  if (f->type != ExifType::Rational && f->type != ExifType::SRational) return std::nullopt;
  const ExifRational& r = f->rationals.front();
  // A zero denominator counts as absent, which keeps infinity and NaN out of the summary.
  if (r.denominator == 0) return std::nullopt;
  return double(r.numerator) / double(r.denominator);
}

// Needs three rationals, degrees, minutes and seconds, each with a nonzero denominator: 37, 30, 36
// gives 37 + 0.5 + 0.01 = 37.51. The result carries no hemisphere; gps() applies the sign.
std::optional<double> gps_angle(const ExifFields& fields, std::uint16_t tag) {
  const ExifField* f = fields.find(ExifIfd::Gps, tag);
  if (!f || f->type != ExifType::Rational || f->rationals.size() < 3) return std::nullopt;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    if (f->rationals[i].denominator == 0) return std::nullopt;
    parts[i] = double(f->rationals[i].numerator) / double(f->rationals[i].denominator);
  }
  return parts[0] + parts[1] / 60 + parts[2] / 3600;
}

// Exactly `digits` decimals of the double's exact value, ties to even.
std::string fixed(double value, int digits) {
  // The largest double has 309 digits before the point, so there is room for a sign, the point and
  // the six decimals at most asked for in this code.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

// One decimal, then trailing zeros and a trailing point removed.
std::string short_decimal(double value) {
  // Rounding comes before the trimming, so 49.96 becomes 50.0 and then 50, while 2.8 keeps its
  // decimal.
  std::string s = fixed(value, 1);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// Lower-cases by way of UTF-16, as ICU works on that. If a step fails, the input comes back
// unchanged, so a comparison then falls back to the original case.
std::string lower(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than the UTF-8 form has bytes, so this size is enough.
  std::u16string wide(utf8.size(), u'\0');
  int32_t wide_len = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), int32_t(wide.size()), &wide_len, utf8.data(),
                int32_t(utf8.size()), &status);
  if (U_FAILURE(status)) return std::string(utf8);
  wide.resize(std::size_t(wide_len));
  // Full lower-casing can make a string longer.
  std::u16string lowered(wide.size() * 3 + 1, u'\0');
  // ICU functions return at once when handed a failed status, and a warning may remain from the
  // call before, so each step starts from a cleared one.
  status = U_ZERO_ERROR;
  const int32_t lowered_len = u_strToLower(reinterpret_cast<UChar*>(lowered.data()), int32_t(lowered.size()),
                                           reinterpret_cast<const UChar*>(wide.data()), int32_t(wide.size()), "",
                                           &status);
  if (U_FAILURE(status)) return std::string(utf8);
  lowered.resize(std::size_t(lowered_len));
  // A UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
  // units.
  std::string out(lowered.size() * 3, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), int32_t(out.size()), &out_len, reinterpret_cast<const UChar*>(lowered.data()),
              int32_t(lowered.size()), &status);
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(std::size_t(out_len));
  return out;
}

// Text that starts with white space gives an empty word; camera() passes text already trimmed.
std::string_view first_word(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    if (is_white_space(next_code_point(s, pos))) break;
    end = pos;
  }
  return s.substr(0, end);
}

// UTF-8 continuation bytes have 10 as their top two bits. A position at the end of the string is a
// valid cut, so it gives false.
bool is_continuation(const std::string& s, std::size_t pos) {
  return pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80;
}

std::optional<std::string> taken(const ExifFields& fields) {
  auto text = text_value(fields, ExifIfd::Exif, TAG_DATE_TIME_ORIGINAL);
  // The second date is used only when the first is absent or blank; one that is present but
  // malformed is not replaced.
  if (!text) text = text_value(fields, ExifIfd::Tiff, TAG_DATE_TIME);
  // The slices below need 16 bytes, up to the minutes. A year of 0000 is treated as a date that
  // was never set.
  if (!text || text->size() < 16 || text->starts_with("0000")) return std::nullopt;
  // These are the byte offsets where the slices below begin or end. A continuation byte at one of
  // them would mean cutting a character in half and returning invalid UTF-8.
  for (std::size_t cut : {4, 5, 7, 8, 10, 11, 16})
    if (is_continuation(*text, cut)) return std::nullopt;
  const std::string& s = *text;
  // The separators are replaced whatever they were, and the seconds dropped: 2024:05:06 07:08:09
  // becomes 2024-05-06 07:08.
  return s.substr(0, 4) + "-" + s.substr(5, 2) + "-" + s.substr(8, 2) + " " + s.substr(11, 5);
}

std::optional<std::string> camera(const ExifFields& fields) {
  auto make = text_value(fields, ExifIfd::Tiff, TAG_MAKE);
  auto model = text_value(fields, ExifIfd::Tiff, TAG_MODEL);
  if (!make) return model;
  if (!model) return make;
  // Avoids naming the maker twice: make "ABC Corp" with model "abc X1" gives just the model, while
  // model "X1" gives "ABC Corp X1". Only the first word is compared, since models often leave out
  // the rest of the maker's name.
  if (lower(*model).starts_with(lower(first_word(*make)))) return model;
  return *make + " " + *model;
}

std::optional<std::string> exposure(const ExifFields& fields) {
  std::vector<std::string> parts;
  if (auto t = ratio(fields, ExifIfd::Exif, TAG_EXPOSURE_TIME); t && std::isfinite(*t) && *t > 0) {
    const double inverse = 1 / *t;
    const double r = std::round(inverse);
    // Times under a second are written as a fraction only when the inverse is nearly whole: 0.005
    // gives 1/200s, but 0.4 has the inverse 2.5 and is written 0.4s.
    if (*t < 1 && std::isfinite(inverse) && std::abs(inverse - r) < 0.05)
      parts.push_back(fmt::format("1/{}s", fixed(r, 0)));
    else
      parts.push_back(short_decimal(*t) + "s");
  }
  if (auto f = ratio(fields, ExifIfd::Exif, TAG_F_NUMBER); f && std::isfinite(*f) && *f > 0)
    parts.push_back(fmt::format("f/{}", short_decimal(*f)));
  if (auto iso = unsigned_value(fields, ExifIfd::Exif, TAG_ISO); iso && *iso != 0)
    parts.push_back(fmt::format("ISO {}", *iso));
  // Smaller values would round to a meaningless 0.0. Negative numbers bring their own sign, so
  // only the plus is added: -0.67 gives -0.7 EV.
  if (auto b = ratio(fields, ExifIfd::Exif, TAG_EXPOSURE_BIAS); b && std::isfinite(*b) && std::abs(*b) >= 0.05)
    parts.push_back(fmt::format("{}{} EV", *b >= 0 ? "+" : "", fixed(*b, 1)));
  if (parts.empty()) return std::nullopt;
  // The parts keep the order in which they were tried, and absent ones leave no stray comma:
  // 1/200s, f/2.8, ISO 100, +0.3 EV.
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out.append(", ").append(parts[i]);
  return out;
}

std::optional<std::string> focal(const ExifFields& fields) {
  const auto f = ratio(fields, ExifIfd::Exif, TAG_FOCAL_LENGTH);
  if (!f || !std::isfinite(*f) || *f <= 0) return std::nullopt;
  const auto e = unsigned_value(fields, ExifIfd::Exif, TAG_FOCAL_35MM);
  // The 35mm equivalent is shown only when it tells something new: 23 with 35 gives 23mm (35mm:
  // 35mm), but 50 with 50 gives 50mm.
  if (e && *e != 0 && std::abs(double(*e) - *f) >= 0.5)
    return fmt::format("{}mm (35mm: {}mm)", short_decimal(*f), *e);
  return short_decimal(*f) + "mm";
}

std::optional<std::string> gps(const ExifFields& fields) {
  auto lat = gps_angle(fields, TAG_GPS_LATITUDE);
  auto lon = gps_angle(fields, TAG_GPS_LONGITUDE);
  // Both angles are needed, and exactly 0, 0 is taken as a position that was not filled in. Zero
  // in just one of them is kept.
  if (!lat || !lon || (*lat == 0 && *lon == 0)) return std::nullopt;
  // EXIF angles are unsigned, so south and west become negative here. A missing reference compares
  // unequal and leaves the angle positive.
  if (text_value(fields, ExifIfd::Gps, TAG_GPS_LATITUDE_REF) == "S") *lat = -*lat;
  if (text_value(fields, ExifIfd::Gps, TAG_GPS_LONGITUDE_REF) == "W") *lon = -*lon;
  return fixed(*lat, 6) + ", " + fixed(*lon, 6);
}

// --- reading through libexif ---

// libexif is opened with the first EXIF block read for the info panel, not
// at every start.
#define EXIF_CALLS(X)                                                                                 \
  X(exif_format_get_size) X(exif_get_short) X(exif_get_long) X(exif_get_rational) X(exif_get_srational) \
  X(exif_data_new) X(exif_data_unref) X(exif_data_unset_option) X(exif_data_load_data)                 \
  X(exif_data_get_byte_order) X(exif_content_foreach_entry)
// Calls to libexif go through this struct, so a function newly used in this code must be added to
// EXIF_CALLS first.
struct LibExif {
  QM_LIBRARY_CALLS(EXIF_CALLS)
};
// Without it the panel shows no EXIF fields.
constinit const LazyLibrary<LibExif> libexif{soname::LIBEXIF};

// Carries what take_entry needs through libexif's untyped user pointer. It lives for one
// directory's walk, and its pointers are borrowed.
struct ReadContext {
  ExifFields* fields;
  ExifIfd ifd;
  ExifByteOrder order;
  const LibExif* exif;
};

// Called by libexif for each entry of a directory. An entry that claims components but has no data
// is skipped, while one with zero components is still stored, with no values.
void take_entry(ExifEntry* entry, void* user) {
  auto* ctx = static_cast<ReadContext*>(user);
  if (!entry || (!entry->data && entry->components > 0)) return;
  // The cast relies on ExifType using the same numbers as libexif's formats.
  const auto type = static_cast<ExifType>(entry->format);
  const unsigned char* data = entry->data;
  // An unknown format has size 0, which must not reach the division. An entry claiming 10 shorts
  // in 8 bytes yields 8 / 2 = 4 values.
  const std::size_t unit = ctx->exif->exif_format_get_size(entry->format);
  // Never trust components beyond the bytes actually held.
  const std::size_t count = unit == 0 ? 0 : std::min<std::size_t>(entry->components, entry->size / unit);
  ExifField field;
  field.type = type;
  switch (entry->format) {
    case EXIF_FORMAT_ASCII:
      field.ascii.assign(reinterpret_cast<const char*>(data), count);
      break;
    case EXIF_FORMAT_BYTE:
      for (std::size_t i = 0; i < count; ++i) field.integers.push_back(data[i]);
      break;
    case EXIF_FORMAT_SHORT:
      // Entry data is still in the file's byte order, so multi-byte values are read with the order
      // found at load time.
      for (std::size_t i = 0; i < count; ++i) field.integers.push_back(ctx->exif->exif_get_short(data + i * unit, ctx->order));
      break;
    case EXIF_FORMAT_LONG:
      for (std::size_t i = 0; i < count; ++i) field.integers.push_back(ctx->exif->exif_get_long(data + i * unit, ctx->order));
      break;
    case EXIF_FORMAT_RATIONAL:
      for (std::size_t i = 0; i < count; ++i) {
        const ::ExifRational r = ctx->exif->exif_get_rational(data + i * unit, ctx->order);
        field.rationals.push_back({r.numerator, r.denominator});
      }
      break;
    case EXIF_FORMAT_SRATIONAL:
      for (std::size_t i = 0; i < count; ++i) {
        const ExifSRational s = ctx->exif->exif_get_srational(data + i * unit, ctx->order);
        // Signed and unsigned fractions share one list; the field's type tells them apart.
        field.rationals.push_back({s.numerator, s.denominator});
      }
      break;
    default:
      break;  // other types are kept with their type only
  }
  ctx->fields->set(ctx->ifd, std::uint16_t(entry->tag), std::move(field));
}

}  // namespace

ExifFields read_exif_fields(std::span<const std::uint8_t> block) {
  ExifFields fields;
  // An empty block returns before the library is opened, and a library that cannot be opened gives
  // the same empty result.
  const LibExif* exif = block.empty() ? nullptr : libexif.get().value_or(nullptr);
  if (!exif) return fields;
  // The deleter is the function from the opened library; the header's declaration serves only for
  // its type.
  std::unique_ptr<ExifData, decltype(&exif_data_unref)> data(exif->exif_data_new(), exif->exif_data_unref);
  if (!data) return fields;
  // Left on, these make the reader add or rewrite entries.
  exif->exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // Both options take effect during loading, so they have to be cleared before the load below.
  exif->exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);

  static constexpr std::uint8_t EXIF_HEADER[6] = {'E', 'x', 'i', 'f', 0, 0};
  const bool bare_tiff = block.size() >= 4 && ((block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0) ||
                                               (block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42));
  if (bare_tiff) {
    // libexif expects the Exif marker in front of the TIFF header, so a bare TIFF block gets it
    // prepended in a copy. The copy may go at the end of this branch because libexif keeps its own
    // copies of the entries' data.
    std::vector<std::uint8_t> prefixed(EXIF_HEADER, EXIF_HEADER + 6);
    prefixed.insert(prefixed.end(), block.begin(), block.end());
    exif->exif_data_load_data(data.get(), prefixed.data(), unsigned(prefixed.size()));
  } else {
    exif->exif_data_load_data(data.get(), block.data(), unsigned(block.size()));
  }

  // Known only after loading, which reads it from the TIFF header.
  const ExifByteOrder order = exif->exif_data_get_byte_order(data.get());
  // The primary image only: IFD1 belongs to the thumbnail.
  const ExifIfd ours[] = {ExifIfd::Tiff, ExifIfd::Exif, ExifIfd::Gps};
  // Paired by index with the array above, so both must keep the same order and length. The leading
  // :: picks libexif's type over this namespace's own of the same name.
  const ::ExifIfd theirs[] = {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_GPS};
  for (int i = 0; i < 3; ++i) {
    ReadContext ctx{&fields, ours[i], order, exif};
    if (ExifContent* content = data->ifd[theirs[i]]) exif->exif_content_foreach_entry(content, take_entry, &ctx);
  }
  return fields;
}

ExifSummary exif_summary(const ExifFields& fields) {
  ExifSummary s;
  s.taken = taken(fields);
  s.camera = camera(fields);
  s.lens = text_value(fields, ExifIfd::Exif, TAG_LENS_MODEL);
  s.exposure = exposure(fields);
  s.focal = focal(fields);
  // Bit 0 tells whether the flash fired; the higher bits hold mode and return details. So 25 gives
  // 1 and 16 gives 0, while a missing tag leaves the field as it was.
  if (auto flash = unsigned_value(fields, ExifIfd::Exif, TAG_FLASH)) s.flash = std::uint8_t(*flash & 1);
  s.gps = gps(fields);
  return s;
}

}  // namespace quillmere
