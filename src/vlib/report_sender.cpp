#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "crash_internal.hpp"
#include "vlib/except_report.hpp"
#include "vlib/http.hpp"
#include "vlib/thread.hpp"

#ifndef QUILLMERE_REPORT_URL
#define QUILLMERE_REPORT_URL "https://report.quillmere.invalid/except.php"
#endif

namespace vlib {

namespace {

constexpr auto SUBMIT_WAIT = std::chrono::seconds(6);

struct SenderState {
  int wake_fd = -1;
  std::mutex mutex;
  std::deque<std::string> queue;
  std::uint64_t submitted = 0;
  std::vector<bool> delivered;  // by ticket: whether its upload succeeded (under the mutex)
  std::atomic<std::uint64_t> sent{0};
};

std::atomic<SenderState*> g_sender{nullptr};

// The native hand-off: static, lock-free.
std::atomic<bool> g_native_pending{false};
std::atomic<bool> g_native_done{false};
std::atomic<bool> g_native_sent{false};
std::atomic<const char*> g_native_addr{nullptr};
std::atomic<std::size_t> g_native_len{0};
std::atomic<int> g_wake_fd{-1};
// The process and thread the sender runs in: a forked copy of the process
// has no sender, and the sender cannot wait for itself.
std::atomic<pid_t> g_sender_pid{0};
std::atomic<std::uint32_t> g_sender_thread{0};
std::atomic<pthread_t> g_sender_handle{};
// Tests fault on the sender thread through this.
std::atomic<void (*)()> g_before_upload{nullptr};

struct Endpoint {
  std::mutex mutex;
  std::string test_override;
  std::string from_environment;
};

Endpoint& endpoint() {
  static Endpoint* e = new Endpoint();
  return *e;
}

void wake(int fd) {
  if (fd < 0) return;
  std::uint64_t one = 1;
  ssize_t r = ::write(fd, &one, sizeof one);
  (void)r;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

bool send_guarded(const ExceptConfig& config, std::string_view text) {
  if (auto hook = g_before_upload.load()) hook();
  try {
    detail::PanicCatchScope scope;
    auto r = send_report(config, text);
    if (!r) quillmere::log::get("vlib::except").warn("보고서를 올리지 못했습니다", {{"error", quillmere::log::escaped(r.error().display())}});
    return r.has_value();
  } catch (...) {
    // As if the upload had failed.
    return false;
  }
}

void report_sender_thread(SenderState* state, ExceptConfig config) {
  // The HTTP session is opened after the first quiet second, before an upload
  // that may follow a crash needs it, but not during start-up, where loading
  // its library cost a third of the time to the first page.
  bool session_opened = false;
  for (;;) {
    if (g_native_pending.exchange(false)) {
      const char* addr = g_native_addr.load();
      std::size_t len = g_native_len.load();
      if (addr && len) {
        std::string text = sanitize_utf8(std::string_view(addr, len));
        if (config.scrub_paths) text = scrub_user_paths(text);
        g_native_sent.store(send_guarded(config, text));
      }
      g_native_done.store(true);
    }
    for (;;) {
      std::string text;
      {
        std::lock_guard lock(state->mutex);
        if (state->queue.empty()) break;
        text = std::move(state->queue.front());
        state->queue.pop_front();
      }
      const bool ok = send_guarded(config, text);
      {
        std::lock_guard lock(state->mutex);
        state->delivered.push_back(ok);
      }
      state->sent.fetch_add(1);
    }
    pollfd p{state->wake_fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) {
      std::uint64_t count;
      ssize_t r = ::read(state->wake_fd, &count, sizeof count);
      (void)r;
    } else if (!session_opened) {
      session_opened = true;
      (void)http_session();
    }
  }
}

void publish_endpoint();

}  // namespace

std::string report_endpoint() {
  Endpoint& e = endpoint();
  std::lock_guard lock(e.mutex);
  if (!e.test_override.empty()) return e.test_override;
  if (!e.from_environment.empty()) return e.from_environment;
  return QUILLMERE_REPORT_URL;
}

namespace {
void publish_endpoint() { detail::use_report_endpoint_for_native(report_endpoint()); }
}  // namespace

void capture_report_endpoint_from_environment() {
  const char* v = std::getenv("QUILLMERE_REPORT_URL");
  Endpoint& e = endpoint();
  {
    std::lock_guard lock(e.mutex);
    e.from_environment = v ? v : "";
  }
  publish_endpoint();
}

namespace detail {
void use_report_endpoint(std::string url) {
  Endpoint& e = endpoint();
  {
    std::lock_guard lock(e.mutex);
    e.test_override = std::move(url);
  }
  publish_endpoint();
}
}  // namespace detail

namespace testing {
void set_report_endpoint(std::string url) { detail::use_report_endpoint(std::move(url)); }

pthread_t sender_thread() { return g_sender_handle.load(); }

void set_before_upload(void (*hook)()) { g_before_upload.store(hook); }

std::uint64_t reports_submitted() {
  SenderState* s = g_sender.load();
  if (!s) return 0;
  std::lock_guard lock(s->mutex);
  return s->submitted;
}
}  // namespace testing

std::expected<void, VLibError> send_report(const ExceptConfig& config, std::string_view report) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned __int128 ns = now.tv_sec < 0 ? 0 : static_cast<unsigned __int128>(now.tv_sec) * 1000000000u + now.tv_nsec;
  const std::string boundary = fmt::format("----VLibExcept{:016x}{:016x}", static_cast<std::uint64_t>(ns >> 64),
                                           static_cast<std::uint64_t>(ns));
  std::string body;
  body.reserve(report.size() + 512);
  auto part_head = [&](std::string_view name) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"";
  };
  part_head("MailSubject");
  body += "\r\n\r\nbug report\r\n";
  part_head("MailBody");
  body += "\r\n\r\n" + config.project + " " + config.version + ".0\r\n";
  part_head("BugReport");
  body += "; filename=\"bugreport.txt\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  body += report;
  body += "\r\n--" + boundary + "--\r\n";

  HttpRequest req(report_endpoint());
  req.header("Content-Type", "multipart/form-data; boundary=" + boundary);
  req.body.assign(body.begin(), body.end());
  req.user_agent(config.user_agent);
  req.connect_timeout = config.connect_timeout;
  req.io_timeout = config.io_timeout;
  req.total_timeout = config.upload_timeout;
  req.post = true;
  req.follow_redirects = true;
  req.decompress = false;
  auto res = req.send();
  if (res) return {};
  if (res.error().is_status()) {
    return std::unexpected(VLibError("http", fmt::format("보고 서버가 {} 응답을 보냈습니다.", res.error().status)));
  }
  return std::unexpected(VLibError("network", "보고 서버에 연결하지 못했습니다: " + res.error().text));
}

bool start_report_sender(const ExceptConfig& config) {
  if (g_sender.load()) return true;
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  auto* state = new SenderState();  // lives for the process
  state->wake_fd = fd;
  g_sender_pid.store(::getpid());
  // Not waited for: its handle is in hand once it exists, and it names
  // itself before it takes any work. Work that comes first waits in the
  // queue; a thread that is slow to be scheduled holds up no start.
  auto thread = spawn_thread("vlib-except", 2 * 1024 * 1024, [state, config]() mutable {
    g_sender_thread.store(current_thread_id());
    // The report process's middle ends within milliseconds; it is waited
    // for here rather than on the start's road.
    detail::reap_report_middle();
    report_sender_thread(state, std::move(config));
  });
  if (!thread) {
    quillmere::log::get("vlib::except").warn("보고 스레드를 만들지 못했습니다", {{"error", thread.error().display()}});
    ::close(fd);
    delete state;
    return false;
  }
  g_sender_handle.store(thread->native());
  thread->detach_for_life();
  g_wake_fd.store(fd);
  g_sender.store(state);
  return true;
}

bool report_sender_running() { return g_sender.load() != nullptr && g_sender_pid.load() == ::getpid(); }

namespace {
bool on_sender_thread() { return current_thread_id() == g_sender_thread.load(); }
}  // namespace

bool submit_report(std::string text) {
  SenderState* s = g_sender.load();
  if (!s || !report_sender_running()) return false;
  std::uint64_t ticket;
  {
    std::lock_guard lock(s->mutex);
    s->queue.push_back(std::move(text));
    ticket = ++s->submitted;
  }
  wake(s->wake_fd);
  // The sender takes it once it is back in its loop; waiting here would only hold it.
  if (on_sender_thread()) return false;
  auto deadline = std::chrono::steady_clock::now() + SUBMIT_WAIT;
  while (s->sent.load() < ticket) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleep_ms(5);
  }
  std::lock_guard lock(s->mutex);
  return ticket <= s->delivered.size() && s->delivered[ticket - 1];
}

bool native_handoff(const char* data, std::size_t length, Duration wait) {
  if (!report_sender_running() || on_sender_thread() || length == 0) return false;
  g_native_addr.store(data);
  g_native_len.store(length);
  g_native_done.store(false);
  g_native_sent.store(false);
  g_native_pending.store(true);
  wake(g_wake_fd.load());
  std::uint64_t wait_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
  std::uint64_t waited = 0;
  while (!g_native_done.load() && waited < wait_ms) {
    sleep_ms(5);
    waited += 5;
  }
  return g_native_done.load() && g_native_sent.load();
}

}  // namespace vlib
