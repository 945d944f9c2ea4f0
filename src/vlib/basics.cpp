/*
 * Provides UTF-8 helpers for UTF-16 conversion and trimming, dialog tracing, and a gate in front
 * of the installed URL opener. open_url_as_user checks the address prefix, then the effective
 * user, then whether an opener exists, before calling it. Each refusal is traced and returned as a
 * "shell" error. The opener and the user override share one mutex-guarded state.
 */
#include "vlib/basics.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include "base/log.hpp"

namespace vlib {

namespace {

// Decodes one UTF-8 character at s[i]; returns its code point and advances i.
// Invalid or truncated sequences give U+FFFD and consume one byte.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  // Lead bytes C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so
  // they fall to the error branch.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // Must precede the loop, which reads up to len - 1 bytes past i.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. For example ED A0 80 decodes to
  // 0xD800, so it yields U+FFFD and only ED is consumed.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct OpenerState {
  std::mutex mutex;
  UrlOpener opener;
  std::optional<unsigned> euid_override;
};

// Created on first use and never deleted, so it remains usable while other static objects are
// destroyed at exit.
OpenerState& opener_state() {
  static OpenerState* s = new OpenerState();
  return *s;
}

}  // namespace

std::string VLibError::display() const { return fmt::format("[{}] {}", kind, message); }

std::vector<char16_t> to_wide_nul(std::string_view text) {
  std::vector<char16_t> out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes, and one is added
  // for the terminator.
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = decode_utf8(text, i);
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600 here, giving the pair D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  out.push_back(0);
  return out;
}

// The result is a view into the caller's text, so it must not outlive it. For " a b " start is 1
// and end moves to 2, then 4, leaving "a b"; text of only spaces gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_space(decode_utf8(text, next))) break;
    start = next;
  }
  // Walk forward and remember where the last non-space character ended.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    char32_t cp = decode_utf8(text, i);
    if (!is_unicode_space(cp)) end = i;
  }
  return text.substr(start, end - start);
}

void dialog_trace(std::string_view message) {
  quillmere::log::get("vlib::dialog").debug(message);
  if (std::getenv("VLIB_DIALOG_DEBUG") != nullptr) {
    std::string line = fmt::format("[vlib-dialog] {}\n", message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

// Surrounding space is ignored, but the prefix match is case-sensitive.
bool is_http_url(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  return t.starts_with("http://") || t.starts_with("https://");
}

std::expected<void, VLibError> open_url_as_user(std::string_view url) {
  const auto refuse = [](std::string text) -> std::expected<void, VLibError> {
    dialog_trace(text);
    return std::unexpected(VLibError("shell", std::move(text)));
  };
  if (!is_http_url(url)) return refuse(fmt::format("웹 주소가 아니라 열지 않습니다: {}", url));
  OpenerState& s = opener_state();
  UrlOpener opener;
  unsigned euid;
  {
    // Copying under the lock lets the opener run after it is released, so an opener that calls
    // set_url_opener does not deadlock.
    std::lock_guard lock(s.mutex);
    opener = s.opener;
    euid = s.euid_override ? *s.euid_override : static_cast<unsigned>(::geteuid());
  }
  if (euid == 0) return refuse(fmt::format("root 로 실행 중이라 주소를 열지 않습니다: {}", url));
  if (!opener) return refuse(fmt::format("주소를 열 수단이 없습니다: {}", url));
  if (auto opened = opener(std::string(url)); !opened) return refuse(opened.error());
  return {};
}

// An empty opener removes the current one, and open_url_as_user then refuses.
void set_url_opener(UrlOpener opener) {
  OpenerState& s = opener_state();
  std::lock_guard lock(s.mutex);
  s.opener = std::move(opener);
}

bool has_url_opener() {
  OpenerState& s = opener_state();
  std::lock_guard lock(s.mutex);
  return static_cast<bool>(s.opener);
}

namespace testing {
// Passing nullopt restores the real geteuid() value.
void set_effective_uid(std::optional<unsigned> uid) {
  OpenerState& s = opener_state();
  std::lock_guard lock(s.mutex);
  s.euid_override = uid;
}
}  // namespace testing

}  // namespace vlib
