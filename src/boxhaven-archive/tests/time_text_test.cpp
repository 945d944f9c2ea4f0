#include "boxhaven-archive/time_text.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace boxhaven {
namespace {

// The local offset is fixed on first use in a process, so each zone is tried
// in a child process whose TZ is set before any call.
std::vector<std::string> format_in_zone(const char* tz, const std::vector<std::int64_t>& values) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setenv("TZ", tz, 1);
    tzset();
    std::string out;
    for (std::int64_t v : values) out += format_unix_time_local(v) + "\n";
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string all;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(all.substr(start, nl - start));
  }
  return lines;
}

TEST(FormatUnixTimeLocal, Utc) {
  EXPECT_EQ(format_in_zone("UTC0", {0, -5, 1, 951782400, 253402300799, 253402300800}),
            (std::vector<std::string>{"", "", "1970-01-01 00:00:01", "2000-02-29 00:00:00",
                                      "9999-12-31 23:59:59", ""}));
}

TEST(FormatUnixTimeLocal, Seoul) {
  EXPECT_EQ(format_in_zone("KST-9", {1, 1709590089, 253402300799, 253402300799 - 9 * 3600}),
            (std::vector<std::string>{"1970-01-01 09:00:01", "2024-03-05 07:08:09", "",
                                      "9999-12-31 23:59:59"}));
}

TEST(FormatUnixTimeLocal, OffsetIsFixedAtFirstUse) {
  // A zone with summer time: the offset of "now" is used for every value.
  const auto lines = format_in_zone("EST5EDT,M3.2.0,M11.1.0", {1, 1719835200});
  ASSERT_EQ(lines.size(), 2u);
  std::time_t now = std::time(nullptr);
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  std::tm tm{};
  localtime_r(&now, &tm);
  const long offset = tm.tm_gmtoff;
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(lines[0], format_civil_time(1 + offset));
  EXPECT_EQ(lines[1], format_civil_time(1719835200 + offset));
}

}  // namespace
}  // namespace boxhaven
