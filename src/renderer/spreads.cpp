// Two-page composition's arithmetic: which pages pair into a spread and where a step leads.

#include "renderer/spreads.hpp"

#include <algorithm>

namespace quillmere {
namespace {

// Number of starts not greater than i.
std::size_t starts_up_to(const std::vector<std::uint64_t>& starts, std::uint64_t i) {
  // Binary search, so the list must be ascending. For starts {0, 1, 3} and i = 2 it gives 2, and
  // element 2 - 1 is the start of the spread holding page 2.
  return static_cast<std::size_t>(
      std::partition_point(starts.begin(), starts.end(), [i](std::uint64_t s) { return s <= i; }) -
      starts.begin());
}

// i + 1 >= page_count, without wrapping at the top of the range.
bool is_last_page(std::uint64_t i, std::uint64_t page_count) {
  return page_count == 0 || i >= page_count - 1;
}

}  // namespace

std::uint64_t Spreads::spread_start(std::uint64_t i) const {
  if (!dual) return i;
  if (const auto* s = list()) {
    if (s->empty()) return i;
    const std::size_t k = starts_up_to(*s, i);
    return k > 0 ? (*s)[k - 1] : i;
  }
  // Pairs are (0,1), (2,3): clearing the low bit turns 3 into 2.
  if (!cover_alone) return i & ~std::uint64_t{1};
  // Pairs after the cover are (1,2), (3,4): both 3 and 4 give 3.
  return i == 0 ? 0 : ((i - 1) | 1);
}

std::uint64_t Spreads::spread_len(std::uint64_t i, std::uint64_t page_count) const {
  if (!dual) return 1;
  if (const auto* s = list()) {
    const std::size_t k = starts_up_to(*s, i);
    const std::uint64_t next = k < s->size() ? (*s)[k] : page_count;
    // Keeps next - i from wrapping when i lies past the last page.
    if (i >= next) return 1;
    return std::min<std::uint64_t>(next - i, 2);
  }
  if (is_last_page(i, page_count) || (i == 0 && cover_alone)) return 1;
  return 2;
}

std::optional<std::uint64_t> Spreads::next_spread(std::uint64_t i, std::uint64_t page_count) const {
  const std::uint64_t j = i + spread_len(i, page_count);
  if (j < i || j >= page_count) return std::nullopt;  // j < i: wrapped past the range
  return j;
}

std::optional<std::uint64_t> Spreads::prev_spread(std::uint64_t i) const {
  if (i == 0) return std::nullopt;
  const std::uint64_t before = i - 1;
  if (!dual) return before;
  if (const auto* s = list()) {
    const std::size_t k = starts_up_to(*s, before);
    return k > 0 ? (*s)[k - 1] : before;
  }
  if (!cover_alone) return before & ~std::uint64_t{1};
  // The formula below would wrap here: (1 | 1) - 2 is below zero.
  if (i == 1) return 0;
  // Pages 5 and 6 both step back to 3 and page 3 to 1; page 4, the second of its pair, gives 3.
  return (i | 1) - 2;
}

std::uint64_t Spreads::spread_count(std::uint64_t page_count) const {
  if (page_count == 0) return 0;
  if (!dual) return page_count;
  // The list alone decides; page_count matters here only when it is 0.
  if (const auto* s = list()) return s->size();
  if (!cover_alone) return (page_count - 1) / 2 + 1;
  if (page_count == 1) return 1;
  // Cover, full pairs and a possible lone last page: 4 pages give (5 - 3) / 2 + 2 = 3. One page
  // would wrap, hence the case above.
  return ((page_count | 1) - 3) / 2 + 2;
}

}  // namespace quillmere
