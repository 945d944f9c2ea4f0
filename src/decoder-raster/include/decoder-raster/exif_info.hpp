#pragma once

// The short EXIF digest of the info panel, and the field view it reads.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {

enum class ExifIfd : std::uint8_t { Tiff, Exif, Gps };

// The EXIF value types, numbered as in the file.
enum class ExifType : std::uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
  Float = 11,
  Double = 12,
};

struct ExifRational {
  std::int64_t numerator = 0;  // 32-bit in the file, signed for SRATIONAL
  std::int64_t denominator = 0;
};

// One field's type and elements. ASCII keeps its raw bytes (NULs included);
// BYTE, SHORT and LONG fill `integers`; RATIONAL and SRATIONAL fill `rationals`.
struct ExifField {
  ExifType type = ExifType::Undefined;
  std::string ascii;
  std::vector<std::uint32_t> integers;
  std::vector<ExifRational> rationals;

  static ExifField text(std::string bytes) { return {ExifType::Ascii, std::move(bytes), {}, {}}; }
  static ExifField unsigned_values(ExifType type, std::vector<std::uint32_t> v) { return {type, {}, std::move(v), {}}; }
  static ExifField ratios(ExifType type, std::vector<ExifRational> v) { return {type, {}, {}, std::move(v)}; }
};

// The primary image's fields by directory and tag.
class ExifFields {
 public:
  void set(ExifIfd ifd, std::uint16_t tag, ExifField field) { fields_[{ifd, tag}] = std::move(field); }
  const ExifField* find(ExifIfd ifd, std::uint16_t tag) const {
    auto it = fields_.find({ifd, tag});
    return it == fields_.end() ? nullptr : &it->second;
  }
  bool empty() const { return fields_.empty(); }

 private:
  std::map<std::pair<ExifIfd, std::uint16_t>, ExifField> fields_;
};

// Parses an EXIF block ("Exif\0\0" and a TIFF structure, a bare TIFF
// structure, or a whole JPEG file) with the EXIF reader. Unreadable data
// gives no fields.
ExifFields read_exif_fields(std::span<const std::uint8_t> block);

struct ExifSummary {
  std::optional<std::string> taken;
  std::optional<std::string> camera;
  std::optional<std::string> lens;
  std::optional<std::string> exposure;
  std::optional<std::string> focal;
  std::optional<std::string> gps;
  std::uint8_t flash = 2;  // 0 did not fire, 1 fired, 2 no information

  bool operator==(const ExifSummary&) const = default;
};

ExifSummary exif_summary(const ExifFields& fields);

}  // namespace quillmere
