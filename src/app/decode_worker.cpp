/*
 * Runs one page decode on a worker started by the spawner: the request moves into it, and the
 * result goes back through the request's own proxy as a PageDecoded event.
 */
#include "app/decode_worker.hpp"

#include "base/log.hpp"

namespace quillmere {

void decode_thread_main(DecodeRequest request) {
  DecodeResult result = load_page(request.source, request.name, request.still_only, request.target);
  // After the loop has ended the event, picture and all, is dropped.
  (void)request.proxy.send(AppEvent::PageDecoded{std::move(request.name), std::move(result), request.generation,
                                                 request.index});
}

bool start_decode_thread(DecodeRequest request, const WorkerSpawner& spawner) {
  // Copied first, because the lambda takes the whole request and the warning below still needs the
  // index.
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
