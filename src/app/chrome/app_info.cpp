// The info panel's rows for one page, and the caches behind them.

#include <sys/stat.h>

#include <cctype>

#include "app/app.hpp"
#include "app/info_probe.hpp"
#include "base/log.hpp"
#include "text-table/text_table.hpp"
#include "base/ascii.hpp"

namespace quillmere {
namespace {

// Gathers what is known of a page as "key : value" rows, leaving out rows whose value is missing.
// info_lines fills info_text_cache itself through file_facts, while the EXIF rows come from
// info_cache, which it just reads. When that cache has no entry, it hands a probe to a thread and
// returns the rows it has, so the EXIF rows can appear in a later call at the earliest.
std::string row(std::string_view key, std::string_view value) {
  std::string out(tr(key));
  out += " : ";
  out += value;
  return out;
}

// Modified text and size of one page; nothing when they cannot be known.
std::pair<std::string, std::uint64_t> file_facts(const Book& book, std::uint64_t index) {
  const std::optional<PageSource> source = book.source(index);
  if (!source) return {};
  if (const auto* file = std::get_if<FileSource>(&*source)) {
    struct stat st {};
    if (::stat(file->path.c_str(), &st) != 0) return {};
    // A time that cannot be formatted becomes empty text, which drops the date row but still lets
    // the size through.
    std::string modified = format_file_time(file_time_ticks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)).value_or("");
    return {std::move(modified), std::uint64_t(st.st_size)};
  }
  if (std::holds_alternative<ArchiveMemberSource>(*source)) {
    // The index is checked against infos itself, not the page count, so an entry without recorded
    // facts yields the same empty result as a failed stat.
    if (index < book.infos.size()) return {book.infos[index].modified, book.infos[index].size};
    return {};
  }
  return {};  // PDF pages have no file of their own
}

std::string format_text(const DecodedImage& image, std::string_view entry) {
  if (image.info) {
    std::string out = image.info->format + ", " + image.info->pixel_format;
    if (image.info->compression == Compression::Lossless) out += "(Lossless)";
    else if (image.info->compression == Compression::Lossy) out += "(Lossy)";
    return out;
  }
  // Without decoder information the name's extension stands in: "scan.jpeg" gives "JPEG". A name
  // with no dot is used whole, and one ending in a dot gives empty text, for which info_lines
  // omits the brackets.
  const std::size_t dot = entry.rfind('.');
  std::string out(dot == std::string_view::npos ? entry : entry.substr(dot + 1));
  for (char& c : out) c = ascii_upper(c);
  return out;
}

}  // namespace

std::vector<std::string> App::info_lines(std::uint64_t index) {
  std::vector<std::string> rows;
  if (!book) return rows;
  const std::string name = index < book->page_count() ? book->entries[index] : std::string();

  auto facts = info_text_cache.find(index);
  // Empty facts are cached as well, so a page whose file could not be read is not looked up again
  // while its entry stays.
  if (facts == info_text_cache.end()) facts = info_text_cache.emplace(index, file_facts(*book, index)).first;
  const auto& [modified, size] = facts->second;

  rows.push_back(row("info.fileName", name));
  // Size 0 doubles as "not known", so an empty file gets no size row either.
  if (size != 0) rows.push_back(row("info.fileSize", human_size(size) + " (" + exact_size(size) + ")"));
  if (!modified.empty()) rows.push_back(row("info.modified", modified));
  if (const DecodedImage* image = page_loads.peek(index)) {
    std::string value = std::to_string(image->full_width) + " x " + std::to_string(image->full_height);
    const std::string format = format_text(*image, name);
    if (!format.empty()) value += " (" + format + ")";
    rows.push_back(row("info.image", value));
  }

  if (!settings.info_exif) return rows;
  // An entry without a summary still counts as an answer: it ends here and starts no further
  // probe.
  if (auto cached = info_cache.find(index); cached != info_cache.end()) {
    if (!cached->second) return rows;
    const ExifSummary& exif = *cached->second;
    if (exif.taken) rows.push_back(row("exif.taken", *exif.taken));
    if (exif.camera) rows.push_back(row("exif.camera", *exif.camera));
    if (exif.lens) rows.push_back(row("exif.lens", *exif.lens));
    if (exif.exposure) rows.push_back(row("exif.exposure", *exif.exposure));
    if (exif.focal) rows.push_back(row("exif.focal", *exif.focal));
    // Flash has three outcomes: 1 is on, 0 is off, and another value or none leaves the row out.
    if (exif.flash == 1) rows.push_back(row("exif.flash", tr("exif.flashOn")));
    else if (exif.flash == 0) rows.push_back(row("exif.flash", tr("exif.flashOff")));
    if (exif.gps) rows.push_back(row("exif.gps", *exif.gps));
    return rows;
  }
  // At most one probe per page until the caches are emptied, whatever it finds.
  if (!info_pending.insert(index).second) return rows;
  std::optional<PageSource> source = book->source(index);
  if (!source) return rows;
  // The request owns its page source, moved in here and then into the closure, so the thread does
  // not depend on this call's locals.
  InfoRequest request{proxy, std::move(*source), page_loads.generation(), index};
  auto started = spawner([request = std::move(request)]() mutable { run_info_probe(std::move(request)); });
  if (!started)
    log::get("Quillmere::app").warn("파일 정보 스레드를 시작하지 못했습니다", {{"index", index}, {"error", started.error().display()}});
  return rows;
}

}  // namespace quillmere
