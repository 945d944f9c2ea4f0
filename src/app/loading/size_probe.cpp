// The page-size probe: the App's side and the worker.

#include "app/size_probe.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/app.hpp"
#include "app/archive_access.hpp"
#include "app/clock.hpp"
#include "app/load_page.hpp"
#include "base/log.hpp"
#include "base/regular_file.hpp"
#include "decoder-jxl/jxl.hpp"
#include "decoder-pdf/pdf.hpp"
#include "decoder-raster/probe.hpp"

namespace quillmere {

namespace fs = std::filesystem;

// Finds the pixel sizes of a book's pages off the UI thread, reading headers rather than decoding
// where it can. App::start_size_probe lists the pages of unknown size from the current one onward
// and hands them to a worker under the current page-load generation. The worker takes each source
// through probe_page_size and sends the sizes back in batched PageSizes events carrying that
// generation. The two sides share only an atomic cancel flag, which reset_size_probe raises and
// the worker reads before each item.
std::optional<ProbeItem> next_probe_item(const Book& book,
                                         const std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>& known,
                                         std::uint64_t current, std::uint64_t& step) {
  const std::uint64_t count = book.page_count();
  // Besides restarting a stale position at the first page, this keeps current + step below twice
  // the count, so one subtraction is enough to wrap.
  if (current >= count) current = 0;
  // With 5 pages and current 3 the order is 3, 4, 0, 1, 2. The caller keeps step between calls,
  // and must keep current the same too, or pages get skipped or repeated.
  while (step < count) {
    std::uint64_t index = current + step;
    if (index >= count) index -= count;
    // Advanced before the checks, so a skipped page is not looked at again and the next call
    // resumes after the returned one.
    ++step;
    if (known.contains(index)) continue;
    auto source = book.source(index);
    if (!source) continue;
    return ProbeItem{index, std::move(*source)};
  }
  return std::nullopt;
}


namespace {

// Where a header is written after the data (a TIFF's directory after its
// strips), the head does not hold it: the head and the file's last bytes at
// their places in zeroed memory of the file's size (untouched, it costs
// nothing). Not the file mapped: one cut short meanwhile would fault.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_head_and_tail(const fs::path& path,
                                                                          std::span<const std::uint8_t> head) {
  constexpr std::size_t TAIL_BYTES = std::size_t(1) << 20;
  auto fd = open_regular_file(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  // A file no longer than the head has nothing more to offer. Passing this check also keeps the
  // subtraction below from wrapping.
  if (::fstat(fd->get(), &st) != 0 || std::uint64_t(st.st_size) <= head.size()) return std::nullopt;
  const auto bytes = std::size_t(st.st_size);
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return std::nullopt;
  auto* data = static_cast<std::uint8_t*>(at);
  std::memcpy(data, head.data(), head.size());
  // Capped so the tail never overwrites the head: a file 100 bytes longer than the head gets a
  // 100-byte tail.
  const std::size_t tail = std::min(TAIL_BYTES, bytes - head.size());
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  // A short read is accepted; the bytes it did not fill stay zero.
  if (::pread(fd->get(), data + bytes - tail, tail, off_t(bytes - tail)) > 0)
    size = probe_size(std::span<const std::uint8_t>(data, bytes), format_from_extension(path));
  ::munmap(at, bytes);
  return size;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_page_size(const PageSource& source) {
  if (const auto* file = std::get_if<FileSource>(&source)) {
    auto head = read_regular_file_head(file->path, SIZE_PROBE_HEAD_BYTES);
    if (!head) return std::nullopt;
    if (auto size = probe_size(*head, format_from_extension(file->path))) return size;
    if (auto size = jxl_size(*head)) return size;
    // A head shorter than the limit is already the whole file, so only a full one is worth a
    // second read.
    return head->size() < SIZE_PROBE_HEAD_BYTES ? std::nullopt : probe_head_and_tail(file->path, *head);
  }
  if (const auto* member = std::get_if<ArchiveMemberSource>(&source)) {
    auto head = read_member_head(member->archive, member->member);
    if (!head) return std::nullopt;
    if (auto size = probe_size(*head, format_from_name(member->member))) return size;
    return jxl_size(*head);
  }
  // A broken PDF lock is an error like any other here: no size.
  const auto& page = std::get<PdfPageSource>(source);
  // Clamped rather than cut: page 4294967296 would otherwise wrap to 0 and give the first page's
  // size.
  const auto index = static_cast<std::uint32_t>(std::min<std::uint64_t>(page.page, UINT32_MAX));
  auto size = pdf_page_size(page.path, index);
  if (!size) return std::nullopt;
  return *size;
}

void size_probe_worker(SizeProbeJob job) {
  const Stopwatch probing;  // a figure for the log, not App's time
  std::vector<PageSize> batch;
  batch.reserve(SIZE_PROBE_BATCH);
  std::uint64_t count = 0;
  for (const ProbeItem& item : job.items) {
    // Returning here drops the unsent batch and sends no final event.
    if (job.cancel->load(std::memory_order_relaxed)) return;
    // A page without a size is left out of the batch but still counts in the log.
    if (auto size = probe_page_size(item.source)) batch.push_back(PageSize{item.index, size->first, size->second});
    ++count;
    if (batch.size() == SIZE_PROBE_BATCH) {
      (void)job.proxy.send(AppEvent::PageSizes{std::move(batch), job.generation, false});
      // The move gave the storage away, so the vector is emptied and reserved afresh.
      batch.clear();
      batch.reserve(SIZE_PROBE_BATCH);
    }
  }
  const auto ms = probing.elapsed_ms();
  log::get("Quillmere::app").debug("크기 훑기 끝", {{"items", count}, {"ms", ms.count()}});
  (void)job.proxy.send(AppEvent::PageSizes{std::move(batch), job.generation, true});
}

void App::start_size_probe() {
  if (!(webtoon || (dual_mode != DualMode::Single && smart_pairs))) return;
  // A probe that is running or finished for this generation is not repeated; one from an older
  // generation does not block a new one.
  if (size_probe.state != SizeProbeState::Idle && size_probe.generation == page_loads.generation()) return;
  if (!book) return;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<ProbeItem> items;
  std::uint64_t step = 0;
  while (auto item = next_probe_item(*book, page_sizes, current, step)) items.push_back(std::move(*item));
  // The previous flag is only let go: a probe of another generation runs on
  // and its events are dropped by their generation.
  size_probe = SizeProbe{cancel, page_loads.generation(), items.empty() ? SizeProbeState::Finished : SizeProbeState::Running};
  if (items.empty()) return;
  // The job is shared because std::function needs a copyable callable. Its contents are moved out
  // when it runs, so it can run only once.
  auto job = std::make_shared<SizeProbeJob>(SizeProbeJob{proxy, std::move(items), cancel, page_loads.generation()});
  auto started = spawner([job] { size_probe_worker(std::move(*job)); });
  if (!started) {
    log::get("Quillmere::app").warn("크기 훑기 스레드를 시작하지 못했습니다", {{"error", started.error().display()}});
    // Back to Idle, so that a later call can try again.
    size_probe.state = SizeProbeState::Idle;
  }
}

void App::reset_size_probe() {
  const SizeProbeState was = size_probe.state;
  size_probe.state = SizeProbeState::Idle;
  if ((was == SizeProbeState::Running || was == SizeProbeState::Finished) && size_probe.cancel) {
    // Relaxed order is enough, as the flag publishes no other data. The worker finishes the page
    // in hand before it sees it.
    size_probe.cancel->store(true, std::memory_order_relaxed);
    size_probe.cancel.reset();
  }
  spread_starts.reset();
}

}  // namespace quillmere
