#include "base/log.hpp"
#include "base/mapped_file.hpp"
#include "base/regular_file.hpp"
#include "decoder-raster/codec.hpp"
#include "decoder-raster/growing_image.hpp"
#include "decoder-raster/jpeg_scaled.hpp"
#include "road_branches.hpp"

namespace quillmere {

namespace {

constexpr std::size_t HEAD_BYTES = 1024;

// The first `count` bytes of the file, or all of it (count 0), within PAGE_FILE_LIMIT.
std::expected<std::vector<std::uint8_t>, DecodeError> read_file(const std::filesystem::path& path, std::size_t count) {
  auto read = count ? read_regular_file_head(path, count, PAGE_FILE_LIMIT) : read_regular_file(path, PAGE_FILE_LIMIT);
  if (!read) return std::unexpected(DecodeError::file_read(read.error()));
  return std::move(*read);
}

// What was read from a file that changed meanwhile may mix two files.
DecodeError file_changed() { return DecodeError::image("the file changed while it was read"); }

std::expected<DecodedImage, DecodeError> decode_bytes(std::span<const std::uint8_t> bytes, MappedFile* mapped,
                                                      std::optional<RasterFormat> named_hint, DecodeTarget target,
                                                      bool spread, GrowingImage* growing,
                                                      std::vector<std::uint8_t>& owned);

}  // namespace

std::expected<DecodedImage, DecodeError> decode_raster(RasterSource source, DecodeTarget target, bool spread,
                                                      GrowingImage* growing) {
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> bytes;  // mapped, owned, or lent by the caller
  std::optional<RasterFormat> named_hint;
  std::optional<MappedFile> mapped;
  if (const auto* path = std::get_if<std::filesystem::path>(&source)) {
    // A file page is mapped, not read: its pages count only while the codec
    // is at them, as the codecs say how far they got.
    if (auto file = MappedFile::open(*path, PAGE_FILE_LIMIT)) {
      mapped.emplace(std::move(*file));
      bytes = mapped->bytes();
    } else if (file.error().too_big()) {
      return std::unexpected(DecodeError::file_read(file.error()));
    } else {
      // Empty, unmappable or gone: read as it is, with the reader's own errors.
      auto read = read_file(*path, 0);
      if (!read) return std::unexpected(read.error());
      owned = std::move(*read);
      bytes = owned;
    }
    named_hint = format_from_extension(*path);
  } else if (auto* given = std::get_if<std::vector<std::uint8_t>>(&source)) {
    owned = std::move(*given);
    bytes = owned;
  } else if (const auto* named = std::get_if<NamedBytes>(&source)) {
    bytes = named->bytes;
    named_hint = format_from_name(named->name);
  } else {
    bytes = std::get<std::span<const std::uint8_t>>(source);
  }
  auto image = decode_bytes(bytes, mapped ? &*mapped : nullptr, named_hint, target, spread, growing, owned);
  // Whatever the codec made of a file that changed under it is not the file,
  // nor are the rows it published.
  if (mapped && mapped->changed()) {
    if (growing && growing->ended()) growing->end(false);
    return std::unexpected(file_changed());
  }
  return image;
}

namespace {

// `owned` holds the bytes when the road owns them; it is freed with the
// mapping once the codec is done.
std::expected<DecodedImage, DecodeError> decode_bytes(std::span<const std::uint8_t> bytes, MappedFile* mapped,
                                                      std::optional<RasterFormat> named_hint, DecodeTarget target,
                                                      bool spread, GrowingImage* growing,
                                                      std::vector<std::uint8_t>& owned) {
  const std::vector<std::uint8_t> head(bytes.begin(),
                                       bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), HEAD_BYTES)));
  // What a step before the still decode touched is given back before the next.
  auto give_back = [&] {
    if (mapped) mapped->release();
  };

  // The hint: content first, then a file's extension or a member's name.
  std::optional<RasterFormat> hint = detect_format(head);
  if (!hint) hint = named_hint;

  // Animations, unless the page is half of a spread.
  if (!spread && hint &&
      (*hint == RasterFormat::Png || *hint == RasterFormat::Gif || *hint == RasterFormat::WebP)) {
    auto animation = try_animation(*hint, bytes, head);
    if (!animation) return std::unexpected(std::move(animation.error()));
    if (*animation) return std::move(**animation);
    give_back();
  }

  // A JPEG shown in a window may decode at a reduced scale.
  if (hint == RasterFormat::Jpeg && target.is_fit()) {
    if (auto scaled = decode_jpeg_scaled(bytes, target, head)) return std::move(*scaled);
    give_back();
  }

  // The still decode.
  auto decoder = open_decoder_for(bytes, hint, CodecLimits::still());
  if (!decoder) return std::unexpected(decoder.error().decode_error());

  // Orientation and profile; errors count as none.
  const std::uint8_t orientation = (*decoder)->orientation().value_or(1);
  std::optional<std::vector<std::uint8_t>> icc;
  if (auto profile = (*decoder)->icc_profile()) icc = std::move(*profile);
  // Rows shown as they come only where no later pass changes them.
  const bool grows = growing && !spread && orientation == 1 && !icc && (*decoder)->grow_into(growing);

  // Pixels.
  auto raster = (*decoder)->decode();
  decoder->reset();
  // A decode that failed before its buffer was made ended nothing yet.
  if (grows && !growing->ended()) growing->end(false);
  bytes = {};
  // The source is not needed past the decode.
  if (mapped) mapped->close();
  std::vector<std::uint8_t>().swap(owned);
  if (!raster) return std::unexpected(raster.error().decode_error());

  // Turned upright.
  apply_orientation(*raster, orientation);
  // The rows shown while it grew are the page's already (upright, no profile).
  if (grows) raster->final_rows = growing->final_rows();

  // The source description, then the finished image.
  std::optional<SourceInfo> info;
  if (hint) info = raster_source_info(*hint, raster->color, head, false);
  return finish_raster(std::move(*raster), std::move(icc), std::move(info));
}

}  // namespace

}  // namespace quillmere
