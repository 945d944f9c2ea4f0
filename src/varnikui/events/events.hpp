// Event records and dispatch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiNode;

enum UiEventType : int32_t {
    UI_EVENT_CLICK = 1,
    UI_EVENT_DBLCLICK = 2,
    UI_EVENT_MOUSEDOWN = 3,
    UI_EVENT_MOUSEUP = 4,
    UI_EVENT_MOUSEMOVE = 5,
    UI_EVENT_MOUSEENTER = 6,
    UI_EVENT_MOUSELEAVE = 7,
    UI_EVENT_WHEEL = 8,
    UI_EVENT_KEYDOWN = 9,
    UI_EVENT_KEYUP = 10,
    UI_EVENT_INPUT = 11,
    UI_EVENT_CHANGE = 12,
    UI_EVENT_FOCUS = 13,
    UI_EVENT_BLUR = 14,
    UI_EVENT_SCROLL = 15,
    UI_EVENT_RESIZE = 16,
    UI_EVENT_CONTEXTMENU = 17,
    UI_EVENT_ACTIVATE = 18,
    UI_EVENT_DEACTIVATE = 19,
    UI_EVENT_COMPOSITIONSTART = 20,
    UI_EVENT_COMPOSITIONUPDATE = 21,
    UI_EVENT_COMPOSITIONEND = 22,
};

struct UiEvent {
    int32_t type;
    UiNode* target;
    UiNode* current;
    uint8_t propagation_stopped;
    uint8_t default_prevented;
    union {
        struct {
            int32_t key;
            uint32_t modifiers;
            uint32_t character;
            uint8_t repeat;
        } key;
        struct {
            float x, y;
            int32_t button;
            float wheel_delta;
            uint32_t modifiers;
        } pointer;
        struct {
            const char* text;
            uint64_t length;
        } composition;
    } payload;
};

void init_event(UiEvent* event, int32_t type, UiNode* target);
// Runs the listeners of the target; returns 1 when a listener prevented the default.
int dispatch_event(UiEvent* event);
// Returns the node's listener entries to the document's free list.
void node_release_listeners(UiNode* node);

}  // namespace varnikui
