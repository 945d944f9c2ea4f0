// The crash message: the small Qt helper "quillmere-crash-dialog" beside the
// program, started with _Fork and execve so that a faulting process (whose
// heap and locks may be broken) can still show it.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_internal.hpp"

namespace vlib::detail {
namespace {

constexpr std::size_t MESSAGE_MAX = 1536;
constexpr const char* PASSED_VARIABLES[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "HOME",
    "LANG", "LC_ALL", "LC_MESSAGES", "QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH", "DBUS_SESSION_BUS_ADDRESS",
};
constexpr std::size_t VARIABLE_COUNT = sizeof PASSED_VARIABLES / sizeof PASSED_VARIABLES[0];

char g_helper[PATH_MAX + 32] = {0};
char g_caption[512] = {0};
char g_env_storage[VARIABLE_COUNT][1024] = {};
char* g_envp[VARIABLE_COUNT + 1] = {};
bool g_has_display = false;
char g_message[MESSAGE_MAX + 1] = {0};
char g_line[sizeof g_caption + 2 + MESSAGE_MAX + 1] = {0};

void copy_text(char* out, std::size_t cap, std::string_view in) {
  std::size_t n = in.size() < cap - 1 ? in.size() : cap - 1;
  std::memcpy(out, in.data(), n);
  out[n] = 0;
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void prepare_crash_message(std::string_view caption) {
  copy_text(g_caption, sizeof g_caption, caption);
  char exe[PATH_MAX] = {0};
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    if (char* slash = std::strrchr(exe, '/')) {
      slash[1] = 0;
      std::string_view dir(exe);
      if (dir.size() + 32 < sizeof g_helper) {
        std::memcpy(g_helper, dir.data(), dir.size());
        std::memcpy(g_helper + dir.size(), "quillmere-crash-dialog", 23);
      }
    }
  }
  std::size_t k = 0;
  for (const char* name : PASSED_VARIABLES) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    const std::size_t len = std::strlen(name);
    if (len + 2 + std::strlen(v) > sizeof g_env_storage[0]) continue;
    std::memcpy(g_env_storage[k], name, len);
    g_env_storage[k][len] = '=';
    std::strcpy(g_env_storage[k] + len + 1, v);
    g_envp[k] = g_env_storage[k];
    ++k;
  }
  g_envp[k] = nullptr;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  g_has_display = (x && *x) || (w && *w);
}

void show_crash_message(const char* text, std::size_t length) {
  if (length > MESSAGE_MAX) length = MESSAGE_MAX;
  std::memcpy(g_message, text, length);
  g_message[length] = 0;
  if (g_has_display && g_helper[0]) {
    char* argv[] = {g_helper, g_caption, g_message, nullptr};
    pid_t child = _Fork();
    if (child == 0) {
      execve(g_helper, argv, g_envp);
      _exit(127);
    }
    if (child > 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) break;
      }
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    }
  }
  // No box to show (or it could not start): the message goes to stderr, as
  // one write, so that what other threads still print cannot split the line.
  std::size_t n = std::strlen(g_caption);
  std::memcpy(g_line, g_caption, n);
  std::memcpy(g_line + n, ": ", 2);
  n += 2;
  std::memcpy(g_line + n, g_message, length);
  n += length;
  g_line[n++] = '\n';
  write_all(2, g_line, n);
}

}  // namespace vlib::detail
