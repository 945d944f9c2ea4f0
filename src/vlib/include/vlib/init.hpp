#pragma once

// Client of the maker's init/notice service: one GET that tells the service
// the program's version, language, build kind and install identifier, and
// the reading of its JSON answer into what the update check acts on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vlib/basics.hpp"

namespace vlib {

struct InitConfig {
  std::string url;       // the init endpoint, http:// or https://
  std::string version;   // "User-Version"
  std::string language;  // any language tag; sent normalised as "User-Language"
  std::string user_agent;
  std::optional<std::string> union_id;  // when present, sent instead of the stored install id
  Duration connect_timeout = std::chrono::seconds(10);
  Duration io_timeout = std::chrono::seconds(30);
  Duration total_timeout = std::chrono::seconds(30);  // the whole request, however slow the bytes come
  bool debug = false;  // "User-Debug"
};

enum class NoticeStyle : std::uint8_t { None = 0, Hold = 1, Note = 2 };

struct InitReply {
  std::optional<std::string> update;  // address of a newer version
  std::optional<std::string> notify;  // address of a notice
  std::optional<std::string> text;    // the notice's checkbox label or link text
  std::optional<std::string> url;     // the notice's link
  std::optional<std::string> error;   // the service's own error message
  std::map<std::string, nlohmann::json> extra;  // every other member of the reply
  bool stay_on_top = false;
  NoticeStyle style = NoticeStyle::None;

  bool operator==(const InitReply&) const = default;
};

// Where the install identifier lives in the current user's registry.
inline constexpr std::string_view VENDOR_KEY = "Software\\Vizidivor";
inline constexpr std::string_view INSTALL_ID_VALUE = "VUID";

// The text when present and not blank; otherwise none.
std::optional<std::string> non_blank(std::optional<std::string> text);

// Sends the init request and returns the reply body (invalid UTF-8 replaced
// by U+FFFD). command is a short ASCII word such as "hold". Errors are of
// kind "config", "registry", "http" or "network"; a registry failure ends the
// call before anything is sent.
std::expected<std::string, VLibError> fetch_init(const InitConfig& config,
                                                 std::optional<std::string_view> command = std::nullopt);

// Reads the reply, a JSON object; errors are of kind "parse".
std::expected<InitReply, VLibError> parse_init_reply(std::string_view text);

}  // namespace vlib
