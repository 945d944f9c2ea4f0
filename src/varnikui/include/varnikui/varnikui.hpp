// The engine's flat interface for hosts and the application: opaque records,
// integer status codes, UTF-8 texts as pointer plus byte length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

// Result of every fallible call; 2 is not used.
enum UiStatus : int {
    UI_OK = 0,
    UI_BAD_ARGUMENT = 1,
    UI_ALREADY_ATTACHED = 3,
    UI_WINDOW_FAILED = 4,
    UI_OUT_OF_MEMORY = 5,
};

struct UiDocument;
struct UiNode;

// Per-thread text of the most recent failure; written only on failure.
const char* last_error();
void set_last_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

UiDocument* document_create();
void document_destroy(UiDocument* doc);
UiNode* document_root(UiDocument* doc);
void set_media_flags(UiDocument* doc, int dark, int coarse_pointer);
void document_set_window_active(UiDocument* doc, int active);

UiStatus image_set(UiDocument* doc, const char* name, size_t name_length, const void* data,
                   size_t size);

// Attributes, classes, tree and values of nodes.
const char* get_attribute(const UiNode* element, const char* name, size_t length,
                          size_t* value_length);
int has_attribute(const UiNode* element, const char* name, size_t length);
UiStatus class_add(UiNode* element, const char* name, size_t length);
int class_has(const UiNode* element, const char* name, size_t length);
UiStatus class_remove(UiNode* element, const char* name, size_t length);
UiStatus insert(UiNode* parent, UiNode* child, UiNode* reference);
UiStatus append_child(UiNode* parent, UiNode* child);
void node_remove(UiNode* node);
const char* get_text_content(UiNode* node, size_t* length);
const char* get_value(UiNode* element, size_t* length);
UiNode* selected_option(UiNode* select);
void node_invalidate(UiNode* node, uint8_t flags);

// Null with "create_element: bad argument" for a null document or name or
// an empty name.
UiNode* create_element(UiDocument* doc, const char* name, size_t length);
// Navigation skips the style engine's generated nodes.
UiNode* first_child(const UiNode* node);
UiNode* next_sibling(const UiNode* node);
UiNode* parent_element(const UiNode* node);
// The first element in document order with that id, or null.
UiNode* get_element_by_id(UiDocument* doc, const char* id, size_t length);
// Stores the value and restyles, relayouts and refreshes the tooltip as the
// name requires. A null value with length 0 is the empty value.
UiStatus set_attribute(UiNode* element, const char* name, size_t name_length, const char* value,
                       size_t value_length);
UiStatus remove_attribute(UiNode* element, const char* name, size_t length);
// Replaces the children with one text node (none for an empty text).
UiStatus set_text_content(UiNode* node, const char* text, size_t length);

// Form values; none of these dispatch events.
int is_checked(const UiNode* element);
void set_checked(UiNode* element, int checked);
void uncheck_radio_group(UiNode* radio);
// 0xFFFFFFFF for a non-select or a select without options.
uint32_t get_selected_index(UiNode* select);
UiStatus set_selected_index(UiNode* select, int32_t index);
void select_option_only(UiNode* select, UiNode* option);
UiNode* nth_option(UiNode* select, int32_t index);
// A select takes the option with exactly this value (1 when none has it);
// other elements store it as their edited value with newlines as LF.
UiStatus set_value(UiNode* element, const char* value, size_t length);

}  // namespace varnikui
