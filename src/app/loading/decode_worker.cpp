#include "app/decode_worker.hpp"

#include "app/size_probe.hpp"
#include "base/log.hpp"
#include "base/regular_file.hpp"
#include "decoder-raster/codec.hpp"

namespace quillmere {

DecodeSlot::DecodeSlot(std::shared_ptr<std::atomic<std::uint32_t>> running) : running_(std::move(running)) {
  running_->fetch_add(1, std::memory_order_relaxed);
}

void DecodeSlot::release() {
  if (!released_.exchange(true, std::memory_order_acq_rel)) running_->fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

// Whether a JPEG may be decoded at a reduced scale for a window: by its
// content for a file, by its name for an archive member (whose head would be
// inflated again).
bool may_decode_reduced(const PageSource& source) {
  if (const auto* file = std::get_if<FileSource>(&source)) {
    auto head = read_regular_file_head(file->path, 16);
    const std::optional<RasterFormat> format = head ? detect_format(*head) : std::nullopt;
    return (format ? format : format_from_extension(file->path)) == RasterFormat::Jpeg;
  }
  const auto& member = std::get<ArchiveMemberSource>(source);
  return format_from_name(member.member) == RasterFormat::Jpeg;
}

// Whether the page as decoded would hold more than `bound` bytes of pixels
// (read from its header; a page that cannot be measured is decoded). In a
// window a raster page is decoded whole, but a JPEG may come at an eighth of
// each side: the least it may keep counts. A document page is drawn at the
// size asked.
bool larger_than(const PageSource& source, DecodeTarget target, std::uint64_t bound) {
  if (bound == 0 || std::holds_alternative<PdfPageSource>(source)) return false;
  const auto size = probe_page_size(source);
  if (!size) return false;
  std::uint64_t bytes = std::uint64_t(size->first) * size->second * 4;
  if (target.is_fit() && may_decode_reduced(source)) bytes /= 64;
  return bytes > bound;
}

}  // namespace

void decode_thread_main(DecodeRequest request) {
  const bool declined = larger_than(request.source, request.target, request.keep_max_bytes);
  DecodeResult result = declined ? DecodeResult(std::unexpected(std::string()))
                                 : load_page(request.source, request.name, request.still_only, request.target,
                                             request.stop, request.growing.get());
  // A declined page never starts its rows; a codec that cannot grow never
  // ends them: either way whoever waits on them hears of the end.
  if (request.growing && !request.growing->ended()) request.growing->end(false);
  const bool stopped = request.stop && request.stop->load(std::memory_order_acquire);
  // Free before the event: its arrival starts the next waiting decode.
  if (request.slot) request.slot->release();
  // After the loop has ended the event, picture and all, is dropped.
  (void)request.proxy.send(AppEvent::PageDecoded{std::move(request.name), std::move(result), request.generation,
                                                 request.index, stopped, declined});
}

bool start_decode_thread(DecodeRequest request, const WorkerSpawner& spawner) {
  const std::uint64_t index = request.index;
  auto started = spawner([request = std::move(request)]() mutable { decode_thread_main(std::move(request)); });
  if (!started) {
    log::get("Quillmere::app")
        .warn("디코딩 스레드를 시작하지 못했습니다", {{"index", index}, {"error", started.error().display()}});
    return false;
  }
  return true;
}

}  // namespace quillmere
