#pragma once

// Page sizes from image headers alone, measured on a worker for smart
// pairing and the strip, and reported in batches of 16.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/event_proxy.hpp"
#include "app/book.hpp"

namespace quillmere {

inline constexpr std::size_t SIZE_PROBE_BATCH = 16;
inline constexpr std::size_t SIZE_PROBE_HEAD_BYTES = 131072;

struct ProbeItem {
  std::uint64_t index = 0;
  PageSource source;
};

// Probe order: from `current` to the last page, then from 0 up to current - 1;
// pages with a known size or without a source are passed over. `step`
// counts the positions taken so far and starts at 0.
std::optional<ProbeItem> next_probe_item(const Book& book,
                                         const std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>& known,
                                         std::uint64_t current, std::uint64_t& step);

struct SizeProbeJob {
  EventLoopProxy proxy;
  std::vector<ProbeItem> items;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint64_t generation = 0;
};

// The size of one page, none when it cannot be measured.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_page_size(const PageSource& source);

void size_probe_worker(SizeProbeJob job);

}  // namespace quillmere
