#pragma once

// Where the EXIF block of a JPEG, PNG, HEIF or WebP file is, found by walking
// the container over a byte stream. Private to info_probe.cpp.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace quillmere {

// No file is read past its first 32 MiB, nor an EXIF item gathered past it.
inline constexpr std::uint64_t EXIF_READ_LIMIT = 33554432;
inline constexpr std::size_t EXIF_FILE_BUFFER = 8192;

// A seekable byte stream the container walk reads from. Seeking past the end
// is allowed; reads there find nothing.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills `out` from the current position; short only at the end of the
  // data; none on a read error.
  virtual std::optional<std::size_t> read(std::span<std::uint8_t> out) = 0;
  virtual void seek(std::uint64_t pos) = 0;
  virtual std::uint64_t tell() const = 0;
};

class BoundedFileReader final : public ByteReader {
 public:
  BoundedFileReader(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size() && pos_ < limit_) {
      if (pos_ < buf_start_ || pos_ >= buf_start_ + buf_len_) {
        if (!fill()) return std::nullopt;
        if (buf_len_ == 0) break;  // end of file
      }
      const std::size_t at = std::size_t(pos_ - buf_start_);
      std::size_t n = std::min(out.size() - done, buf_len_ - at);
      n = std::size_t(std::min<std::uint64_t>(n, limit_ - pos_));
      std::memcpy(out.data() + done, buf_.data() + at, n);
      done += n;
      pos_ += n;
    }
    return done;
  }
  void seek(std::uint64_t pos) override { pos_ = pos; }
  std::uint64_t tell() const override { return pos_; }

 private:
  bool fill() {
    buf_start_ = pos_;
    buf_len_ = 0;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(EXIF_FILE_BUFFER, limit_ - pos_));
    for (;;) {
      const ssize_t n = ::pread(fd_, buf_.data(), want, off_t(pos_));
      if (n >= 0) {
        buf_len_ = std::size_t(n);
        return true;
      }
      if (errno != EINTR) return false;
    }
  }

  int fd_;
  std::uint64_t limit_;
  std::uint64_t pos_ = 0;
  std::uint64_t buf_start_ = 0;
  std::size_t buf_len_ = 0;
  std::array<std::uint8_t, EXIF_FILE_BUFFER> buf_{};
};

class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> out) override {
    if (pos_ >= data_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(out.size(), data_.size() - pos_);
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void seek(std::uint64_t pos) override { pos_ = pos; }
  std::uint64_t tell() const override { return pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

// The EXIF block of a JPEG, PNG, HEIF or WebP container, recognised by its
// first bytes; any other container gives none.
std::optional<std::vector<std::uint8_t>> find_exif_block(ByteReader& r);

}  // namespace quillmere
