/*
 * Spawns the opener with the target as its single argument and leaves a detached thread to collect
 * its exit. A spawn error goes back to the caller; later trouble reaches only the callback, on the
 * worker thread, possibly long after the call returned.
 */
#include "base/desktop_opener.hpp"

#include <cerrno>
#include <thread>

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "base/os_error.hpp"

extern char** environ;

namespace quillmere {

namespace {

constexpr const char* OPENER = "xdg-open";

}  // namespace

std::expected<void, OpenerFailure> start_desktop_opener(const std::string& target,
                                                        std::function<void(const OpenerFailure&)> failed) {
  std::string program(OPENER);
  // argv wants writable char pointers, so both strings are copied; the copies need to last only
  // until the spawn returns.
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // Looked up on PATH like any program the desktop offers.
  if (const int rc = ::posix_spawnp(&pid, OPENER, nullptr, nullptr, argv, environ); rc != 0)
    return std::unexpected(OpenerFailure{-1, fmt::format("{} could not be started: {}", OPENER, os_error_text(rc))});
  std::thread([pid, failed = std::move(failed)] {
    ::pthread_setname_np(::pthread_self(), "desktop-opener");
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    // Someone else reaped it (children ignored): nothing to say.
    if (got < 0) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    // Without WUNTRACED, waitpid reports only an exit or a death by signal, so the else branch
    // below can rely on WTERMSIG.
    if (!failed) return;
    if (WIFEXITED(status))
      failed(OpenerFailure{WEXITSTATUS(status), fmt::format("{} ended with status {}", OPENER, WEXITSTATUS(status))});
    else
      failed(OpenerFailure{-1, fmt::format("{} was ended by signal {}", OPENER, WTERMSIG(status))});
  }).detach();
  return {};
}

}  // namespace quillmere
