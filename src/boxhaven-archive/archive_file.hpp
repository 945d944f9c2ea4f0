#pragma once

// The one way the engines open an archive the user named: a regular file
// only, opened without blocking and checked again once open. A FIFO would
// hold an engine in open() for good, a device is read without end, and a
// path looked at before the open may be swapped before it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/unique_fd.hpp"
#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

struct ArchiveFile {
  quillmere::UniqueFd fd;
  std::uint64_t size = 0;
};

// Anything but a regular file fails with EISDIR (a folder) or EINVAL.
std::expected<ArchiveFile, IoError> open_archive_file(const std::filesystem::path& path);

// The whole file; one over `limit` bytes is refused from its size
// (`too_large`) and never read.
Result<Bytes> read_archive_file(const std::filesystem::path& path, std::uint64_t limit);

// What an archive's own bytes say it is.
enum class ArchiveKind : std::uint8_t { Unknown, Zip, SevenZip, Rar, Tar, Egg, Alz };

struct SniffedKind {
  ArchiveKind kind = ArchiveKind::Unknown;
  // ZIP known only by an end record near the end (data prepended, or
  // something else that merely holds ZIP data at its end).
  bool by_end_record = false;
};

// The signature at the start (ZIP local header or end record, 7z, RAR4 and
// RAR5, EGG, ALZ, then tar's "ustar" at 257), else a ZIP end record in the
// last 64 KiB. Unknown when the file cannot be read.
SniffedKind sniff_archive(const std::filesystem::path& path);

// The extension the engines list for a kind ("zip", "7z", "rar", "tar",
// "egg", "alz"); empty for Unknown.
std::string_view kind_extension(ArchiveKind kind);

// io_error "아카이브를 열지 못했습니다: {}" with the failure's text.
ArchiveError archive_open_error(const IoError& error);

}  // namespace boxhaven
