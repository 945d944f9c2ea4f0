#pragma once

#include <cstdint>
#include <string>

namespace boxhaven {

// Seconds since 1970 UTC as local wall-clock text "YYYY-MM-DD hh:mm:ss"; empty
// for values <= 0, beyond 9999-12-31 23:59:59 UTC, or a local time past year
// 9999. The local offset is fixed once per process on first use.
std::string format_unix_time_local(std::int64_t seconds);

// The local UTC offset in seconds, taken once per process on first use (0
// when the system gives none or it is 26 hours or more).
long local_utc_offset();

// The UTC date-time of the seconds, formatted the same way, without offset.
std::string format_civil_time(std::int64_t seconds);

}  // namespace boxhaven
