#pragma once

// The info panel's file-info probe: the EXIF digest of one page, read on a
// worker thread, and the local modification time text of plain files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_event.hpp"
#include "app/event_proxy.hpp"
#include "app/book.hpp"
#include "decoder-raster/exif_info.hpp"

namespace quillmere {

struct InfoRequest {
  EventLoopProxy proxy;
  PageSource source;
  std::uint64_t generation = 0;
  std::uint64_t index = 0;
};

// Reads at most the first 128 KiB of an archive member; none on an I/O error.
using MemberHeadReader =
    std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path& archive, const std::string& member)>;

// The EXIF digest of a page. Files are read through an 8 KiB buffer and never
// past their first 32 MiB; archive members only through their 128 KiB head;
// PDF pages and anything that is not a regular file give none.
std::optional<ExifSummary> probe_page_exif(const PageSource& source, const MemberHeadReader& read_head);

// The probe thread's body: sends exactly one InfoReady, dropped when the
// event loop has ended. Archive members are read with read_member_head.
void run_info_probe(InfoRequest request);
// The same with another way of reading member heads.
void run_info_probe(InfoRequest request, const MemberHeadReader& read_head);

// Whole seconds and nanoseconds since 1970 (a file's st_mtim) as 100-ns ticks
// since 1601-01-01 UTC; none before 1601 or past what 64 bits hold.
std::optional<std::uint64_t> file_time_ticks(std::int64_t seconds, std::int64_t nanoseconds);

// "YYYY-MM-DD hh:mm" in the current time zone; "" before 1970; none for none.
std::optional<std::string> format_file_time(std::optional<std::uint64_t> ticks);

}  // namespace quillmere
