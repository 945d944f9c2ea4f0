#pragma once

// One look at a file or folder on disk: the state every cache of what was
// read from it is checked against.

#include <cstdint>
#include <expected>
#include <filesystem>

namespace quillmere {

// Any field moving means the file was rewritten or replaced, or a folder's
// listing changed. The change time moves even when a writer puts the old
// modification time back (it cannot be set); the inode moves when a copy is
// renamed over the original; the size catches most rewrites within one tick
// of the file system's clock.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::uint32_t type = 0;  // the file-type bits of st_mode

  bool regular() const;
  bool folder() const;
  bool operator==(const FileStamp&) const = default;
};

// Links are followed. The error is the errno of the failed look.
std::expected<FileStamp, int> file_stamp(const std::filesystem::path& path);
std::expected<FileStamp, int> file_stamp(int fd);

}  // namespace quillmere
