#include "decoder-raster/whole_file.hpp"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

std::expected<std::vector<std::uint8_t>, int> read_whole_file(const std::filesystem::path& path) try {
  // Non-blocking, so that a named pipe cannot hold the caller in open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);

  std::vector<std::uint8_t> bytes(st.st_size > 0 ? std::size_t(st.st_size) : 0);
  std::size_t used = 0;
  // The size is a hint only: the file may grow or shrink while it is read.
  for (;;) {
    std::uint8_t probe[65536];
    const bool into_buffer = used < bytes.size();
    std::uint8_t* dst = into_buffer ? bytes.data() + used : probe;
    const std::size_t room = into_buffer ? bytes.size() - used : sizeof probe;
    const ssize_t n = ::read(fd, dst, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    if (!into_buffer) {
      bytes.insert(bytes.end(), probe, probe + n);
    }
    used += std::size_t(n);
  }
  bytes.resize(used);
  return bytes;
} catch (const std::bad_alloc&) {
  return std::unexpected(ENOMEM);
}

}  // namespace quillmere
