/*
 * Finds the folder for a user's config, data or state. An absolute XDG variable wins at once;
 * otherwise the path is built on the home folder, taken from HOME or, failing that, from the
 * password database. The tests can replace the database's answer through state guarded by a mutex.
 */
#include "base/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

std::mutex seam_mutex;
// Separate from seam_home so that an override with no home differs from no override.
bool seam_set = false;
std::optional<fs::path> seam_home;

std::atomic<bool> told_no_home{false};

// Null, empty and relative text are refused, and the error_code form makes a failed lookup a plain
// no instead of an exception.
std::optional<fs::path> absolute_folder(const char* text) {
  if (!text || *text != '/') return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(text, ec)) return std::nullopt;
  return fs::path(text);
}

std::optional<fs::path> password_home() {
  {
    std::lock_guard lock(seam_mutex);
    if (seam_set) return seam_home ? absolute_folder(seam_home->c_str()) : std::nullopt;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // From 16384 bytes the buffer doubles at most six times, to 1 MiB; a further ERANGE ends in no
    // home.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return std::nullopt;
    // pw_dir points into buffer, so the path is copied out before the buffer goes.
    return absolute_folder(found->pw_dir);
  }
}

}  // namespace

std::optional<fs::path> user_home() {
  if (auto home = absolute_folder(std::getenv("HOME"))) return home;
  return password_home();
}

std::optional<fs::path> user_dir(UserDir which) {
  const char* variable = which == UserDir::Config ? "XDG_CONFIG_HOME" : which == UserDir::Data ? "XDG_DATA_HOME" : "XDG_STATE_HOME";
  // The folder itself may be missing: writers make it.
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  const std::optional<fs::path> home = user_home();
  if (!home) {
    // exchange lets only the first caller warn, even with several threads.
    if (!told_no_home.exchange(true))
      log::get("Quillmere::config")
          .warn("홈 폴더를 찾지 못해 설정과 파일 연결을 저장하지 않습니다", {{"HOME", std::getenv("HOME")}});
    return std::nullopt;
  }
  switch (which) {
    case UserDir::Config: return *home / ".config";
    case UserDir::Data: return *home / ".local" / "share";
    case UserDir::State: return *home / ".local" / "state";
  }
  return std::nullopt;
}

void override_password_home_for_tests(std::optional<fs::path> home) {
  std::lock_guard lock(seam_mutex);
  seam_set = true;
  seam_home = std::move(home);
}

void use_password_database_for_tests() {
  std::lock_guard lock(seam_mutex);
  seam_set = false;
  seam_home.reset();
}

}  // namespace quillmere
