#pragma once

// Split archives: volume names (x.zip.001, x.zip.002, ...) and a seekable
// writer that spreads one stream over volumes of a fixed size, each taking its
// final name only when the whole output is finished.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/outfile.hpp"

namespace boxhaven {

// For a first-volume name such as x.7z.001 (or .0001), the path without its
// numeric extension; absent for every other name.
std::optional<std::filesystem::path> first_volume_base(const std::filesystem::path& path);

// base with its last component followed by "." and n, zero-padded to 3 digits.
std::filesystem::path volume_path(const std::filesystem::path& base, std::uint64_t number);

struct SeekFrom {
  enum class Whence { Start, Current, End };
  Whence whence = Whence::Start;
  std::int64_t offset = 0;  // for Start, read as unsigned

  static SeekFrom start(std::uint64_t n) { return {Whence::Start, static_cast<std::int64_t>(n)}; }
  static SeekFrom current(std::int64_t d) { return {Whence::Current, d}; }
  static SeekFrom end(std::int64_t d) { return {Whence::End, d}; }
};

class VolumeWriter {
 public:
  // volume_size must be greater than 0.
  VolumeWriter(std::filesystem::path base, std::uint64_t volume_size);
  VolumeWriter(VolumeWriter&&) noexcept = default;
  VolumeWriter& operator=(VolumeWriter&&) noexcept = default;

  // Writes up to the end of the current volume; returns the bytes taken.
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);
  IoStatus write_all(std::span<const std::uint8_t> bytes);
  // Makes sure volumes 0 to index exist, earlier ones exactly volume_size long.
  IoStatus open_through(std::size_t index);
  std::expected<std::uint64_t, IoError> seek(SeekFrom to);
  // Cuts or extends the output to `size` bytes: volumes past the new end are
  // dropped with their temporary files, the last one set to its length.
  IoStatus set_size(std::uint64_t size);
  // Renames every volume into place and returns the final names in order.
  Result<std::vector<std::filesystem::path>> finish() &&;

  std::uint64_t position() const { return position_; }
  std::size_t volume_count() const { return volumes_.size(); }
  const std::optional<std::string>& last_error() const { return last_error_; }
  const std::filesystem::path& base() const { return base_; }

 private:
  struct VolumeFile {
    AtomicOutputFile output;  // its own file field stays empty
    UniqueFd file;
  };

  std::filesystem::path base_;
  std::vector<VolumeFile> volumes_;
  std::optional<std::string> last_error_;
  std::uint64_t volume_size_;
  std::uint64_t position_ = 0;
};

// The output of archive creation: a plain file or a VolumeWriter behind a
// write buffer. A seek flushes the buffer first.
class ArchiveSink {
 public:
  static constexpr std::size_t BUFFER_SIZE = 64 * 1024;

  // buffer_size: the most bytes held before they go to the file or volumes.
  static ArchiveSink plain(AtomicOutputFile output, std::size_t buffer_size = BUFFER_SIZE);
  static ArchiveSink volumes(VolumeWriter writer, std::size_t buffer_size = BUFFER_SIZE);

  IoStatus write_all(std::span<const std::uint8_t> bytes);
  IoStatus flush();
  std::expected<std::uint64_t, IoError> seek(SeekFrom to);
  std::expected<std::uint64_t, IoError> seek_end() { return seek(SeekFrom::end(0)); }
  // Cuts the output (or the set of volumes) to `size` bytes; the write
  // position is left where it was.
  IoStatus set_size(std::uint64_t size);
  // The logical write position, buffered bytes included.
  std::uint64_t position() const { return position_ + buffer_.size(); }
  // Flushes and closes a plain output's file ahead of finish(), for callers
  // that must release other files between the two; volumes stay open.
  IoStatus close_file();
  // Flushes and puts the output (or every volume) in place.
  Result<std::vector<std::filesystem::path>> finish() &&;

 private:
  struct Plain {
    AtomicOutputFile output;
    UniqueFd file;
  };
  ArchiveSink(std::variant<Plain, VolumeWriter> target, std::size_t buffer_size)
      : target_(std::move(target)), capacity_(buffer_size == 0 ? 1 : buffer_size) {}

  std::variant<Plain, VolumeWriter> target_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = 0;  // of the underlying file or writer
};

}  // namespace boxhaven
