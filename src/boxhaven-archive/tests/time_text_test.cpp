#include "boxhaven-archive/time_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace boxhaven {
namespace {

// The local offset is fixed on first use in a process, and a forked child
// keeps one an earlier test took, so each zone is tried in a child started
// afresh whose TZ is set before any call.
void expect_in_zone(const char* tz, const std::vector<std::int64_t>& values,
                    const std::vector<std::string>& expected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TZ", tz, 1);
        tzset();
        std::vector<std::string> got;
        for (std::int64_t v : values) {
          got.push_back(format_unix_time_local(v));
          std::fprintf(stderr, "%lld: \"%s\"\n", static_cast<long long>(v), got.back().c_str());
        }
        std::_Exit(got == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << tz;
}

TEST(FormatUnixTimeLocal, Utc) {
  expect_in_zone("UTC0", {0, -5, 1, 951782400, 253402300799, 253402300800},
                 {"", "", "1970-01-01 00:00:01", "2000-02-29 00:00:00", "9999-12-31 23:59:59", ""});
}

TEST(FormatUnixTimeLocal, Seoul) {
  expect_in_zone("KST-9", {1, 1709590089, 253402300799, 253402300799 - 9 * 3600},
                 {"1970-01-01 09:00:01", "2024-03-05 07:08:09", "", "9999-12-31 23:59:59"});
}

TEST(FormatUnixTimeLocal, OffsetIsFixedAtFirstUse) {
  // A zone with summer time: the offset of "now" is used for every value.
  std::time_t now = std::time(nullptr);
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  std::tm tm{};
  localtime_r(&now, &tm);
  const long offset = tm.tm_gmtoff;
  unsetenv("TZ");
  tzset();
  expect_in_zone("EST5EDT,M3.2.0,M11.1.0", {1, 1719835200},
                 {format_civil_time(1 + offset), format_civil_time(1719835200 + offset)});
}

}  // namespace
}  // namespace boxhaven
