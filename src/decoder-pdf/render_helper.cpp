// The render helpers: child processes that draw PDF pages, so that a page
// that never ends or grows without bound is abandoned with its process,
// taking its memory with it, while the decoder's lock stays free.

#include "render_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "decoder-pdf/pdf_render_protocol.h"

extern char** environ;

namespace quillmere {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Idle helpers kept for the next page; each keeps its own last document.
constexpr std::size_t KEPT_HELPERS = 3;
// How often a wait looks at its stop flag.
constexpr int STOP_POLL_MS = 20;
// The helper's own code and libraries, beside the document and the page.
constexpr std::uint64_t HELPER_BASE_MEMORY = std::uint64_t(512) << 20;

struct Helper {
  pid_t pid = -1;
  int socket = -1;
};

std::mutex pool_mutex;
std::vector<Helper> idle_helpers;  // guarded by pool_mutex
std::size_t live_helpers = 0;      // guarded by pool_mutex

void end_helper(Helper& h) {
  if (h.socket >= 0) ::close(h.socket);
  if (h.pid > 0) {
    ::kill(h.pid, SIGKILL);
    int status = 0;
    while (::waitpid(h.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  h = Helper{};
  std::lock_guard lock(pool_mutex);
  --live_helpers;
}

std::expected<Helper, PdfError> spawn_helper() {
  const std::filesystem::path exe = pdf_render_helper_path();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected(PdfError::load(fmt::format("{}: {}", exe.string(), os_error_text(errno))));
  // A page's rows come in a few large reads rather than many small ones.
  const int buffer = 4 << 20;
  for (int fd : fds) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of the viewer's leaks into it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string exe_text = exe.string();
  char* argv[] = {const_cast<char*>(exe_text.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe_text.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::unexpected(PdfError::load(fmt::format("{}: {}", exe_text, os_error_text(rc))));
  }
  {
    std::lock_guard lock(pool_mutex);
    ++live_helpers;
  }
  return Helper{pid, fds[0]};
}

// A kept helper when one is idle (`kept` says so), else a new one.
std::expected<Helper, PdfError> take_helper(bool& kept) {
  {
    std::lock_guard lock(pool_mutex);
    if (!idle_helpers.empty()) {
      Helper h = idle_helpers.back();
      idle_helpers.pop_back();
      kept = true;
      return h;
    }
  }
  kept = false;
  return spawn_helper();
}

void give_back(Helper h) {
  {
    std::lock_guard lock(pool_mutex);
    if (idle_helpers.size() < KEPT_HELPERS) {
      idle_helpers.push_back(h);
      return;
    }
  }
  end_helper(h);
}

bool send_full(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL: a helper that died must not take the viewer with it.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= std::size_t(put);
  }
  return true;
}

enum class Wait { Done, Ended, TimedOut, Stopped };

// Reads n bytes unless the helper ends, the deadline passes or the stop flag is set.
Wait receive_full(int fd, void* out, std::size_t n, SteadyClock::time_point deadline, const std::atomic<bool>* stop) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    if (stop && stop->load(std::memory_order_acquire)) return Wait::Stopped;
    const auto now = SteadyClock::now();
    if (now >= deadline) return Wait::TimedOut;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, int(std::min<long long>(left, stop ? STOP_POLL_MS : left)));
    if (ready < 0 && errno != EINTR) return Wait::Ended;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return Wait::Ended;
    p += got;
    n -= std::size_t(got);
  }
  return Wait::Done;
}

// Why a helper ended by itself: the system's words for its signal.
std::string ending_text(Helper& h) {
  int status = 0;
  pid_t done = -1;
  while ((done = ::waitpid(h.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  h.pid = -1;
  if (done > 0 && WIFSIGNALED(status)) return ::strsignal(WTERMSIG(status));
  if (done > 0 && WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  return "unknown";
}

PdfError reply_error(const QmRenderReply& r, std::uint32_t index, const RenderJob& job) {
  switch (r.status) {
    case QM_RENDER_IO: return PdfError::io(int(r.detail));
    case QM_RENDER_PASSWORD: return PdfError::password();
    case QM_RENDER_REFUSED: return PdfError::refused(r.detail);
    case QM_RENDER_LOAD_PAGE: return PdfError::decode(fmt::format("FPDF_LoadPage {}", index));
    case QM_RENDER_BITMAP: return PdfError::decode(fmt::format("FPDFBitmap_CreateEx {}x{}", job.width, job.height));
    case QM_RENDER_NO_MEMORY: return PdfError::out_of_memory();
    case QM_RENDER_FILE_TOO_BIG: return PdfError::decode("file too large");
    case QM_RENDER_RANGE: return PdfError::decode(fmt::format("page {} of {}", index, r.detail));
    default: return PdfError::crashed(fmt::format("render status {}", r.status));
  }
}

}  // namespace

std::filesystem::path pdf_render_helper_path() {
  return bundled_library_path(pdf_library_folder(), QM_RENDER_HELPER_NAME);
}

std::size_t pdf_render_helpers_running() {
  std::lock_guard lock(pool_mutex);
  return live_helpers;
}

std::expected<PixelBuffer, PdfError> render_in_helper(const RenderJob& job, const RenderBounds& bounds) {
  const auto deadline = SteadyClock::now() + bounds.time;
  const std::string& path = job.path.native();
  QmRenderRequest rq{};
  rq.magic = QM_RENDER_MAGIC;
  rq.index = job.index;
  rq.width = job.width;
  rq.height = job.height;
  rq.file_size = job.stamp.size;
  rq.mtime_sec = job.stamp.mtime_ns / 1000000000;
  rq.mtime_nsec = job.stamp.mtime_ns % 1000000000;
  rq.ctime_ns = job.stamp.ctime_ns;
  rq.inode = job.stamp.inode;
  rq.memory_limit = bounds.memory == 0 ? 0 : bounds.memory + job.stamp.size + HELPER_BASE_MEMORY;
  rq.path_length = std::uint32_t(path.size());
  // A margin past the decoder's own limit, which is the one that counts.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bounds.time).count() + 5;
  rq.time_limit_s = std::uint32_t(std::clamp<long long>(seconds, 1, 86400));

  for (;;) {
    bool kept = false;
    auto helper = take_helper(kept);
    if (!helper) return std::unexpected(helper.error());
    Helper h = *helper;
    if (!send_full(h.socket, &rq, sizeof rq) || !send_full(h.socket, path.data(), path.size())) {
      end_helper(h);
      // A kept helper that ended meanwhile: a fresh one is tried.
      if (kept) continue;
      return std::unexpected(PdfError::crashed("render helper"));
    }
    QmRenderReply reply{};
    Wait w = receive_full(h.socket, &reply, sizeof reply, deadline, bounds.stop);
    PixelBuffer pixels;
    if (w == Wait::Done && reply.status == QM_RENDER_OK) {
      if (reply.width != job.width || reply.height != job.height) {
        end_helper(h);
        return std::unexpected(PdfError::crashed("render size"));
      }
      pixels = uninitialised_pixels(std::size_t(job.width) * job.height * 4);
      w = receive_full(h.socket, pixels.data(), pixels.size(), deadline, bounds.stop);
    }
    switch (w) {
      case Wait::Done:
        give_back(h);
        if (reply.status != QM_RENDER_OK) return std::unexpected(reply_error(reply, job.index, job));
        return pixels;
      case Wait::TimedOut:
        log::get("quillmere_decoder_pdf").debug("페이지 그리기가 시간을 넘겨 그만둡니다",
                                                {{"index", job.index}, {"path", path}});
        end_helper(h);
        return std::unexpected(PdfError::timed_out());
      case Wait::Stopped:
        end_helper(h);
        return std::unexpected(PdfError::stopped());
      case Wait::Ended: {
        if (h.socket >= 0) ::close(h.socket);
        h.socket = -1;
        std::string why = ending_text(h);
        end_helper(h);
        // A kept helper may have ended while idle: the page gets a fresh
        // one, whose end is then the page's own.
        if (kept) continue;
        return std::unexpected(PdfError::crashed(std::move(why)));
      }
    }
  }
}

}  // namespace quillmere
