// Event records, listener registration and dispatch of the engine's flat
// interface. Listeners run synchronously on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnikui/varnikui.hpp"

namespace varnikui {

// Event names are looked up exactly, case-sensitively.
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

// UiKeyCode: ASCII for space, digits and upper-case letters; named keys
// from 256; any other key carries its unshifted character (>= 32) or 0.
enum UiKeyCode : int32_t {
    UI_KEY_SPACE = 32,
    UI_KEY_BACKSPACE = 256,
    UI_KEY_TAB = 257,
    UI_KEY_ENTER = 258,
    UI_KEY_ESCAPE = 259,
    UI_KEY_DELETE = 260,
    UI_KEY_INSERT = 261,
    UI_KEY_HOME = 262,
    UI_KEY_END = 263,
    UI_KEY_PAGE_UP = 264,
    UI_KEY_PAGE_DOWN = 265,
    UI_KEY_LEFT = 266,
    UI_KEY_RIGHT = 267,
    UI_KEY_UP = 268,
    UI_KEY_DOWN = 269,
    UI_KEY_SHIFT = 270,
    UI_KEY_CONTROL = 271,
    UI_KEY_ALT = 272,
    UI_KEY_META = 273,
    UI_KEY_F1 = 274,  // F1 to F12 follow in order
    UI_KEY_F12 = 285,
};

// UiModifiers bits, sampled when the event is raised.
constexpr uint32_t UI_MOD_SHIFT = 1;
constexpr uint32_t UI_MOD_CONTROL = 2;
constexpr uint32_t UI_MOD_ALT = 4;
constexpr uint32_t UI_MOD_META = 8;

enum UiMouseButton : int32_t { UI_BUTTON_LEFT = 0, UI_BUTTON_MIDDLE = 1, UI_BUTTON_RIGHT = 2 };

// Built on the caller's stack for one dispatch, zeroed first.
struct UiEvent {
    int32_t type;  // UiEventType
    UiNode* target;
    UiNode* current;  // the element whose listeners are running
    uint8_t propagation_stopped;
    uint8_t default_prevented;
    union {
        struct {  // keydown, keyup
            int32_t key;  // UiKeyCode
            uint32_t modifiers;
            uint32_t character;  // code point, 0 when none
            uint8_t repeat;
        } key;
        struct {  // mouse events, wheel, click, contextmenu
            float x, y;  // CSS px in the view
            int32_t button;  // UiMouseButton
            float wheel_delta;  // notches, positive away from the user
            uint32_t modifiers;
        } pointer;
        struct {  // composition events
            const char* text;  // never null
            uint64_t length;
        } composition;
    } payload;
};

// Valid only during the call.
using ListenerFn = void (*)(UiEvent* event, void* user);

// Appends a listener; the same type, callback and user data twice adds nothing.
UiStatus on(UiNode* element, const char* type_name, size_t name_length, ListenerFn callback,
            void* user);

void init_event(UiEvent* event, int32_t type, UiNode* target);
void init_key_event(UiEvent* event, int32_t type, UiNode* target, int32_t key, uint32_t modifiers,
                    uint32_t character, int repeat);
void init_mouse_event(UiEvent* event, int32_t type, UiNode* target, float x, float y,
                      int32_t button, uint32_t modifiers);
void init_text_event(UiEvent* event, int32_t type, UiNode* target, const char* text,
                     size_t length);
// Runs the listeners of the target and, for bubbling types, of its ancestor
// elements; returns 1 when a listener prevented the default.
int dispatch_event(UiEvent* event);
int dispatch_mouse_event(int32_t type, UiNode* target, float x, float y, int32_t button,
                         uint32_t modifiers);

// Node frees requested between the two wait for the outermost end.
void dispatch_begin(UiDocument* doc);
void dispatch_end(UiDocument* doc);

UiNode* event_target(const UiEvent* event);
int32_t event_key(const UiEvent* event);
uint32_t event_modifiers(const UiEvent* event);
int event_repeat(const UiEvent* event);
void prevent_default(UiEvent* event);

}  // namespace varnikui
