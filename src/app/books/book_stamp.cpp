#include "app/book_stamp.hpp"

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.hpp"

namespace quillmere {

namespace fs = std::filesystem;

// The kernel queues a change in the call that made it, so the next look sees
// it whatever the file times say: two changes within one tick of the file
// system's clock can leave every time as it was. Without an instance, or
// once the watches run out, the states alone decide.
class ChangeWatch {
 public:
  ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  // A folder is watched for its listing and for a file in it written anew
  // (a page saved over in place keeps the listing as it was); a file for any
  // write or change of its times, links or name.
  int add(const fs::path& path) {
    if (!fd_.valid()) return -1;
    constexpr std::uint32_t FOLDER = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    constexpr std::uint32_t FILE = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
    const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), FOLDER);
    if (wd >= 0 || errno != ENOTDIR) return wd;
    return ::inotify_add_watch(fd_.get(), path.c_str(), FILE);
  }

  // Reads what arrived; events of the watches in `own` are not counted.
  bool fired(const std::vector<int>& own = {}) {
    if (!fd_.valid()) return false;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) fired_ = true;  // a queue that cannot be read tells nothing
        break;
      }
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        const bool ours = std::find(own.begin(), own.end(), e->wd) != own.end();
        if ((e->mask & IN_Q_OVERFLOW) || !ours) fired_ = true;
        at += ssize_t(sizeof(struct inotify_event) + e->len);
      }
    }
    return fired_;
  }

 private:
  UniqueFd fd_;
  bool fired_ = false;
};

namespace {

// File systems whose files change behind the kernel's back (another machine,
// a user-space server): a watch there sees only what this machine does.
bool changes_elsewhere(const fs::path& path) {
  struct statfs fsinfo {};
  if (::statfs(path.c_str(), &fsinfo) != 0) return true;
  switch (static_cast<unsigned long>(fsinfo.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9P
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
    case 0x01161970UL:  // GFS2
    case 0x7461636FUL:  // OCFS2
      return true;
    default: return false;
  }
}

}  // namespace

std::expected<FileStamp, int> BookStamp::take(const fs::path& path) {
  if (!watch_) watch_ = std::make_shared<ChangeWatch>();
  // Watched first: a change between the look and the watch is in the look.
  Seen seen{path, std::nullopt, watch_->add(path)};
  auto state = file_stamp(path);
  if (state) seen.state = *state;
  // Inside a watched folder, a path can only go or change in ways the
  // watches report; a path taken on its own still needs its look, since a
  // folder above it may be renamed unseen.
  if (seen.watch >= 0 && state && !changes_elsewhere(path)) {
    seen.watched_inside = watched_folders_.contains(path.parent_path().native());
    if (state->folder()) watched_folders_.insert(path.native());
  }
  seen_.push_back(std::move(seen));
  return state;
}

bool BookStamp::changed() const {
  if (watch_ && watch_->fired()) return true;
  for (const Seen& s : seen_) {
    if (s.watched_inside) continue;
    const auto now = file_stamp(s.path);
    if (now.has_value() != s.state.has_value() || (now && *now != *s.state)) return true;
  }
  return false;
}

void BookStamp::retake(const fs::path& path) {
  const fs::path folder = path.parent_path();
  std::vector<int> own;
  for (Seen& s : seen_) {
    if (s.path != path && s.path != folder) continue;
    const auto now = file_stamp(s.path);
    s.state = now ? std::optional<FileStamp>(*now) : std::nullopt;
    if (s.watch >= 0) own.push_back(s.watch);
  }
  if (watch_) watch_->fired(own);
}

}  // namespace quillmere
