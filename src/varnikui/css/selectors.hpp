// Selector lists: parsing into the sheet's arena, specificity and matching.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"

namespace varnikui {

struct StyleSheet;
struct UiNode;
struct UiDocument;

enum PseudoElement : uint8_t {
    PSEUDO_NONE = 0,
    PSEUDO_BEFORE = 1,
    PSEUDO_AFTER = 2,
    PSEUDO_PLACEHOLDER = 3,
    PSEUDO_MARKER = 4,
    PSEUDO_SELECTION = 5,
};

using PseudoClassFlags = uint16_t;
constexpr PseudoClassFlags PC_HOVER = 1;
constexpr PseudoClassFlags PC_ACTIVE = 2;
constexpr PseudoClassFlags PC_FOCUS = 4;
constexpr PseudoClassFlags PC_DISABLED = 8;
constexpr PseudoClassFlags PC_ROOT = 16;
constexpr PseudoClassFlags PC_CHECKED = 32;
constexpr PseudoClassFlags PC_FIRST_CHILD = 64;
constexpr PseudoClassFlags PC_LAST_CHILD = 128;
constexpr PseudoClassFlags PC_EMPTY = 256;
constexpr PseudoClassFlags PC_FIRST_OF_TYPE = 512;
constexpr PseudoClassFlags PC_LAST_OF_TYPE = 1024;
constexpr PseudoClassFlags PC_FOCUS_WITHIN = 2048;
constexpr PseudoClassFlags PC_ENABLED = 4096;
constexpr PseudoClassFlags PC_FOCUS_VISIBLE = 8192;

enum Combinator : uint8_t {
    COMBINATOR_NONE = 0,
    COMBINATOR_DESCENDANT = 1,
    COMBINATOR_CHILD = 2,
    COMBINATOR_NEXT_SIBLING = 3,
    COMBINATOR_SUBSEQUENT_SIBLING = 4,
};

struct AttributeSelector {
    Atom name;  // lowercased
    Atom value;  // 0 for none or the empty string
    uint8_t op;  // 0 exists, or '=', '~', '|', '^', '$', '*'
    uint8_t case_insensitive;
};

constexpr uint32_t MAX_SELECTORS = 32;
constexpr uint32_t MAX_COMPOUNDS = 16;
constexpr uint32_t MAX_CLASSES = 8;
constexpr uint32_t MAX_ATTRIBUTES = 8;
constexpr uint32_t MAX_NOT = 4;
constexpr uint32_t MAX_IS = 8;
constexpr uint32_t MAX_HAS = 4;

struct CompoundSelector {
    Atom tag;  // 0 for none or '*'
    Atom id;
    Atom* classes;
    uint8_t class_count;
    PseudoClassFlags pseudo_classes;
    uint8_t combinator;  // to the compound on the left; in :has(), to the subject
    AttributeSelector* attributes;
    uint8_t attribute_count;
    uint8_t has_nth;
    uint8_t nth_kind;  // 0 child, 1 last-child, 2 of-type, 3 last-of-type
    int16_t nth_a;
    int16_t nth_b;
    CompoundSelector* not_list;
    uint8_t not_count;
    CompoundSelector* is_list;
    uint8_t is_count;
    CompoundSelector* has_list;
    uint8_t has_count;
};

struct Selector {
    CompoundSelector* compounds;  // rightmost first
    uint8_t compound_count;
    uint8_t pseudo_element;  // PseudoElement
    uint32_t specificity;
};

// Null when the list is invalid or memory ran out.
Selector* selector_list_parse(StyleSheet* sheet, const char* text, size_t length, uint16_t* count);
// An+B with "odd" and "even"; values saturate to the 16-bit range.
bool css_parse_nth(const char* text, size_t length, int16_t* a, int16_t* b);
bool selector_matches(const Selector* selector, const UiNode* node);
bool compound_matches(const CompoundSelector* compound, const UiNode* element);
// While a scope is open, :has() results are kept per (argument, element), so
// nested :has() and :has(~ x) over siblings cost linear time. The tree must
// not change inside a scope.
struct HasCacheScope {
    explicit HasCacheScope(UiDocument* doc);
    ~HasCacheScope();
    HasCacheScope(const HasCacheScope&) = delete;
    HasCacheScope& operator=(const HasCacheScope&) = delete;
    UiDocument* doc;
};
void has_cache_free(UiDocument* doc);

Selector* query_selector(UiDocument* doc, const char* text, size_t length, uint16_t* count);
uint32_t query_selector_all(UiDocument* doc, const char* text, size_t length, UiNode** out,
                            uint32_t capacity);

}  // namespace varnikui
