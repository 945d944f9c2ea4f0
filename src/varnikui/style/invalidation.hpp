// Restyling beyond the changed element: the later siblings that a sibling
// combinator ties to it, and the ancestors that :focus-within ties to the
// focus. Marking an element restyles its subtree, so descendant and child
// combinators need nothing here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"

namespace varnikui {

struct CompoundSelector;
struct StyleSheet;
struct UiNode;

constexpr uint32_t MAX_SIBLING_NAMES = 16;
// In a name count: more names were seen than are kept, any name counts.
constexpr uint8_t SIBLING_NAMES_OVERFLOW = 255;
// In reach: a subsequent-sibling combinator, every later sibling counts.
constexpr uint8_t SIBLING_REACH_ALL = 255;

// What a sheet's compounds on the left of a sibling combinator test.
struct SiblingDependencies {
    uint8_t reach;  // later element siblings one change can restyle; 0 none
    uint8_t tests_id;
    uint16_t pseudo_classes;  // PseudoClassFlags
    uint16_t used_pseudo_classes;  // anywhere in the sheet
    uint8_t class_count;
    uint8_t attribute_count;
    Atom classes[MAX_SIBLING_NAMES];
    Atom attributes[MAX_SIBLING_NAMES];  // lowercased names
};

// Notes one parsed selector (compounds rightmost first) in its sheet.
void sibling_dependencies_record(StyleSheet* sheet, const CompoundSelector* compounds, uint32_t count);

// Each marks the later siblings for restyle when some sheet's sibling
// combinators look at what changed on the element.
void restyle_siblings_for_class(UiNode* element, Atom name);
void restyle_siblings_for_attribute(UiNode* element, const char* name, size_t length);
void restyle_siblings_for_state(UiNode* element, uint16_t state_bits);
// A child was inserted or removed under `parent`; `next` is the node after
// the place (null at the end).
void restyle_siblings_for_tree_change(UiNode* parent, UiNode* next);

// The focus moved from `old` to `now`: the ancestors whose :focus-within
// changed are restyled, when a sheet tests it.
void restyle_focus_within(UiNode* old, UiNode* now);

}  // namespace varnikui
