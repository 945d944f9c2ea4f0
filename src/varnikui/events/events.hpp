// Event records and dispatch: the engine's side of the listener lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnikui/events.hpp"

namespace varnikui {

// One registration; recycled through the document's listener free list.
struct UiListener {
    int32_t type;
    ListenerFn callback;
    void* user;
    UiListener* next;
    UiNode* node;
    UiListener* last;  // the list's last entry, kept on its first
};

// Frees the index's table (the entries belong to the node arena).
void listener_index_free(struct ListenerIndex* index);

// The event type of a name, or -1.
int32_t event_type_from_name(const char* name, size_t length);

// Returns the node's listener entries to the document's free list.
void node_release_listeners(UiNode* node);

}  // namespace varnikui
