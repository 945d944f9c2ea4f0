/*
 * Serves scripted HTTP replies to tests from one background thread and records what it receives.
 * The constructor binds and listens before it starts that thread; run() then accepts connections
 * one at a time and hands each to serve(), which reads a request, stores it and answers. Requests,
 * the empty poll count and the finished flag are shared with the test's threads under mutex_, and
 * changed_ wakes the waiting calls after each update. The destructor raises stop_, which the loops
 * check between short polls, and joins the thread.
 */
#include "loopback_server.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vlib::testing {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative values, which a plain char above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int bind_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// A header sent with an empty value also gives "", so only has_header can tell it from a missing
// one.
std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return {};
}

bool ReceivedRequest::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequal(h.first, name)) return true;
  }
  return false;
}

LoopbackServer::LoopbackServer(Responder responder, LoopbackOptions options)
    : responder_(std::move(responder)), options_(options) {
  listen_fd_ = bind_loopback(port_);
  if (::listen(listen_fd_, 16) != 0) throw std::runtime_error("listen");
  thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  // Joined before the listening socket is closed, so run() cannot poll a descriptor that is gone
  // or already reused.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// A request counts once it is stored, which is before its reply goes out, so true does not mean
// the client has its answer.
bool LoopbackServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool LoopbackServer::wait_until_quiet(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The next empty poll may have begun before this call; the one after it
  // began later, so every earlier connection was accepted and served first.
  const std::uint64_t target = empty_polls_ + 2;
  // With empty_polls_ at 5 the target is 7. The finished_ test is needed because the count stands
  // still once run() has ended.
  return changed_.wait_for(lock, timeout, [&] { return finished_ || empty_polls_ >= target; });
}

std::string LoopbackServer::reply(int status, std::string_view body,
                                  const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n", status, body.size());
  for (const auto& [n, v] : extra) out += fmt::format("{}: {}\r\n", n, v);
  out += "\r\n";
  out += body;
  return out;
}

void LoopbackServer::run() {
  auto deadline = std::chrono::steady_clock::now() + options_.lifetime;
  while (!stop_ && connections_ < options_.max_connections && std::chrono::steady_clock::now() < deadline) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms limit keeps the loop coming back to its stop, count and lifetime checks while no
    // client connects.
    if (::poll(&p, 1, 20) <= 0) {
      {
        std::lock_guard lock(mutex_);
        ++empty_polls_;
      }
      changed_.notify_all();
      continue;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    serve(fd);
    ::close(fd);
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void LoopbackServer::serve(int fd) {
  auto deadline = std::chrono::steady_clock::now() + options_.lifetime;
  // Also returns true when the client hangs up; the recv that follows then gives 0 or an error and
  // ends the read.
  auto wait_readable = [&]() {
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  };
  std::string data;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    if (!wait_readable()) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    // Searches all data so far, since the blank line that ends the head may be split across two
    // reads.
    head_end = data.find("\r\n\r\n");
  }
  ReceivedRequest req;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2 characters
  // from 4: "/a".
  std::size_t sp2 = first.find(' ', sp1 + 1);
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = e + 2;
  }
  std::size_t want = 0;
  if (std::string cl = req.header("Content-Length"); !cl.empty()) want = std::stoul(cl);
  req.body = data.substr(head_end + 4);
  while (req.body.size() < want) {
    if (!wait_readable()) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    // Stored before answering, so a client that has its reply can count on finding its request in
    // requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  changed_.notify_all();
  if (options_.never_answer) {
    // Hold the connection until the client gives up.
    while (wait_readable()) {
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
    return;
  }
  std::string out = responder_ ? responder_(req) : reply(200);
  std::size_t sent = 0;
  while (sent < out.size()) {
    const bool dripping = options_.drip.count() > 0;
    if (dripping && sent > 0) {
      // The pause ends early when the client closes its side.
      pollfd p{fd, POLLIN, 0};
      // The poll doubles as the pause. Bytes the client sends meanwhile are thrown away and cut
      // the pause short; a closed side ends the reply.
      if (::poll(&p, 1, static_cast<int>(options_.drip.count())) > 0) {
        if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
      }
      if (stop_ || std::chrono::steady_clock::now() >= deadline) return;
    }
    // A reply of 5 bytes drips out as 2, 2 and 1.
    const std::size_t piece = dripping ? std::min<std::size_t>(2, out.size() - sent) : out.size() - sent;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = ::send(fd, out.data() + sent, piece, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::uint16_t closed_loopback_port() {
  std::uint16_t port = 0;
  int fd = bind_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace vlib::testing
