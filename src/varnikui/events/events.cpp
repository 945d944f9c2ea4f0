/*
 * Registers event listeners on element nodes and delivers events to them. Each element keeps its
 * listeners in a linked list in registration order, while a hash table on the document holds the
 * same entries so that a repeated registration is found without walking the list. An event is
 * filled by one of the init functions, then dispatched from its target up through its ancestors,
 * and the return value tells the caller whether a listener prevented the default. Nested
 * dispatches share a depth counter on the document, and removed nodes are freed only when it
 * returns to zero.
 */
#include "events/events.hpp"

#include <climits>
#include <cstring>

#include "core/alloc.hpp"
#include "core/name_table.hpp"
#include "core/poison.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"

namespace varnikui {
namespace {

// Sorted by name in byte order for the binary search.
constexpr NameEntry EVENT_NAMES[] = {
    {"activate", UI_EVENT_ACTIVATE},
    {"blur", UI_EVENT_BLUR},
    {"change", UI_EVENT_CHANGE},
    {"click", UI_EVENT_CLICK},
    {"compositionend", UI_EVENT_COMPOSITIONEND},
    {"compositionstart", UI_EVENT_COMPOSITIONSTART},
    {"compositionupdate", UI_EVENT_COMPOSITIONUPDATE},
    {"contextmenu", UI_EVENT_CONTEXTMENU},
    {"dblclick", UI_EVENT_DBLCLICK},
    {"deactivate", UI_EVENT_DEACTIVATE},
    {"focus", UI_EVENT_FOCUS},
    {"input", UI_EVENT_INPUT},
    {"keydown", UI_EVENT_KEYDOWN},
    {"keyup", UI_EVENT_KEYUP},
    {"mousedown", UI_EVENT_MOUSEDOWN},
    {"mouseenter", UI_EVENT_MOUSEENTER},
    {"mouseleave", UI_EVENT_MOUSELEAVE},
    {"mousemove", UI_EVENT_MOUSEMOVE},
    {"mouseup", UI_EVENT_MOUSEUP},
    {"resize", UI_EVENT_RESIZE},
    {"scroll", UI_EVENT_SCROLL},
    {"wheel", UI_EVENT_WHEEL},
};

// Longest path one dispatch visits, target included; ancestors beyond it do not receive the event.
constexpr uint32_t MAX_PATH = 256;

// Types that run listeners on the target alone and never reach its ancestors.
bool stays_on_target(int32_t type) {
    switch (type) {
        case UI_EVENT_MOUSEENTER: case UI_EVENT_MOUSELEAVE: case UI_EVENT_FOCUS:
        case UI_EVENT_BLUR: case UI_EVENT_SCROLL: case UI_EVENT_ACTIVATE:
        case UI_EVENT_DEACTIVATE:
            return true;
        default:
            return false;
    }
}

bool is_key_type(int32_t type) { return type == UI_EVENT_KEYDOWN || type == UI_EVENT_KEYUP; }

// Depends on the order of the event enum: any type numbered between click and wheel counts as a
// pointer event, so a new value placed there would have its pointer payload read.
bool is_pointer_type(int32_t type) {
    return (type >= UI_EVENT_CLICK && type <= UI_EVENT_WHEEL) || type == UI_EVENT_CONTEXTMENU;
}

// The precision of "%.*s" is an int, so a larger length is clamped instead of turning negative.
int printable_length(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// Mixes all four parts of a listener's identity. The low bits of a product depend only on the low
// bits of its inputs, which barely vary in aligned pointers, so the final shift folds higher bits
// down to where the table mask looks.
uint32_t listener_hash(const UiNode* node, int32_t type, ListenerFn callback, const void* user) {
    uint64_t h = reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull;
    h ^= (reinterpret_cast<uintptr_t>(callback) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= (reinterpret_cast<uintptr_t>(user) + static_cast<uint32_t>(type)) * 0x165667B19E3779F9ull;
    return static_cast<uint32_t>(h ^ (h >> 29));
}

uint32_t listener_hash(const UiListener* l) { return listener_hash(l->node, l->type, l->callback, l->user); }

// Linear probing from the home slot. The search ends because the table is kept at most half full,
// so an empty slot always exists.
UiListener* listener_find(const ListenerIndex* index, const UiNode* node, int32_t type, ListenerFn callback,
                          const void* user) {
    if (!index->capacity) return nullptr;
    const uint32_t mask = index->capacity - 1;
    const uint32_t hash = listener_hash(node, type, callback, user);
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
        const ListenerSlot& slot = index->slots[i];
        if (!slot.entry) return nullptr;
        const UiListener* l = slot.entry;
        if (slot.hash == hash && l->node == node && l->type == type && l->callback == callback && l->user == user)
            return slot.entry;
    }
}

// Does not check for duplicates or for room: callers search first and reserve space, otherwise the
// probe could run forever.
void listener_insert(ListenerIndex* index, UiListener* entry, uint32_t hash) {
    const uint32_t mask = index->capacity - 1;
    uint32_t i = hash & mask;
    while (index->slots[i].entry) i = (i + 1) & mask;
    index->slots[i] = ListenerSlot{entry, hash};
    ++index->count;
}

// Room for one more entry at most half full; false when the table cannot grow.
bool listener_index_reserve(ListenerIndex* index) {
    // With capacity 16 the eighth entry still fits (8 * 2 = 16); the ninth (18 > 16) doubles the
    // table to 32. Capacity stays a power of two, as the masks require.
    if (index->capacity && (index->count + 1) * 2 <= index->capacity) return true;
    const uint32_t capacity = index->capacity ? index->capacity * 2 : 16;
    if (capacity > (1u << 30)) return false;
    auto* slots = static_cast<ListenerSlot*>(ui_calloc(capacity, sizeof(ListenerSlot)));
    // The old table is still intact here, so a failed growth loses nothing.
    if (!slots) return false;
    ListenerIndex grown{slots, capacity, 0};
    for (uint32_t i = 0; i < index->capacity; ++i)
        if (index->slots[i].entry) listener_insert(&grown, index->slots[i].entry, index->slots[i].hash);
    ui_free(index->slots);
    *index = grown;
    return true;
}

// Removes the entry, moving later entries of its probe run back into the gap.
void listener_erase(ListenerIndex* index, const UiListener* entry) {
    if (!index->capacity) return;
    const uint32_t mask = index->capacity - 1;
    // The hash is recomputed from the entry's fields, so they must be unchanged since insertion.
    uint32_t i = listener_hash(entry) & mask;
    while (index->slots[i].entry && index->slots[i].entry != entry) i = (i + 1) & mask;
    if (!index->slots[i].entry) return;
    index->slots[i] = ListenerSlot{};
    --index->count;
    for (uint32_t j = (i + 1) & mask; index->slots[j].entry; j = (j + 1) & mask) {
        // Example with 16 slots, gap i = 14 and j = 1, a distance of 3. An entry with home 15 is 2
        // from home and stays, since its probe never crosses the gap; one with home 14 is 3 from
        // home and must move, or a search would stop at the empty slot.
        const uint32_t home = index->slots[j].hash & mask;
        // Moved back when its home does not lie cyclically within (i, j].
        if (((j - home) & mask) >= ((j - i) & mask)) {
            index->slots[i] = index->slots[j];
            index->slots[j] = ListenerSlot{};
            i = j;
        }
    }
}

}  // namespace

int32_t event_type_from_name(const char* name, size_t length) {
    if (!name) return -1;
    return name_table_lookup(EVENT_NAMES, sizeof EVENT_NAMES / sizeof EVENT_NAMES[0], name, length);
}

// Registering the same element, type, callback and user again succeeds without adding a second
// entry.
UiStatus on(UiNode* element, const char* type_name, size_t name_length, ListenerFn callback,
            void* user) {
    if (!element || element->kind != NODE_ELEMENT || !type_name || !callback) {
        set_last_error("on: bad argument");
        return UI_BAD_ARGUMENT;
    }
    int32_t type = event_type_from_name(type_name, name_length);
    if (type < 0) {
        set_last_error("on: unknown event type '%.*s'", printable_length(name_length), type_name);
        return UI_BAD_ARGUMENT;
    }
    UiDocument* doc = element->document;
    ListenerIndex* index = &doc->listener_index;
    if (listener_find(index, element, type, callback, user)) return UI_OK;
    // Space is reserved before an entry is taken, so the insertion at the end cannot fail and
    // leave the list and the index out of step.
    if (!listener_index_reserve(index)) {
        set_last_error("out of memory");
        return UI_OUT_OF_MEMORY;
    }
    UiListener* entry = doc->free_listeners;
    if (entry) {
        // Released entries are poisoned, so this must come before next is read.
        unpoison_region(entry, sizeof *entry);
        doc->free_listeners = entry->next;
    } else {
        entry = static_cast<UiListener*>(arena_alloc(&doc->nodes, sizeof(UiListener), alignof(UiListener)));
        if (!entry) {
            set_last_error("out of memory");
            return UI_OUT_OF_MEMORY;
        }
    }
    *entry = UiListener{type, callback, user, nullptr, element, nullptr};
    // Only the first entry's last pointer is kept up to date; it gives the tail without a walk.
    if (UiListener* first = element->listeners) {
        first->last->next = entry;
        first->last = entry;
    } else {
        entry->last = entry;
        element->listeners = entry;
    }
    listener_insert(index, entry, listener_hash(entry));
    return UI_OK;
}

// Returns the node's entries to the document's free list, where later registrations reuse them.
void node_release_listeners(UiNode* node) {
    UiDocument* doc = node->document;
    UiListener* l = node->listeners;
    while (l) {
        UiListener* next = l->next;
        // Must precede the wipe below, because erasing hashes the entry's fields.
        listener_erase(&doc->listener_index, l);
        *l = UiListener{};
        l->next = doc->free_listeners;
        doc->free_listeners = l;
        poison_region(l, sizeof *l);
        l = next;
    }
    node->listeners = nullptr;
}

// Frees the slot array only; the entries belong to the document's arena.
void listener_index_free(ListenerIndex* index) {
    ui_free(index->slots);
    *index = ListenerIndex{};
}

void init_event(UiEvent* event, int32_t type, UiNode* target) {
    // Clears the propagation and default flags too, so an event can be initialised again for
    // another dispatch.
    std::memset(event, 0, sizeof *event);
    event->type = type;
    event->target = target;
}

void init_key_event(UiEvent* event, int32_t type, UiNode* target, int32_t key, uint32_t modifiers,
                    uint32_t character, int repeat) {
    init_event(event, type, target);
    event->payload.key.key = key;
    event->payload.key.modifiers = modifiers;
    event->payload.key.character = character;
    event->payload.key.repeat = repeat != 0;
}

void init_mouse_event(UiEvent* event, int32_t type, UiNode* target, float x, float y,
                      int32_t button, uint32_t modifiers) {
    init_event(event, type, target);
    event->payload.pointer.x = x;
    event->payload.pointer.y = y;
    event->payload.pointer.button = button;
    event->payload.pointer.modifiers = modifiers;
}

// Keeps the caller's pointer without copying, so the text must outlive the dispatch. Null becomes
// an empty string of length 0.
void init_text_event(UiEvent* event, int32_t type, UiNode* target, const char* text,
                     size_t length) {
    init_event(event, type, target);
    event->payload.composition.text = text ? text : "";
    event->payload.composition.length = text ? length : 0;
}

// Calls nest and each needs a matching dispatch_end; until the outermost one, removed nodes stay
// allocated.
void dispatch_begin(UiDocument* doc) {
    if (doc) ++doc->dispatch_depth;
}

void dispatch_end(UiDocument* doc) {
    if (!doc || doc->dispatch_depth == 0) return;
    // The deferred list holds only nodes still marked: a node inserted again
    // left it, and a second removal never pushed it twice.
    if (--doc->dispatch_depth == 0) document_free_deferred(doc);
}

// Returns the default_prevented flag, or 0 without running anything when the target is missing or
// not an element.
int dispatch_event(UiEvent* event) {
    if (!event) return 0;
    UiNode* target = event->target;
    if (!target || target->kind != NODE_ELEMENT) return 0;
    UiDocument* doc = target->document;
    dispatch_begin(doc);
    // Fixed now: later tree changes do not alter it, and removed nodes stay
    // allocated until the outermost dispatch ends.
    UiNode* path[MAX_PATH];
    uint32_t length = 0;
    for (UiNode* n = target; n && n->kind == NODE_ELEMENT && length < MAX_PATH; n = n->parent)
        path[length++] = n;
    if (stays_on_target(event->type)) length = 1;
    // Propagation is checked between nodes, so stopping it still lets the current node's remaining
    // listeners run.
    for (uint32_t i = 0; i < length && !event->propagation_stopped; ++i) {
        UiNode* node = path[i];
        event->current = node;
        // The next entry is read after the call, so listeners appended
        // meanwhile run in this dispatch too.
        for (UiListener* l = node->listeners; l; l = l->next)
            if (l->type == event->type) l->callback(event, l->user);
    }
    // May free a target that was removed during the dispatch, so only the event itself is read
    // afterwards.
    dispatch_end(doc);
    return event->default_prevented;
}

int dispatch_mouse_event(int32_t type, UiNode* target, float x, float y, int32_t button,
                         uint32_t modifiers) {
    UiEvent event;
    init_mouse_event(&event, type, target, x, y, button, modifiers);
    return dispatch_event(&event);
}

UiNode* event_target(const UiEvent* event) { return event ? event->target : nullptr; }

// The accessors check the type first, since only the matching payload was filled; other events and
// null give 0.
int32_t event_key(const UiEvent* event) {
    return event && is_key_type(event->type) ? event->payload.key.key : 0;
}

uint32_t event_modifiers(const UiEvent* event) {
    if (!event) return 0;
    if (is_key_type(event->type)) return event->payload.key.modifiers;
    if (is_pointer_type(event->type)) return event->payload.pointer.modifiers;
    return 0;
}

int event_repeat(const UiEvent* event) {
    return event && is_key_type(event->type) ? event->payload.key.repeat : 0;
}

void prevent_default(UiEvent* event) {
    if (event) event->default_prevented = 1;
}

}  // namespace varnikui
