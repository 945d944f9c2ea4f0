#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "vlib/thread.hpp"

namespace {
namespace thread_test {

int g_atexit_fd = -1;
void note_exit() {
  if (g_atexit_fd >= 0) (void)!::write(g_atexit_fd, "|exit ran", 9);
}

struct Ending {
  int status = -1;
  std::string output;
};

// Runs `body` in a child whose stdout and exit handlers write into one pipe:
// what it printed, whether exit's handlers ran, and how it ended.
template <class Body>
Ending in_child(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    g_atexit_fd = fds[1];
    std::atexit(note_exit);
    std::exit(body());
  }
  ::close(fds[1]);
  Ending out;
  char buffer[256];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.output.append(buffer, std::size_t(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

TEST(LeaveProcess, AThreadLetGoOfStillRunningEndsTheProcessWithoutExitsHandlers) {
  struct Case {
    const char* what;
    bool detach;      // let go of, or kept and joined
    bool left_running;
    bool handlers_run;
  };
  const Case cases[] = {
      {"no thread", false, false, true},
      {"let go of, still running", true, true, false},
      {"let go of, ended", true, false, true},
      {"joined", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ending end = in_child([&] {
      int gate[2];
      if (::pipe(gate) != 0) return 90;
      std::printf("buffered");  // no newline: still in the stream's buffer
      if (std::string(c.what) != "no thread") {
        auto thread = vlib::spawn_thread("probe", 0, [gate, run = c.left_running] {
          char byte;
          if (run) (void)!::read(gate[0], &byte, 1);  // never written
        });
        if (!thread) return 91;
        if (c.detach) thread->detach();
        else thread->join();
      }
      // A thread that ends uncounts itself: waited for, never timed.
      if (!c.left_running)
        while (vlib::detached_threads_running() != 0) ::sched_yield();
      return vlib::leave_process(7);
    });
    EXPECT_EQ(end.status, 7);
    // The stream's bytes come out either way; exit writes them after its handlers.
    EXPECT_NE(end.output.find("buffered"), std::string::npos) << end.output;
    EXPECT_EQ(end.output.find("|exit ran") != std::string::npos, c.handlers_run) << end.output;
  }
}

// The leak check exit would have made is made on the early road too.
TEST(LeaveProcess, TheEarlyEndStillChecksForLeaks) {
#if defined(__SANITIZE_ADDRESS__)
  const bool checked = true;  // the check ends the process with the sanitizer's status
#else
  const bool checked = false;
#endif
  const Ending end = in_child([] {
    int gate[2];
    if (::pipe(gate) != 0) return 90;
    auto thread = vlib::spawn_thread("probe", 0, [gate] {
      char byte;
      (void)!::read(gate[0], &byte, 1);
    });
    if (!thread) return 91;
    thread->detach();
    volatile char* lost = new char[64];
    lost[0] = 1;
    lost = nullptr;
    return vlib::leave_process(7);
  });
  EXPECT_EQ(end.status != 7, checked) << end.status;
}

}  // namespace thread_test
}  // namespace
