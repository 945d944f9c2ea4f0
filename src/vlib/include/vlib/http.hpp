#pragma once

// A small synchronous HTTP client on libcurl. All requests of the process
// share one session (connection and DNS caches) made on first use.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vlib/basics.hpp"

namespace vlib {

inline constexpr std::size_t HTTP_BODY_LIMIT = 8u * 1024u * 1024u;

struct HttpResponse {
  std::vector<std::uint8_t> body;  // at most HTTP_BODY_LIMIT bytes
  std::uint16_t status = 0;        // 200..299
};

struct HttpError {
  enum class Kind { Status, Api };
  Kind kind = Kind::Api;
  std::uint16_t status = 0;  // for Status
  std::string text;          // for Api

  static HttpError make_status(std::uint16_t s) { return {Kind::Status, s, {}}; }
  static HttpError make_api(std::string t) { return {Kind::Api, 0, std::move(t)}; }
  bool is_status() const { return kind == Kind::Status; }
  bool is_api() const { return kind == Kind::Api; }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  HeaderList headers;
  std::vector<std::uint8_t> body;
  std::string user_agent_text;
  Duration connect_timeout = std::chrono::seconds(10);
  Duration io_timeout = std::chrono::seconds(30);
  // The whole exchange, redirects included; zero: no bound beyond the others.
  // The inactivity limit alone lets a server that trickles bytes hold on.
  Duration total_timeout = Duration::zero();
  bool post = false;
  bool follow_redirects = true;
  bool decompress = false;

  explicit HttpRequest(std::string address) : url(std::move(address)) {}

  // Appends the pair unless the value is blank; both stored as given.
  HttpRequest& header(std::string_view name, std::string_view value);
  HttpRequest& user_agent(std::string_view text);

  // The whole exchange, blocking on the caller's thread.
  std::expected<HttpResponse, HttpError> send() const;
};

// The process-wide session; an error text when it cannot be made.
struct HttpSession;
std::expected<HttpSession*, std::string> http_session();

// "{name}: {value}\r\n" for each pair.
std::string header_block(const HeaderList& pairs);

}  // namespace vlib
