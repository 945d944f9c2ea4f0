/*
 * Opens archives through the regular-file helpers and recognises their format from their bytes.
 * open_archive_file yields a descriptor together with its size; sniff_archive builds on it,
 * testing signatures at fixed offsets first and searching the tail for a ZIP end record only when
 * none matches. Failures to open or read whole files become errors carrying the system's text,
 * while sniffing answers Unknown.
 */
#include "archive_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/regular_file.hpp"
#include "boxhaven-archive/messages.hpp"

namespace boxhaven {

std::expected<ArchiveFile, IoError> open_archive_file(const std::filesystem::path& path) {
  auto fd = quillmere::open_regular_file(path);
  if (!fd) return std::unexpected(IoError::from_errno(fd.error().code));
  // The size is taken from the open descriptor, not the path, so it belongs to the very file that
  // will be read.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return ArchiveFile{std::move(*fd), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
}

Result<Bytes> read_archive_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto bytes = quillmere::read_regular_file(path, limit);
  if (bytes) return std::move(*bytes);
  // Being over the limit is reported apart from system errors, because it carries a size instead
  // of an errno code.
  if (bytes.error().too_big()) {
    return std::unexpected(archive_error<Message::ArchiveTooLarge>(bytes.error().size));
  }
  return std::unexpected(archive_open_error(IoError::from_errno(bytes.error().code)));
}

namespace {

// pread may return less than asked, so the loop continues until size bytes, end of file or an
// error. The return value is the count actually read, and callers must not look beyond it.
std::size_t read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool starts_with(const std::uint8_t* data, std::size_t size, std::string_view magic) {
  // The length test comes first, so a short file is never matched against buffer bytes that were
  // not read.
  return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

}  // namespace

SniffedKind sniff_archive(const std::filesystem::path& path) {
  auto file = open_archive_file(path);
  if (!file) return {};
  std::array<std::uint8_t, 512> head{};
  const std::size_t n = read_at(file->fd.get(), 0, head.data(), head.size());
  const std::uint8_t* h = head.data();
  using namespace std::string_view_literals;
  if (starts_with(h, n, "PK\x03\x04"sv) || starts_with(h, n, "PK\x05\x06"sv) ||
      starts_with(h, n, "PK\x07\x08PK\x03\x04"sv)) {
    return {ArchiveKind::Zip, false};
  }
  if (starts_with(h, n, "7z\xBC\xAF\x27\x1C"sv)) return {ArchiveKind::SevenZip, false};
  // The sv suffix keeps the NUL inside these signatures; as plain C strings they would end before
  // it.
  if (starts_with(h, n, "Rar!\x1A\x07\x00"sv) || starts_with(h, n, "Rar!\x1A\x07\x01\x00"sv)) {
    return {ArchiveKind::Rar, false};
  }
  if (starts_with(h, n, "EGGA"sv)) return {ArchiveKind::Egg, false};
  if (starts_with(h, n, "ALZ\x01"sv)) return {ArchiveKind::Alz, false};
  // The five letters at offset 257 end at 262, hence the minimum length.
  if (n >= 262 && std::memcmp(h + 257, "ustar", 5) == 0) return {ArchiveKind::Tar, false};
  // An end record anywhere a comment of up to 65535 bytes allows.
  const std::uint64_t span = std::min<std::uint64_t>(file->size, 22 + 65535);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(span));
  const std::size_t got = read_at(file->fd.get(), file->size - span, tail.data(), tail.size());
  // Runs backwards from the last place a 22-byte record fits. With got = 100 it tests offsets 78
  // down to 0; with exactly 22 it tests only 0; with fewer the loop does not run.
  for (std::size_t pos = got >= 22 ? got - 22 + 1 : 0; pos-- > 0;) {
    if (starts_with(tail.data() + pos, got - pos, "PK\x05\x06"sv)) return {ArchiveKind::Zip, true};
  }
  return {};
}

std::string_view kind_extension(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::Zip: return "zip";
    case ArchiveKind::SevenZip: return "7z";
    case ArchiveKind::Rar: return "rar";
    case ArchiveKind::Tar: return "tar";
    case ArchiveKind::Egg: return "egg";
    case ArchiveKind::Alz: return "alz";
    case ArchiveKind::Unknown: break;
  }
  return {};
}

ArchiveError archive_open_error(const IoError& error) {
  return archive_error<Message::ArchiveOpenFailed>(error.text);
}

}  // namespace boxhaven
