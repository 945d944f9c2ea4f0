#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for tests: a free port chosen by the
// system, a bounded number of connections and a bounded lifetime. Each
// connection carries one request and is closed after the reply.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vlib::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;

  // First value of a header (case-insensitive name), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// Raw reply bytes for a request; an empty text closes without a reply.
using Responder = std::function<std::string(const ReceivedRequest&)>;

struct LoopbackOptions {
  int max_connections = 16;
  std::chrono::milliseconds lifetime{15000};
  bool never_answer = false;  // read the request, then hold the connection silently
  // When set, the reply goes out two bytes at a time with this pause between
  // them, until the client hangs up.
  std::chrono::milliseconds drip{0};
};

class LoopbackServer {
 public:
  explicit LoopbackServer(Responder responder, LoopbackOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_.load(); }
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until every connection made before the call has been served (the
  // server found its queue empty after the call began) or the server stopped.
  bool wait_until_quiet(std::chrono::milliseconds timeout) const;

  // "HTTP/1.1 <status> X" with Content-Length, Connection: close and the extra headers.
  static std::string reply(int status, std::string_view body = {},
                           const std::vector<std::pair<std::string, std::string>>& extra = {});

 private:
  void run();
  void serve(int fd);

  Responder responder_;
  LoopbackOptions options_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::uint64_t empty_polls_ = 0;  // polls that found no connection waiting
  bool finished_ = false;
  std::thread thread_;
};

// A 127.0.0.1 port that nothing listens on (bound, then released).
std::uint16_t closed_loopback_port();

}  // namespace vlib::testing
