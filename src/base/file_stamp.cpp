/*
 * Turns the result of stat or fstat into a FileStamp through one shared conversion, so stamps
 * taken by path and by open descriptor of the same unchanged file compare equal.
 */
#include "base/file_stamp.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace quillmere {

namespace {

// Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
std::int64_t ns(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Only the S_IFMT bits of the mode are kept, which lets regular and folder compare the type whole.
FileStamp from_stat(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   ns(st.st_mtim),
                   ns(st.st_ctim),
                   static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint32_t>(st.st_mode & S_IFMT)};
}

}  // namespace

bool FileStamp::regular() const { return type == S_IFREG; }
bool FileStamp::folder() const { return type == S_IFDIR; }

std::expected<FileStamp, int> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return from_stat(st);
}

std::expected<FileStamp, int> file_stamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return from_stat(st);
}

}  // namespace quillmere
