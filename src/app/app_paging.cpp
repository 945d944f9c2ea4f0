/*
 * Starts page decodes and settles what paging has to know first: the size to decode for, where a
 * spread begins and where an opened book resumes. A decode starts only when the book has a source
 * for the page and none is running for it already. The in-flight map gets its entry before the
 * thread starts and loses it again when the start fails.
 */
#include "app/app.hpp"
#include "app/decode_worker.hpp"
#include "renderer/spreads.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

void App::request_decode(std::uint64_t index, DecodeTarget target, bool force, Instant now) {
  if (!book) return;
  auto source = book->source(index);
  if (!source) return;
  std::string name = index < book->entries.size() ? book->entries[index] : std::string();
  if (!force && image_cache.contains(index)) return;
  if (in_flight.contains(index)) return;  // forced or not, one decode per page at a time
  in_flight[index] = now;
  DecodeRequest request{proxy, std::move(name), std::move(*source), generation, index, target,
                        dual_mode != DualMode::Single || webtoon};
  // A thread that cannot start leaves the page to be asked for again later.
  if (!start_decode_thread(std::move(request), spawner)) in_flight.erase(index);
}

DecodeTarget App::fit_target() const {
  if (window) {
    auto [w, h] = window->inner_size();
    // A window that reports 0 by 0 still asks for a 1 by 1 box.
    return DecodeTarget::fit(std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1));
  }
  if (settings.window_width > 0 && settings.window_height > 0)
    return DecodeTarget::fit(settings.window_width, settings.window_height);
  return DecodeTarget::fit(960, 720);
}

std::uint64_t App::spread_start(std::uint64_t index) const {
  if (webtoon) return index;
  return Spreads{spread_starts, dual_mode != DualMode::Single, cover_alone}.spread_start(index);
}

std::uint64_t App::resume_index(const std::vector<std::string>& entries, std::uint64_t fallback) {
  // Taken out before any check, so a remembered name serves one opening and cannot steer the next.
  std::optional<std::string> name = std::move(resume_name);
  resume_name.reset();
  if (!name || name->empty()) return fallback;
  if (auto found = find_entry(entries, *name)) return *found;
  std::string text(tr("toast.resumeItemMissing"));
  if (auto pos = text.find("{name}"); pos != std::string::npos) text.replace(pos, 6, *name);
  pending_toast = std::move(text);
  return fallback;
}

}  // namespace quillmere
