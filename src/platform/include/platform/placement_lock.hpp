#pragma once

// Serialises the placement of new main windows between instances that start
// together. Not a single-instance lock: every instance runs.

#include <optional>
#include <string>

namespace quillmere {

class PlacementMutex {
 public:
  explicit PlacementMutex(int fd) : fd_(fd) {}
  PlacementMutex(PlacementMutex&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
    other.owned_ = false;
  }
  PlacementMutex& operator=(PlacementMutex&& other) noexcept;
  PlacementMutex(const PlacementMutex&) = delete;
  PlacementMutex& operator=(const PlacementMutex&) = delete;
  ~PlacementMutex();

  // False when the wait ran out and placement goes ahead unlocked.
  bool owned() const { return owned_; }

 private:
  friend std::optional<PlacementMutex> acquire_placement_mutex();
  int fd_ = -1;
  bool owned_ = false;
};

// The lock file: Quillmere.Placement.lock in $XDG_RUNTIME_DIR, else
// Quillmere.Placement.<uid>.lock in the temporary folder.
std::string placement_lock_path();

// Opens the lock file and waits at most 2000 ms for the lock. Absent when
// the file cannot be opened: then there is no wait and no lock.
std::optional<PlacementMutex> acquire_placement_mutex();

// Unlocks and closes; also what dropping the handle does.
void release_placement_mutex(std::optional<PlacementMutex> handle);

}  // namespace quillmere
