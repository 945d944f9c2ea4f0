/*
 * Turns an errno code into the system's words followed by the number, such as "Permission denied
 * (os error 13)" for 13 on Linux.
 */
#include "base/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quillmere {

namespace {

// strerror_r comes in two flavours; overloads pick whichever libc offers.
[[maybe_unused]] const char* pick(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
// This flavour may return a fixed string and leave the buffer untouched, so its return value is
// what counts.
[[maybe_unused]] const char* pick(const char* text, const char*) { return text; }

}  // namespace

std::string os_error_text(int code) {
  char buf[256] = {};
  const char* text = pick(strerror_r(code, buf, sizeof buf), buf);
  std::string message = text ? text : fmt::format("Unknown error {}", code);
  while (!message.empty() &&
         (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' ||
          message.back() == '\n')) {
    message.pop_back();
  }
  return fmt::format("{} (os error {})", message, code);
}

}  // namespace quillmere
