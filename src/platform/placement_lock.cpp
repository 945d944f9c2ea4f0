#include "platform/placement_lock.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <fmt/format.h>

namespace quillmere {
namespace {

constexpr auto WAIT_LIMIT = std::chrono::milliseconds(2000);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);

}  // namespace

PlacementMutex& PlacementMutex::operator=(PlacementMutex&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    owned_ = other.owned_;
    other.fd_ = -1;
    other.owned_ = false;
  }
  return *this;
}

PlacementMutex::~PlacementMutex() {
  if (fd_ < 0) return;
  if (owned_) ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

std::string placement_lock_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is ignored, as the base-directory rules say: it would name the current folder.
  if (runtime && *runtime == '/') return fmt::format("{}/Quillmere.Placement.lock", runtime);
  // The temporary folder is shared between users: one file each.
  return fmt::format("{}/Quillmere.Placement.{}.lock", QDir::tempPath().toStdString(), ::getuid());
}

std::optional<PlacementMutex> acquire_placement_mutex() {
  const std::string path = placement_lock_path();
  // No symlinks: in a shared folder another user could aim one elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  PlacementMutex handle(fd);
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      handle.owned_ = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  return handle;
}

void release_placement_mutex(std::optional<PlacementMutex> handle) { handle.reset(); }

}  // namespace quillmere
