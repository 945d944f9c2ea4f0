#include "archive_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/regular_file.hpp"

namespace boxhaven {

std::expected<ArchiveFile, IoError> open_archive_file(const std::filesystem::path& path) {
  auto fd = quillmere::open_regular_file(path);
  if (!fd) return std::unexpected(IoError::from_errno(fd.error().code));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return ArchiveFile{std::move(*fd), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
}

Result<Bytes> read_archive_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto bytes = quillmere::read_regular_file(path, limit);
  if (bytes) return std::move(*bytes);
  if (bytes.error().too_big()) {
    ArchiveError e =
        archive_open_error(IoError::other(fmt::format("파일이 너무 큽니다: {}바이트", bytes.error().size)));
    e.code = codes::TOO_LARGE;
    return std::unexpected(std::move(e));
  }
  return std::unexpected(archive_open_error(IoError::from_errno(bytes.error().code)));
}

ArchiveError archive_open_error(const IoError& error) {
  return ArchiveError::with_message(codes::IO_ERROR, "아카이브를 열지 못했습니다: " + error.text);
}

}  // namespace boxhaven
