/*
 * Talks to the desktop on a Linux system: moves files to the trash, opens addresses, shows a file
 * in the file manager and reads the locale from the environment. The trash code passes plain errno
 * values upward, with 0 for success, until move_to_recycle_bin turns them into text. It picks a
 * trash folder on the file's own device, reserves a name there with an info file and then renames
 * the file in. Opening and revealing report failures to the log rather than to the caller, and
 * revealing falls back to opening the parent folder when D-Bus cannot do it.
 */
#include "platform/shell.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fmt/format.h>

#include "base/desktop_opener.hpp"
#include "base/log.hpp"
#include "base/user_dirs.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

const log::Logger& logger() {
  static const log::Logger l = log::get("quillmere_platform");
  return l;
}

// The length is passed along because a string_view need not end in a NUL.
QString qt_text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// --- trash -----------------------------------------------------------------

// The home trash's folder, by the one rule every writer asks.
std::string data_home() {
  const auto dir = user_dir(UserDir::Data);
  return dir ? dir->string() : std::string();
}

// Creates each missing folder of `path` with mode 0700.
int make_dirs(const fs::path& path) {
  fs::path so_far;
  for (const fs::path& part : path) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st{};
  // EEXIST is also what mkdir reports for a plain file, so the last component still has to prove
  // it is a folder. stat follows symlinks, so a link to a folder passes here, unlike in
  // make_private_dir.
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// A trash folder of a mount's top: ours, a real folder, no symlink.
int make_private_dir(const fs::path& path) {
  // Makes a single level, so the parent must exist before this is called.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st{};
  // lstat looks at the entry itself: a symlink fails the folder test below even if it points to a
  // folder.
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != ::getuid()) return EPERM;
  return 0;
}

// Works on bytes, not characters, and keeps '/' so that a path stays readable: "a b" becomes
// "a%20b", and a two-byte UTF-8 letter becomes two escapes.
std::string percent_encode(std::string_view s) {
  std::string out;
  // With a signed char, bytes from 0x80 up would be negative and would not format as two hex
  // digits.
  for (unsigned char c : s) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The format yields 19 characters for a four-digit year, plus the NUL.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// write may take fewer bytes than offered, so the loop drops what was accepted and goes on with
// the rest. An interrupted call is repeated. Returns 0 or errno.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Moves without replacing: a name already in files/ must not be lost.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means that the filesystem or the kernel lacks the no-replace flag. These
  // alone lead to the check and plain rename below; other errors, EEXIST among them, go to the
  // caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The number goes before the last extension: for n = 2, "report.txt" gives "report.2.txt" and
// "archive.tar.gz" gives "archive.tar.2.gz". A name such as ".bashrc" has no extension and becomes
// ".bashrc.2".
std::string candidate_name(const fs::path& name, int n) {
  if (n == 1) return name.string();
  return fmt::format("{}.{}{}", name.stem().string(), n, name.extension().string());
}

// Reserves a name with its info file, then moves the file in. 0 or errno.
int move_into_trash(const fs::path& file, const fs::path& trash, const std::string& info_path_text) {
  const fs::path files = trash / "files";
  const fs::path info = trash / "info";
  const std::string content =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percent_encode(info_path_text), deletion_date());
  for (int n = 1; n <= 10000; ++n) {
    const std::string name = candidate_name(file.filename(), n);
    const fs::path info_file = info / (name + ".trashinfo");
    // O_EXCL makes creating the info file the reservation: of two writers wanting the same name
    // one succeeds, and the other gets EEXIST and tries the next number.
    const int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int rc = write_all(fd, content);
    // close can report a delayed write error; an earlier error in rc takes precedence.
    if (::close(fd) != 0 && rc == 0) rc = errno;
    if (rc == 0) rc = rename_no_replace(file, files / name);
    if (rc == 0) return 0;
    ::unlink(info_file.c_str());
    // The reservation is undone on failure. EEXIST here means that files/ holds this name without
    // a matching info file, so the next number is tried; another error would not be cured by a new
    // name.
    if (rc != EEXIST) return rc;
  }
  return EEXIST;
}

int trash_file(std::string_view path_text) {
  if (path_text.empty()) return ENOENT;
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(path_text), ec).lexically_normal();
  if (ec) return ec.value();
  // A trailing slash leaves the filename empty: "/a/b/" becomes "/a/b", so the folder itself is
  // trashed. "/" still has no name afterwards and is refused below.
  if (!path.has_filename()) path = path.parent_path();
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return EINVAL;

  struct stat st{};
  // lstat describes a symlink rather than its target, so a link is trashed as a link, even a
  // dangling one.
  if (::lstat(path.c_str(), &st) != 0) return errno;
  // Resolves the parent alone. Resolving the whole path would follow a final symlink and move its
  // target instead.
  char* real_parent = ::realpath(path.parent_path().c_str(), nullptr);
  if (!real_parent) return errno;
  const fs::path parent(real_parent);
  std::free(real_parent);
  const fs::path file = parent / name;

  const std::string home = data_home();
  if (!home.empty()) {
    // The data folder may not exist yet, and its device can't be compared until it does.
    if (int rc = make_dirs(home); rc != 0) return rc;
    struct stat home_st{};
    if (::stat(home.c_str(), &home_st) != 0) return errno;
    // rename cannot cross devices, so the home trash serves just the files on its own device.
    if (home_st.st_dev == st.st_dev) {
      const fs::path trash = fs::path(home) / "Trash";
      for (const fs::path& dir : {trash, trash / "files", trash / "info"}) {
        if (int rc = make_dirs(dir); rc != 0) return rc;
      }
      return move_into_trash(file, trash, file.string());
    }
  }

  // Another device: the trash at the top of the file's mount.
  fs::path top = parent;
  // Climbs while the parent folder is on the same device. For /mnt/usb/a/b.txt, with a volume
  // mounted at /mnt/usb, it goes from /mnt/usb/a to /mnt/usb and stops because /mnt is on another
  // device. At the root there is no relative part left, which ends the loop.
  while (top.has_relative_path()) {
    struct stat up{};
    if (::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    top = top.parent_path();
  }
  const fs::path trash = top / fmt::format(".Trash-{}", ::getuid());
  // The trash folder comes first because the other two are made inside it.
  for (const fs::path& dir : {trash, trash / "files", trash / "info"}) {
    if (int rc = make_private_dir(dir); rc != 0) return rc;
  }
  // The recorded path is relative to the mount's top, "a/b.txt" in the example above, so it still
  // holds when the volume is mounted elsewhere.
  return move_into_trash(file, trash, file.lexically_relative(top).string());
}

// --- file manager ------------------------------------------------------------

void open_parent_folder(const QString& file) {
  const std::string folder = QFile::encodeName(QFileInfo(file).absolutePath()).toStdString();
  // Serves both as the opener's callback and for a start that fails at once. It holds its own copy
  // of the folder, since this function may have returned by the time it is called.
  auto failed = [folder](const OpenerFailure& f) {
    logger().warn("탐색기 열기 실패", {{"path", folder}, {"error", f.text}});
  };
  if (auto started = start_desktop_opener(folder, failed); !started) failed(started.error());
}

}  // namespace

// The first variable that is set and not empty decides, in the order of precedence POSIX gives
// them. "ko_KR.UTF-8" becomes "ko-KR"; "C.UTF-8" is cut to "C" and gives an empty result, as does
// having none set. The lookup is a parameter so that callers can supply their own environment.
std::string system_locale_name(const std::function<const char*(const char*)>& getenv) {
  std::string_view value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  // Without a '.' or '@' the search gives npos, and substr then keeps the whole value.
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return {};
  std::string out(value);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::string system_locale_name() {
  return system_locale_name([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

void shell_open(std::string_view url) {
  // The lambda owns a copy of the address, as the caller's view may be gone when a failure
  // arrives.
  auto failed = [url = std::string(url)](const OpenerFailure& f) {
    logger().warn("주소 열기 실패", {{"url", url}, {"code", f.code}});
  };
  // An empty address would have the opener print its usage: refused here.
  if (url.empty()) return failed(OpenerFailure{-1, "no address"});
  if (auto started = start_desktop_opener(std::string(url), failed); !started) failed(started.error());
}

void reveal_in_explorer(std::string_view path) {
  // A relative path is resolved against the current directory here, because the file manager runs
  // in another process with its own.
  const QString file = QFileInfo(qt_text(path)).absoluteFilePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    open_parent_folder(file);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
  // The call is asynchronous, so a slow file manager does not block the interface. The application
  // object is the watcher's parent and frees it if no reply comes before exit.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [file](QDBusPendingCallWatcher* w) {
    // The watcher is the sender of the signal being handled, so it is deleted later from the event
    // loop and not on the spot.
    w->deleteLater();
    if (w->isError()) open_parent_folder(file);
  });
}

std::expected<void, std::string> move_to_recycle_bin(std::string_view path) {
  if (const int rc = trash_file(path); rc != 0) {
    logger().warn("휴지통으로 보내지 못했습니다", {{"rc", rc}, {"path", path}});
    // rc is an errno value, which is what generic_category translates.
    return std::unexpected(std::generic_category().message(rc));
  }
  return {};
}

}  // namespace quillmere
