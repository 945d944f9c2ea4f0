/*
 * Collects the rules of one sheet that apply to an element and puts them in cascade order. The
 * first match on a sheet builds a hash index that files each selector under one key of its
 * rightmost compound. A match then walks the chains for the element's own tag, id and classes,
 * plus the chain of selectors without a key, and tests the candidates in full. Entries hold rule
 * and selector numbers, so the index must be freed before the sheet's rules change. Several sheets
 * can fill one array when each returned count is passed on as the next `first`, with one sort at
 * the end.
 */
#include "style/rule_index.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "css/at_rules.hpp"
#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"

namespace varnikui {

namespace {

constexpr uint32_t NO_ENTRY = UINT32_MAX;

// One key is enough: `a.b#c` can match only elements with that id, so it is filed under the id
// alone. Zero stands for no key, as for `*`; rule_key cannot produce it because its kinds start at
// 1.
uint64_t selector_key(const Selector* selector) {
    const CompoundSelector& c = selector->compounds[0];
    if (c.id) return rule_key(RULE_KEY_ID, c.id);
    if (c.class_count) return rule_key(RULE_KEY_CLASS, c.classes[0]);
    if (c.tag) return rule_key(RULE_KEY_TAG, c.tag);
    return 0;
}

uint32_t key_slot(uint64_t key, uint32_t capacity) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (capacity - 1);
}

// Tested at match time and not while indexing, so a new viewport size or colour scheme needs no
// rebuild.
bool media_holds(const StyleRule* rule, const UiDocument* doc) {
    if (!rule->media) return true;
    MediaEnv env{doc->viewport_width, doc->viewport_height, doc->dark, doc->coarse_pointer};
    return media_query_matches(rule->media, &env);
}

// The element whose tag, id and classes pick the candidate lists.
const UiNode* key_element(const UiNode* node) {
    return node->pseudo_kind && node->parent ? node->parent : node;
}

// Each piece is rounded up to 8 bytes, which keeps the next one aligned. The size computed in
// rule_index_build must round the same way, or the last arrays run past the block.
template <typename T>
T* carve(unsigned char** at, size_t count) {
    auto* p = reinterpret_cast<T*>(*at);
    *at += (sizeof(T) * count + 7) & ~size_t(7);
    return p;
}

}  // namespace

RuleIndex* rule_index_build(StyleSheet* sheet) {
    if (!sheet || sheet->rule_count == 0) return nullptr;
    uint64_t selectors = 0;
    for (uint32_t r = 0; r < sheet->rule_count; ++r) selectors += sheet->rules[r].selector_count;
    // Below 2^29 selectors the capacity stays at or under 2^30, and entry numbers fit the signed
    // heads. Null sends the caller to match_linear.
    if (selectors >= (1u << 29)) return nullptr;
    // At least twice as many slots as selectors: 9 selectors need 18, so 32. The slots left empty
    // are what ends a probe for an absent key.
    uint32_t capacity = 16;
    while (capacity < selectors * 2) capacity *= 2;
    size_t rules = sheet->rule_count;
    auto round = [](size_t n) { return (n + 7) & ~size_t(7); };
    size_t size = round(sizeof(RuleIndex)) + round(sizeof(RuleIndexEntry) * selectors) +
                  round(sizeof(uint64_t) * capacity) + round(sizeof(int32_t) * capacity) +
                  2 * round(sizeof(uint32_t) * rules);
    // One block, so the index is built whole or not at all.
    auto* block = static_cast<unsigned char*>(ui_calloc(1, size));
    if (!block) return nullptr;
    unsigned char* at = block;
    RuleIndex* index = carve<RuleIndex>(&at, 1);
    index->entries = carve<RuleIndexEntry>(&at, selectors);
    index->keys = carve<uint64_t>(&at, capacity);
    index->heads = carve<int32_t>(&at, capacity);
    index->stamps = carve<uint32_t>(&at, rules);
    index->slots = carve<uint32_t>(&at, rules);
    index->capacity = capacity;
    index->rule_count = sheet->rule_count;
    index->universal_head = -1;
    // The block comes zeroed, and 0 is a valid entry number, so empty chains need an explicit -1.
    for (uint32_t i = 0; i < capacity; ++i) index->heads[i] = -1;

    uint32_t n = 0;
    for (uint32_t r = 0; r < sheet->rule_count; ++r) {
        const StyleRule& rule = sheet->rules[r];
        for (uint32_t s = 0; s < rule.selector_count; ++s, ++n) {
            RuleIndexEntry& entry = index->entries[n];
            entry.rule = r;
            entry.selector = s;
            uint64_t key = rule.selectors[s].compound_count ? selector_key(&rule.selectors[s]) : 0;
            int32_t* head = &index->universal_head;
            if (key) {
                uint32_t slot = key_slot(key, capacity);
                while (index->keys[slot] && index->keys[slot] != key) slot = (slot + 1) & (capacity - 1);
                index->keys[slot] = key;
                head = &index->heads[slot];
            }
            // Entries are pushed in front, so a chain runs from the last selector to the first:
            // entries 0, 1 and 2 under one key are read 2, 1, 0. The final sort restores source
            // order.
            entry.next = *head < 0 ? NO_ENTRY : static_cast<uint32_t>(*head);
            *head = static_cast<int32_t>(n);
        }
    }
    index->entry_count = n;
    return index;
}

int32_t rule_index_find(const RuleIndex* index, uint64_t key) {
    if (!index || !key) return -1;
    for (uint32_t slot = key_slot(key, index->capacity);; slot = (slot + 1) & (index->capacity - 1)) {
        if (index->keys[slot] == key) return index->heads[slot];
        if (!index->keys[slot]) return -1;
    }
}

// The arrays lie in the same block as the index, so one free releases them all. The next match
// builds a new index.
void rule_index_free(StyleSheet* sheet) {
    ui_free(sheet->index);
    sheet->index = nullptr;
}

namespace {

struct MatchScan {
    StyleSheet* sheet;
    RuleIndex* index;
    const UiNode* element;
    const UiDocument* doc;
    MatchedRule* rules;
    uint32_t count;
};

void scan_list(MatchScan* scan, int32_t head) {
    RuleIndex* index = scan->index;
    for (uint32_t e = head < 0 ? NO_ENTRY : uint32_t(head); e != NO_ENTRY; e = index->entries[e].next) {
        const RuleIndexEntry& entry = index->entries[e];
        const StyleRule* rule = &scan->sheet->rules[entry.rule];
        if (!media_holds(rule, scan->doc)) continue;
        const Selector* selector = &rule->selectors[entry.selector];
        if (!selector_matches(selector, scan->element)) continue;
        // An equal stamp means an earlier selector already added this rule during the current
        // call. For `.a, #b` on an element with both, the single result ends with the specificity
        // of `#b`.
        if (index->stamps[entry.rule] == index->stamp) {
            MatchedRule& found = scan->rules[index->slots[entry.rule]];
            if (selector->specificity > found.specificity) found.specificity = selector->specificity;
            continue;
        }
        // A full array stops this list at the first new rule; rules already stored can still gain
        // specificity before that.
        if (scan->count >= MAX_MATCHED_RULES) return;
        index->stamps[entry.rule] = index->stamp;
        index->slots[entry.rule] = scan->count;
        scan->rules[scan->count++] = MatchedRule{selector->specificity, 0, rule};
    }
}

// The way without an index. It keeps the same best specificity per rule, and skips the costly
// match for selectors that could not raise it.
uint32_t match_linear(StyleSheet* sheet, const UiNode* element, MatchedRule* rules, uint32_t count) {
    const UiDocument* doc = element->document;
    for (uint32_t r = 0; r < sheet->rule_count && count < MAX_MATCHED_RULES; ++r) {
        const StyleRule* rule = &sheet->rules[r];
        if (!media_holds(rule, doc)) continue;
        const Selector* best = nullptr;
        for (uint32_t s = 0; s < rule->selector_count; ++s) {
            const Selector* selector = &rule->selectors[s];
            if ((!best || selector->specificity > best->specificity) && selector_matches(selector, element))
                best = selector;
        }
        if (best) rules[count++] = MatchedRule{best->specificity, 0, rule};
    }
    return count;
}

}  // namespace

uint32_t sheet_match_rules(StyleSheet* sheet, uint8_t origin, const UiNode* element, MatchedRule* rules,
                           uint32_t first) {
    if (!sheet || !element || sheet->rule_count == 0 || first >= MAX_MATCHED_RULES) return first;
    UiDocument* doc = element->document;
    if (sheet->has_media) doc->styles_use_viewport = 1;
    if (!sheet->index) sheet->index = rule_index_build(sheet);
    uint32_t count = first;
    if (RuleIndex* index = sheet->index) {
        // A new stamp forgets the previous call's finds without clearing the array. When it wraps
        // to 0, old stamps could look current, so they are cleared and counting restarts at 1.
        if (++index->stamp == 0) {
            std::memset(index->stamps, 0, sizeof(uint32_t) * index->rule_count);
            index->stamp = 1;
        }
        MatchScan scan{sheet, index, element, doc, rules, first};
        const UiNode* keys = key_element(element);
        scan_list(&scan, index->universal_head);
        if (keys->tag) scan_list(&scan, rule_index_find(index, rule_key(RULE_KEY_TAG, keys->tag)));
        if (keys->id) scan_list(&scan, rule_index_find(index, rule_key(RULE_KEY_ID, keys->id)));
        for (uint16_t c = 0; c < keys->class_count; ++c)
            scan_list(&scan, rule_index_find(index, rule_key(RULE_KEY_CLASS, keys->classes[c])));
        count = scan.count;
    } else {
        count = match_linear(sheet, element, rules, first);
    }
    // Origin 1 with source order 5 becomes 0x01000005. The source order has to stay below 2^24 or
    // it would spill into the origin.
    for (uint32_t i = first; i < count; ++i) rules[i].order = uint32_t(origin) << 24 | rules[i].rule->order;
    return count;
}

void matched_rules_sort(MatchedRule* rules, uint32_t count) {
    // The order field cannot be compared whole, because specificity ranks between its origin byte
    // and its source order.
    auto before = [](const MatchedRule& a, const MatchedRule& b) {
        if ((a.order >> 24) != (b.order >> 24)) return (a.order >> 24) < (b.order >> 24);
        if (a.specificity != b.specificity) return a.specificity < b.specificity;
        return (a.order & 0xFFFFFF) < (b.order & 0xFFFFFF);
    };
    // Insertion sort in place; only a strictly smaller rule moves ahead, so equal ones keep their
    // places.
    for (uint32_t i = 1; i < count; ++i) {
        MatchedRule moving = rules[i];
        uint32_t j = i;
        for (; j > 0 && before(moving, rules[j - 1]); --j) rules[j] = rules[j - 1];
        rules[j] = moving;
    }
}

}  // namespace varnikui
