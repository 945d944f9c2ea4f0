#pragma once

// A user's regular file mapped read-only, for a reader that goes through it
// once: its pages count in memory only while they are mapped and touched, so
// a reader that says how far it got (read_past) holds a few megabytes of the
// file at a time instead of all of it beside what it decodes.
//
// A file cut short under the mapping would raise SIGBUS on the pages past its
// new end: a handler, installed with the first mapping, turns such pages of
// a live mapping into zeros and marks the file changed, so the reader ends
// on its own and its caller turns the change into a clean error. Faults
// anywhere else go on to the handler that was there before.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <span>

#include "base/regular_file.hpp"
#include "base/unique_fd.hpp"

namespace quillmere {

class MappedFile {
 public:
  // Opened as open_regular_file opens; refused from its size when larger
  // than `limit` (too_big). An empty file, one that cannot be mapped, or a
  // SIGBUS handler that is no longer ours gives an error too: the caller
  // then reads the file instead.
  static std::expected<MappedFile, FileReadError> open(const std::filesystem::path& path, std::uint64_t limit);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  // Gives back every resident page; a later read faults it in again.
  void release() const;

  // Whether the file was cut short under the mapping (those pages then read
  // as zeros), or its size or modification time changed since it was
  // mapped: what was read from it may be a mix of two files.
  bool changed() const;

  // Unmaps now (bytes() is empty afterwards); changed() still answers.
  void close();

 private:
  MappedFile() = default;

  UniqueFd fd_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // size_ rounded up to whole pages
  int slot_ = -1;
  off_t file_size_ = 0;
  timespec file_time_{};
  mutable bool cut_ = false;  // kept from the slot once unmapped
};

// A reader of `bytes` is at `at`: where the bytes lie in a MappedFile, its
// whole pages before `at` are given back, a few megabytes at a time. Bytes
// anywhere else (an archive member in memory) are left alone. Reading the
// pages again is allowed: it faults them in again.
void read_past(std::span<const std::uint8_t> bytes, std::size_t at);

}  // namespace quillmere
