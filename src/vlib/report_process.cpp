// The process that uploads native reports. It is started at installation,
// before the program starts its other threads, and shares no lock with the
// program afterwards: a fault inside the loader, the allocator, stdio or
// the sender thread cannot hold the upload up. The fault handler only
// writes the report into a socket and reads one byte back. The process
// outlives the program long enough to finish an upload that is under way,
// and ends when the program's end of the socket closes.
//
// It is the helper "quillmere-report-sender" beside the program, spawned
// fresh: the program's memory is neither copied nor marked copy-on-write
// for a process that lives as long as it does, and the start waits only for
// the exec. Without the helper the program forks itself, as a copy.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "crash_internal.hpp"
#include "vlib/except_report.hpp"

extern char** environ;

namespace vlib::detail {
namespace {

constexpr std::uint32_t REQUEST_MAGIC = 0x564C4E52;  // "VLNR"
constexpr std::size_t ENDPOINT_MAX = 4096;
constexpr std::uint32_t CONFIG_MAGIC = 0x564C4E43;  // "VLNC"
// The report process's first byte, before any answer (0 or 1).
constexpr char READY = 'R';
constexpr std::size_t CONFIG_TEXT_MAX = 4096;
constexpr const char* HELPER_NAME = "quillmere-report-sender";
// The helper's end of the socket, as it finds it.
constexpr int HELPER_FD = 3;

// The configuration as the helper reads it first from the socket.
struct ConfigHead {
  std::uint32_t magic;
  std::uint32_t text_lengths[4];  // project, version, language, user agent
  Duration::rep durations[4];     // crash wait, connect, io, upload
  std::uint64_t max_reports;
  std::uint8_t flags[4];  // reserved, debug build, scrub paths, show message
};

struct RequestHead {
  std::uint32_t magic;
  std::uint32_t endpoint_length;
  std::uint64_t report_length;
};

std::atomic<int> g_socket{-1};
pid_t g_owner = 0;
std::atomic<pid_t> g_middle{0};
// Where the helper is looked for: beside the program unless a test said.
std::optional<std::string> g_helper_override;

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
  // Told first: a program whose report finds the socket closed without this
  // knows that nobody took it, and sends it the other way.
  (void)write_all(fd, &READY, 1);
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

std::string encode_config(const ExceptConfig& c) {
  const std::string* texts[4] = {&c.project, &c.version, &c.language, &c.user_agent};
  ConfigHead head{};
  head.magic = CONFIG_MAGIC;
  for (int i = 0; i < 4; ++i) head.text_lengths[i] = static_cast<std::uint32_t>(std::min(texts[i]->size(), CONFIG_TEXT_MAX));
  const Duration durations[4] = {c.crash_wait, c.connect_timeout, c.io_timeout, c.upload_timeout};
  for (int i = 0; i < 4; ++i) head.durations[i] = durations[i].count();
  head.max_reports = c.max_reports;
  head.flags[0] = c.reserved;
  head.flags[1] = c.debug_build;
  head.flags[2] = c.scrub_paths;
  head.flags[3] = c.show_message;
  std::string out(reinterpret_cast<const char*>(&head), sizeof head);
  for (int i = 0; i < 4; ++i) out.append(texts[i]->data(), head.text_lengths[i]);
  return out;
}

std::optional<ExceptConfig> read_config(int fd) {
  ConfigHead head{};
  if (!read_all(fd, &head, sizeof head) || head.magic != CONFIG_MAGIC) return std::nullopt;
  ExceptConfig c;
  std::string* texts[4] = {&c.project, &c.version, &c.language, &c.user_agent};
  for (int i = 0; i < 4; ++i) {
    if (head.text_lengths[i] > CONFIG_TEXT_MAX) return std::nullopt;
    texts[i]->resize(head.text_lengths[i]);
    if (!read_all(fd, texts[i]->data(), head.text_lengths[i])) return std::nullopt;
  }
  Duration* durations[4] = {&c.crash_wait, &c.connect_timeout, &c.io_timeout, &c.upload_timeout};
  for (int i = 0; i < 4; ++i) *durations[i] = Duration(head.durations[i]);
  c.max_reports = head.max_reports;
  c.reserved = head.flags[0] != 0;
  c.debug_build = head.flags[1] != 0;
  c.scrub_paths = head.flags[2] != 0;
  c.show_message = head.flags[3] != 0;
  return c;
}

std::string helper_path() {
  if (g_helper_override) return *g_helper_override;
  char exe[PATH_MAX] = {0};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string path(exe, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash + 1);
  return path + HELPER_NAME;
}

// Either road's sender: the configuration comes first on the socket.
[[noreturn]] void become_sender_from(int fd) {
  std::optional<ExceptConfig> config = read_config(fd);
  if (!config) ::_exit(0);
  become_sender(fd, *config);
}

// The helper with `fd` as its HELPER_FD and nothing else of the program's
// but the environment; its pid, or -1 when it could not be started.
pid_t spawn_helper(int fd) {
  std::string path = helper_path();
  if (path.empty() || ::access(path.c_str(), X_OK) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // fd is above the standard numbers, so no step below overwrites it.
  posix_spawn_file_actions_adddup2(&actions, fd, HELPER_FD);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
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
  // The helper's end above the numbers its standard streams take.
  const int child_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(fds[1]);
  if (child_end < 0) {
    ::close(fds[0]);
    return false;
  }
  // Twice removed either way: the sender is nobody's child, so it never
  // waits as a zombie nor sends the program a SIGCHLD when it ends. The
  // middle (the helper itself, or a copy of the program) ends at once; it is
  // reaped off the start's road (reap_report_middle). The configuration
  // goes first into the socket's buffer; until the sender reads, a report
  // waits there behind it.
  const std::string head = encode_config(config);
  pid_t middle = -1;
  if (write_all(fds[0], head.data(), head.size())) {
    middle = spawn_helper(child_end);
    if (middle < 0) {
      // No helper: a copy of the program, forked while this is its only thread.
      middle = ::fork();
      if (middle == 0) {
        ::close(fds[0]);
        const pid_t sender = ::fork();
        if (sender == 0) become_sender_from(child_end);
        ::_exit(sender > 0 ? 0 : 1);
      }
    }
  }
  ::close(child_end);
  if (middle < 0) {
    ::close(fds[0]);
    return false;
  }
  g_owner = ::getpid();
  g_middle.store(middle);
  g_socket.store(fds[0]);
  return true;
}

[[noreturn]] void run_report_helper() {
  struct stat st {};
  if (::fstat(HELPER_FD, &st) != 0 || !S_ISSOCK(st.st_mode)) ::_exit(2);
  const pid_t sender = ::fork();
  if (sender != 0) ::_exit(sender > 0 ? 0 : 1);
  become_sender_from(HELPER_FD);
}

void reap_report_middle() {
  const pid_t middle = g_middle.exchange(0);
  if (middle <= 0) return;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(middle, &status, 0)) < 0 && errno == EINTR) {
  }
  // No sender was forked: reports go the other way. The socket stays open,
  // so that a handler that has just read it never writes to a reused number.
  if (r == middle && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) g_socket.store(-1);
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
  bool served = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return NativeSend::NotSent;
    char answer = 0;
    const ssize_t r = ::read(fd, &answer, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r == 1 && answer == READY) {
      served = true;
      continue;
    }
    // Closed before the process ever served: the report is still ours.
    if (r == 0 && !served) return NativeSend::NoSender;
    return r == 1 && answer == 1 ? NativeSend::Sent : NativeSend::NotSent;
  }
}

}  // namespace vlib::detail

namespace vlib::testing {
void set_report_helper(std::string path) { detail::g_helper_override = std::move(path); }
}  // namespace vlib::testing
