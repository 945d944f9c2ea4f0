// The child window of an attached view. The engine keeps its state here; a
// window system (the Qt one in varnikui_window) lends the real window
// through `ops`. Without one, a host is window-less: its creator gives the
// client size and scale, and the frame goes to whatever renders through one
// callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "paint/display_list.hpp"

namespace varnikui {

struct AtomTable;
struct HostWindow;
struct UiView;

// damage is null on a full frame; bounds holds the list's item bounds on a
// partial one.
using HostRenderFn = void (*)(void* user, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                              const UiRect* damage, const UiRect* bounds);

// Timers a host window runs for its view.
enum HostTimer : int {
    HOST_TIMER_FRAME = 1,  // 16 ms, animation frames while the window cannot be paced
    HOST_TIMER_CARET = 2,  // 500 ms, caret blink
    HOST_TIMER_TOOLTIP = 3,  // 600 ms, tooltip delay
};

// What a window system does to the system window of one host. The engine
// keeps the state; these only act on the window.
struct HostWindowOps {
    // Ends the system window, its pacer and its top-level hook; not the record.
    void (*destroy)(HostWindow* host);
    void (*invalidate)(HostWindow* host);
    // Device pixels of the parent's client area, each side at least 1.
    void (*set_rect)(HostWindow* host, int32_t x, int32_t y, int32_t width, int32_t height);
    void (*show)(HostWindow* host, int visible);
    void (*raise)(HostWindow* host);
    void (*focus)(HostWindow* host);
    void (*set_timer)(HostWindow* host, int timer, int on);
    // The effective scale changed: the renderer follows.
    void (*scale_changed)(HostWindow* host);
};

struct HostWindow {
    UiView* view;
    int32_t client_width;  // device pixels
    int32_t client_height;
    float scale;  // device pixels per CSS pixel of the window
    float scale_override;  // used instead of scale when > 0
    HostRenderFn render;
    void* render_user;
    void (*render_release)(void* user);  // called with render_user on destruction
    uint32_t invalidations;  // paint requests since creation
    uint8_t animating;
    float next_frame_delay;  // ms
    uint8_t frame_timer;
    uint8_t caret_timer;
    uint8_t tooltip_timer;
    uint8_t composition_mode;
    const HostWindowOps* ops;  // null for a window-less host
    void* native;  // the window system's own record
};

// A window system lends views child windows of its own windows, and the
// system clipboard.
struct WindowSystem {
    // Null with the last error set ("attach: parent is not a window", "out
    // of memory", ...). The window is hidden and 1 x 1.
    HostWindow* (*create_host)(UiView* view, void* parent, int composition);
    // 1 and a text from ui_malloc (NUL-terminated; the length excludes it).
    int (*clipboard_get)(void* user, char** text, size_t* length);
    // Non-zero on success.
    int (*clipboard_set)(void* user, const char* text, size_t length);
};

// Views attached from now on use this system; null leaves them window-less.
void install_window_system(const WindowSystem* system);
const WindowSystem* window_system();

// Null when out of memory. A scale of 0 or less counts as 1.
HostWindow* host_window_create_offscreen(UiView* view, int32_t client_width, int32_t client_height, float scale);
// A zeroed record for a window system to fill; null when out of memory.
HostWindow* host_window_alloc(UiView* view, float scale);
void host_window_destroy(HostWindow* host);

// Attaches a window-less host: the next frame is full and lays out anew.
// Status 3 when the view already has a host, 5 when out of memory.
int view_attach_offscreen(UiView* view, int32_t client_width, int32_t client_height, float scale);

void host_window_invalidate(HostWindow* host);
void host_window_render(HostWindow* host, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                        const UiRect* damage, const UiRect* bounds);
// Stops the frame timer when nothing animates any more.
void host_window_set_animating(HostWindow* host, int running, float next_frame_delay);
void host_window_set_caret_timer(HostWindow* host, int on);
void host_window_set_tooltip_timer(HostWindow* host, int on);
// Starts or stops the 16 ms frame timer.
void host_window_set_frame_timer(HostWindow* host, int on);
// CSS px; 0, 0 for a null host.
void host_window_client_size(const HostWindow* host, float* width, float* height);
void host_window_raise(HostWindow* host);
void host_window_set_rect(HostWindow* host, int32_t x, int32_t y, int32_t width, int32_t height);
void host_window_show(HostWindow* host, int visible);
void host_window_focus(HostWindow* host);
// Then re-reads the viewport.
void host_window_set_scale_override(HostWindow* host, float scale);
// The window's own scale changed (a move to another screen).
void host_window_set_dpi_scale(HostWindow* host, float scale);
// Client size in device pixels, from the window system.
void host_window_resized(HostWindow* host, int32_t width, int32_t height);
// The scale override when positive, else the window's.
float host_window_scale(const HostWindow* host);

// Re-reads VARNIK_FULLPAINT and VARNIK_FRAMELOG at the next frame (tests).
void frame_environment_reset();

}  // namespace varnikui
