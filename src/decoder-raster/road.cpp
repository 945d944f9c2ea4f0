#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/log.hpp"
#include "decoder-raster/codec.hpp"
#include "decoder-raster/jpeg_scaled.hpp"
#include "road_branches.hpp"

namespace quillmere {

namespace {

constexpr std::size_t HEAD_BYTES = 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

DecodeError too_big(std::uint64_t size) { return DecodeError::image(fmt::format("파일이 너무 큽니다: {}바이트", size)); }

// Reads up to `limit` bytes from the start of the file (all of it when limit
// is 0). A file over PAGE_FILE_LIMIT is refused from its size before any read,
// and a file growing past it while being read is refused too.
std::expected<std::vector<std::uint8_t>, DecodeError> read_file(const std::filesystem::path& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(DecodeError::io(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(DecodeError::io(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(DecodeError::io(EISDIR));
  const std::uint64_t size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
  if (size > PAGE_FILE_LIMIT) return std::unexpected(too_big(size));
  const std::size_t cap = limit ? limit : std::size_t(PAGE_FILE_LIMIT) + 1;
  std::vector<std::uint8_t> out;
  try {
    out.resize(std::min<std::size_t>(std::size_t(size), cap));
  } catch (const std::bad_alloc&) {
    return std::unexpected(DecodeError::io(ENOMEM));
  }
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The size was a hint: look for bytes the file gained since.
      if (got >= cap) break;
      try {
        out.resize(std::min<std::size_t>(got + 65536, cap));
      } catch (const std::bad_alloc&) {
        return std::unexpected(DecodeError::io(ENOMEM));
      }
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DecodeError::io(errno));
    }
    if (n == 0) break;  // end of file, or it shrank while being read
    got += std::size_t(n);
  }
  out.resize(got);
  if (!limit && got > PAGE_FILE_LIMIT) return std::unexpected(too_big(got));
  return out;
}

}  // namespace

std::expected<DecodedImage, DecodeError> decode_raster(RasterSource source, DecodeTarget target, bool spread) {
  const auto* path = std::get_if<std::filesystem::path>(&source);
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

  // 1. The hint: content first, a file's extension as the fallback.
  std::optional<RasterFormat> hint = detect_format(head);
  if (!hint && path) hint = format_from_extension(*path);

  // 2. Animations, unless the page is half of a spread.
  if (!spread && hint &&
      (*hint == RasterFormat::Png || *hint == RasterFormat::Gif || *hint == RasterFormat::WebP)) {
    if (auto ok = whole(); !ok) return std::unexpected(ok.error());
    if (auto animation = try_animation(*hint, bytes, head)) return std::move(*animation);
  }

  // 3. A JPEG shown in a window may decode at a reduced scale.
  if (hint == RasterFormat::Jpeg && target.is_fit()) {
    if (auto ok = whole(); !ok) return std::unexpected(ok.error());
    if (auto scaled = decode_jpeg_scaled(bytes, target, head)) return std::move(*scaled);
  }

  // 4. The still decode.
  if (auto ok = whole(); !ok) return std::unexpected(ok.error());
  auto decoder = open_decoder_for(bytes, hint, CodecLimits::still());
  if (!decoder) return std::unexpected(DecodeError::image(decoder.error().text));

  // 5. Orientation and profile; errors count as none.
  const std::uint8_t orientation = (*decoder)->orientation().value_or(1);
  std::optional<std::vector<std::uint8_t>> icc;
  if (auto profile = (*decoder)->icc_profile()) icc = std::move(*profile);

  // 6. Pixels.
  auto raster = (*decoder)->decode();
  decoder->reset();
  bytes = {};
  std::vector<std::uint8_t>().swap(owned);  // the source is not needed past the decode
  if (!raster) return std::unexpected(DecodeError::image(raster.error().text));

  // 7. Orientation.
  apply_orientation(*raster, orientation);

  // 8, 9.
  std::optional<SourceInfo> info;
  if (hint) info = raster_source_info(*hint, raster->color, head, false);
  return finish_raster(std::move(*raster), std::move(icc), std::move(info));
}

}  // namespace quillmere
