// The root record of one HTML document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.hpp"
#include "core/atoms.hpp"
#include "core/pool.hpp"
#include "dom/node.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui {

struct StyleSheet;
struct TextMeasurer;
struct ImageEntry;
struct ImageProbe;

// Every listener of a document by (node, type, callback, user), so that
// adding one is checked for a duplicate in constant time.
struct ListenerSlot {
    UiListener* entry;  // null: free
    uint32_t hash;      // the entry's, so that a probe reads the entry only on a likely match
};

struct ListenerIndex {
    ListenerSlot* slots;  // open addressing, linear probing
    uint32_t capacity;    // a power of two, or 0
    uint32_t count;
};

struct UiDocument {
    Arena nodes;
    AtomTable atoms;

    UiNode* document_node;
    UiNode* root;
    UiNode* head;
    UiNode* body;

    // Node recycling.
    UiNode* free_nodes;
    UiAttribute* free_attributes;
    UiListener* free_listeners;
    ListenerIndex listener_index;
    uint32_t live_nodes;
    uint32_t dispatch_depth;  // removed subtrees wait while above 0
    UiNode* deferred_free;
    UiNode* all_nodes;

    // Attribute names interned at creation.
    Atom atom_id;
    Atom atom_class;
    Atom atom_style;
    Atom atom_disabled;
    Atom atom_value;
    Atom atom_tabindex;
    Atom atom_href;
    Atom atom_type;
    Atom atom_checked;
    Atom atom_selected;
    Atom atom_dir;

    StyleSheet* ua_sheet;
    StyleSheet* author_sheet;
    StyleSheet* scratch_sheet;

    // Computed styles and the cascade's per-pass data.
    Arena style_arenas[2];
    uint32_t style_arena_current;
    uint8_t styles_compacted;  // the painter repaints fully and clears it
    uint64_t style_baseline;  // current arena usage after the last full restyle or compaction

    Arena layout_arena;

    float viewport_width;
    float viewport_height;

    uint8_t dark;
    uint8_t coarse_pointer;
    uint8_t styles_use_viewport;

    const TextMeasurer* measurer;
    uint8_t needs_layout;
    uint32_t layout_generation;
    uint8_t layout_in_progress;
    uint8_t layout_depth_warned;
    uint8_t restyled;

    ImageEntry* images;
    const ImageProbe* probe;
    void (*request_image)(UiDocument* doc, const char* name, size_t length, void* user);
    void* request_user;
    uint32_t image_generation;
    uint8_t requests_pending;
    uint8_t requesting;

    // Interaction and animation state. Animation and transition records come
    // from the pool: starting and ending thousands reuses its blocks.
    Pool animation_pool;
    UiNode** animated;
    uint32_t animated_count;
    uint32_t animated_capacity;
    double event_time;
    float next_frame_delay;
    UiNode* focus;
    uint8_t focus_visible;  // the focus last moved by the keyboard: :focus-visible matches
    uint8_t caret_blink_phase;  // 1 while the caret shows
    UiNode* hover;
    UiNode* pressed;
    int32_t pressed_button;  // UiMouseButton of that press
    uint8_t pressed_double;  // it was the second press of a double click
    UiNode* select_popup;
    UiNode* popup_select;
    UiNode* tooltip;
    UiNode* tooltip_target;
    uint8_t tooltip_pending;
    double tooltip_due;
    float pointer_x;
    float pointer_y;
    uint8_t pointer_inside;
    UiNode* scrollbar_drag;
    uint8_t scrollbar_drag_axis;
    float scrollbar_grab_offset;
    UiNode* splitter_drag;
    uint32_t splitter_panel;
    float splitter_start_x;
    float splitter_start_width;
    UiNode* context_menu_target;
    uint8_t context_menu_pending;
    float context_menu_x;
    float context_menu_y;
    uint8_t suppress_next_char;
    uint8_t dir_seen;
    uint8_t lang_seen;
    uint8_t window_inactive;

    // Host clipboard.
    int (*clipboard_get)(void* user, char** text, size_t* length);
    int (*clipboard_set)(void* user, const char* text, size_t length);
    void* clipboard_user;
    char* clipboard_text;
    size_t clipboard_length;

    // Document text selection.
    UiNode* selection_anchor;
    uint32_t selection_anchor_offset;
    UiNode* selection_focus;
    uint32_t selection_focus_offset;
    uint8_t selecting;
    char* selection_text;

    char* scratch;
    uint64_t scratch_capacity;

    // :has() results of one style pass or query (css/selectors.cpp).
    struct HasCacheEntry* has_cache;
    uint32_t has_cache_capacity;
    uint32_t has_cache_count;
    uint32_t has_cache_depth;  // open scopes; the cache is used while above 0
    uint8_t has_cache_failed;  // growth failed in this scope: every :has() fails
    // The last run of siblings that share a :has(~ x) answer: those after
    // has_run_last up to has_run_stop, which a pass in document order asks
    // next, answer without a table lookup.
    const struct CompoundSelector* has_run_compound;
    const UiNode* has_run_last;
    const UiNode* has_run_stop;
    uint8_t has_run_result;
    // Sibling positions of one scope: the first element asked under a
    // parent numbers all the parent's children at once (UiNode::nth), so
    // every position costs one step whatever lies between the siblings.
    uint32_t nth_stamp;
    struct NthTagCount* nth_tags;  // a walk's count per tag, open addressing
    uint32_t nth_tag_capacity;

    // Custom properties already substituted for the element being styled
    // (style/custom_properties.cpp).
    struct VarMemoEntry* var_memo;
    uint32_t var_memo_count;
    uint32_t var_memo_capacity;
    char* var_memo_text;
    uint32_t var_memo_text_length;
    uint32_t var_memo_text_capacity;
    uint32_t var_memo_id;  // the cascade context the entries belong to
    uint32_t var_memo_next_id;
    const void* var_memo_list;  // the custom-property list they were made from

    void (*request_frame)(UiDocument* doc, void* user);
    void* request_frame_user;
};

// A document-owned buffer of at least `size` bytes, shared by every user.
char* document_scratch_reserve(UiDocument* doc, size_t size);

// Detaches every child of the document node (freed now, or deferred while an
// event is dispatched) and marks the document for a full update.
void document_clear_content(UiDocument* doc);
// Gives the root the inactive-window class again after new content.
void document_apply_window_class(UiDocument* doc);

}  // namespace varnikui
