/*
 * Opens and reads regular files only, refusing folders, pipes, sockets and devices, and can hold
 * them to a size limit. The public functions go through open_checked, which returns an open
 * descriptor and the size at that moment; UniqueFd closes the descriptor on success and failure
 * alike. An error carries either an errno code, or code 0 and a size when the file is over the
 * limit.
 */
#include "base/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace quillmere {

// The new descriptor must not be the one already held, which is closed first; -1 just closes.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

FileReadError os(int code) { return FileReadError{code, 0}; }

std::expected<void, FileReadError> regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::unexpected(os(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os(EINVAL));
  return {};
}

struct Opened {
  UniqueFd fd;
  std::uint64_t size = 0;
};

std::expected<Opened, FileReadError> open_checked(const std::filesystem::path& path, std::uint64_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os(errno));
  // Checked before opening, because opening a device or a pipe can itself have effects.
  if (auto ok = regular(st); !ok) return std::unexpected(ok.error());
  // O_NONBLOCK keeps the open from waiting for a writer if a pipe has taken the path since the
  // stat; the second check, on the descriptor itself, then refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(os(errno));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os(errno));
  if (auto ok = regular(st); !ok) return std::unexpected(ok.error());
  const std::uint64_t size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
  if (size > limit) return std::unexpected(FileReadError{0, size});
  return Opened{std::move(fd), size};
}

}  // namespace

std::expected<UniqueFd, FileReadError> open_regular_file(const std::filesystem::path& path) {
  auto opened = open_checked(path, UINT64_MAX);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->fd);
}

// resize must return room for the given count and keep the bytes already there, as a vector does,
// since it is called again as the file grows and once more at the end to trim. After an error the
// buffer may be left partly filled.
std::expected<void, FileReadError> read_regular_file_into(const std::filesystem::path& path, std::uint64_t limit,
                                                          const std::function<std::uint8_t*(std::size_t)>& resize) try {
  auto opened = open_checked(path, limit);
  if (!opened) return std::unexpected(opened.error());
  // The size is a hint only: the file may grow or shrink while it is read.
  // Never more than the limit and one byte is read.
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::size_t size = std::size_t(opened->size);
  std::uint8_t* out = resize(size);
  std::size_t got = 0;
  for (;;) {
    if (got == size) {
      if (got >= cap) break;
      // Whether it grew is asked with a small read first: growing the full
      // buffer copies it, and holds the file twice over while it does.
      std::uint8_t probe[4096];
      ssize_t n;
      do {
        n = ::read(opened->fd.get(), probe, std::size_t(std::min<std::uint64_t>(sizeof probe, cap - got)));
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(os(errno));
      if (n == 0) break;
      // With limit 100 (cap 101) and 50 bytes read, the probe takes at most 51 and the buffer
      // grows to 101, so the probed bytes fit.
      size = std::size_t(std::min<std::uint64_t>(got + 65536, cap));
      out = resize(size);
      std::copy_n(probe, n, out + got);
      got += std::size_t(n);
      continue;
    }
    const ssize_t n = ::read(opened->fd.get(), out + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os(errno));
    }
    if (n == 0) break;  // the end, or it shrank while being read
    got += std::size_t(n);
  }
  resize(got);
  // The extra byte shows that the file outgrew the limit; the size reported is then limit + 1, not
  // the file's full length.
  if (got > limit) return std::unexpected(FileReadError{0, got});
  return {};
} catch (const std::bad_alloc&) {
  return std::unexpected(os(ENOMEM));
}

std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                                          std::uint64_t limit) {
  std::vector<std::uint8_t> out;
  auto read = read_regular_file_into(path, limit, [&out](std::size_t n) {
    out.resize(n);
    return out.data();
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                                               std::size_t count,
                                                                               std::uint64_t limit) try {
  // The limit is held against the whole file's size, not against count.
  auto opened = open_checked(path, limit);
  if (!opened) return std::unexpected(opened.error());
  std::vector<std::uint8_t> head(count);
  ssize_t n;
  do {
    n = ::read(opened->fd.get(), head.data(), head.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(os(errno));
  // A file shorter than count gives a shorter result, and an empty one an empty vector.
  head.resize(std::size_t(n));
  return head;
} catch (const std::bad_alloc&) {
  return std::unexpected(os(ENOMEM));
}

}  // namespace quillmere
