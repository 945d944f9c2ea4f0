// The process that uploads native reports. It is forked at installation,
// before the program starts its other threads, and shares no lock with the
// program afterwards: a fault inside the loader, the allocator, stdio or
// the sender thread cannot hold the upload up. The fault handler only
// writes the report into a socket and reads one byte back. The process
// outlives the program long enough to finish an upload that is under way,
// and ends when the program's end of the socket closes.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "crash_internal.hpp"
#include "vlib/except_report.hpp"

namespace vlib::detail {
namespace {

constexpr std::uint32_t REQUEST_MAGIC = 0x564C4E52;  // "VLNR"
constexpr std::size_t ENDPOINT_MAX = 4096;

struct RequestHead {
  std::uint32_t magic;
  std::uint32_t endpoint_length;
  std::uint64_t report_length;
};

std::atomic<int> g_socket{-1};
pid_t g_owner = 0;

// The upload address as the handler sends it along: the process was forked
// before a test could change it. Two buffers, so that a change never tears
// the one a handler reads.
char g_endpoints[2][ENDPOINT_MAX];
std::size_t g_endpoint_lengths[2] = {0, 0};
std::atomic<int> g_endpoint_current{0};

bool read_all(int fd, void* out, std::size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

[[noreturn]] void serve(int fd, const ExceptConfig& config) {
  static char report[REPORT_LIMIT];
  static char endpoint[ENDPOINT_MAX];
  for (;;) {
    RequestHead head{};
    if (!read_all(fd, &head, sizeof head) || head.magic != REQUEST_MAGIC || head.endpoint_length > ENDPOINT_MAX ||
        head.report_length > REPORT_LIMIT) {
      ::_exit(0);
    }
    if (!read_all(fd, endpoint, head.endpoint_length) || !read_all(fd, report, head.report_length)) ::_exit(0);
    if (head.endpoint_length > 0) use_report_endpoint(std::string(endpoint, head.endpoint_length));
    std::string text = sanitize_utf8(std::string_view(report, head.report_length));
    if (config.scrub_paths) text = scrub_user_paths(text);
    char answer = 0;
    try {
      answer = send_report(config, text).has_value() ? 1 : 0;
    } catch (...) {
    }
    (void)write_all(fd, &answer, 1);
  }
}

[[noreturn]] void become_sender(int fd, const ExceptConfig& config) {
  ::prctl(PR_SET_NAME, "vlib-except", 0, 0, 0);
  // Faults here end this process only, quietly.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
  // A peer that hangs up fails the upload, not the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the program's stays open here: a pipe a caller reads to its
  // end must close when the program ends, not when an upload does.
  if (fd != 3) {
    ::dup2(fd, 3);
    fd = 3;
  }
  ::close_range(4, ~0U, 0);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int target = 0; target < 3; ++target) ::dup2(null, target);
    if (null > 3) ::close(null);
  }
  serve(fd, config);
}

}  // namespace

void use_report_endpoint_for_native(std::string_view url) {
  const int next = 1 - g_endpoint_current.load();
  const std::size_t n = url.size() < ENDPOINT_MAX ? url.size() : 0;
  std::memcpy(g_endpoints[next], url.data(), n);
  g_endpoint_lengths[next] = n;
  g_endpoint_current.store(next);
}

bool start_report_process(const ExceptConfig& config) {
  if (g_socket.load() >= 0) return true;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  // Forked twice: the sender is nobody's child, so it never waits as a
  // zombie nor sends the program a SIGCHLD when it ends.
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (middle == 0) {
    ::close(fds[0]);
    const pid_t sender = ::fork();
    if (sender == 0) become_sender(fds[1], config);
    ::_exit(sender > 0 ? 0 : 1);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(fds[0]);
    return false;
  }
  g_owner = ::getpid();
  g_socket.store(fds[0]);
  return true;
}

NativeSend send_through_report_process(const char* data, std::size_t length, std::uint64_t wait_ms) {
  const int fd = g_socket.load();
  // A forked copy of the program shares the socket, but not the answer.
  if (fd < 0 || ::getpid() != g_owner || length == 0) return NativeSend::NoSender;
  const int current = g_endpoint_current.load();
  RequestHead head{REQUEST_MAGIC, static_cast<std::uint32_t>(g_endpoint_lengths[current]), length};
  iovec parts[3] = {
      {&head, sizeof head}, {g_endpoints[current], head.endpoint_length}, {const_cast<char*>(data), length}};
  const std::uint64_t start = tick_ms();
  const auto left_ms = [&]() -> int {
    const std::uint64_t spent = tick_ms() - start;
    return spent >= wait_ms ? 0 : static_cast<int>(wait_ms - spent < 1000000 ? wait_ms - spent : 1000000);
  };
  std::size_t part = 0;
  while (part < 3) {
    if (parts[part].iov_len == 0) {
      ++part;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = &parts[part];
    msg.msg_iovlen = 3 - part;
    const ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (left_ms() == 0) return NativeSend::NotSent;
      if (::poll(&p, 1, left_ms()) < 0 && errno != EINTR) return NativeSend::NotSent;
      continue;
    }
    // The process is gone: nobody has the report.
    if (w <= 0) return part == 0 && parts[0].iov_len == sizeof head ? NativeSend::NoSender : NativeSend::NotSent;
    auto done = static_cast<std::size_t>(w);
    while (part < 3 && done >= parts[part].iov_len) done -= parts[part++].iov_len;
    if (part < 3) {
      parts[part].iov_base = static_cast<char*>(parts[part].iov_base) + done;
      parts[part].iov_len -= done;
    }
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return NativeSend::NotSent;
    char answer = 0;
    const ssize_t r = ::read(fd, &answer, 1);
    if (r < 0 && errno == EINTR) continue;
    return r == 1 && answer == 1 ? NativeSend::Sent : NativeSend::NotSent;
  }
}

}  // namespace vlib::detail
