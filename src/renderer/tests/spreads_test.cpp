/*
 * Checks how Spreads groups zero-based page indices into spreads of one or more pages and steps
 * between them. make builds a Spreads from a mode name, run maps an Op to the matching method, and
 * a row of CASES supplies the arguments and the expected result. Separate tests walk whole books
 * in both directions, probe the top of the 64-bit range and check that copies share the list of
 * starts.
 */
#include "renderer/spreads.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace quillmere {
namespace {

// The order must match OP_NAMES, which is indexed by the enumerator's value.
enum class Op { Start, Next, Prev, Count, Len };

struct Case {
  const char* mode;
  Op op;
  // The page asked about, except for Count, where it is the page count.
  std::uint64_t a;
  std::uint64_t b;  // page_count for Next and Len
  // Empty where there is no spread to go to, such as before the first or after the last.
  std::optional<std::uint64_t> want;
};

// The initialisers are the explicit starts, the two-page switch and whether the cover stands
// alone. A null list means the pairs are computed, while an empty list still counts as explicit,
// hence a mode for each.
Spreads make(std::string_view mode) {
  auto list = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 1, 3, 4});
  if (mode == "single") return {list, false, true};  // the list is ignored outside two-page mode
  if (mode == "pairs") return {nullptr, true, false};
  if (mode == "cover") return {nullptr, true, true};
  if (mode == "list") return {list, true, false};
  if (mode == "empty-list") return {std::make_shared<const std::vector<std::uint64_t>>(), true, true};
  // A misspelt mode fails the test instead of passing quietly on a default Spreads.
  ADD_FAILURE() << mode;
  return {};
}

// Gives the operations one result type, so a number and an absent spread compare with want in the
// same way.
std::optional<std::uint64_t> run(const Spreads& s, const Case& c) {
  switch (c.op) {
    case Op::Start: return s.spread_start(c.a);
    case Op::Next: return s.next_spread(c.a, c.b);
    case Op::Prev: return s.prev_spread(c.a);
    case Op::Count: return s.spread_count(c.a);
    case Op::Len: return s.spread_len(c.a, c.b);
  }
  return std::nullopt;
}

constexpr auto NONE = std::nullopt;

// Len counts from the given page, even one inside a spread: cover, page 4 of 5, leaves 1. With
// explicit starts it runs to the next start or to page_count, so the empty list gives 5 - 3 = 2
// for page 3, and it stays at least 1 even for page 6 of 6.
const Case CASES[] = {
    // Every page its own spread.
    {"single", Op::Start, 3, 0, 3},
    {"single", Op::Len, 2, 5, 1},
    {"single", Op::Next, 2, 5, 3},
    {"single", Op::Next, 4, 5, NONE},
    {"single", Op::Prev, 3, 0, 2},
    {"single", Op::Prev, 0, 0, NONE},
    {"single", Op::Count, 5, 0, 5},
    {"single", Op::Count, 0, 0, 0},
    // Pairs from the first page, 5 pages: [0,1] [2,3] [4].
    {"pairs", Op::Start, 3, 0, 2},
    {"pairs", Op::Start, 1, 0, 0},
    {"pairs", Op::Start, 4, 0, 4},
    {"pairs", Op::Len, 0, 5, 2},
    {"pairs", Op::Len, 4, 5, 1},
    {"pairs", Op::Next, 0, 5, 2},
    {"pairs", Op::Next, 2, 5, 4},
    {"pairs", Op::Next, 4, 5, NONE},
    {"pairs", Op::Prev, 4, 0, 2},
    {"pairs", Op::Prev, 2, 0, 0},
    {"pairs", Op::Prev, 0, 0, NONE},
    {"pairs", Op::Count, 5, 0, 3},
    {"pairs", Op::Count, 4, 0, 2},
    {"pairs", Op::Count, 0, 0, 0},
    // Cover alone, 5 pages: [0] [1,2] [3,4].
    {"cover", Op::Start, 0, 0, 0},
    {"cover", Op::Start, 1, 0, 1},
    {"cover", Op::Start, 2, 0, 1},
    {"cover", Op::Start, 4, 0, 3},
    {"cover", Op::Len, 0, 5, 1},
    {"cover", Op::Len, 1, 5, 2},
    {"cover", Op::Len, 3, 5, 2},
    {"cover", Op::Len, 4, 5, 1},
    {"cover", Op::Next, 0, 5, 1},
    {"cover", Op::Next, 1, 5, 3},
    {"cover", Op::Next, 3, 5, NONE},
    {"cover", Op::Prev, 1, 0, 0},
    {"cover", Op::Prev, 3, 0, 1},
    {"cover", Op::Prev, 0, 0, NONE},
    {"cover", Op::Count, 5, 0, 3},
    {"cover", Op::Count, 4, 0, 3},
    {"cover", Op::Count, 2, 0, 2},
    {"cover", Op::Count, 1, 0, 1},
    {"cover", Op::Count, 0, 0, 0},
    // Explicit starts [0, 1, 3, 4] of 6 pages: [0] [1,2] [3] [4,5].
    {"list", Op::Start, 0, 0, 0},
    {"list", Op::Start, 2, 0, 1},
    {"list", Op::Start, 5, 0, 4},
    {"list", Op::Len, 0, 6, 1},
    {"list", Op::Len, 1, 6, 2},
    {"list", Op::Len, 3, 6, 1},
    {"list", Op::Len, 4, 6, 2},  // the last spread ends at page_count
    {"list", Op::Len, 6, 6, 1},
    {"list", Op::Next, 0, 6, 1},
    {"list", Op::Next, 1, 6, 3},
    {"list", Op::Next, 4, 6, NONE},
    {"list", Op::Prev, 4, 0, 3},
    {"list", Op::Prev, 3, 0, 1},
    {"list", Op::Prev, 1, 0, 0},
    {"list", Op::Prev, 0, 0, NONE},
    {"list", Op::Count, 6, 0, 4},
    {"list", Op::Count, 9, 0, 4},  // the list's length even after the page count changed
    {"list", Op::Count, 0, 0, 0},
    // An empty explicit list leaves every page where it is.
    {"empty-list", Op::Start, 5, 0, 5},
    {"empty-list", Op::Prev, 3, 0, 2},
    {"empty-list", Op::Prev, 0, 0, NONE},
    {"empty-list", Op::Len, 3, 5, 2},
    {"empty-list", Op::Count, 5, 0, 0},
    {"empty-list", Op::Count, 0, 0, 0},
};

TEST(Spreads, OperationsInEveryMode) {
  static const char* const OP_NAMES[] = {"spread_start", "next_spread", "prev_spread", "spread_count",
                                         "spread_len"};
  for (const Case& c : CASES) {
    // Names the failing row, for example "cover spread_len(4, 5)".
    SCOPED_TRACE(std::string(c.mode) + " " + OP_NAMES[static_cast<int>(c.op)] + "(" + std::to_string(c.a) +
                 ", " + std::to_string(c.b) + ")");
    EXPECT_EQ(run(make(c.mode), c), c.want);
  }
}

TEST(Spreads, WalkVisitsEverySpreadOnceBothWays) {
  // The empty list is left out: its spread_count is 0, while a walk holds at least page 0.
  for (const char* mode : {"single", "pairs", "cover", "list"}) {
    SCOPED_TRACE(mode);
    const Spreads s = make(mode);
    const std::uint64_t pages = 6;
    // Page 0 starts the first spread in these modes. With 6 pages, cover walks 0, 1, 3, 5 and list
    // walks 0, 1, 3, 4.
    std::vector<std::uint64_t> forward{0};
    while (auto n = s.next_spread(forward.back(), pages)) forward.push_back(*n);
    EXPECT_EQ(forward.size(), s.spread_count(pages));
    std::vector<std::uint64_t> back{forward.back()};
    while (auto p = s.prev_spread(back.back())) back.push_back(*p);
    // Stepping back from the last start must retrace the same starts, so the reversed walk equals
    // the forward one.
    EXPECT_EQ(std::vector<std::uint64_t>(back.rbegin(), back.rend()), forward);
    for (std::uint64_t start : forward) EXPECT_EQ(s.spread_start(start), start);
  }
}

// MAX + 1 would wrap to 0, which is below the page count and would pass for a valid next page.
// Likewise MAX - 1 is even, so it starts a pair, but adding 2 wraps to 0; only one page is left
// there.
TEST(Spreads, NextSpreadDoesNotWrapAtTheTopOfTheRange) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(make("single").next_spread(MAX, MAX), NONE);
  EXPECT_EQ(make("pairs").spread_len(MAX - 1, MAX), 1u);
}

TEST(Spreads, SharesTheStartsList) {
  auto list = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 2});
  const Spreads a{list, true, false};
  const Spreads b = a;
  EXPECT_EQ(a.starts.get(), b.starts.get());
  // The three owners are list, a and b: copying a Spreads copies the pointer, not the starts.
  EXPECT_EQ(list.use_count(), 3);
}

}  // namespace
}  // namespace quillmere
