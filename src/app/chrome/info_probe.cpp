/*
 * Reads the EXIF summary of one page and posts it as an event, and separately turns file times
 * into text. A request's source is opened as a file or taken as the head of an archive member;
 * either becomes a byte reader for find_exif_block, whose block is parsed into fields and then
 * summed up. A step that yields nothing ends the probe without a summary, but the event is still
 * sent. File times pass through 100 ns ticks, which file_time_ticks makes and format_file_time
 * prints.
 */
#include "app/info_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "app/archive_access.hpp"
#include "base/regular_file.hpp"
#include "exif_block.hpp"

namespace quillmere {

namespace {

// The Unix epoch counted in 100 ns ticks from 1601-01-01, the Windows file time scale.
constexpr std::uint64_t UNIX_EPOCH_TICKS = 116444736000000000ULL;
constexpr std::uint64_t TICKS_PER_SECOND = 10000000;

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> file_exif(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::nullopt;
  // The reader keeps just the raw descriptor, so fd has to stay alive until the walk returns.
  BoundedFileReader reader(fd->get(), EXIF_READ_LIMIT);
  return find_exif_block(reader);
}

std::optional<Bytes> member_exif(const ArchiveMemberSource& source, const MemberHeadReader& read_head) {
  if (!read_head) return std::nullopt;
  auto head = read_head(source.archive, source.member);
  if (!head) return std::nullopt;
  // The head reader promises the limit; keep to it even if it sent more.
  if (head->size() > HEAD_LIMIT) head->resize(HEAD_LIMIT);
  // The reader spans head's storage; resizing head after this point could leave it dangling.
  MemoryReader reader(*head);
  return find_exif_block(reader);
}

struct UtcTime {
  std::int64_t year;
  unsigned month, day, hour, minute;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead, so a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1970-01-01.
  z += 719468;
  // Division truncates toward zero, so a negative z is lowered first to round down and keep doe
  // within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::uint64_t doe = std::uint64_t(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, hence the extra one.
  y = std::int64_t(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::optional<ExifSummary> probe_page_exif(const PageSource& source, const MemberHeadReader& read_head) {
  const std::optional<Bytes> block = std::visit(
      [&](const auto& s) -> std::optional<Bytes> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, FileSource>) return file_exif(s.path);
        else if constexpr (std::is_same_v<S, ArchiveMemberSource>) return member_exif(s, read_head);
        else return std::nullopt;  // PDF pages carry no EXIF data
      },
      source);
  if (!block) return std::nullopt;
  const ExifFields fields = read_exif_fields(*block);
  if (fields.empty()) return std::nullopt;
  ExifSummary summary = exif_summary(fields);
  if (summary == ExifSummary{}) return std::nullopt;  // no text and flash unknown
  return summary;
}

void run_info_probe(InfoRequest request, const MemberHeadReader& read_head) {
  AppEvent::InfoReady ready;
  ready.generation = request.generation;
  ready.index = request.index;
  try {
    ready.info = probe_page_exif(request.source, read_head);
  } catch (...) {
    ready.info.reset();  // out of memory on a hostile length: no summary, and the event still goes out
  }
  (void)request.proxy.send(std::move(ready));
}

void run_info_probe(InfoRequest request) {
  run_info_probe(std::move(request), [](const std::filesystem::path& archive, const std::string& member) {
    auto head = read_member_head(archive, member);
    return head ? std::optional(std::move(*head)) : std::nullopt;
  });
}

std::optional<std::uint64_t> file_time_ticks(std::int64_t seconds, std::int64_t nanoseconds) {
  // The sum needs 128 bits because seconds times ten million can overflow 64. Seconds of
  // -11644473600 give tick 0; one second less gives none.
  const __int128 ticks = __int128(UNIX_EPOCH_TICKS) + __int128(seconds) * TICKS_PER_SECOND + nanoseconds / 100;
  if (ticks < 0 || ticks > __int128(UINT64_MAX)) return std::nullopt;
  return std::uint64_t(ticks);
}

std::optional<std::string> format_file_time(std::optional<std::uint64_t> ticks) {
  if (!ticks) return std::nullopt;
  // A time before 1970 gives an empty string, distinct from none for an unknown time.
  if (*ticks < UNIX_EPOCH_TICKS) return std::string();
  const std::uint64_t d = *ticks - UNIX_EPOCH_TICKS;
  const std::uint64_t seconds = d / TICKS_PER_SECOND;
  const std::uint64_t of_day = seconds % 86400;

  // The UTC fields are filled first and stand if localtime_r fails. One day and 3660 seconds past
  // the epoch gives 1970-01-02 01:01.
  UtcTime t{};
  civil_from_days(std::int64_t(d / 864000000000ULL), t.year, t.month, t.day);
  t.hour = unsigned(of_day / 3600);
  t.minute = unsigned(of_day / 60 % 60);

  // The zone as it stands now, so a changed TZ is seen; UTC when it fails.
  ::tzset();
  const std::time_t when = std::time_t(seconds);
  struct tm local {};
  if (::localtime_r(&when, &local)) {
    t = {std::int64_t(local.tm_year) + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday),
         unsigned(local.tm_hour), unsigned(local.tm_min)};
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

}  // namespace quillmere
