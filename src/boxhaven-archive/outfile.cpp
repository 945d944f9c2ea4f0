#include "boxhaven-archive/outfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "boxhaven-archive/messages.hpp"
#include "path_names.hpp"
#include "siphash.hpp"

namespace boxhaven {

namespace fs = std::filesystem;

IoStatus write_all_fd(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError::other("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

struct PendingSet {
  std::mutex mutex;
  std::set<fs::path> paths;  // path comparison is component-wise
};

PendingSet& pending() {
  static PendingSet set;
  return set;
}

std::atomic<std::uint64_t> attempt_counter{0};

// Two keys drawn once per thread; the first advances for every digest so no
// two digests of a thread share a key.
struct ThreadKeys {
  std::uint64_t k0 = 0, k1 = 0;
  ThreadKeys() {
    std::uint64_t keys[2] = {0, 0};
    std::size_t got = 0;
    auto* p = reinterpret_cast<unsigned char*>(keys);
    while (got < sizeof keys) {
      const ssize_t n = getrandom(p + got, sizeof keys - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // No random source: the clock and counter still differ per attempt.
        keys[0] ^= static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    k0 = keys[0];
    k1 = keys[1];
  }
};

std::uint64_t name_digest(std::uint64_t counter, std::uint64_t nanos, std::uint64_t position) {
  thread_local ThreadKeys keys;
  const std::uint64_t k0 = keys.k0++;
  int stack_object = 0;
  SipHasher13 h(k0, keys.k1);
  h.write_u64(counter);
  h.write_u64(nanos);
  h.write_u32(static_cast<std::uint32_t>(::getpid()));
  h.write_u64(position);
  h.write_u64(reinterpret_cast<std::uintptr_t>(&stack_object));
  return h.finish();
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The target's name, cut so that the temporary name still fits NAME_MAX.
// The cut backs off over UTF-8 continuation bytes so no character is split.
std::string temp_stem(std::string name) {
  constexpr std::size_t SUFFIX = 7 + 32;  // ".bhtmp-" and the digits
  constexpr std::size_t room = NAME_MAX - SUFFIX;
  if (name.size() <= room) return name;
  std::size_t cut = room;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back) --cut;
  name.resize(cut);
  return name;
}

// The file an output at `target` replaces: a symbolic link is followed to the
// file it names, so the link stays a link and its file gets the new bytes. A
// loop of links leaves the target as it is.
fs::path followed_target(const fs::path& target) {
  constexpr int MAX_HOPS = 40;
  fs::path at = target;
  for (int hop = 0; hop < MAX_HOPS; ++hop) {
    char text[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), text, sizeof text);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return at;
    fs::path next(std::string(text, static_cast<std::size_t>(n)));
    at = next.is_absolute() ? std::move(next) : at.parent_path() / next;
  }
  return target;
}

// The replaced file's owner, group and mode go to its successor, so a
// rewrite neither opens a private archive to others nor gives it away. A
// set-id bit stays only with the owner or group it was set for.
void take_over_attributes(int fd, const fs::path& replaced) {
  struct stat old {};
  if (::stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  mode_t mode = old.st_mode & 07777;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  struct stat now {};
  if (::fstat(fd, &now) == 0) {
    if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  (void)::fchmod(fd, mode);
}

// When this process started, near enough: the library's objects are made
// before main.
const std::chrono::system_clock::time_point PROCESS_START = std::chrono::system_clock::now();

constexpr std::string_view TEMP_MARK = ".bhtmp-";

// `name` is a temporary name of ours: any stem, the mark, 32 hex digits.
bool is_temp_name(std::string_view name) {
  constexpr std::size_t DIGITS = 32;
  if (name.size() < TEMP_MARK.size() + DIGITS) return false;
  const std::string_view tail = name.substr(name.size() - DIGITS);
  return name.substr(name.size() - DIGITS - TEMP_MARK.size(), TEMP_MARK.size()) == TEMP_MARK &&
         tail.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool older_than_this_process(const struct stat& st) {
  const auto written =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return written < PROCESS_START;
}

// Temporary files a process left when it was killed between creating and
// committing them: this naming, a regular file, last written before this
// process started (so not one of its own), and locked by no process (every
// owner holds the lock taken at creation until it lets go of the file). Each
// folder is looked through once per process, when an output is first
// written into it.
void remove_stale_temps(const fs::path& folder) {
  static std::mutex mutex;
  static std::set<fs::path> looked;
  {
    std::lock_guard lock(mutex);
    if (!looked.insert(folder).second) return;
  }
  const int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!is_temp_name(name) || is_pending_temp(folder / name)) continue;
    UniqueFd fd(::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !older_than_this_process(st)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

Result<TempFile> create_temp_beside(const fs::path& target) {
  const std::string name = temp_stem(last_component(target));
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::uint64_t counter = attempt_counter.fetch_add(1);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos_signed = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    const std::uint64_t nanos = nanos_signed < 0 ? 0 : static_cast<std::uint64_t>(nanos_signed);
    const std::string temp_name = fmt::format("{}.bhtmp-{:016x}{:016x}", name,
                                              name_digest(counter, nanos, 0),
                                              name_digest(counter, nanos, 1));
    fs::path temp = replace_last(target, temp_name);
    const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(archive_error<Message::TempCreateFailed>(quillmere::os_error_text(errno)));
    }
    // Held while the file is open: it tells a later sweep that an owner lives.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    {
      std::lock_guard lock(pending().mutex);
      pending().paths.insert(temp);
    }
    remove_stale_temps(temp.parent_path());
    return TempFile{UniqueFd(fd), std::move(temp)};
  }
  return std::unexpected(archive_error<Message::TempNameFailed>());
}

void unregister_pending_temp(const fs::path& path) {
  std::lock_guard lock(pending().mutex);
  pending().paths.erase(path);
}

bool is_pending_temp(const fs::path& path) {
  std::lock_guard lock(pending().mutex);
  return pending().paths.contains(path);
}

std::size_t pending_temp_count() {
  std::lock_guard lock(pending().mutex);
  return pending().paths.size();
}

Status rename_into_place(const fs::path& temp, const fs::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return std::unexpected(archive_error<Message::RenameFailed>(quillmere::os_error_text(errno)));
  }
  return {};
}

// AtomicOutputFile

AtomicOutputFile::AtomicOutputFile(TempFile temp, fs::path target)
    : file_(std::move(temp.file)), temp_(std::move(temp.path)), target_(std::move(target)) {}

Result<AtomicOutputFile> AtomicOutputFile::create(const fs::path& target) {
  fs::path replaced = followed_target(target);
  auto temp = create_temp_beside(replaced);
  if (!temp) return std::unexpected(std::move(temp.error()));
  take_over_attributes(temp->file.get(), replaced);
  return AtomicOutputFile(std::move(*temp), std::move(replaced));
}

AtomicOutputFile::AtomicOutputFile(AtomicOutputFile&& other) noexcept
    : file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      committed_(other.committed_),
      moved_from_(other.moved_from_) {
  other.file_.reset();
  other.moved_from_ = true;
}

AtomicOutputFile::~AtomicOutputFile() { release(); }

void AtomicOutputFile::release() {
  if (moved_from_) return;
  moved_from_ = true;
  if (!committed_) {
    file_.reset();
    remove_quietly(temp_);
  }
  unregister_pending_temp(temp_);
  file_.reset();
}

UniqueFd AtomicOutputFile::take_file() {
  UniqueFd fd;
  if (file_) fd = std::move(*file_);
  file_.reset();
  return fd;
}

Status AtomicOutputFile::commit() && {
  file_.reset();
  auto renamed = rename_into_place(temp_, target_);
  if (renamed) {
    committed_ = true;
    unregister_pending_temp(temp_);
  }
  release();
  return renamed;
}

// TempFileGuard and StagedFile

TempFileGuard::TempFileGuard(TempFileGuard&& other) noexcept
    : temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      committed_(other.committed_),
      moved_from_(other.moved_from_) {
  other.moved_from_ = true;
}

TempFileGuard::~TempFileGuard() { release(); }

void TempFileGuard::release() {
  if (moved_from_) return;
  moved_from_ = true;
  if (!committed_) remove_quietly(temp_);
  unregister_pending_temp(temp_);
}

Status TempFileGuard::persist() && {
  auto renamed = rename_into_place(temp_, target_);
  if (renamed) {
    committed_ = true;
    unregister_pending_temp(temp_);
  }
  release();
  return renamed;
}

void TempFileGuard::discard() && {
  std::error_code ec;
  committed_ = fs::remove(temp_, ec) && !ec;
  release();
}

std::expected<StagedFile, IoError> StagedFile::create(const fs::path& target) {
  auto temp = create_temp_beside(target);
  if (!temp) return std::unexpected(IoError::other(std::move(temp.error().message)));
  TempFileGuard guard(std::move(temp->path), target);
  return StagedFile(std::move(temp->file), std::move(guard));
}

Status StagedFile::persist() && {
  file_.reset();
  return std::move(guard_).persist();
}

void StagedFile::discard() && {
  file_.reset();
  std::move(guard_).discard();
}

}  // namespace boxhaven
