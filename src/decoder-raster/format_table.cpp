#include "decoder-raster/format_table.hpp"

#include "decoder-raster/codec.hpp"

namespace quillmere {

namespace {

// Every raster format has one row; a name that hints at a format names a
// raster one; only pages are offered for association, each under a name.
constexpr bool table_is_whole() {
  for (std::size_t f = 0; f <= std::size_t(RasterFormat::Pcx); ++f) {
    int rows = 0;
    for (const FileFormat& row : FORMAT_TABLE) rows += row.raster == RasterFormat(f);
    if (rows != 1) return false;
  }
  for (const FileFormat& row : FORMAT_TABLE)
    for (const FormatExtension& ext : row.extensions) {
      if ((ext.uses & HINT) && !row.raster) return false;
      if ((ext.uses & ASSOCIATE) && !(ext.uses & PAGE)) return false;
      if ((ext.uses & PAGE) && ext.display_name.empty()) return false;
      if (ext.name.empty() != (ext.uses == 0)) return false;
    }
  return true;
}
static_assert(table_is_whole());

// No two signatures at the start can match the same bytes, so the order in
// which recognition tries them decides nothing.
constexpr bool starts_are_exclusive() {
  for (const FileFormat& a : FORMAT_TABLE)
    for (const FileFormat& b : FORMAT_TABLE)
      for (const Signature& x : a.sniff.signatures)
        for (const Signature& y : b.sniff.signatures) {
          if (&x == &y || x.bytes.empty() || y.bytes.empty() || x.at != 0 || y.at != 0) continue;
          if (x.bytes.starts_with(y.bytes) || y.bytes.starts_with(x.bytes)) return false;
        }
  return true;
}
static_assert(starts_are_exclusive());

bool recognises(const ContentTest& test, std::span<const std::uint8_t> head) {
  for (const Signature& s : test.signatures)
    if (s.matches(head)) return true;
  return test.rule && test.rule(head);
}

}  // namespace

bool magick_may_open(std::span<const std::uint8_t> head) {
  for (const FileFormat& row : FORMAT_TABLE)
    if ((row.magick_sniff && recognises(row.sniff, head)) || recognises(row.magick, head)) return true;
  return false;
}

std::optional<std::string_view> magick_coder_for(std::span<const std::uint8_t> head, std::string_view name) {
  if (magick_may_open(head)) return std::string_view();
  const std::optional<RasterFormat> named = format_from_name(name);
  if (!named || format_row(*named).magick_coder.empty()) return std::nullopt;
  return format_row(*named).magick_coder;
}

}  // namespace quillmere
