#pragma once

// The one way a user's file is read: only a regular file, opened without
// blocking (a FIFO would hold the reader in open() or read() for good, a
// device such as /dev/zero never ends), within the caller's size limit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/unique_fd.hpp"

namespace quillmere {

// Why a file was not read: the errno of the failed step, or (code 0) its
// size over the limit.
struct FileReadError {
  int code = 0;
  std::uint64_t size = 0;  // the size seen, when too big
  bool too_big() const { return code == 0; }
  bool operator==(const FileReadError&) const = default;
};

// Opens a regular file for reading. Anything else is refused (EISDIR for a
// folder, EINVAL for the rest) before it is opened, since opening some
// devices has effects, and again on the open file, which may have been
// swapped meanwhile.
std::expected<UniqueFd, FileReadError> open_regular_file(const std::filesystem::path& path);

// The whole file. One larger than `limit` bytes is refused from its size
// before any read, and so is one that grows past it while being read.
std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                                          std::uint64_t limit);

// The same into the caller's buffer: `resize(n)` makes it n bytes long and
// answers where they start (for a buffer whose memory comes from elsewhere).
std::expected<void, FileReadError> read_regular_file_into(const std::filesystem::path& path, std::uint64_t limit,
                                                          const std::function<std::uint8_t*(std::size_t)>& resize);

// At most the first `count` bytes (fewer when the file is shorter), with
// the same checks; one read call, as sniffing a format needs no more.
std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                                               std::size_t count,
                                                                               std::uint64_t limit = UINT64_MAX);

}  // namespace quillmere
