/*
 * Resolves links to the final file, writes the new text to a temporary file in the same folder,
 * syncs it and renames it over the target. stage_rewrite does everything up to the rename and
 * hands back a StagedRewrite, whose replace does the last step; rewrite_file runs both. A
 * non-empty tmp_ means the object owns a file on disk, which its destructor unlinks, so an early
 * return after the open cleans up by itself.
 */
#include "base/file_rewrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quillmere {

namespace fs = std::filesystem;

namespace {

std::unexpected<RewriteFailure> failure(int code, const fs::path& path) {
  return std::unexpected(RewriteFailure{code, path});
}

std::atomic<unsigned> tmp_counter{0};

}  // namespace

std::string RewriteFailure::text() const { return std::string(std::strerror(code)) + ": " + path.string(); }

std::expected<fs::path, RewriteFailure> rewrite_target(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return failure(errno, at);
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path link = fs::read_symlink(at, ec);
    if (ec) return failure(ec.value(), at);
    // A link /a/x holding ../b/y gives /a/../b/y; the dots are left for the system, as folding
    // them textually would go wrong where a folder is itself a link.
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  return failure(ELOOP, path);
}

StagedRewrite::~StagedRewrite() {
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

// exchange leaves the source's tmp_ surely empty, which a plain move does not promise; otherwise
// both destructors could unlink one file.
StagedRewrite::StagedRewrite(StagedRewrite&& other) noexcept
    : target_(std::move(other.target_)), tmp_(std::exchange(other.tmp_, fs::path())) {}

StagedRewrite& StagedRewrite::operator=(StagedRewrite&& other) noexcept {
  if (this == &other) return *this;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  target_ = std::move(other.target_);
  tmp_ = std::exchange(other.tmp_, fs::path());
  return *this;
}

std::expected<void, RewriteFailure> StagedRewrite::replace() {
  if (tmp_.empty()) return {};
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    const int code = errno;
    ::unlink(tmp_.c_str());
    tmp_.clear();
    return failure(code, target_);
  }
  tmp_.clear();
  return {};
}

std::expected<StagedRewrite, RewriteFailure> stage_rewrite(const fs::path& path, std::string_view text,
                                                           const RewriteOptions& options) {
  auto target = rewrite_target(path);
  if (!target) return std::unexpected(target.error());
  struct stat old {};
  const bool exists = ::stat(target->c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return failure(errno, *target);
  if (exists && !S_ISREG(old.st_mode)) return failure(S_ISDIR(old.st_mode) ? EISDIR : EINVAL, *target);
  if (exists && !(old.st_mode & S_IWUSR)) return failure(EACCES, *target);
  const fs::path folder = target->parent_path().empty() ? fs::path(".") : target->parent_path();
  if (!exists && options.make_folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failure(ec.value(), folder);
  }
  StagedRewrite staged;
  staged.target_ = *target;
  const std::string suffix = options.tmp_suffix.empty()
                                 ? ".tmp." + std::to_string(::getpid()) + "." + std::to_string(tmp_counter.fetch_add(1))
                                 : options.tmp_suffix;
  const fs::path tmp = folder / (target->filename().native() + suffix);
  // A stale temporary file goes first, so the new one is ours alone and
  // takes the new mode; never through a link someone left at the name.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return failure(errno, errno == EISDIR ? tmp : folder);
  // Over an old file the mode starts at 0600, so other users cannot open the text before fchmod
  // below sets the old bits, which the umask does not touch.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : options.new_mode);
  if (fd < 0) return failure(errno, folder);  // the folder refused it
  // Set only after the open succeeded, so the destructor does not unlink a file this call did not
  // create.
  staged.tmp_ = tmp;
  // The code arrives by value, so errno is read before close can change it.
  const auto fail = [&](int code) {
    ::close(fd);
    return failure(code, *target);
  };
  if (exists && ::fchmod(fd, old.st_mode & 0777) != 0) return fail(errno);
  // write may take fewer bytes than asked: of 10 bytes, a first write of 4 makes the next start at
  // offset 4 for 6. Empty text skips the loop and leaves an empty file.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return failure(errno, *target);
  return staged;
}

std::expected<void, RewriteFailure> rewrite_file(const fs::path& path, std::string_view text,
                                                 const RewriteOptions& options) {
  auto staged = stage_rewrite(path, text, options);
  if (!staged) return std::unexpected(staged.error());
  return staged->replace();
}

}  // namespace quillmere
