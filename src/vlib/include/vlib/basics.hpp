#pragma once

// Shared base of the component library: its error record, text helpers,
// the dialog trace and opening web addresses in the user's browser.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vlib {

using Duration = std::chrono::nanoseconds;

// Error record of every fallible operation of the library.
// kind: "config", "registry", "network", "http", "parse", "show_failed",
// "no_host", "empty_url" or "spawn_failed".
struct VLibError {
  std::string kind;
  std::string message;

  VLibError() = default;
  VLibError(std::string_view k, std::string m) : kind(k), message(std::move(m)) {}
  static VLibError from_strs(std::string_view k, std::string_view m) { return VLibError(k, std::string(m)); }

  // "[kind] message"
  std::string display() const;
  bool operator==(const VLibError&) const = default;
};

// UTF-8 to UTF-16 units with exactly one terminating 0 unit (invalid bytes
// become U+FFFD; an embedded 0 is copied).
std::vector<char16_t> to_wide_nul(std::string_view text);

// Unicode white space trimmed off both ends.
std::string_view trim_unicode_space(std::string_view text);
inline bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// "[vlib-dialog] message" on stderr when VLIB_DIALOG_DEBUG exists (read each call).
void dialog_trace(std::string_view message);

// Qt labels always render links.
inline bool ensure_syslink_registered() { return true; }

// True when the trimmed text starts with "http://" or "https://".
bool is_http_url(std::string_view text);

// Hands a web address to the desktop. Only http(s) addresses are opened;
// nothing is opened from a root process (the browser would run as root).
// The error says why nothing was opened, the desktop's refusal included.
std::expected<void, VLibError> open_url_as_user(std::string_view url);

// The function that really opens an address; the dialog library installs a
// Qt one. Without an opener nothing is opened. The error is a sentence.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;
void set_url_opener(UrlOpener opener);
bool has_url_opener();

namespace testing {
// Pretends the process runs with this effective user id (nullopt: the real one).
void set_effective_uid(std::optional<unsigned> uid);
}  // namespace testing

}  // namespace vlib

template <>
struct fmt::formatter<vlib::VLibError> : fmt::formatter<std::string_view> {
  auto format(const vlib::VLibError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
