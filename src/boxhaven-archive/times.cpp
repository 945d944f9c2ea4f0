#include "boxhaven-archive/time_text.hpp"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace boxhaven {

namespace {

constexpr std::int64_t MAX_SECONDS = 253402300799;  // 9999-12-31 23:59:59
constexpr long MAX_OFFSET = 25 * 3600 + 59 * 60 + 59;

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

// Fixed at first use: later calls keep it even across a daylight-saving change.
long local_utc_offset() {
  static std::once_flag once;
  static long offset = 0;
  std::call_once(once, [] {
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr &&
        local.tm_gmtoff >= -MAX_OFFSET && local.tm_gmtoff <= MAX_OFFSET) {
      offset = local.tm_gmtoff;
    }
  });
  return offset;
}

std::string format_civil_time(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, rest / 3600, rest / 60 % 60,
                     rest % 60);
}

std::string format_unix_time_local(std::int64_t seconds) {
  if (seconds <= 0 || seconds > MAX_SECONDS) return {};
  const std::int64_t local = seconds + local_utc_offset();
  if (local > MAX_SECONDS) return {};
  return format_civil_time(local);
}

}  // namespace boxhaven
