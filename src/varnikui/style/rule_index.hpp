// Finding the rules of a sheet that apply to an element: a per-sheet index
// keyed by the rightmost compound's id, first class or tag, per-rule stamps
// for deduplication, and the cascade order of what was found.
#pragma once

#include <cstdint>

namespace varnikui {

struct StyleSheet;
struct StyleRule;
struct UiNode;

struct RuleIndexEntry {
    uint32_t rule;
    uint32_t selector;
    uint32_t next;  // UINT32_MAX ends the chain
};

struct RuleIndex {
    RuleIndexEntry* entries;
    uint32_t entry_count;
    uint64_t* keys;  // 0 is an empty slot
    int32_t* heads;  // parallel to keys
    uint32_t capacity;  // a power of two
    int32_t universal_head;  // selectors without a key; -1 for none
    uint32_t* stamps;  // per rule
    uint32_t* slots;  // per rule: where its MatchedRule sits
    uint32_t rule_count;
    uint32_t stamp;
};

constexpr uint32_t RULE_KEY_ID = 1;
constexpr uint32_t RULE_KEY_CLASS = 2;
constexpr uint32_t RULE_KEY_TAG = 3;
constexpr uint32_t MAX_MATCHED_RULES = 256;

inline uint64_t rule_key(uint32_t kind, uint32_t atom) { return uint64_t(kind) << 32 | atom; }

struct MatchedRule {
    uint32_t specificity;  // of the best matching selector
    uint32_t order;  // origin << 24 | source order
    const StyleRule* rule;
};

// Null when memory ran out or the sheet has no rules.
RuleIndex* rule_index_build(StyleSheet* sheet);
// The first entry of the key's chain, or -1.
int32_t rule_index_find(const RuleIndex* index, uint64_t key);
// Declared with the sheets: void rule_index_free(StyleSheet* sheet);

// Appends the sheet's rules that apply to `element` (a generated box matches
// through its originating element) from `first` on; returns the new count.
uint32_t sheet_match_rules(StyleSheet* sheet, uint8_t origin, const UiNode* element, MatchedRule* rules,
                           uint32_t first);
// Stable: by origin, then specificity, then source order.
void matched_rules_sort(MatchedRule* rules, uint32_t count);

}  // namespace varnikui
