// Style sheet records, declaration lists, and the document's three sheets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.hpp"
#include "core/atoms.hpp"
#include "css/values.hpp"
#include "style/invalidation.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui {

struct UiDocument;
struct Selector;
struct MediaQuery;
struct Keyframes;
struct RuleIndex;

// Declaration flags
constexpr uint16_t DECLARATION_IMPORTANT = 1;

struct Declaration {
    PropertyId property;
    uint16_t flags;
    // The custom property's name for PROP_CUSTOM, the shorthand's for
    // PROP_SHORTHAND_VAR, else 0.
    Atom name;
    CssValue value;
};

struct StyleRule {
    Selector* selectors;
    uint16_t selector_count;
    Declaration* declarations;
    uint16_t declaration_count;
    uint32_t order;  // index in the sheet: source order
    MediaQuery* media;  // the enclosing @media query, or null
};

struct FontFaceSource {
    Atom family;
    Atom src;
};

constexpr uint32_t MAX_FONT_FACES = 16;
constexpr uint32_t MAX_DATA_ATTRIBUTES = 8;
// In data_attribute_count: more distinct names were seen than are kept.
constexpr uint8_t DATA_ATTRIBUTES_OVERFLOW = 255;

// Selectors, declarations, media queries and keyframe lists live in the
// arena; the rule and keyframes arrays are heap arrays.
struct StyleSheet {
    Arena arena;
    AtomTable* atoms;  // the document's, not owned
    StyleRule* rules;
    uint32_t rule_count;
    uint32_t rule_capacity;
    Keyframes* keyframes;
    uint32_t keyframes_count;
    uint32_t keyframes_capacity;
    FontFaceSource font_faces[MAX_FONT_FACES];
    uint8_t font_face_count;
    RuleIndex* index;  // built by the cascade over the rules
    uint8_t has_structural;
    uint8_t has_pseudo_elements;
    uint8_t has_selection;
    uint8_t has_has;
    uint8_t has_media;
    uint8_t data_attribute_count;
    Atom data_attributes[MAX_DATA_ATTRIBUTES];
    SiblingDependencies siblings;
};

// A parser's temporary list; finished lists are copied into a sheet's arena.
struct DeclarationList {
    Declaration* items;
    uint16_t count;
    uint16_t capacity;
};

constexpr uint32_t MAX_DECLARATIONS = 32768;

// Grows a sheet's heap array when full: `first` entries, then doubling.
bool sheet_array_reserve(void** items, uint32_t count, uint32_t* capacity, uint32_t first, size_t entry_size);

void style_sheet_init(StyleSheet* sheet, AtomTable* atoms);
void style_sheet_free(StyleSheet* sheet);
// Empties the sheet and keeps its arena blocks; flags and "data-" names stay.
void style_sheet_reset(StyleSheet* sheet);
// Drops the cascade's index of the rules; it is rebuilt on demand.
void rule_index_free(StyleSheet* sheet);

// False on exhaustion and when the list holds MAX_DECLARATIONS already.
bool declaration_list_push(DeclarationList* list, PropertyId property, Atom name,
                           const CssValue* value);
void declaration_list_free(DeclarationList* list);
// The list copied into the sheet's arena; null when it is empty or the copy
// fails, with the count stored as 0 then.
Declaration* declarations_copy(StyleSheet* sheet, const DeclarationList* list, uint16_t* count);

// Parses the text into the sheet, after its rules; 5 with "css: out of
// memory" when memory ran out (the rules completed before it stay).
UiStatus style_sheet_parse(StyleSheet* sheet, const char* text, size_t length);
// A "style" attribute's declarations, copied into the sheet's arena.
UiStatus style_sheet_parse_inline(StyleSheet* sheet, const char* text, size_t length, Declaration** out,
                                  uint16_t* count);
// Both false only when memory ran out; text they cannot read is skipped.
bool css_parse_declarations(StyleSheet* sheet, DeclarationList* list, const char* text, size_t length);
bool css_parse_declaration(StyleSheet* sheet, DeclarationList* list, const char* text, size_t length,
                           bool* important);
// The '}' matching the '{' at `open`, or the length when there is none.
size_t css_find_block_end(const char* text, size_t length, size_t open);

// Skips leading and trailing spaces, tabs, line feeds and carriage returns
// (form feeds stay).
void css_trim(const char** text, size_t* length);

// Splits "name: value" at its first ':' into trimmed parts; false without one.
bool css_split_declaration(const char* text, size_t length, const char** name, size_t* name_length,
                           const char** value, size_t* value_length);

// Creates the user-agent, author and scratch sheets; false when out of memory.
bool document_create_sheets(UiDocument* doc);
void document_free_sheets(UiDocument* doc);

// Whether a selector of the author sheet uses :has().
bool author_sheet_uses_has(const UiDocument* doc);
// Whether the author sheet has structural pseudo-classes (first-child, nth-..., ...).
bool author_sheet_has_structural(const UiDocument* doc);

}  // namespace varnikui
