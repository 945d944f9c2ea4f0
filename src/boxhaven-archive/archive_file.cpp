#include "archive_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/regular_file.hpp"
#include "boxhaven-archive/messages.hpp"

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
    return std::unexpected(archive_error<Message::ArchiveTooLarge>(bytes.error().size));
  }
  return std::unexpected(archive_open_error(IoError::from_errno(bytes.error().code)));
}

ArchiveError archive_open_error(const IoError& error) {
  return archive_error<Message::ArchiveOpenFailed>(error.text);
}

}  // namespace boxhaven
