#include "base/log.hpp"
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

}  // namespace

std::expected<DecodedImage, DecodeError> decode_raster(RasterSource source, DecodeTarget target, bool spread,
                                                      GrowingImage* growing) {
  const auto* path = std::get_if<std::filesystem::path>(&source);
  const auto* named = std::get_if<NamedBytes>(&source);
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> bytes;  // owned, or lent by the caller
  bool have_bytes = false;
  std::vector<std::uint8_t> head;
  if (path) {
    auto read = read_file(*path, HEAD_BYTES);
    if (!read) return std::unexpected(read.error());
    head = std::move(*read);
  } else {
    if (auto* given = std::get_if<std::vector<std::uint8_t>>(&source)) {
      owned = std::move(*given);
      bytes = owned;
    } else if (named) {
      bytes = named->bytes;
    } else {
      bytes = std::get<std::span<const std::uint8_t>>(source);
    }
    have_bytes = true;
    head.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), HEAD_BYTES)));
  }
  // A file page is read once; every later step works on those bytes.
  auto whole = [&]() -> std::expected<void, DecodeError> {
    if (have_bytes) return {};
    auto read = read_file(*path, 0);
    if (!read) return std::unexpected(read.error());
    owned = std::move(*read);
    bytes = owned;
    have_bytes = true;
    return {};
  };

  // The hint: content first, then a file's extension or a member's name.
  std::optional<RasterFormat> hint = detect_format(head);
  if (!hint && path) hint = format_from_extension(*path);
  if (!hint && named) hint = format_from_name(named->name);

  // Animations, unless the page is half of a spread.
  if (!spread && hint &&
      (*hint == RasterFormat::Png || *hint == RasterFormat::Gif || *hint == RasterFormat::WebP)) {
    if (auto ok = whole(); !ok) return std::unexpected(ok.error());
    auto animation = try_animation(*hint, bytes, head);
    if (!animation) return std::unexpected(std::move(animation.error()));
    if (*animation) return std::move(**animation);
  }

  // A JPEG shown in a window may decode at a reduced scale.
  if (hint == RasterFormat::Jpeg && target.is_fit()) {
    if (auto ok = whole(); !ok) return std::unexpected(ok.error());
    if (auto scaled = decode_jpeg_scaled(bytes, target, head)) return std::move(*scaled);
  }

  // The still decode.
  if (auto ok = whole(); !ok) return std::unexpected(ok.error());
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
  std::vector<std::uint8_t>().swap(owned);  // the source is not needed past the decode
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

}  // namespace quillmere
