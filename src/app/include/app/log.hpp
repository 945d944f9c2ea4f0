#pragma once

// The process-wide log pipeline: console, the optional log file, the filter.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace quillmere {

inline constexpr std::string_view DEFAULT_LOG_FILTER = "info,qt=warn,vulkan=warn";
inline constexpr std::string_view LOG_FILTER_VARIABLE = "QUILLMERE_LOG";
inline constexpr std::string_view APP_VERSION = "1.0.2";

struct LogDirective {
  std::string prefix;  // empty: the default level
  log::Level level;
};

// Comma-separated "level" or "target_prefix=level"; nullopt when any
// directive does not parse.
std::optional<std::vector<LogDirective>> parse_log_filter(std::string_view text);

// The longest matching prefix decides; the bare level otherwise (off when none).
log::Level filter_level(const std::vector<LogDirective>& directives, std::string_view target);

// Opens (rotating past 1 MiB) or closes "Quillmere.log"; true when the
// requested state holds afterwards.
bool set_log_file(bool enabled);

// Builds the console and file outputs and the filter, then logs the start.
void setup_logging();

}  // namespace quillmere
