// The document tree's node record and the operations that keep node state,
// the document's interaction pointers and the frame requests consistent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"
#include "dom/tags.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui {

struct ComputedStyle;
struct LayoutBox;
struct UiAnimationState;
struct EditState;
struct UiListener;

enum NodeKind : uint8_t { NODE_DOCUMENT = 0, NODE_ELEMENT = 1, NODE_TEXT = 2 };

// UiDirtyFlags
constexpr uint8_t UI_DIRTY_RESTYLE = 1;
constexpr uint8_t UI_DIRTY_RELAYOUT = 2;
constexpr uint8_t UI_DIRTY_REPAINT = 4;
constexpr uint8_t UI_DIRTY_DESCENDANT = 8;

// ElementState
constexpr uint16_t UI_STATE_HOVER = 1;
constexpr uint16_t UI_STATE_ACTIVE = 2;
constexpr uint16_t UI_STATE_FOCUS = 4;
constexpr uint16_t UI_STATE_DISABLED = 8;
constexpr uint16_t UI_STATE_CHECKED = 16;

enum ControlKind : uint8_t {
    CONTROL_NONE = 0,
    CONTROL_TEXT_FIELD = 1,
    CONTROL_CHECKBOX = 2,
    CONTROL_RADIO = 3,
    CONTROL_SELECT = 4,
    CONTROL_BUTTON = 5,
};

struct UiAttribute {
    Atom name;  // lowercased before interning
    char* value;  // owned, NUL-terminated
    uint32_t value_length;
    uint32_t capacity;
    UiAttribute* next;
};

struct UiNode {
    UiDocument* document;
    UiNode* parent;
    UiNode* first_child;
    UiNode* last_child;
    // Also the links of the node free list and of the deferred-free list.
    UiNode* next_sibling;
    UiNode* prev_sibling;
    UiAttribute* attributes;  // most recently added name first
    struct AttributeIndex* attribute_index;  // by name, once there are many; else null
    UiListener* listeners;
    ComputedStyle* style;
    LayoutBox* box;
    UiAnimationState* animation;
    EditState* edit;
    Atom* classes;
    uint16_t class_count;
    uint16_t class_capacity;
    Atom id;
    Atom tag;
    TagId tag_id;
    uint8_t kind;
    uint8_t dirty;
    uint16_t state;
    uint8_t value_edited;
    uint8_t control_kind;
    uint8_t pseudo_kind;
    // Set while the node waits on the deferred-free list.
    uint8_t deferred;
    float scroll_x;
    float scroll_y;
    char* text;  // owned, NUL-terminated
    uint32_t text_length;
    uint32_t text_capacity;
    // Positions among the parent's element children, valid while nth_stamp
    // is the document's: from the start, from the end, and among those of
    // the same tag from the start and from the end (css/selectors.cpp).
    uint32_t nth_stamp;
    int32_t nth[4];
    // Chain of every live node of the document, attached or not, so that
    // destroying the document releases detached ones too.
    UiNode* live_prev;
    UiNode* live_next;
};

UiNode* node_alloc(UiDocument* doc);
UiNode* node_new_element(UiDocument* doc, const char* name, size_t length);
UiNode* node_new_text(UiDocument* doc, const char* text, size_t length);
// The element's attribute of that interned name; null for none or name 0.
UiAttribute* node_find_attribute(const UiNode* element, Atom name);
// Replaces the node's text buffer; false when it cannot grow (the old text stays).
bool node_store_text(UiNode* node, const char* text, size_t length);
UiStatus node_store_attribute(UiNode* element, const char* name, size_t name_length,
                              const char* value, size_t value_length);
// Takes an attribute about to be unlinked out of the element's index.
void node_unindex_attribute(UiNode* element, const UiAttribute* attribute);
UiStatus write_class_attribute(UiNode* element);
const char* option_value(UiNode* option, size_t* length);

void node_free(UiNode* node);
void node_clear_styles(UiNode* node);
void node_drop_style_pointers(UiNode* node);
// Unlinks the node from its parent; returns the former parent.
UiNode* node_detach(UiNode* node);
void refresh_dir_auto(UiNode* node);

// Removal while an event is dispatched: the subtree loses its styles and
// waits on the document's deferred list until the outermost dispatch ends.
void node_defer_free(UiNode* node);
void document_free_deferred(UiDocument* doc);

// Moves hover and pressed out of a subtree about to leave the tree.
void node_release_interaction(UiNode* node, UiNode* former_parent);

// Releases a node's owned buffers without recycling the record.
void node_release_buffers(UiNode* node);

}  // namespace varnikui
