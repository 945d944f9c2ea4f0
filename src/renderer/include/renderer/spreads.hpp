#pragma once

// How the pages of a book group into spreads. A value is cheap to make: the
// explicit list of spread starts is shared, never copied.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere {

struct Spreads {
  // Explicit spread starts (ascending, first 0, steps of 1 or 2), built from
  // the page sizes when smart pairing is on; null when the fixed rule holds.
  // Only consulted in two-page mode.
  std::shared_ptr<const std::vector<std::uint64_t>> starts;
  bool dual = false;
  bool cover_alone = false;

  // First page of the spread that holds page i.
  std::uint64_t spread_start(std::uint64_t i) const;
  // Start of the spread after the one starting at i, when below page_count.
  std::optional<std::uint64_t> next_spread(std::uint64_t i, std::uint64_t page_count) const;
  // Start of the spread before the one starting at i; none at 0.
  std::optional<std::uint64_t> prev_spread(std::uint64_t i) const;
  std::uint64_t spread_count(std::uint64_t page_count) const;
  // 1 or 2: the pages of the spread starting at i.
  std::uint64_t spread_len(std::uint64_t i, std::uint64_t page_count) const;

 private:
  const std::vector<std::uint64_t>* list() const { return dual ? starts.get() : nullptr; }
};

}  // namespace quillmere
