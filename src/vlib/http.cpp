/*
 * Sends HTTP requests through libcurl, whose functions are reached through a table filled on first
 * use. HttpRequest::send checks the address, takes the process-wide session, sets up one easy
 * handle and then performs one hop at a time, deciding itself which redirects to follow. The
 * session lets the handles of different requests share DNS results and connections, guarded by the
 * lock callbacks. A 2xx answer becomes a response; anything else comes back as an error holding
 * either a text or the status.
 */
#include "vlib/http.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

// The calls go through the table below, so the type-checking macros are left out.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/lazy_library.hpp"

namespace vlib {

// One mutex for each kind of shared data, so DNS lookups do not wait for the connection cache.
// curl keeps the address of this object for the lock callbacks, so it has to stay alive as long as
// the share.
struct HttpSession {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

constexpr int MAX_REDIRECTS = 10;
// Both limits count UTF-16 units, not bytes; see utf16_length.
constexpr std::size_t MAX_HOST_UNITS = 256;
constexpr std::size_t MAX_PATH_UNITS = 2048;

// Null until http_session publishes the first finished session; after that it does not change.
std::atomic<HttpSession*> g_session{nullptr};

// libcurl, and the two dozen libraries behind it, are loaded on the first
// request: linked, they were a third of the viewer's start-up.
#define VLIB_CURL_CALLS(X)                                                                                      \
  X(global_init, curl_global_init) X(share_init, curl_share_init) X(share_setopt, curl_share_setopt)            \
  X(share_cleanup, curl_share_cleanup) X(easy_init, curl_easy_init) X(easy_setopt, curl_easy_setopt)            \
  X(easy_getinfo, curl_easy_getinfo) X(easy_perform, curl_easy_perform) X(easy_cleanup, curl_easy_cleanup)      \
  X(easy_strerror, curl_easy_strerror) X(url, curl_url) X(url_set, curl_url_set) X(url_get, curl_url_get)       \
  X(url_cleanup, curl_url_cleanup) X(url_strerror, curl_url_strerror) X(free, curl_free)                        \
  X(slist_append, curl_slist_append) X(slist_free_all, curl_slist_free_all)
struct CurlApi {
  QM_LIBRARY_CALLS(VLIB_CURL_CALLS)
};

// Its calls only after load_curl has answered with the library.
constinit const quillmere::LazyLibrary<CurlApi> g_curl{quillmere::soname::LIBCURL};

// The library, or why it could not be loaded.
const std::expected<const CurlApi*, std::string>& load_curl() { return g_curl.get(); }

// curl calls this before it touches shared data of the given kind, from whichever thread runs the
// transfer. The access mode is ignored, so readers exclude each other too.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpSession*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpSession*>(user)->locks[data].unlock();
}

// Prefers the detailed text curl left in the buffer; a null or empty buffer falls back to the
// general text for the code. CURLE_OPERATION_TIMEDOUT, which is 28, ends in "(0x8007001C)". The
// library must already be loaded.
std::string code_text(const char* errbuf, CURLcode code) {
  std::string msg = (errbuf && errbuf[0]) ? std::string(errbuf) : std::string(g_curl->easy_strerror(code));
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return fmt::format("{} (0x{:08X})", msg, 0x80070000u | static_cast<unsigned>(code));
}

// URL codes are numbered separately from CURLcode, so they need their own text function, and the
// same number means something else in code_text.
std::string url_text(CURLUcode code) {
  return fmt::format("{} (0x{:08X})", g_curl->url_strerror(code), 0x80070000u | static_cast<unsigned>(code));
}

// The subtraction removes the terminating 0 unit. A character above U+FFFF counts as two.
std::size_t utf16_length(std::string_view s) {
  return to_wide_nul(s).size() - 1;
}

// The lower bound matters: curl does not read a timeout of 0 as "at once" but as no limit or its
// default. 400 microseconds truncate to 0 and are raised to 1.
long clamp_ms(Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<long>(std::clamp<long long>(ms, 1, 2147483647));
}

// The capped flag lets send tell a stop made by write_body from a real write error.
struct Sink {
  std::vector<std::uint8_t>* body;
  bool capped = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t n, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  std::size_t bytes = size * n;
  // A body of exactly HTTP_BODY_LIMIT bytes is still kept whole; a chunk that would pass the limit
  // is dropped entirely.
  if (sink->capped || sink->body->size() + bytes > HTTP_BODY_LIMIT) {
    // Cut at the last whole chunk that fits; the caller treats this stop as success.
    sink->capped = true;
    // Makes easy_perform end with CURLE_WRITE_ERROR.
    return CURL_WRITEFUNC_ERROR;
  }
  sink->body->insert(sink->body->end(), data, data + bytes);
  return bytes;
}

// Failures before the request went out: nothing reached the server.
bool failed_before_sending(CURL* easy, CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SEND_ERROR:
      return true;
    default:
      break;
  }
  // Other codes, such as a timeout, can occur before or after sending. This time stays 0 until the
  // connection is ready for the transfer, so 0 means the request had not started.
  curl_off_t pretransfer = 0;
  g_curl->easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  return pretransfer == 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { g_curl->easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { g_curl->url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { g_curl->slist_free_all(l); }
};

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  std::string s(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  for (char& c : s) c = quillmere::ascii_lower(c);
  return s;
}

}  // namespace

// A blank value adds nothing, so optional headers can be passed unchecked. A repeated name is
// added again, not replaced.
HttpRequest& HttpRequest::header(std::string_view name, std::string_view value) {
  if (!is_blank(value)) headers.emplace_back(std::string(name), std::string(value));
  return *this;
}

// A blank text is accepted here; send then leaves the header out.
HttpRequest& HttpRequest::user_agent(std::string_view text) {
  user_agent_text = std::string(text);
  return *this;
}

// Each pair ends with CRLF, but no empty line closes the block.
std::string header_block(const HeaderList& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  return out;
}

// Threads may arrive here together and each build a session; the compare-exchange keeps one, and
// the others discard theirs and use the winner.
std::expected<HttpSession*, std::string> http_session() {
  if (HttpSession* s = g_session.load(std::memory_order_acquire)) return s;
  if (auto loaded = load_curl(); !loaded) return std::unexpected(fmt::format("WinHttpOpen: {}", loaded.error()));
  static std::once_flag global_once;
  // The result is kept, so a failed global initialisation is reported again on later calls and not
  // retried.
  static CURLcode global_rc = CURLE_OK;
  std::call_once(global_once, [] { global_rc = g_curl->global_init(CURL_GLOBAL_DEFAULT); });
  if (global_rc != CURLE_OK) return std::unexpected(fmt::format("WinHttpOpen: {}", code_text(nullptr, global_rc)));
  auto session = std::make_unique<HttpSession>();
  session->share = g_curl->share_init();
  if (!session->share) return std::unexpected(fmt::format("WinHttpOpen: {}", code_text(nullptr, CURLE_OUT_OF_MEMORY)));
  g_curl->share_setopt(session->share, CURLSHOPT_LOCKFUNC, share_lock);
  g_curl->share_setopt(session->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  // The callbacks receive this address; release() below gives up ownership without moving the
  // object.
  g_curl->share_setopt(session->share, CURLSHOPT_USERDATA, session.get());
  g_curl->share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  g_curl->share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  HttpSession* expected = nullptr;
  if (g_session.compare_exchange_strong(expected, session.get(), std::memory_order_acq_rel)) {
    return session.release();  // never closed
  }
  // The share goes first, while the mutexes its callbacks use still exist; the session itself is
  // deleted on return. The failed exchange has put the winner into expected.
  g_curl->share_cleanup(session->share);
  return expected;
}

std::expected<HttpResponse, HttpError> HttpRequest::send() const {
  auto log = quillmere::log::get("vlib::http");
  if (!is_http_url(url)) {
    return std::unexpected(HttpError::make_api(fmt::format("주소는 전체 URL(https://...)이어야 합니다: {}", url)));
  }
  if (auto loaded = load_curl(); !loaded) return std::unexpected(HttpError::make_api(fmt::format("WinHttpOpen: {}", loaded.error())));
  std::unique_ptr<CURLU, UrlDeleter> parsed(g_curl->url());
  if (!parsed) return std::unexpected(HttpError::make_api(fmt::format("주소를 해석하지 못했습니다: {}", url_text(CURLUE_OUT_OF_MEMORY))));
  if (CURLUcode rc = g_curl->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(HttpError::make_api(fmt::format("주소를 해석하지 못했습니다: {}", url_text(rc))));
  }
  // A part that is absent, such as a missing query, counts as length 0. The string belongs to curl
  // and goes back through its own free.
  auto part_length = [&](CURLUPart part) -> std::size_t {
    char* value = nullptr;
    if (g_curl->url_get(parsed.get(), part, &value, 0) != CURLUE_OK || !value) return 0;
    std::size_t n = utf16_length(value);
    g_curl->free(value);
    return n;
  };
  // A host of 256 units passes and one of 257 is refused, with the same text as a malformed
  // address.
  if (part_length(CURLUPART_HOST) > MAX_HOST_UNITS || part_length(CURLUPART_PATH) > MAX_PATH_UNITS ||
      part_length(CURLUPART_QUERY) > MAX_PATH_UNITS) {
    return std::unexpected(HttpError::make_api(
        fmt::format("주소를 해석하지 못했습니다: {}", url_text(CURLUE_MALFORMED_INPUT))));
  }

  auto session = http_session();
  if (!session) return std::unexpected(HttpError::make_api(session.error()));

  std::unique_ptr<CURL, EasyDeleter> easy(g_curl->easy_init());
  if (!easy) return std::unexpected(HttpError::make_api(fmt::format("WinHttpConnect: {}", code_text(nullptr, CURLE_OUT_OF_MEMORY))));
  CURL* c = easy.get();

  HeaderList list;
  if (!is_blank(user_agent_text)) list.emplace_back("User-Agent", user_agent_text);
  list.insert(list.end(), headers.begin(), headers.end());
  curl_slist* raw = nullptr;
  // curl copies each string, so the temporary may end with the statement.
  for (const auto& [name, value] : list) raw = g_curl->slist_append(raw, fmt::format("{}: {}", name, value).c_str());
  // curl's own additions that the protocol does not need.
  raw = g_curl->slist_append(raw, "Accept:");
  // A name with nothing after the colon removes curl's own header. With Expect left in, curl may
  // hold back a larger POST body while it waits for the server's go-ahead.
  raw = g_curl->slist_append(raw, "Expect:");
  // A POST would otherwise go out as a form; only the caller names a type.
  const bool typed =
      std::ranges::any_of(list, [](const auto& header) { return quillmere::equal_ascii_nocase(header.first, "Content-Type"); });
  if (!typed) raw = g_curl->slist_append(raw, "Content-Type:");
  // curl keeps only the pointer to this list, so it has to outlive the last easy_perform.
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw);

  char errbuf[CURL_ERROR_SIZE];
  std::vector<std::uint8_t> received;
  Sink sink{&received};

  g_curl->easy_setopt(c, CURLOPT_SHARE, (*session)->share);
  g_curl->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for timeouts, which is unsuitable with several threads.
  g_curl->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  g_curl->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  g_curl->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(connect_timeout));
  // Together with the time below this is the idle limit: a transfer slower than 1 byte per second
  // for that long is aborted.
  g_curl->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  long io_ms = clamp_ms(io_timeout);
  // curl takes whole seconds here, so the value is rounded up: 1500 ms become 2 s, and 1 ms
  // becomes 1 s, not 0, which would switch the check off.
  g_curl->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (io_ms + 999) / 1000);
  g_curl->easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  g_curl->easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  g_curl->easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 15L);
  g_curl->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below, by our own rules
  // curl also decodes the answer, so write_body receives, and the body limit counts, decoded
  // bytes.
  if (decompress) g_curl->easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  g_curl->easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  g_curl->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  g_curl->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);

  // Fixed once, before the first hop, so redirects share one time budget. A total_timeout of zero
  // or less means no overall limit.
  const auto deadline = std::chrono::steady_clock::now() + total_timeout;
  bool as_post = post;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    if (total_timeout > Duration::zero()) {
      const auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
      if (left <= Duration::zero())
        return std::unexpected(HttpError::make_api(
            fmt::format("응답을 받지 못했습니다: {}", code_text(nullptr, CURLE_OPERATION_TIMEDOUT))));
      // Each hop gets only what is left: with 30 s in total and 12 s used, the next has 18 s.
      g_curl->easy_setopt(c, CURLOPT_TIMEOUT_MS, clamp_ms(left));
    }
    // Reset for each hop, or the error text and body of a redirect answer would mix with those of
    // the next one.
    errbuf[0] = 0;
    received.clear();
    sink.capped = false;
    if (hop == 0) {
      g_curl->easy_setopt(c, CURLOPT_CURLU, parsed.get());
    } else {
      // A parsed handle takes precedence over CURLOPT_URL, so it has to be cleared before the
      // redirect target can take effect.
      g_curl->easy_setopt(c, CURLOPT_CURLU, nullptr);
      g_curl->easy_setopt(c, CURLOPT_URL, current.c_str());
    }
    if (as_post) {
      g_curl->easy_setopt(c, CURLOPT_POST, 1L);
      // curl does not copy the body but reads it during easy_perform, so it must stay unchanged
      // until then. The explicit size lets it contain zero bytes.
      g_curl->easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      g_curl->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
      // Also undoes the POST setting of an earlier hop.
      g_curl->easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    g_curl->easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    g_curl->easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    CURLcode rc = g_curl->easy_perform(c);
    // A write error with capped set is our own stop, so the shortened body goes on as a normal
    // answer.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.capped)) {
      std::string text = code_text(errbuf, rc);
      log.debug("HTTP 요청 실패", {{"url", quillmere::log::quoted(current)}, {"error", text}});
      if (failed_before_sending(c, rc)) return std::unexpected(HttpError::make_api(fmt::format("보내지 못했습니다: {}", text)));
      return std::unexpected(HttpError::make_api(fmt::format("응답을 받지 못했습니다: {}", text)));
    }
    long status = 0;
    g_curl->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // curl gives the absolute target even for a relative Location. The string belongs to the
    // handle, so it is copied into current before the next transfer.
    g_curl->easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    bool redirect = status >= 300 && status < 400 && location != nullptr;
    if (redirect && follow_redirects) {
      std::string next_scheme = scheme_of(location);
      std::string this_scheme = scheme_of(current);
      // A change from http to https is followed, the reverse is not, nor is a target with another
      // scheme.
      bool allowed = (next_scheme == "http" || next_scheme == "https") && !(this_scheme == "https" && next_scheme == "http");
      if (allowed) {
        // Hops 0 to 9 may each redirect; a redirect on hop 10 fails, so at most 11 requests go
        // out.
        if (hop + 1 > MAX_REDIRECTS) {
          return std::unexpected(HttpError::make_api(
              fmt::format("응답을 받지 못했습니다: {}", code_text(nullptr, CURLE_TOO_MANY_REDIRECTS))));
        }
        // As browsers do: 303, and 301/302 after a POST, continue as GET.
        if (status == 303 || ((status == 301 || status == 302) && as_post)) as_post = false;
        // A 307 or 308 leaves as_post alone, so the next hop sends the same body again.
        current = location;
        continue;
      }
      log.debug("리다이렉트를 따르지 않습니다", {{"from", quillmere::log::quoted(current)}, {"to", quillmere::log::quoted(location)}});
    }
    // A redirect that was not followed also ends here, as an error with its 3xx status.
    if (status < 200 || status > 299) return std::unexpected(HttpError::make_status(static_cast<std::uint16_t>(status)));
    return HttpResponse{std::move(received), static_cast<std::uint16_t>(status)};
  }
}

}  // namespace vlib
